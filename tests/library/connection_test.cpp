// Device connection and board table: open/close at attach/detach, the cached
// board table and the answers of every export with no device.
#include <string>

#include "LibraryFixture.h"
#include "LibraryState.h"

namespace ktmox::lib::test {
namespace {

using ::testing::ElementsAre;

// Each row pairs one export with its answer on a closed device. The answer depends on the
// function: KTMOX_NOT_OPEN, -1, 0, or the normal 1 where only the library's own state is used, as
// with ReadDWDataEx and AdCheckData.
TEST_F(LibraryTest, EveryExportAnswersAsForAMissingDevice) {
    OpenWithoutDevice();
    // The outputs start with nonzero patterns so that a write can be seen. The lambdas hold them
    // by reference, so these variables must outlive the table.
    uint32_t u32 = 0xA5A5A5A5;
    int32_t i32 = 0x5A5A5A5A;
    uint16_t u16[2] = {0x1111, 0x2222};
    uint8_t block[256] = {};
    unsigned long debug[64] = {};
    const KtMoxWindowHandle window = 0x1234;
    // The order of rows matters for the closing checks: ReadDWDataEx sets u32 to 0, and a later
    // row that stored anything else there would show at the end.
    const std::vector<CallCase> cases = {
        {"GetVxdVersion", [&] { return GetVxdVersion(&u32); }, KTMOX_NOT_OPEN},
        {"GetVxdHandle", [] { return GetVxdHandle(); }, -1},
        {"GetMoxGeneralInfo", [&] { return GetMoxGeneralInfo(block, 16); }, 0},
        {"GetMoxInfoEx", [&] { return GetMoxInfoEx(0, block); }, 0},
        {"GetMoxIDEx", [] { return GetMoxIDEx(0); }, -1},
        {"GetMoxNoEx", [] { return GetMoxNoEx(0x0101); }, -1},
        {"GetRegAdrEx", [] { return GetRegAdrEx(0); }, 0},
        {"GetRegAdr", [] { return GetRegAdr(); }, 0},
        {"GetIrqNoEx", [] { return GetIrqNoEx(0); }, -1},
        {"GetIrqNo", [] { return GetIrqNo(); }, -1},
        {"GetPciBaseAdr", [] { return GetPciBaseAdr(0); }, -1},
        {"GetPciBaseLCR", [] { return GetPciBaseLCR(0); }, -1},
        {"FreeIrqHandle", [] { return FreeIrqHandle(-1); }, KTMOX_NOT_OPEN},
        {"SendCmdEx", [] { return SendCmdEx(0, 0, 0x40); }, -1},
        {"SendCmd", [] { return SendCmd(0, 0x40); }, -1},
        {"SendCmdDWDataEx", [] { return SendCmdDWDataEx(0, 0, 0x20, 1); }, -1},
        {"SendCmdDataEx", [] { return SendCmdDataEx(0, 0, 0x20, 1); }, -1},
        {"SendCmdData", [] { return SendCmdData(0, 0x20, 1); }, -1},
        {"ReadDataEx", [&] { return ReadDataEx(0, u16, 1); }, 1},
        {"ReadData", [&] { return ReadData(u16, 1); }, 1},
        {"ReadDWDataEx", [&] { return ReadDWDataEx(0, &u32); }, 1},
        {"MpuResetEx", [] { return MpuResetEx(0); }, -1},
        {"MpuReset", [] { return MpuReset(); }, -1},
        {"MpuTestEx", [] { return MpuTestEx(0); }, -1},
        {"MpuTest", [] { return MpuTest(); }, -1},
        {"AdCheckData", [&] { return AdCheckData(0, &i32); }, 1},
        {"DaWriteData", [] { return DaWriteData(0, 0); }, -1},
        {"DaCheckData", [] { return DaCheckData(0, 0); }, 1},
        {"EncStart", [] { return EncStart(0); }, -1},
        {"EncStop", [] { return EncStop(0); }, -1},
        {"EncClear", [] { return EncClear(0); }, -1},
        {"EncSetMode", [] { return EncSetMode(0, 1); }, -1},
        {"EncWrite", [] { return EncWrite(0, 5); }, 0},
        {"EncZPhase", [] { return EncZPhase(0, 1); }, -1},
        {"EncZPole", [] { return EncZPole(1); }, -1},
        {"StartTimer", [] { return StartTimer(0, 0); }, 0},
        {"StopTimer", [] { return StopTimer(0); }, 0},
        {"IntEnable", [] { return IntEnable(0); }, -1},
        {"IntDisable", [] { return IntDisable(0); }, -1},
        {"IntMode", [] { return IntMode(0, 1); }, -1},
        {"PioSet", [] { return PioSet(0, 1); }, -1},
        {"PioWrite", [] { return PioWrite(0, 1); }, -1},
        {"PwmStart", [] { return PwmStart(0, 1); }, -1},
        {"PwmStop", [] { return PwmStop(0); }, -1},
        {"PwmSetClock", [] { return PwmSetClock(0, 1); }, -1},
        {"IniMpuCfg", [] { return IniMpuCfg(0); }, 0},
        {"SaveMpuCfg", [] { return SaveMpuCfg(); }, 0},
        {"TestFunc1", [] { return TestFunc1(0, 0, 0); }, 0xFFFF},
        {"TestFunc2", [] { return TestFunc2(0, 0, 0); }, 0xFFFF},
        {"SetWndMsgEx", [&] { return SetWndMsgEx(7, 0, 1); }, KTMOX_NOT_OPEN},
        {"SetWndMsg", [&] { return SetWndMsg(window, 1); }, KTMOX_NOT_OPEN},
        {"EnableIntMsgEx", [] { return EnableIntMsgEx(9, 1); }, KTMOX_NOT_OPEN},
        {"EnableIntMsg", [] { return EnableIntMsg(1); }, KTMOX_NOT_OPEN},
        {"SetVxdCallBackEx2", [&] { return SetVxdCallBackEx2(1, nullptr, 3, 4, 5, &u32, &u32); }, KTMOX_NOT_OPEN},
        {"SetVxdCallBackEx", [] { return SetVxdCallBackEx(1, nullptr, 3, 4, 5, 6, 7); }, KTMOX_NOT_OPEN},
        {"GetVxdExtraInfoEx", [&] { return GetVxdExtraInfoEx(0, &u32, &u32, &u32, &u32, &u32, u16); }, KTMOX_NOT_OPEN},
        {"GetVxdExtraInfo", [&] { return GetVxdExtraInfo(&u32, &u32, &u32, &u32, &u32, u16); }, KTMOX_NOT_OPEN},
        {"GetVxdDebugInfoEx", [&] { return GetVxdDebugInfoEx(0, block, sizeof(block)); }, KTMOX_NOT_OPEN},
        {"GetIntDebugInfo", [&] { return GetIntDebugInfo(debug, sizeof(debug)); }, KTMOX_NOT_OPEN},
        {"VxdPostMessageEx", [] { return VxdPostMessageEx(0); }, KTMOX_NOT_OPEN},
        {"VxdPostMessage", [] { return VxdPostMessage(); }, KTMOX_NOT_OPEN},
        {"GetIntInfoEx", [] { return GetIntInfoEx(0, 0, 0); }, KTMOX_NOT_OPEN},
        {"GetIntInfo", [] { return GetIntInfo(0, 0); }, 0},
        {"TestVxdCallBack", [] { return TestVxdCallBack(0, 0); }, 0},
        {"SetIrqNoEx", [] { return SetIrqNoEx(0, 2); }, KTMOX_NOT_OPEN},
        {"SetIrqNo", [] { return SetIrqNo(5); }, 0},
        {"GetWait1msLoops(100)", [] { return GetWait1msLoops(100, 0); }, 1000000},
        {"GetWait1msLoops(101)", [] { return GetWait1msLoops(101, 0); }, 10000},
    };
    for (const CallCase& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.call;
    }
    // Taking the recorded requests once after the loop covers the whole table, since nothing
    // inside the loop takes them.
    EXPECT_TRUE(Sent().empty()) << "a request reached the device";
    EXPECT_EQ(u32, 0u) << "ReadDWDataEx gives the empty slot; nothing else writes";
    // ReadDataEx and ReadData each ask for one word, so both overwrite u16[0] with the low half of
    // the empty slot.
    EXPECT_EQ(u16[0], 0u);
}

// The read calls do not take the -1 of a closed device for success.
TEST_F(LibraryTest, ReadCallsWithoutDeviceFailAndWriteNothing) {
    OpenWithoutDevice();
    // Each output has its own start value, which must survive the failed call. A caller can
    // therefore tell a failed read only by the result 0.
    int32_t ad = 77;
    uint32_t enc = 78;
    uint16_t pio = 79;
    EXPECT_EQ(AdReadData(0, &ad), 0);
    EXPECT_EQ(EncRead(0, &enc), 0);
    EXPECT_EQ(PioRead(0, &pio), 0);
    EXPECT_EQ(ad, 77);
    EXPECT_EQ(enc, 78u);
    EXPECT_EQ(pio, 79u);
}

TEST_F(LibraryTest, AttachOpensReadsTheTableAndDetachReleasesAndCloses) {
    // The board must be in place before the session is built, because building it attaches the
    // library and reads the table at once.
    boards.Place(0);
    session.emplace(boards.Context());
    // Opening asks for the version, then the board list, then the information of each listed
    // board, here just one.
    EXPECT_THAT(Codes(Sent()), ElementsAre(CTL_GET_VERSION, CTL_GET_BOARD_LIST, CTL_GET_BOARD_INFO));
    EXPECT_NE(GetVxdHandle(), -1);
    EXPECT_EQ(Device().OpenHandles(), 1u);
    EXPECT_EQ(g_attachCount, 1);

    // A second attachment neither opens again nor does the first detachment close.
    RunAttach();
    RunDetach();
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(GetVxdHandle(), -1);

    // This detach matches the attachment made with the session, so it is the last one and does the
    // release and the close.
    RunDetach();
    // Sent empties the recorder, so the requests are kept in a variable to check several fields of
    // the same one.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CTL_RELEASE_IRQ);
    EXPECT_EQ(sent[0].input.size(), 4u);
    // The release carries index -1 as an unsigned word, the value that FreeIrqHandle(-1) accepts
    // too.
    EXPECT_EQ(sent[0].InputWord(0), 0xFFFFFFFFu);
    EXPECT_EQ(sent[0].outputLength, 0u);
    EXPECT_EQ(GetVxdHandle(), -1);
    EXPECT_EQ(Device().OpenHandles(), 0u);
}

// No board, or a board list that fails: the device is closed again during open.
TEST_F(LibraryTest, DeviceWithoutBoardsIsClosedAgainDuringOpen) {
    // The case without a board must come first: the second pass places board 0, and the fixture
    // keeps it from then on.
    for (const bool listFails : {false, true}) {
        SCOPED_TRACE(listFails ? "board list fails" : "no board");
        session.reset();
        // With false the library is not attached yet, which leaves room to install the refusal
        // before the requests of open are made.
        session.emplace(boards.Context(), false);
        if (listFails) {
            boards.Place(0);
            // Board 0 is present in this pass, so only the refused list can be the reason for
            // closing.
            Refuse(CTL_GET_BOARD_LIST, STATUS_BOARD_LIST_SHORT_OUTPUT);
        }
        RunAttach();
        EXPECT_THAT(Codes(Sent()), ElementsAre(CTL_GET_VERSION, CTL_GET_BOARD_LIST));
        EXPECT_EQ(Device().OpenHandles(), 0u);
        EXPECT_EQ(GetVxdHandle(), -1);
        // GetRegAdr tells the two states apart: 0 means the device is closed, -1 means it is open
        // but board 0 is absent.
        EXPECT_EQ(GetRegAdr(), 0);
        EXPECT_EQ(SendCmd(0, 0x40), -1);
        RunDetach();
        EXPECT_TRUE(Sent().empty()) << "nothing to release on a closed device";
    }
}

TEST_F(LibraryTest, BoardsOneAndThreeOnly) {
    boards.Place(1);
    // Board 3 gets its own ID 0x0777 and interrupt 9, so answers taken from another board's record
    // would differ.
    boards.Place(3, {}, 0x0777, 9, 4);
    session.emplace(boards.Context());
    const auto sent = Sent();
    // Four requests are the version, the list and one information request for each of the two
    // boards. Those go out in rising index order and skip the absent boards 0 and 2.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].InputWord(0), 1u);
    EXPECT_EQ(sent[3].InputWord(0), 3u);

    EXPECT_EQ(GetMoxIDEx(0), -1);
    EXPECT_EQ(GetMoxIDEx(1), 0x0102);
    EXPECT_EQ(GetMoxIDEx(3), 0x0777);
    EXPECT_EQ(GetMoxNoEx(0x0777), 3);
    EXPECT_EQ(GetMoxNoEx(0x0102), 1);
    EXPECT_EQ(GetPciBaseAdr(2), -1);
    EXPECT_EQ(GetPciBaseAdr(3), SimulatedBoards::AdrBaseOf(3));
    EXPECT_EQ(GetPciBaseLCR(1), SimulatedBoards::LcrBaseOf(1));
    EXPECT_EQ(GetIrqNoEx(3), 9);
    EXPECT_EQ(GetRegAdrEx(1), SimulatedBoards::AdrBaseOf(1));
    // The calls without an index stand for board 0. They do not fall back to the first board
    // present, here board 1.
    EXPECT_EQ(GetRegAdr(), -1) << "open device, board 0 absent";
    EXPECT_EQ(GetIrqNo(), -1);
    EXPECT_EQ(MpuTest(), -1);
    EXPECT_EQ(MpuTestEx(3), SimulatedBoards::AdrBaseOf(3));
    EXPECT_TRUE(Sent().empty()) << "the table queries answer from the cache";
}

TEST_F(LibraryTest, TableQueriesRefuseIndexesOutsideTheTable) {
    Open({0});
    // The table has indexes 0 to 3, so 4 is the first one past its end and -1 the first one below
    // it.
    for (const int index : {4, 32, -1}) {
        EXPECT_EQ(GetMoxIDEx(index), -1) << index;
        EXPECT_EQ(GetIrqNoEx(index), -1) << index;
        EXPECT_EQ(GetPciBaseAdr(index), -1) << index;
        EXPECT_EQ(GetPciBaseLCR(index), -1) << index;
    }
    // GetMoxNoEx takes an ID, not an index. Neither 0 nor a negative number matches a board here,
    // while 0x0101 is the ID of board 0.
    EXPECT_EQ(GetMoxNoEx(0), -1);
    EXPECT_EQ(GetMoxNoEx(-5), -1);
    EXPECT_EQ(GetMoxNoEx(0x0101), 0);
    EXPECT_EQ(GetIrqNo(), 11);
    EXPECT_TRUE(Sent().empty());
}

// A failed information request during open leaves the board present with a zero record;
// two boards of one ID resolve to the lower index.
TEST_F(LibraryTest, FailedBoardInfoLeavesAZeroRecordAndLowerIndexWinsAnId) {
    // Boards 0 and 2 share the ID 0x0500, while board 1 keeps its default 0x0102 and is the one
    // whose information request fails.
    boards.Place(0, {}, 0x0500);
    boards.Place(1);
    boards.Place(2, {}, 0x0500);
    session.emplace(boards.Context(), false);
    // Returning false passes the request on to the driver, so the version, the list and the other
    // two boards are served as usual. The first input word is the board index.
    Device().SetIntercept([](DeviceRequest& r) {
        if (r.code != CTL_GET_BOARD_INFO || proto::GetU32(r.systemBuffer) != 1) {
            return false;
        }
        r.status = STATUS_BOARD_INFO_BAD_BOARD;
        return true;
    });
    RunAttach();
    // The answer is 0 and not -1, because the list named the board. A caller that tests only for
    // -1 counts such a board as present.
    EXPECT_EQ(GetMoxIDEx(1), 0);
    EXPECT_EQ(GetPciBaseAdr(1), 0);
    // The ID was to come with the refused record, so a search for it finds nothing.
    EXPECT_EQ(GetMoxNoEx(0x0102), -1);
    EXPECT_EQ(GetMoxNoEx(0x0500), 0);
    EXPECT_EQ(GetMoxIDEx(2), 0x0500);
}

TEST_F(LibraryTest, GetMoxGeneralInfoCopiesUpToSixteenBytes) {
    Open({0});
    struct Case {
        uint32_t size;
        int result;
        size_t copied;
    };
    // A buffer of 8 bytes gets the first half of the list but the result 0. One of 32 bytes gives
    // 1, with 16 bytes written.
    for (const Case c : {Case{8, 0, 8}, Case{16, 1, 16}, Case{32, 1, 16}}) {
        uint8_t buffer[32];
        // The 0xAA filling shows a write past the copied part: with size 8, bytes 8 to 31 must
        // still hold it.
        std::memset(buffer, 0xAA, sizeof(buffer));
        EXPECT_EQ(GetMoxGeneralInfo(buffer, c.size), c.result) << c.size;
        uint8_t expected[32];
        std::memset(expected, 0xAA, sizeof(expected));
        // Bytes 8 and 9 are board 0's ID 0x0101, low byte first.
        const uint8_t list[16] = {1, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0};
        std::memcpy(expected, list, c.copied);
        EXPECT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0) << c.size;
    }
    // The short buffer is sent to the driver as well, so all three sizes count. A null buffer is
    // refused before anything is sent.
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(GetMoxGeneralInfo(nullptr, 16), 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(LibraryTest, GetMoxInfoExPassesOnlyFourAndMinusOneBeyondTheTable) {
    Open({0});
    uint8_t record[16] = {};
    // Indexes 5 and -5 and a null record are turned away by the library itself, so the driver sees
    // no request.
    EXPECT_EQ(GetMoxInfoEx(5, record), 0);
    EXPECT_EQ(GetMoxInfoEx(-5, record), 0);
    EXPECT_EQ(GetMoxInfoEx(0, nullptr), 0);
    EXPECT_TRUE(Sent().empty());

    // Indexes 4 and -1 do reach the driver, which refuses them. The result is 0 either way, so
    // only the recorded requests show the difference.
    EXPECT_EQ(GetMoxInfoEx(4, record), 0);
    EXPECT_EQ(GetMoxInfoEx(-1, record), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].InputWord(0), 4u);
    EXPECT_EQ(sent[1].InputWord(0), 0xFFFFFFFFu);

    EXPECT_EQ(GetMoxInfoEx(0, record), 1);
    // Values are stored low byte first: bytes 6 and 7 give the ID 0x0101, bytes 8 to 11 give
    // 0xD100 and bytes 12 to 15 give 0xD000.
    const uint8_t expected[16] = {0, 0, 11, 0, 1, 0, 0x01, 0x01, 0x00, 0xD1, 0, 0, 0x00, 0xD0, 0, 0};
    EXPECT_EQ(std::memcmp(record, expected, sizeof(record)), 0);
}

TEST_F(LibraryTest, GetVxdVersion) {
    Open({0});
    // A null pointer is allowed: the request is still made and its status returned, which makes
    // the call a plain test of the connection.
    EXPECT_EQ(GetVxdVersion(nullptr), 0);
    uint32_t version = 0;
    EXPECT_EQ(GetVxdVersion(&version), 0);
    EXPECT_EQ(version, kInterfaceVersion);

    // A success with a short reply is a bad length, and no version is stored.
    Answer(CTL_GET_VERSION, {0x34, 0x12});
    version = 7;
    EXPECT_EQ(GetVxdVersion(&version), 24);
    EXPECT_EQ(version, 7u);

    Refuse(CTL_GET_VERSION, STATUS_VERSION_SHORT_OUTPUT);
    // A refusal by the driver comes back as the raw status word in an int, so it is cast back to
    // unsigned for the comparison.
    EXPECT_EQ(static_cast<uint32_t>(GetVxdVersion(&version)), STATUS_VERSION_SHORT_OUTPUT);
    EXPECT_EQ(version, 7u);
}

// After a reconnect the table is read again as at open, from what the host has now.
TEST_F(LibraryTest, AReconnectReadsTheBoardTableAgain) {
    Open({0});
    const int handle = GetVxdHandle();
    boards.Place(2, {}, 0x0777, 9);
    Device().Reconnect();
    EXPECT_THAT(Codes(Sent()), ElementsAre(CTL_GET_VERSION, CTL_GET_BOARD_LIST, CTL_GET_BOARD_INFO, CTL_GET_BOARD_INFO));
    EXPECT_EQ(GetMoxIDEx(0), 0x0101);
    EXPECT_EQ(GetMoxIDEx(2), 0x0777);
    EXPECT_EQ(GetMoxNoEx(0x0777), 2);
    EXPECT_EQ(GetIrqNoEx(2), 9);
    EXPECT_EQ(GetPciBaseAdr(2), SimulatedBoards::AdrBaseOf(2));
    // The handle stays the same over a reconnect, so a value the caller has kept remains valid.
    EXPECT_EQ(GetVxdHandle(), handle);

    // A host that comes back without boards: the device stays open, no board is present.
    boards.Context().table.presentMask = 0;
    Device().Reconnect();
    EXPECT_THAT(Codes(Sent()), ElementsAre(CTL_GET_VERSION, CTL_GET_BOARD_LIST));
    EXPECT_EQ(GetMoxIDEx(0), -1);
    // Unlike an open that finds no boards, which closes the device and gives 0 here, a reconnect
    // without boards keeps it open and gives -1.
    EXPECT_EQ(GetRegAdr(), -1);
    EXPECT_EQ(GetVxdHandle(), handle);
}

TEST_F(LibraryTest, FreeIrqHandleChecksTheIndexBeforeSending) {
    Open({0});
    EXPECT_EQ(FreeIrqHandle(-2), KTMOX_BAD_INDEX);
    EXPECT_EQ(FreeIrqHandle(4), KTMOX_BAD_INDEX);
    EXPECT_TRUE(Sent().empty());
    // The driver does not serve the release request: invalid function.
    EXPECT_EQ(FreeIrqHandle(-1), 1);
    // Here 1 is an error status, not the success that the command functions report with 1. The
    // accepted range is -1 to 3.
    EXPECT_EQ(FreeIrqHandle(3), 1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].InputWord(0), 3u);
}

}  // namespace
}  // namespace ktmox::lib::test
