// CTL_WATCHDOG in the driver core: the request's checks, ownership, the feed by the
// owner's requests, the bite's register writes and the latch that refuses output
// commands. The clock is the test's.
#include <gtest/gtest.h>

#include "CommandCodes.h"
#include "DriverFixture.h"
#include "EventMessages.h"
#include "RegisterMap.h"
#include "Watchdog.h"
#include "WatchdogSupport.h"

namespace ktmox::test {
namespace {

// Runs watchdog requests against simulated boards, with time under the control of the test.
// Requests carry a connection number, which decides who owns an armed watchdog, and read the time
// from services.now. No timer runs: a deadline bites only when the test calls WatchdogExpire with
// a time, and the call answers the next deadline or kNoDeadline. The tests therefore arm, move the
// clock or pass a later time, and then look at the reply, the port trace and the recorded bites.
constexpr uint64_t kOwner = 7;
constexpr uint64_t kOther = 8;
// The clock and the deadlines are in nanoseconds, the time-outs in microseconds.
constexpr int64_t kUs = 1000;

// Adds a fake clock and bite recorder to the driver fixture, with short forms for the requests
// used most; they address board 0.
class WatchdogTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // Without services the driver answers CTL_WATCHDOG with STATUS_NOT_IMPLEMENTED, so they
        // are set before a test sends anything.
        dev.watchdogServices = &services;
    }
    // The safe state is taken as a reference to an array of exactly four words, one for each PIO
    // port, so a longer list does not compile; left out, the words are zero.
    Reply Arm(uint64_t connection, uint32_t timeoutUs, const uint16_t (&safe)[4] = {0, 0, 0, 0}) {
        return SendWatchdog(dev, connection, 0, kWatchdogArm, timeoutUs, safe);
    }
    // Asks as kOther by default, so looking at the state is not a request of the owner and the
    // reply lacks the owner flag.
    Reply Query(uint64_t connection = kOther) { return SendWatchdog(dev, connection, 0, kWatchdogQuery); }
    // Moves only the time that requests see. A deadline that has passed stays pending until
    // WatchdogExpire is called.
    void Advance(int64_t us) { services.now += us * kUs; }
    int64_t Now() { return services.now.load(); }

    FakeWatchdogServices services;
};

// One request and the status it must get. The lengths are stated apart from the buffer, so a row
// can claim a shorter request than the one built.
struct CheckRow {
    const char* what;
    uint32_t inLen;
    uint32_t outLen;
    uint32_t board;
    uint32_t operation;
    uint32_t timeoutUs;
    uint64_t connection;
    uint32_t status;
};

TEST_F(WatchdogTest, RequestChecksInTheirOrder) {
    // A row with two errors shows which check comes first: lengths 8 and 4 are both too short, and
    // the input is reported. Time-outs run from 100 to 10,000,000 us inclusive, so 99 and
    // 10,000,001 are refused. Board 0x10000 passes because its low 16 bits are 0, the one board
    // present.
    const CheckRow rows[] = {
        {"short input", kWatchdogInputSize - 1, kWatchdogReplySize, 0, kWatchdogQuery, 0, kOwner,
         STATUS_WATCHDOG_SHORT_INPUT},
        {"short input before short output", 8, 4, 0, kWatchdogQuery, 0, kOwner, STATUS_WATCHDOG_SHORT_INPUT},
        {"short output", kWatchdogInputSize, kWatchdogReplySize - 1, 0, kWatchdogQuery, 0, kOwner,
         STATUS_WATCHDOG_SHORT_OUTPUT},
        {"absent board", kWatchdogInputSize, kWatchdogReplySize, 1, kWatchdogQuery, 0, kOwner,
         STATUS_WATCHDOG_BAD_BOARD},
        {"board 4", kWatchdogInputSize, kWatchdogReplySize, 4, kWatchdogArm, 1000, kOwner, STATUS_WATCHDOG_BAD_BOARD},
        {"only the low half is the board", kWatchdogInputSize, kWatchdogReplySize, 0x10000, kWatchdogQuery, 0, kOwner,
         STATUS_SUCCESS},
        {"operation 0", kWatchdogInputSize, kWatchdogReplySize, 0, 0, 1000, kOwner, STATUS_WATCHDOG_BAD_OPERATION},
        {"operation 6", kWatchdogInputSize, kWatchdogReplySize, 0, 6, 1000, kOwner, STATUS_WATCHDOG_BAD_OPERATION},
        {"time-out below 100 us", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogArm, 99, kOwner,
         STATUS_WATCHDOG_BAD_TIMEOUT},
        {"time-out above 10 s", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogArm, 10'000'001, kOwner,
         STATUS_WATCHDOG_BAD_TIMEOUT},
        {"shortest time-out", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogArm, 100, kOwner, STATUS_SUCCESS},
        {"longest time-out", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogArm, 10'000'000, kOwner,
         STATUS_SUCCESS},
        {"arm without a connection", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogArm, 1000, kNoConnection,
         STATUS_WATCHDOG_NO_CONNECTION},
        {"feed of an unarmed board", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogFeed, 0, kOwner,
         STATUS_WATCHDOG_NOT_ARMED},
        {"disarm of an unarmed board", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogDisarm, 0, kOwner,
         STATUS_SUCCESS},
        {"clear of a board that never bit", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogClear, 0, kOwner,
         STATUS_SUCCESS},
        {"query without a connection", kWatchdogInputSize, kWatchdogReplySize, 0, kWatchdogQuery, 0, kNoConnection,
         STATUS_SUCCESS},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.what);
        // New boards for each row, since the rows that arm would otherwise leave a watchdog
        // running for the later "unarmed" rows.
        PlacedBoards fresh;
        fresh.SetUpBoards(1);
        fresh.dev.watchdogServices = &services;
        fresh.StartTrace();
        const Reply r = SendRequest(fresh.dev, CTL_WATCHDOG, WatchdogInput(row.board, row.operation, row.timeoutUs),
                                    row.inLen, row.outLen, row.connection);
        EXPECT_EQ(r.status, row.status);
        // Holds for the rows that succeed too: arming only records the safe state, and the
        // registers are written when the watchdog bites.
        EXPECT_TRUE(fresh.Trace().empty()) << "no request touches the board";
        if (row.status == STATUS_SUCCESS) {
            EXPECT_EQ(r.information, kWatchdogReplySize);
        } else {
            EXPECT_EQ(r.information, 0u);
            // A refused request reports zero bytes and leaves the buffer as it was.
            EXPECT_TRUE(r.UntouchedFrom(0));
        }
    }
}

