// A scope session sampling a ktmoxpcid --simulate through libktmox.so.1 on a
// private socket: the host stops, the chart pauses and says so; a new host on the
// same path, and sampling resumes by itself (the library reconnects), and so do
// the interrupt events.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HostProcess.h"
#include "KtMoxEvents.h"
#include "KtMoxSource.h"
#include "ScopeSession.h"

namespace ktmox::center::scope::test {
namespace {

using ktmox::test::HostProcess;
using ktmox::test::TempDir;

// Members are destroyed in reverse order, so `session` goes before `dir`, the directory its socket
// path lies in. Hosts are locals of each test and are gone before the fixture, so a session may
// outlive its host by a moment.
class ScopeHostTest : public ::testing::Test {
protected:
    void SetUp() override { device = dir / "KTMOXPCI"; }

    // A fatal assertion in a void helper returns from the helper only. If the host does not start,
    // the test body runs on and also fails at its next PollUntil.
    void StartHost(HostProcess& host) {
        ASSERT_TRUE(host.StartServing({"--simulate", "--device", device}, device, dir / "host.log")) << host.Stderr();
    }
    // Needs no running host: the path is only handed to the openers. Samples and events each get
    // their own opener on the same path; without `events` the session gets a null event source.
    void OpenScope(bool events = false) {
        ScopeSettings settings;
        settings.chosen = SignalBit(AdSignal(0)) | SignalBit(EncoderSignal(0));
        settings.rateHz = 100;
        session = std::make_unique<ScopeSession>(
            std::make_unique<MonotonicClock>(), std::make_unique<KtMoxSource>(DeviceOpener(device)), settings,
            events ? std::make_unique<KtMoxEvents>(DeviceOpener(device)) : nullptr);
    }
    // Polls as the window does until `done` holds; generous for a loaded machine.
    bool PollUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // Polling comes before the check, so `done` judges the history with this round's
            // samples already in it.
            session->Poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        return false;
    }
    size_t Samples() const { return session->History().Size(); }

    TempDir dir;
    std::string device;
    std::unique_ptr<ScopeSession> session;
};

TEST_F(ScopeHostTest, HostGoneThenANewHostOnThePath) {
    HostProcess first;
    StartHost(first);
    OpenScope();
    ASSERT_TRUE(PollUntil([&] { return Samples() >= 10; }));
    EXPECT_EQ(session->State(), SamplerState::Running);
    // The mask has one bit per board index, so 0x1 means board 0 alone.
    EXPECT_EQ(session->PresentBoards(), 0x1u);
    EXPECT_EQ(session->History().Value(0, AdSignal(0)), 0.0f) << "D/A 1 at mid-scale after the reset";

    ASSERT_EQ(first.Stop(), 0) << first.Stderr();
    ASSERT_TRUE(PollUntil([&] { return session->State() == SamplerState::HostAway; }));
    EXPECT_EQ(session->StatusText(), "host not answering \u2014 paused; retrying");
    // Takes in samples that were still waiting when the state was seen, so that `away` is the
    // final count before the silence.
    session->Poll();
    const size_t away = Samples();
    // At 100 Hz half a second would bring about 50 samples, enough to show up if sampling went on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->Poll();
    EXPECT_EQ(Samples(), away) << "nothing is sampled while the host is away";
    EXPECT_EQ(session->State(), SamplerState::HostAway);

    HostProcess second;
    StartHost(second);
    ASSERT_TRUE(PollUntil([&] { return Samples() > away + 5; }));
    EXPECT_EQ(session->State(), SamplerState::Running);
    // The history held indices 0 to away - 1 before the stop, so index `away` is the first sample
    // from the new host.
    EXPECT_TRUE(session->History().GapBefore(away)) << "the trace is broken where the host was away";
    EXPECT_EQ(session->StatusText(), "sampling 2 signals of board 0 at 100 Hz");
}

TEST_F(ScopeHostTest, AScopeOpenedBeforeTheHostStartsWhenItComes) {
    OpenScope();
    ASSERT_TRUE(PollUntil([&] { return session->State() == SamplerState::HostAway; }));
    HostProcess host;
    StartHost(host);
    ASSERT_TRUE(PollUntil([&] { return Samples() > 0; }));
    EXPECT_EQ(session->State(), SamplerState::Running);
}

TEST_F(ScopeHostTest, AnAbsentBoardSaysSo) {
    HostProcess host;
    StartHost(host);
    OpenScope();
    // The simulated host has board 0 only, so index 3 gives a board error and the state Failing,
    // not HostAway. Going back to board 0 must recover without reopening anything.
    session->SetBoard(3);
    ASSERT_TRUE(PollUntil([&] { return session->State() == SamplerState::Failing; }));
    EXPECT_EQ(session->StatusText(), "board 3: no board at that index \u2014 paused; retrying");
    session->SetBoard(0);
    ASSERT_TRUE(PollUntil([&] { return Samples() > 0; }));
}

// A rising edge on input `input` of board 0 (PIO output bit 60 + input), enabled in edge mode.
void RaiseEdge(const std::string& device, int32_t input) {
    ktmox_dev* dev = nullptr;
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &dev), KTMOX_SUCCESS);
    // The output is driven low first, so the later set is a real low-to-high change even if an
    // earlier call left the bit high. Input 1, for example, uses bit 61.
    EXPECT_EQ(ktmox_pio_clear(dev, 0, 60 + input), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_int_edge(dev, 0, input, 1), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_int_enable(dev, 0, input), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_pio_set(dev, 0, 60 + input), KTMOX_SUCCESS);
    ktmox_close(dev);
}

TEST_F(ScopeHostTest, EventsComeAgainFromANewHostOnThePath) {
    HostProcess first;
    StartHost(first);
    OpenScope(true);
    RaiseEdge(device, 1);
    ASSERT_TRUE(PollUntil([&] { return session->Events()->Size() == 1; }));
    EXPECT_EQ(session->Events()->At(0).input, 1);

    ASSERT_EQ(first.Stop(), 0) << first.Stderr();
    // HostAway has to be seen before the second host starts. Otherwise the wait for Running below
    // could be met by the state left from the first host.
    ASSERT_TRUE(PollUntil([&] { return session->State() == SamplerState::HostAway; }));
    HostProcess second;
    StartHost(second);
    ASSERT_TRUE(PollUntil([&] { return session->State() == SamplerState::Running; }));
    // A different input from the first event's, so a repeat of the old event cannot pass for the
    // new one.
    RaiseEdge(device, 3);
    ASSERT_TRUE(PollUntil([&] { return session->Events()->Size() == 2; }));
    const ScopeEvent& event = session->Events()->At(1);
    EXPECT_EQ(event.input, 3);
    EXPECT_EQ(event.count, 1u) << "the new host's first";
    EXPECT_GT(event.time, session->Events()->At(0).time);
    EXPECT_EQ(session->EventsLost(), 0u);
}

}  // namespace
}  // namespace ktmox::center::scope::test
