/*
 * Runs commands through the driver against a simulated board and checks the answer, the board's
 * result slot and the trace of port accesses. A table of code ranges drives a sweep over all 256
 * command codes, so a change to the channels a command accepts has to be made in that table too.
 * The other tests cover a board with a missing window, the exact write sequence of a reset, and a
 * window base whose offsets wrap past 0xFFFF. Traces are started right before the commands under
 * test, which keeps setup accesses out of them.
 */
#include <cstdint>
#include <string>
#include <utility>

#include "CommandTestSupport.h"
#include "RegisterMap.h"

namespace ktmox::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class InterpreterTest : public CommandTest {};

// Which channels a code accepts, as the command set defines it.
enum class Accepts { Any, None, UpTo16, UpTo32, OneOrAll, One };

// storesResult and touchesBoard describe accepted commands only; a refused command must leave the
// result slot and the board alone whatever they say.
struct CodeExpectation {
    // Both ends are inclusive, so a single code has first equal to last.
    uint8_t first, last;
    Accepts accepts;
    bool storesResult;
    // False forbids any port access. True merely permits it, because an accepted command may still
    // skip the board for some channels, as the interrupt commands do for 4 to 254.
    bool touchesBoard;
};

// The ranges must cover 0x00 to 0xFF without a gap, or the sweep reports a failure for the
// uncovered code. If two ranges overlap, the earlier entry wins.
constexpr CodeExpectation kCodes[] = {
    {0x00, 0x0E, Accepts::Any, false, false},
    {0x0F, 0x0F, Accepts::Any, true, false},
    {0x10, 0x10, Accepts::UpTo16, true, true},
    {0x11, 0x1F, Accepts::None, false, false},
    {0x20, 0x20, Accepts::OneOrAll, false, true},
    {0x21, 0x26, Accepts::None, false, false},
    {0x27, 0x27, Accepts::One, true, true},
    {0x28, 0x2F, Accepts::None, false, false},
    {0x30, 0x30, Accepts::Any, true, true},
    {0x31, 0x31, Accepts::Any, false, true},
    {0x32, 0x33, Accepts::Any, true, true},
    {0x34, 0x3F, Accepts::None, false, false},
    {0x40, 0x42, Accepts::Any, false, true},
    {0x43, 0x43, Accepts::UpTo16, true, true},
    {0x44, 0x44, Accepts::OneOrAll, false, true},
    {0x45, 0x46, Accepts::Any, true, true},
    {0x47, 0x47, Accepts::OneOrAll, false, true},
    {0x48, 0x4F, Accepts::None, false, false},
    {0x50, 0x50, Accepts::UpTo32, true, true},
    {0x51, 0x53, Accepts::Any, false, true},
    {0x54, 0x5F, Accepts::None, false, false},
    {0x60, 0x62, Accepts::Any, false, true},
    {0x63, 0x63, Accepts::None, false, false},
    {0x64, 0x64, Accepts::Any, false, true},
    {0x65, 0xEF, Accepts::None, false, false},
    {0xF0, 0xFE, Accepts::Any, false, false},
    {0xFF, 0xFF, Accepts::Any, true, true},
};

const CodeExpectation& ExpectationFor(unsigned code) {
    for (const CodeExpectation& e : kCodes) {
        if (code >= e.first && code <= e.last) return e;
    }
    // A gap in the table is recorded as a failure, and the first entry is returned only so that
    // the reference stays valid and the sweep can go on.
    ADD_FAILURE() << "no expectation for code " << code;
    return kCodes[0];
}

bool Accepted(Accepts accepts, uint8_t channelByte) {
    switch (accepts) {
        case Accepts::Any: return true;
        case Accepts::None: return false;
        // The limit itself is accepted: 16 passes and 17 does not, although the board's channels
        // are numbered 0 to 15.
        case Accepts::UpTo16: return channelByte <= 16;
        case Accepts::UpTo32: return channelByte <= 32;
        // 0xFF stands for all channels here, so 15 and 0xFF pass while 16 and 0xFE are refused.
        case Accepts::OneOrAll: return channelByte < 16 || channelByte == 0xFF;
        case Accepts::One: return channelByte < 16;
    }
    return false;
}