TEST_F(WatchdogTest, NotServedWithoutAPlatformTimer) {
    dev.watchdogServices = nullptr;
    EXPECT_EQ(Arm(kOwner, 1000).status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Query().status, STATUS_NOT_IMPLEMENTED);
}

TEST_F(WatchdogTest, ReplyCarriesTheState) {
    const Reply armed = Arm(kOwner, 2500, {0x1111, 0x2222, 0x3333, 0x4444});
    ASSERT_EQ(armed.status, STATUS_SUCCESS);
    // The owner flag depends on who asks: it is set for the connection that armed and missing in
    // kOther's query below.
    EXPECT_EQ(armed.U32(layout::kWatchdogFlags), kWatchdogFlagArmed | kWatchdogFlagOwner);
    EXPECT_EQ(armed.U32(layout::kWatchdogArmedTimeout), 2500u);
    // The clock has not moved since the arm, so the whole time-out is left. After 1000 us the
    // query below finds 2500 - 1000 = 1500.
    EXPECT_EQ(armed.U32(layout::kWatchdogTimeLeft), 2500u);
    // The safe words are 2 bytes each, so offset 6 is the fourth one.
    EXPECT_EQ(armed.U16(layout::kWatchdogReplyPioSafe + 6), 0x4444);
    EXPECT_EQ(services.changes.load(), 1);
    Advance(1000);
    const Reply other = Query(kOther);
    EXPECT_EQ(other.U32(layout::kWatchdogFlags), kWatchdogFlagArmed) << "armed, by another connection";
    EXPECT_EQ(other.U32(layout::kWatchdogTimeLeft), 1500u);
    EXPECT_EQ(other.U32(layout::kWatchdogBites), 0u);
}

