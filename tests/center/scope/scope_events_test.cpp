// The Scope's interrupt events without a window or a thread: their place on the
// samples' time axis, the markers the chart draws of those in view, the inbox the
// event thread fills, and the status line's count of lost events.
#include <gtest/gtest.h>

#include <vector>

#include "EventWatch.h"
#include "ScopeEvents.h"
#include "ScopeHistory.h"
#include "ScopeSession.h"

namespace ktmox::center::scope::test {
namespace {

// An event's stamp and a sample's stamp that are the same instant are the same
// time on the chart, whatever the epoch (a large CLOCK_MONOTONIC value).
TEST(EventTime, IsTheTimeASampleOfTheSameStampHas) {
    const int64_t epoch = 987'654'321'000'123;
    ScopeHistory history;
    for (const int64_t stamp : {epoch, epoch + 1'000'000, epoch + 2'500'000'017, epoch + 3'600'000'000'000}) {
        Sample sample;
        sample.timeNs = stamp - epoch;  // as the sampler stamps a sample the host timed
        history.Append(sample);
        EXPECT_EQ(EventTime(stamp, epoch), history.Time(history.Size() - 1)) << stamp - epoch;
    }
    EXPECT_EQ(EventTime(epoch - 500'000'000, epoch), -0.5) << "an event before the first sample";
}

EventHistory Events(const std::vector<ScopeEvent>& events) {
    EventHistory history;
    for (const ScopeEvent& event : events) history.Append(event);
    return history;
}

// Columns of 10 ms from t = 1 s: the plot shows [1.0, 1.1).
TEST(MarkersInView, OneMarkerPerInputAndColumnOfTheEventsInView) {
    struct Case {
        const char* what;
        std::vector<ScopeEvent> events;
        std::vector<EventMarker> markers;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"before and after the plot", {{0.5, 0, 1}, {0.9999, 1, 1}, {1.1, 2, 1}, {7.0, 3, 1}}, {}},
        {"the plot's first and last column",
         {{1.0, 0, 1}, {1.0999, 2, 1}},
         {{0, 0, true}, {9, 2, true}}},
        {"one input twice in a column: one marker", {{1.031, 1, 1}, {1.032, 1, 2}, {1.035, 1, 3}}, {{3, 1, true}}},
        {"two inputs in a column: two markers, one name",
         {{1.051, 3, 1}, {1.052, 0, 1}},
         {{5, 3, true}, {5, 0, false}}},
        {"names no closer than three columns",
         {{1.001, 0, 1}, {1.021, 1, 1}, {1.031, 2, 1}, {1.061, 3, 1}, {1.071, 0, 2}},
         {{0, 0, true}, {2, 1, false}, {3, 2, true}, {6, 3, true}, {7, 0, false}}},
    };
    std::vector<EventMarker> markers;
    for (const Case& c : cases) {
        MarkersInView(Events(c.events), 1.0, 0.01, 10, 3, markers);
        EXPECT_EQ(markers, c.markers) << c.what;
    }
}

TEST(EventHistory, KeepsTimeOrderAndTheNewestEvents) {
    EventHistory history = Events({{1.0, 0, 1}, {3.0, 0, 2}, {2.0, 1, 1}});
    ASSERT_EQ(history.Size(), 3u);
    EXPECT_EQ(history.At(1).time, 2.0) << "a late event goes to its place";
    EXPECT_EQ(history.LowerBound(2.0), 1u);
    EXPECT_EQ(history.LowerBound(9.0), 3u);

    history.Clear();
    for (size_t i = 0; i < EventHistory::kCapacity + 5; ++i) history.Append({static_cast<double>(i), 0, i + 1});
    EXPECT_EQ(history.Size(), EventHistory::kCapacity);
    EXPECT_EQ(history.At(0).count, 6u) << "the oldest go first";
}

TEST(EventInbox, EventsAWindowDoesNotTakeInTimeAreCountedLostForTheirBoard) {
    EventInbox inbox;
    std::vector<IntEvent> burst(EventInbox::kCapacity - 1, IntEvent{0, 2, 100, 1});
    inbox.Put(0, burst, 7);  // 7 the host lost already
    inbox.Put(0, {IntEvent{0, 2, 200, 2}, IntEvent{0, 2, 300, 3}, IntEvent{0, 2, 400, 4}}, 7);
    std::vector<IntEvent> taken;
    EXPECT_EQ(inbox.Take(1, taken), 0u) << "the thread still waits for board 0";
    EXPECT_EQ(taken.size(), EventInbox::kCapacity);
    EXPECT_EQ(taken.back().stampNs, 200);
    taken.clear();
    EXPECT_EQ(inbox.Take(0, taken), 7u + 2u);
    EXPECT_TRUE(taken.empty());

    inbox.Put(1, {IntEvent{1, 0, 500, 1}}, 0);
    EXPECT_EQ(inbox.Take(1, taken), 0u) << "another board starts its count over";
    EXPECT_EQ(taken.size(), 1u);
}

TEST(StatusLine, SaysHowManyInterruptEventsWereLost) {
    ScopeSettings settings;
    EXPECT_EQ(StatusLine(SamplerState::Running, "", settings, {}, "", 0), "sampling 4 signals of board 0 at 100 Hz");
    EXPECT_EQ(StatusLine(SamplerState::Running, "", settings, {}, "", 1),
              "sampling 4 signals of board 0 at 100 Hz; 1 interrupt event lost (not read in time)");
    EXPECT_EQ(StatusLine(SamplerState::Paused, "", settings, {}, "", 12),
              "paused; 12 interrupt events lost (not read in time)");
}

}  // namespace
}  // namespace ktmox::center::scope::test