TEST_F(InterpreterTest, EveryCodeIsAcceptedOrRefusedAsTheCommandSetSays) {
    constexpr uint32_t kSentinel = 0x5A5A5A5A;
    // The values sit on both sides of each limit in Accepted: 15/16 for single channels, 16/17 and
    // 32/33 for the two upper bounds, and 0xFE/0xFF for the all-channels value.
    const uint8_t channels[] = {0, 3, 15, 16, 17, 32, 33, 0x80, 0xFE, 0xFF};
    for (unsigned code = 0; code <= 0xFF; ++code) {
        const CodeExpectation& e = ExpectationFor(code);
        for (const uint8_t channel : channels) {
            // Code in the high byte, channel in the low byte: code 0x43 with channel 16 shows as
            // 4310.
            SCOPED_TRACE(::testing::Message() << "command word 0x" << std::hex << (code << 8 | channel));
            // Refilled before each command, so that a value stored by the previous one cannot pass
            // for a result of this one.
            Result() = kSentinel;
            StartTrace();
            const uint32_t answer = Run(static_cast<uint8_t>(code), channel, 1);
            const std::vector<sim::PortAccess> trace = Trace();
            const bool accepted = Accepted(e.accepts, channel);
            EXPECT_EQ(answer, accepted ? 1u : 0u);
            if (!accepted) {
                // A refusal has to happen before any side effect, so both the slot and the trace
                // are checked.
                EXPECT_EQ(Result(), kSentinel);
                EXPECT_THAT(trace, IsEmpty());
                continue;
            }
            if (e.storesResult) {
                EXPECT_NE(Result(), kSentinel);
            } else {
                EXPECT_EQ(Result(), kSentinel);
            }
            if (!e.touchesBoard) {
                EXPECT_THAT(trace, IsEmpty());
            }
        }
    }
}

TEST_F(InterpreterTest, RevisionCommandStoresTheRecordsRevisionId) {
    // Differs from the revision 1 that the fixture enters, so the result must come from the record
    // as it is now.
    dev.table.record[0].revisionId = 0x00C3;
    EXPECT_EQ(Run(cmd::kBoardRevision, 0), 1u);
    EXPECT_EQ(Result(), 0x00C3u);
}

TEST_F(InterpreterTest, BoardWithoutBothWindowsRefusesEverythingAndIsNotReset) {
    for (const bool missingLcr : {false, true}) {
        SCOPED_TRACE(missingLcr ? "no LCR window" : "no register window");
        // The whole state is copied, because the second pass needs the first base back: each pass
        // must lack exactly one window.
        const BoardState saved = State();
        (missingLcr ? State().BaseLCR : State().BaseAdr) = 0;
        Result() = 0x77;
        StartTrace();
        // Codes 0x00 and 0xF0 take any channel and touch no port on a complete board, so their
        // refusal here can only come from the missing window.
        for (const uint8_t code : {uint8_t{0x00}, cmd::kBoardRevision, cmd::kPioRead, uint8_t{0xF0}, cmd::kBoardReset}) {
            EXPECT_EQ(Run(code, 0), 0u) << int{code};
        }
        EXPECT_EQ(ResetBoard(dev, 0), 0u);
        EXPECT_THAT(Trace(), IsEmpty());
        EXPECT_EQ(Result(), 0x77u);
        State() = saved;
    }
}

// What each register the reset writes belongs to, so the trace can be read as a
// sequence of steps.
std::string StepOf(const sim::PortAccess& a, uint16_t adrBase, uint16_t lcrBase) {
    // The cast keeps the difference in 16 bits. A port just below the base, such as 0xCFFF against
    // 0xD000, gives 0xFFFF and fails the test, where a plain int would give -1 and pass it.
    if (static_cast<uint16_t>(a.port - lcrBase) < 0x10) return "interrupt control";
    const auto offset = static_cast<uint16_t>(a.port - adrBase);
    if ((offset >= 0x20 && offset < 0x40) || offset == 0xAA) return "D/A";
    if ((offset >= 0x80 && offset < 0xA0) || offset == 0xA0) return "PWM";
    for (const uint16_t block : reg::kEncoderBlockOffsets) {
        if (offset >= block && offset < block + 8) return "encoder";
    }
    if (offset == 0xA4) return "Z-pole";
    if (offset == 0xA2) return "Z-phase";
    for (const uint16_t o : {0x72, 0x74, 0x76, 0x78, 0xD2, 0xD4, 0xD6, 0xD8}) {
        if (offset == o) return "PIO configuration";
    }
    for (const uint16_t o : {0x6A, 0x6C, 0x6E, 0x70, 0xCA, 0xCC, 0xCE, 0xD0}) {
        if (offset == o) return "PIO outputs";
    }
    // An unlisted register gets a name that the expected steps lack, so a stray write fails the
    // comparison.
    return "other";
}

