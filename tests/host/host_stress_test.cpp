// 32 client processes with 10,000 mixed commands each over four simulated
// boards: every reply right (including load/read-back pairs on the two counters
// of one encoder block, which two clients share), no port access outside the
// boards' windows, the host alive afterwards and holding no extra descriptors.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "HostProcess.h"
#include "TestClient.h"

namespace ktmox::test {
namespace {

constexpr int kBoards = 4;
constexpr int kClients = 32;
constexpr int kCommandsPerClient = 10000;

std::string FourBoardMachine() {
    std::string slots;
    for (int i = 0; i < kBoards; ++i) {
        char slot[256];
        std::snprintf(slot, sizeof slot,
                      R"(%s{"bus": 0, "slot": %d, "subsystem_id": "0x%04X", "revision_id": %d, "irq_line": 11,)"
                      R"( "io_bases": ["0x%04X", "0x%04X"]})",
                      i == 0 ? "" : ", ", 4 + i, 0x0100 + i, i + 1, 0xD000 + 0x200 * i, 0xD100 + 0x200 * i);
        slots += slot;
    }
    return R"({"slots": [)" + slots + "]}";
}

// One client's run; answers 0 when every reply was right. Client c works on
// board c % 4 with counter, D/A and A/D channel c / 4, so the clients of one board
// share encoder blocks (counters 2k and 2k+1) but no channel.
int RunClient(const std::string& device, int c) {
    const uint16_t board = static_cast<uint16_t>(c % kBoards);
    const uint8_t channel = static_cast<uint8_t>(c / kBoards);
    TestClient client(device);
    if (!client.Connected()) return 2;
    std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1);
    uint32_t daCode = 2048;  // as the reset at load leaves it

    auto fail = [&](const char* what, int n, uint32_t got, uint32_t want) {
        std::fprintf(stderr, "client %d, command %d, %s: got 0x%X, want 0x%X\n", c, n, what, got, want);
        return 1;
    };
    auto result = [&](uint16_t word, uint32_t data, uint32_t& value) {
        const auto r = client.Command(board, word, data);
        if (!r || r->status != STATUS_SUCCESS || r->information != kCommandReplySize) return false;
        value = r->U32(0);
        return true;
    };
    for (int n = 0; n < kCommandsPerClient;) {
        uint32_t value = 0;
        switch (n % 7) {
            case 0: {  // encoder load, then read back the latched count
                const uint32_t count = random() & 0xFFFFFF;
                if (!result(cmd::MakeCommandWord(cmd::kEncLoad, channel), count, value)) return fail("load", n, 1, 0);
                if (!result(cmd::MakeCommandWord(cmd::kEncRead, channel), 0, value) || value != count)
                    return fail("encoder read-back", n, value, count);
                n += 2;
                break;
            }
            case 2: {  // D/A write, read-back, and the A/D channel wired to it
                daCode = random() & 0xFFF;
                if (!result(cmd::MakeCommandWord(cmd::kDaWrite, channel), daCode, value)) return fail("da", n, 1, 0);
                if (!result(cmd::MakeCommandWord(cmd::kDaReadBack, channel), 0, value) ||
                    value != ((daCode << 1) & 0x1FFF))
                    return fail("da read-back", n, value, (daCode << 1) & 0x1FFF);
                if (!result(cmd::MakeCommandWord(cmd::kAdConvert, channel), 0, value) || value != daCode)
                    return fail("ad loopback", n, value, daCode);
                n += 3;
                break;
            }
            case 5: {  // identification
                if (!result(cmd::MakeCommandWord(cmd::kBoardRevision, 0), 0, value) || value != board + 1u)
                    return fail("revision", n, value, board + 1u);
                std::vector<uint8_t> index(4, 0);
                index[0] = static_cast<uint8_t>(board);
                const auto info = client.Call(CTL_GET_BOARD_INFO, index, kBoardInfoReplySize);
                const uint32_t id = info && info->information == kBoardInfoReplySize ? (info->U32(4) >> 16) : 0;
                if (!info || info->status != STATUS_SUCCESS || id != 0x0100u + board)
                    return fail("board id", n, id, 0x0100u + board);
                n += 2;
                break;
            }
            default: {  // refusals: an absent board, a malformed frame
                const auto absent = client.Command(kBoards, cmd::MakeCommandWord(cmd::kBoardRevision, 0));
                if (!absent || absent->status != STATUS_COMMAND_BAD_BOARD)
                    return fail("absent board", n, absent ? absent->status : 0, STATUS_COMMAND_BAD_BOARD);
                client.SendRaw({1, 2, 3});
                const auto bad = client.ReceiveReply();
                if (!bad || bad->status != STATUS_INVALID_PARAMETER)
                    return fail("malformed", n, bad ? bad->status : 0, STATUS_INVALID_PARAMETER);
                n += 2;
                break;
            }
        }
    }
    return 0;
}

// The host's descriptor and thread counts once they stop changing: a connection
// thread closes its descriptor and ends a moment after the client has gone.
std::pair<size_t, size_t> SettledDescriptorsAndThreads(const HostProcess& host) {
    auto counts = [&] { return std::pair(host.OpenDescriptors(), host.Threads()); };
    auto last = counts();
    for (int steady = 0, tries = 0; steady < 5 && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = counts();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

TEST(HostStress, ThirtyTwoClientProcessesOnFourBoards) {
    TempDir dir;
    const std::string device = dir / "KTMOXPCI";
    WriteText(dir / "machine.json", FourBoardMachine());
    const std::string trace = dir / "trace";
    HostProcess host;
    ASSERT_TRUE(host.StartServing({"--machine", dir / "machine.json", "--device", device, "--trace", trace}, device,
                                  dir / "host.log"))
        << ReadText(dir / "host.log");
    ASSERT_TRUE(host.WaitForOutput("(4 boards)")) << host.Stderr();
    const auto before = SettledDescriptorsAndThreads(host);

    std::vector<pid_t> clients;
    for (int c = 0; c < kClients; ++c) {
        const pid_t pid = fork();
        if (pid == 0) _exit(RunClient(device, c));
        clients.push_back(pid);
    }
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(WaitChild(clients[c], 120000), 0) << "client " << c;

    EXPECT_TRUE(TestClient(device).Call(CTL_GET_VERSION, {}, 4).has_value()) << "the host must still serve";
    const auto after = SettledDescriptorsAndThreads(host);
    EXPECT_EQ(after.first, before.first) << "descriptors";
    EXPECT_EQ(after.second, before.second) << "threads";

    EXPECT_EQ(host.Stop(), 0);
    EXPECT_NE(host.Stderr().find("port accesses outside every board window: 0\n"), std::string::npos)
        << host.Stderr();
    std::ifstream lines(trace);
    size_t traced = 0, outside = 0;
    for (std::string line; std::getline(lines, line); ++traced) {
        if (line.ends_with(" outside")) ++outside;
    }
    EXPECT_GT(traced, static_cast<size_t>(kClients) * kCommandsPerClient) << "every command's port accesses";
    EXPECT_EQ(outside, 0u) << "no access outside the boards' windows in the trace";
}

}  // namespace
}  // namespace ktmox::test
