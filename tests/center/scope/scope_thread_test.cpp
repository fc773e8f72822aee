// The scope's two threads for real: the sampling thread filling the ring while
// the window's side drains it. Run under TSan as well.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "SampleRing.h"
#include "ScopeSession.h"
#include "ScopeTestSupport.h"

namespace ktmox::center::scope::test {
namespace {

// Polls the session until `done` holds (or 20 s pass, for a loaded machine).
bool PollUntil(ScopeSession& session, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        session.Poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SampleRingThreads, EverySampleArrivesWholeOrIsCountedLost) {
    constexpr uint64_t kSamples = 50000;
    SampleRing ring(64);
    std::thread producer([&ring] {
        Sample sample;
        for (uint64_t i = 0; i < kSamples; ++i) {
            sample.timeNs = static_cast<int64_t>(i);
            for (int s = 0; s < kSignals; ++s) sample.value[s] = static_cast<float>(i + static_cast<uint64_t>(s));
            ring.Push(sample);
        }
    });
    uint64_t cursor = 0, lost = 0, received = 0;
    int64_t last = -1;
    std::vector<Sample> taken;
    while (cursor < kSamples) {
        taken.clear();
        lost += ring.Drain(cursor, taken);
        for (const Sample& sample : taken) {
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
    EXPECT_EQ(last, static_cast<int64_t>(kSamples - 1));
}

class SessionThreadTest : public ::testing::Test {
protected:
    void Start(int rateHz) {
        auto owned = std::make_unique<ScriptedSource>();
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
    for (size_t i = 1; i < history.Size(); ++i) {
        ASSERT_GT(history.Time(i), history.Time(i - 1));
        ASSERT_FALSE(history.GapBefore(i));
    }
    EXPECT_EQ(history.Value(0, AdSignal(3)), 3.0f);
    EXPECT_EQ(history.Value(0, EncoderSignal(0)), static_cast<float>(EncoderSignal(0)));

    session->SetPaused(true);
    EXPECT_EQ(session->StatusText(), "paused");
    ASSERT_TRUE(PollUntil(*session, [&] { return session->State() == SamplerState::Paused; }));
    session->Poll();
    const size_t paused = history.Size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session->Poll();
    EXPECT_EQ(history.Size(), paused);

    session->SetPaused(false);
    ASSERT_TRUE(PollUntil(*session, [&] { return history.Size() > paused; }));
    EXPECT_TRUE(history.GapBefore(paused));
    EXPECT_EQ(session->Lost(), 0u);
}

TEST_F(SessionThreadTest, ABoardChangeStartsTheHistoryOver) {
    Start(100);
    ASSERT_TRUE(PollUntil(*session, [&] { return session->History().Size() >= 3; }));
    session->SetBoard(1);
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
    const size_t away = session->History().Size();
    source->SetAnswer(nullptr);
    ASSERT_TRUE(PollUntil(*session, [&] { return session->History().Size() > away; }));
    EXPECT_EQ(session->State(), SamplerState::Running);
    EXPECT_TRUE(session->History().GapBefore(away));
}

// Ending a session does not wait for a reading in progress; the thread ends by
// itself when the reading returns, and frees the source then.
TEST(SessionEnd, DoesNotWaitForAReadingThatHangs) {
    auto gate = std::make_shared<Gate>();
    auto session = std::make_unique<ScopeSession>(std::make_unique<MonotonicClock>(), std::make_unique<StuckSource>(gate));
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->reading; }));
    }
    session.reset();
    std::unique_lock<std::mutex> lock(gate->mutex);
    EXPECT_FALSE(gate->returned) << "the session waited for the reading";
    EXPECT_FALSE(gate->freed);
    gate->open = true;
    gate->changed.notify_all();
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->freed; }))
        << "the thread went on after its reading";
}

}  // namespace
}  // namespace ktmox::center::scope::test