TEST_F(InterpreterTest, ResetRunsItsStepsInOrderAndIdlesEveryFunction) {
    // Leave some state behind so the reset has something to undo.
    ASSERT_EQ(Run(cmd::kPwmDuty, 3, 0x80), 1u);
    ASSERT_EQ(Run(cmd::kPwmStart, 3), 1u);
    ASSERT_EQ(Run(cmd::kIntEnable, 1), 1u);
    ASSERT_EQ(Run(cmd::kEncZPole, 0, 1), 1u);
    ASSERT_EQ(Run(cmd::kEncZPhase, 0xFF, 1), 1u);
    ASSERT_EQ(Run(cmd::kPioWrite, 0xFF, 0xFFFF), 1u);
    ASSERT_EQ(Run(cmd::kEncLoad, 7, 0x42), 1u);

    StartTrace();
    // The data word is nonzero on purpose of the check: the writes expected below are fixed values
    // that do not depend on it.
    EXPECT_EQ(RunCommand(dev, 0, 0xFF00, 0x1234), 1u);
    const std::vector<sim::PortAccess> trace = Trace();

    // Run-length view of the trace: each step once, in order, with its number of writes.
    std::vector<std::pair<std::string, unsigned>> steps;
    for (const sim::PortAccess& a : trace) {
        EXPECT_TRUE(a.write) << ::testing::PrintToString(a);
        const std::string step = StepOf(a, AdrBaseOf(0), LcrBaseOf(0));
        // A new entry starts whenever the name changes, so a step that is interrupted and resumed
        // appears twice and fails the comparison.
        if (steps.empty() || steps.back().first != step) steps.emplace_back(step, 0);
        ++steps.back().second;
    }
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"interrupt control", 2}, {"D/A", 32},    {"PWM", 17},
        {"encoder", 16 * 6},      {"Z-pole", 1},  {"Z-phase", 1},
        {"PIO configuration", 8}, {"PIO outputs", 16},
    };
    EXPECT_EQ(steps, expected);
    // Guards the fixed indexes below, which would run past the end of a shorter trace. The sum is
    // 2 + 32 + 17 + 96 + 1 + 1 + 8 + 16 = 173.
    ASSERT_EQ(trace.size(), 173u);

    // The order inside the steps that has a meaning on the board.
    EXPECT_THAT(std::vector<sim::PortAccess>(trace.begin(), trace.begin() + 4),
                ElementsAreArray(Steps({{'W', 32, Lcr(0x08), 0}, {'W', 16, Lcr(0x0E), 0}, {'W', 16, Adr(0x20), 0x1000},
                                        {'W', 16, Adr(0xAA), 0}})));
    // Index 34 follows 2 interrupt and 32 D/A writes, so the PWM enable word is cleared before the
    // 16 PWM words are written.
    EXPECT_THAT(trace[34], IsAccess(Access{'W', 16, Adr(0xA0), 0}));
    // Counter 7 (odd, block 3): stop, mode 0, load 0, all before counter 8.
    EXPECT_THAT(std::vector<sim::PortAccess>(trace.begin() + 51 + 7 * 6, trace.begin() + 51 + 8 * 6),
                ElementsAreArray(Steps({{'W', 16, Adr(0x58), 0x1D},
                                        {'W', 16, Adr(0x58), 0x18},
                                        {'W', 8, Adr(0x5A), 0},
                                        {'W', 8, Adr(0x5C), 0},
                                        {'W', 8, Adr(0x5E), 0},
                                        {'W', 8, Adr(0x58), 0x02}})));
    // Index 149 is 51 + 96 encoder writes + the Z-pole and Z-phase writes.
    EXPECT_THAT(std::vector<sim::PortAccess>(trace.begin() + 149, trace.begin() + 157),
                ElementsAreArray(Steps({{'W', 8, Adr(0x72), 0x00}, {'W', 8, Adr(0xD2), 0x00}, {'W', 8, Adr(0x74), 0xFF},
                                        {'W', 8, Adr(0xD4), 0xFF}, {'W', 8, Adr(0x76), 0xFD}, {'W', 8, Adr(0xD6), 0xFD},
                                        {'W', 8, Adr(0x78), 0xED}, {'W', 8, Adr(0xD8), 0xED}})));

    // The board and the driver's shadows are idle.
    for (unsigned n = 0; n < 16; ++n) {
        // Idle is not zero for these registers: a D/A register holds 0x1000 and a PWM word 0x3200.
        EXPECT_EQ(board().DaRegister(n), 0x1000u) << n;
        EXPECT_EQ(board().PwmWord(n), 0x3200u) << n;
        EXPECT_EQ(State().pwmWord[n], 0x3200u) << n;
        EXPECT_FALSE(board().EncoderRunning(n)) << n;
        EXPECT_EQ(board().EncoderCount(n), 0u) << n;
    }
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(board().PioOutputByte(b), 0u) << b;
    EXPECT_EQ(board().PwmEnable(), 0u);
    EXPECT_EQ(board().IntControl(), 0u);
    EXPECT_EQ(board().ZPhase(), 0u);
    EXPECT_EQ(board().ZPole(), 0u);
    EXPECT_EQ(State().pwmEnableMask, 0u);
    // A stale bit here would make the next enable of that channel do nothing, since enabling skips
    // channels the driver already shows as on.
    EXPECT_EQ(State().intEnableMask, 0u);
    EXPECT_EQ(State().zPhaseMask, 0u);
    EXPECT_EQ(State().zPoleWord, 0u);
    EXPECT_EQ(Result(), 0u);
}

