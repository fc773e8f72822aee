// The scope's threads for real: the sampling thread filling the ring while the
// window's side drains it, and the event thread filling its inbox. Run under TSan as well.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "EventSource.h"
#include "SampleRing.h"
#include "ScopeClock.h"
#include "ScopeSession.h"
#include "ScopeTestSupport.h"

namespace ktmox::center::scope::test {
namespace {

// Polls the session until `done` holds (or 20 s pass, for a loaded machine).
bool PollUntil(ScopeSession& session, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        // Samples and events reach the session's side through Poll, so a condition on the history
        // would never come true if the loop only slept.
        session.Poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SampleRingThreads, EverySampleArrivesWholeOrIsCountedLost) {
    constexpr uint64_t kSamples = 50000;
    // Far smaller than the number of samples, so the producer can lap the consumer and overwrite
    // places while they are being read.
    SampleRing ring(64);
    std::thread producer([&ring] {
        Sample sample;
        for (uint64_t i = 0; i < kSamples; ++i) {
            sample.timeNs = static_cast<int64_t>(i);
            // Every value follows from the sample's number, so a sample mixed from two writes
            // breaks the pattern. The largest, 50030, is well within what a float holds exactly.
            for (int s = 0; s < kSignals; ++s) sample.value[s] = static_cast<float>(i + static_cast<uint64_t>(s));
            ring.Push(sample);
        }
    });
    uint64_t cursor = 0, lost = 0, received = 0;
    int64_t last = -1;
    std::vector<Sample> taken;
    // The cursor moves over lost samples as well as received ones, so it reaches kSamples even if
    // many were overwritten.
    while (cursor < kSamples) {
        taken.clear();
        lost += ring.Drain(cursor, taken);
        for (const Sample& sample : taken) {
            // Losses may leave holes in the times but must not repeat a sample or put one out of
            // order.
            ASSERT_GT(sample.timeNs, last);
            last = sample.timeNs;
            for (int s = 0; s < kSignals; ++s) {
                ASSERT_EQ(sample.value[s], static_cast<float>(sample.timeNs + s)) << "a torn sample got through";
            }
        }
        received += taken.size();
    }
    producer.join();
    EXPECT_EQ(received + lost, kSamples);
    // The oldest samples are the ones overwritten, so the very last must arrive whatever was lost
    // before it.
    EXPECT_EQ(last, static_cast<int64_t>(kSamples - 1));
}

class SessionThreadTest : public ::testing::Test {
protected:
    void Start(int rateHz) {
        auto owned = std::make_unique<ScriptedSource>();
        // The session takes the source over; the plain pointer lets a test change its answers
        // while the sampling thread runs, and is good only while the session lives.
        source = owned.get();
        ScopeSettings settings;
        settings.chosen = SignalBit(AdSignal(3)) | SignalBit(EncoderSignal(0));
        settings.rateHz = rateHz;
        session = std::make_unique<ScopeSession>(std::make_unique<MonotonicClock>(), std::move(owned), settings);
    }
    ScriptedSource* source = nullptr;
    std::unique_ptr<ScopeSession> session;
};

TEST_F(SessionThreadTest, SamplesArriveInTimeOrderAndStopWhilePaused) {
    Start(1000);
    const ScopeHistory& history = session->History();
    ASSERT_TRUE(PollUntil(*session, [&] { return history.Size() >= 200; }));
    EXPECT_EQ(session->State(), SamplerState::Running);
    EXPECT_EQ(session->StatusText(), "sampling 2 signals of board 0 at 1000 Hz");
    // Starts at 1 because the first sample counts as following a gap.
    for (size_t i = 1; i < history.Size(); ++i) {
        ASSERT_GT(history.Time(i), history.Time(i - 1));
        ASSERT_FALSE(history.GapBefore(i));
    }
    // Left to itself the scripted source gives each signal its own index as value, so a mix-up
    // between signals would show.
    EXPECT_EQ(history.Value(0, AdSignal(3)), 3.0f);
    EXPECT_EQ(history.Value(0, EncoderSignal(0)), static_cast<float>(EncoderSignal(0)));

    session->SetPaused(true);
    // The text follows the request at once, while the state changes only when the sampling thread
    // gets to it. Hence the wait on the next line.
    EXPECT_EQ(session->StatusText(), "paused");
    ASSERT_TRUE(PollUntil(*session, [&] { return session->State() == SamplerState::Paused; }));
    // One more drain takes in samples the thread pushed before it paused; without it they could
    // appear later and look like sampling during the pause.
    session->Poll();
    const size_t paused = history.Size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session->Poll();
    EXPECT_EQ(history.Size(), paused);

    session->SetPaused(false);
    ASSERT_TRUE(PollUntil(*session, [&] { return history.Size() > paused; }));
    // The history had `paused` entries, so this index is the first sample after the pause.
    EXPECT_TRUE(history.GapBefore(paused));
    EXPECT_EQ(session->Lost(), 0u);
}

TEST_F(SessionThreadTest, ABoardChangeStartsTheHistoryOver) {
    Start(100);
    ASSERT_TRUE(PollUntil(*session, [&] { return session->History().Size() >= 3; }));
    session->SetBoard(1);
    // Checked without a Poll in between: SetBoard itself empties the history, so samples of two
    // boards do not stand in one trace.
    EXPECT_EQ(session->History().Size(), 0u);
    ASSERT_TRUE(PollUntil(*session, [&] { return session->History().Size() >= 3; }));
    EXPECT_EQ(session->Settings().board, 1);
}

TEST_F(SessionThreadTest, AHostAwayReadingShowsInTheStatusAndEndsWhenItAnswers) {
    Start(100);
    source->SetAnswer([](int32_t, SignalMask) { return HostAway(); });
    ASSERT_TRUE(PollUntil(*session, [&] { return session->State() == SamplerState::HostAway; }));
    EXPECT_EQ(session->StatusText(), "host not answering \u2014 paused; retrying");
    session->Poll();
    // Taken after a further Poll, so that every sample from before the absence is counted and
    // index `away` is the first one after it.
    const size_t away = session->History().Size();
    source->SetAnswer(nullptr);
    ASSERT_TRUE(PollUntil(*session, [&] { return session->History().Size() > away; }));
    EXPECT_EQ(session->State(), SamplerState::Running);
    EXPECT_TRUE(session->History().GapBefore(away));
}

// Ending a session does not wait for a reading in progress; the thread ends by
// itself when the reading returns, and frees the source then.
TEST(SessionEnd, DoesNotWaitForAReadingThatHangs) {
    // Shared between the test and the source, because the source outlives the session here and
    // still needs the gate when its reading returns.
    auto gate = std::make_shared<Gate>();
    auto session = std::make_unique<ScopeSession>(std::make_unique<MonotonicClock>(), std::make_unique<StuckSource>(gate));
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The thread must be inside the reading before the session ends. Otherwise the test could
        // pass without anything having hung.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->reading; }));
    }
    session.reset();
    std::unique_lock<std::mutex> lock(gate->mutex);
    EXPECT_FALSE(gate->returned) << "the session waited for the reading";
    EXPECT_FALSE(gate->freed);
    // Set under the lock; wait_for below then releases it, which lets the thread take the mutex,
    // return from its reading and free the source.
    gate->open = true;
    gate->changed.notify_all();
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->freed; }))
        << "the thread went on after its reading";
}