TEST_F(WatchdogTest, BiteWritesTheSafeStateAndLeavesEncodersAlone) {
    // A D/A value and a running PWM channel give the bite something to undo.
    ASSERT_EQ(SendCommand(dev, kOwner, 0, cmd::MakeCommandWord(cmd::kDaWrite, 4), 3000).status, STATUS_SUCCESS);
    ASSERT_EQ(SendCommand(dev, kOwner, 0, cmd::MakeCommandWord(cmd::kPwmStart, 3)).status, STATUS_SUCCESS);
    ASSERT_EQ(Arm(kOwner, 1000, {0x1111, 0x2222, 0x3333, 0x4444}).status, STATUS_SUCCESS);
    const int64_t armedAt = Now();
    StartTrace();
    // One microsecond before the deadline nothing bites, and the answer is the time to call again.
    EXPECT_EQ(WatchdogExpire(dev, armedAt + 999 * kUs), armedAt + 1000 * kUs);
    Advance(500);  // the owner's command feeds it
    ASSERT_EQ(SendCommand(dev, kOwner, 0, cmd::MakeCommandWord(cmd::kEncRead, 0)).status, STATUS_SUCCESS);
    // The feed at 500 us moved the deadline to 500 + 1000 = 1500, so 1200 is too early although
    // the first deadline has passed. An encoder read feeds as well as an output command would.
    EXPECT_EQ(WatchdogExpire(dev, armedAt + 1200 * kUs), armedAt + 1500 * kUs);
    // Discards the accesses of the encoder read, so the next trace holds the bite alone.
    Trace();
    // A time equal to the deadline already bites. No deadline is left, because a bitten watchdog
    // is no longer armed.
    EXPECT_EQ(WatchdogExpire(dev, armedAt + 1500 * kUs), kNoDeadline);

    std::vector<Access> expected;
    for (uint16_t n = 0; n < 16; ++n) {
        // 0x1000 is the D/A word for 0 V. Each channel is followed by its own update write, so the
        // 16 channels take 32 accesses.
        expected.push_back({'W', 16, Adr(static_cast<uint16_t>(reg::kDaChannel0 + 2 * n)), 0x1000});
        expected.push_back({'W', 16, Adr(reg::kDaUpdate), 0});
    }
    expected.push_back({'W', 16, Adr(reg::kPwmEnable), 0});
    // Two byte-wide output registers per PIO port: port 0 sends 0x1111 as 0x11 to 0x6A and to
    // 0x6C.
    const uint16_t outputs[8] = {0x6A, 0x6C, 0x6E, 0x70, 0xCA, 0xCC, 0xCE, 0xD0};
    const uint8_t bytes[8] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    for (int i = 0; i < 8; ++i) expected.push_back({'W', 8, Adr(outputs[i]), bytes[i]});
    const std::vector<sim::PortAccess> trace = Trace();
    // 32 D/A writes, 1 PWM write and 8 PIO writes make 41. With the size and order fixed, an
    // access to an encoder register would fail the test.
    ASSERT_EQ(trace.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], trace[i]) << i;

    const Reply state = Query();
    EXPECT_EQ(state.U32(layout::kWatchdogFlags), kWatchdogFlagBitten);
    EXPECT_EQ(state.U32(layout::kWatchdogBites), 1u);
    EXPECT_EQ(state.U32(layout::kWatchdogLastCause), kWatchdogCauseTimeout);
    EXPECT_EQ(services.Bites(), std::vector<std::string>{"board 0 " + std::to_string(kMsgWatchdogTimeout)});
}

TEST_F(WatchdogTest, WhileBittenOutputCommandsAreRefusedFromEveryConnection) {
    ASSERT_EQ(Arm(kOwner, 1000).status, STATUS_SUCCESS);
    // The expiry time is passed in while the clock stays where it is; that is enough to bite.
    WatchdogExpire(dev, Now() + 1000 * kUs);
    StartTrace();
    // Goes through the whole byte range, unknown codes included. Those may fail for reasons of
    // their own, so the codes that drive no output are only checked for not getting the bitten
    // status.
    for (unsigned code = 0; code <= 0xFF; ++code) {
        const auto word = cmd::MakeCommandWord(static_cast<uint8_t>(code), 0);
        const Reply r = SendCommand(dev, kOther, 0, word, 1);
        if (cmd::DrivesOutputs(static_cast<uint8_t>(code))) {
            EXPECT_EQ(r.status, STATUS_WATCHDOG_BITTEN) << std::hex << code;
        } else {
            EXPECT_NE(r.status, STATUS_WATCHDOG_BITTEN) << std::hex << code;
        }
    }
    // Only the commands that were not refused touched the board: no output write.
    for (const sim::PortAccess& a : Trace()) {
        // The cast wraps a port below the register window, such as one in the LCR window, to a
        // large offset that matches neither check.
        const uint16_t offset = static_cast<uint16_t>(a.port - AdrBaseOf(0));
        EXPECT_FALSE(a.write && offset >= reg::kDaChannel0 && offset < reg::kDaChannel0 + 32) << ::testing::PrintToString(a);
        // Writing 0 to the PWM enable register is allowed, as it only switches channels off.
        EXPECT_FALSE(a.write && offset == reg::kPwmEnable && a.value != 0) << ::testing::PrintToString(a);
    }
    // A list entry gets the same status; the other entries run.
    std::vector<uint8_t> list = Words({2, 0, cmd::MakeCommandWord(cmd::kDaWrite, 0), 100, 0,
                                       cmd::MakeCommandWord(cmd::kDaReadBack, 0), 0});
    // The input is 4 bytes of count and two entries of 12, hence 28. The output is two results of
    // 8 bytes, a status and then a value, so offset 12 is the value read back by the second entry.
    const Reply listed = SendRequest(dev, CTL_COMMAND_LIST, list, 28, 16, kOther);
    ASSERT_EQ(listed.status, STATUS_SUCCESS);
    EXPECT_EQ(listed.U32(0), STATUS_WATCHDOG_BITTEN);
    EXPECT_EQ(listed.U32(8), STATUS_SUCCESS);
    EXPECT_EQ(listed.U32(12), 0x1000u) << "the D/A output stays at 0 V";
    // Arming again needs a clear first; a feed tells the owner it bit.
    EXPECT_EQ(Arm(kOwner, 1000).status, STATUS_WATCHDOG_BITTEN);
    EXPECT_EQ(SendWatchdog(dev, kOwner, 0, kWatchdogFeed).status, STATUS_WATCHDOG_BITTEN);

    // Clearing is not tied to ownership: kOther lifts the latch that kOwner's watchdog set.
    ASSERT_EQ(SendWatchdog(dev, kOther, 0, kWatchdogClear).status, STATUS_SUCCESS);
    EXPECT_EQ(SendCommand(dev, kOther, 0, cmd::MakeCommandWord(cmd::kDaWrite, 0), 100).status, STATUS_SUCCESS);
    EXPECT_EQ(Query().U32(layout::kWatchdogBites), 1u) << "the count survives the clear";
}