// Routines add offsets to the window base in 16 bits, so a base near 0xFFFF
// reaches low port numbers; only the low 16 bits of a base count.
class WrappingWindowTest : public CommandTest {
protected:
    static constexpr uint16_t kAdrBase = 0xFF80;
    static constexpr uint16_t kLcrBase = 0x0400;
    // Replaces the fixture's setup instead of extending it, because that one places the board at
    // 0xD100. The inherited TearDown still applies, so a wrapped port that missed the window would
    // be counted as outside.
    void SetUp() override {
        dev.io = &ports;
        boards.push_back(std::make_unique<sim::SimBoard>());
        ports.Attach(boards.back().get(), kLcrBase, kAdrBase);
        dev.table.presentMask = 1;
        dev.table.boardCount = 1;
    }
    void Place(uint32_t adrBase) {
        State().BaseAdr = adrBase;
        State().BaseLCR = kLcrBase;
    }
};

TEST_F(WrappingWindowTest, OffsetsWrapPastFFFF) {
    // The second base has a bit above the low 16 and must reach the same ports as the first.
    for (const uint32_t base : {uint32_t{kAdrBase}, uint32_t{0x0001FF80}}) {
        SCOPED_TRACE(base);
        Place(base);
        board().SetPioInput(2, 0x1234);
        StartTrace();
        EXPECT_EQ(Run(cmd::kPioRead, 2), 1u);
        EXPECT_EQ(Result(), 0x1234u);
        EXPECT_EQ(Run(cmd::kEncZPhase, 0xFF, 1), 1u);
        EXPECT_EQ(Result(), 0x0022FFFFu);  // port 0xFF80 + 0xA2 = 0x0022
        // Ports are written out because Adr() counts from 0xD100. The input bytes are at offsets
        // 0xC2 and 0xC0: 0xFF80 + 0xC2 = 0x10042, which wraps to 0x0042.
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'R', 8, 0x0042, 0x12}, {'R', 8, 0x0040, 0x34},
                                                     {'W', 16, 0x0022, 0xFFFF}})));
        // The reset writes to every function's registers, which extends the check for outside
        // accesses in TearDown to both sides of the wrap.
        EXPECT_EQ(ResetBoard(dev, 0), 1u);
    }
}

}  // namespace
}  // namespace ktmox::test