// Events a test hands over, stamped when the thread takes them, for the board the
// thread asks about; or a wait that hangs until the test opens the gate.
class ScriptedEvents final : public EventSource {
public:
    explicit ScriptedEvents(std::shared_ptr<Gate> gate = nullptr) : gate_(std::move(gate)) {}
    // Tells a waiting test that the thread has let go of its source. Without a gate nobody waits
    // and there is nothing to tell.
    ~ScriptedEvents() override {
        if (gate_ == nullptr) return;
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->freed = true;
        gate_->changed.notify_all();
    }
    // With a gate it announces the wait, hangs until the test opens, and returns no events.
    // Without one it hands over whatever was raised since the last call. The time limit passed in
    // is not used.
    EventWait Wait(int32_t board, int64_t, std::vector<IntEvent>& out) override {
        if (gate_ != nullptr) {
            std::unique_lock<std::mutex> lock(gate_->mutex);
            gate_->reading = true;
            gate_->changed.notify_all();
            // Waiting gives up the gate's mutex, so the test can look at the flags and open the
            // gate meanwhile.
            gate_->changed.wait(lock, [&] { return gate_->open; });
            gate_->returned = true;
            return {};
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the unsupported answer, so a test can see how often the thread asked
            // a host that has no events.
            ++waits_;
            if (unsupported_) return {KTMOX_E_NOT_SUPPORTED, true, 0};
            for (int32_t input : inputs_) out.push_back({board, input, clock_.Now(), 1});
            inputs_.clear();
            // Only board 0 reports losses. After a change to board 1 the answers carry none, so a
            // count left over from board 0 would be noticed.
            if (board == 0) return {0, false, lost_};
        }
        // Sleeps after the mutex is released, so that Raise and Waits on the test's thread are not
        // held up.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {};
    }
    // `lost` replaces the stored count, and each later answer for board 0 repeats it. It is
    // therefore a total so far and not an amount to be added each time.
    void Raise(int32_t input, uint64_t lost = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_.push_back(input);
        lost_ = lost;
    }
    void SetUnsupported() {
        std::lock_guard<std::mutex> lock(mutex_);
        unsupported_ = true;
    }
    int Waits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }

private:
    std::shared_ptr<Gate> gate_;
    MonotonicClock clock_;
    // Guards the four members below it, which the test's thread and the event thread both use.
    std::mutex mutex_;
    std::vector<int32_t> inputs_;
    uint64_t lost_ = 0;
    bool unsupported_ = false;
    int waits_ = 0;
};

TEST(SessionEvents, EventsLandAmongTheSamplesOfTheirBoardAndLossesShowInTheStatus) {
    auto owned = std::make_unique<ScriptedEvents>();
    ScriptedEvents* events = owned.get();
    ScopeSession session(std::make_unique<MonotonicClock>(), std::make_unique<ScriptedSource>(), {}, std::move(owned));
    ASSERT_TRUE(PollUntil(session, [&] { return session.History().Size() >= 3; }));
    events->Raise(2, 3);
    ASSERT_TRUE(PollUntil(session, [&] { return session.Events()->Size() == 1; }));
    // Waits until the visible time has passed the event, so that it lies among the samples and not
    // ahead of them.
    ASSERT_TRUE(PollUntil(session, [&] { return session.VisibleTo() > session.Events()->At(0).time; }));
    const ScopeEvent event = session.Events()->At(0);
    EXPECT_EQ(event.input, 2);
    EXPECT_GT(event.time, session.History().Time(0)) << "on the samples' time axis";
    EXPECT_EQ(session.EventsLost(), 3u);
    // The session was given default settings, which the text shows to be 4 signals of board 0 at
    // 100 Hz.
    EXPECT_EQ(session.StatusText(), "sampling 4 signals of board 0 at 100 Hz; 3 interrupt events lost (not read in time)");

    // The events and their loss count belong to the board shown, so both are emptied at once,
    // before any Poll.
    session.SetBoard(1);
    EXPECT_EQ(session.Events()->Size(), 0u);
    EXPECT_EQ(session.EventsLost(), 0u);
    events->Raise(1);
    ASSERT_TRUE(PollUntil(session, [&] { return session.Events()->Size() == 1; }));
    EXPECT_EQ(session.Events()->At(0).input, 1);
    EXPECT_EQ(session.StatusText(), "sampling 4 signals of board 1 at 100 Hz");
}

TEST(SessionEvents, AHostWithoutEventsShowsNoneAndSamplesOn) {
    auto owned = std::make_unique<ScriptedEvents>();
    // Set before the session exists, so that already the first wait gets this answer.
    owned->SetUnsupported();
    ScriptedEvents* events = owned.get();
    ScopeSession session(std::make_unique<MonotonicClock>(), std::make_unique<ScriptedSource>(), {}, std::move(owned));
    // Twenty samples at 100 Hz take about 0.2 s, time enough for a thread that asked again at once
    // to raise the count above 1.
    ASSERT_TRUE(PollUntil(session, [&] { return session.History().Size() >= 20; }));
    EXPECT_EQ(events->Waits(), 1) << "asked again only after a long while";
    EXPECT_EQ(session.Events()->Size(), 0u);
    EXPECT_EQ(session.EventsLost(), 0u);
    EXPECT_EQ(session.StatusText(), "sampling 4 signals of board 0 at 100 Hz");
}

// As with a hanging reading: ending the session does not wait for the host's
// answer to an event wait, and the thread frees its source when it comes.
TEST(SessionEnd, DoesNotWaitForAnEventWaitThatHangs) {
    auto gate = std::make_shared<Gate>();
    // The samples come from a source without a gate, so only the event thread hangs and the
    // sampling thread is free to end.
    auto session = std::make_unique<ScopeSession>(std::make_unique<MonotonicClock>(), std::make_unique<ScriptedSource>(),
                                                  ScopeSettings{}, std::make_unique<ScriptedEvents>(gate));
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // As in the test for a hanging reading, the wait must have begun before the session is
        // destroyed.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->reading; }));
    }
    session.reset();
    std::unique_lock<std::mutex> lock(gate->mutex);
    EXPECT_FALSE(gate->returned) << "the session waited for the event wait";
    EXPECT_FALSE(gate->freed);
    gate->open = true;
    gate->changed.notify_all();
    // A true result means the scripted events were destroyed after their wait returned, by a
    // thread that was no longer tied to the session.
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->freed; }))
        << "the thread went on after its wait";
}

}  // namespace
}  // namespace ktmox::center::scope::test