TEST_F(WatchdogTest, OnlyTheOwnerArmsDisarmsAndFeeds) {
    ASSERT_EQ(Arm(kOwner, 1000).status, STATUS_SUCCESS);
    const int64_t deadline = Now() + 1000 * kUs;
    EXPECT_EQ(Arm(kOther, 5000).status, STATUS_WATCHDOG_BUSY);
    EXPECT_EQ(SendWatchdog(dev, kOther, 0, kWatchdogDisarm).status, STATUS_WATCHDOG_BUSY);
    EXPECT_EQ(SendWatchdog(dev, kOther, 0, kWatchdogFeed).status, STATUS_WATCHDOG_BUSY);
    Advance(600);
    EXPECT_EQ(SendCommand(dev, kOther, 0, cmd::MakeCommandWord(cmd::kEncRead, 0)).status, STATUS_SUCCESS);
    // The deadline has not moved, so neither the refused feed nor the command of kOther counted.
    EXPECT_EQ(WatchdogExpire(dev, deadline - 1), deadline) << "another connection's command does not feed it";
    EXPECT_EQ(SendWatchdog(dev, kOwner, 0, kWatchdogFeed).status, STATUS_SUCCESS);
    // The owner's feed came at 600 us, so the old deadline at 1000 passes without a bite and the
    // new one is 1600.
    EXPECT_EQ(WatchdogExpire(dev, deadline), Now() + 1000 * kUs);
    // The owner re-arms with another time-out, then disarms; nothing bites.
    ASSERT_EQ(Arm(kOwner, 4000).status, STATUS_SUCCESS);
    EXPECT_EQ(Query().U32(layout::kWatchdogArmedTimeout), 4000u);
    ASSERT_EQ(SendWatchdog(dev, kOwner, 0, kWatchdogDisarm).status, STATUS_SUCCESS);
    // Ten seconds on is past any deadline that could still be pending, so a disarm that left one
    // behind would bite here.
    EXPECT_EQ(WatchdogExpire(dev, Now() + 10'000'000 * kUs), kNoDeadline);
    EXPECT_EQ(Query().U32(layout::kWatchdogFlags), 0u);
    EXPECT_TRUE(services.Bites().empty());
}

TEST_F(WatchdogTest, OwnersCloseBitesAtOnceAnotherConnectionsDoesNot) {
    // The longest time-out, with the clock standing still and no call to WatchdogExpire, leaves
    // the close as the only possible cause of a bite.
    ASSERT_EQ(Arm(kOwner, 10'000'000).status, STATUS_SUCCESS);
    DeviceRequest close;
    close.kind = RequestKind::Close;
    close.connection = kOther;
    DispatchCreateClose(dev, close);
    EXPECT_EQ(Query().U32(layout::kWatchdogFlags), kWatchdogFlagArmed);
    // The same request is sent again with only the connection changed, so the owner's number alone
    // makes the difference.
    close.connection = kOwner;
    DispatchCreateClose(dev, close);
    EXPECT_EQ(close.status, STATUS_SUCCESS);
    const Reply state = Query();
    EXPECT_EQ(state.U32(layout::kWatchdogFlags), kWatchdogFlagBitten);
    EXPECT_EQ(state.U32(layout::kWatchdogLastCause), kWatchdogCauseDisconnect);
    EXPECT_EQ(services.Bites(), std::vector<std::string>{"board 0 " + std::to_string(kMsgWatchdogDisconnect)});
    // The safe state is already on the board when the close returns; no timer call was needed.
    EXPECT_EQ(board().DaRegister(4), 0x1000);
}

}  // namespace
}  // namespace ktmox::test
