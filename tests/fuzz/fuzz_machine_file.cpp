// Fuzz target: the machine-file loader. The input is a machine file's text.
//
// Oracle, besides the sanitizers: the loader answers a configuration or an error
// that names the source, and nothing else (no exception, no crash, no hang). A
// configuration it accepts builds a machine that the driver's load sequence
// scans, takes at most four boards from and resets; every taken board then runs
// a command list touching each function, all without a port access outside a
// board's windows.
//
// Built with KTMOX_FUZZ_REPLAY, a main() runs the fixed inputs below (also the
// seed corpus) and any files named on the command line through the same entry point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CommandCodes.h"
#include "FuzzSupport.h"

namespace {

using namespace ktmox;
using namespace ktmox::fuzz;

constexpr const char* kTarget = "fuzz_machine_file";
constexpr const char* kSource = "fuzz.json";

// One command of every function, all channels where the function has them.
constexpr uint16_t kProbe[] = {
    cmd::MakeCommandWord(cmd::kAdConvert, 0),    cmd::MakeCommandWord(cmd::kAdConvert, 9),
    cmd::MakeCommandWord(cmd::kDaWrite, 0xFF),   cmd::MakeCommandWord(cmd::kDaReadBack, 3),
    cmd::MakeCommandWord(cmd::kEncStart, 0xFF),  cmd::MakeCommandWord(cmd::kEncRead, 2),
    cmd::MakeCommandWord(cmd::kPioRead, 0),      cmd::MakeCommandWord(cmd::kPioRead, 3),
    cmd::MakeCommandWord(cmd::kPwmStart, 0xFF),  cmd::MakeCommandWord(cmd::kIntEnable, 0xFF),
    cmd::MakeCommandWord(cmd::kIntPolarity, 0xFF), cmd::MakeCommandWord(cmd::kBoardReset, 0),
};

void CheckLoad(const sim::SimMachineConfig& config) {
    auto m = std::make_unique<LoadedMachine>(config);
    if (m->Ports().OutsideCount() != 0) Fail(kTarget, "the load touched a port outside the windows");
    const BoardTable& table = m->dev.table;
    if (m->loadStatus != STATUS_SUCCESS) {
        if (table.boardCount != 0) Fail(kTarget, "a failed load took boards");
        return;
    }
    if (table.boardCount > kMaxBoards || table.presentMask != (1u << table.boardCount) - 1)
        Fail(kTarget, "the board table is not boards 0..count-1");
    for (uint32_t n = 0; n < table.boardCount; ++n) {
        const BoardState& s = table.state[n];
        if (s.BaseLCR % reg::kLcrWindowSize != 0 || s.BaseAdr % reg::kAdrWindowSize != 0)
            Fail(kTarget, "an unaligned base was accepted");
        std::vector<uint8_t> input(CommandListInputSize(std::size(kProbe)), 0);
        PutU32(input.data() + layout::kCommandListCount, std::size(kProbe));
        for (size_t i = 0; i < std::size(kProbe); ++i) {
            uint8_t* entry = input.data() + layout::kCommandListEntries + kCommandListEntrySize * i;
            PutU32(entry + layout::kBoardIndex, n);
            PutU16(entry + layout::kCommandWord, kProbe[i]);
        }
        const auto inLen = static_cast<uint32_t>(input.size());
        const uint32_t outLen = CommandListOutputSize(std::size(kProbe));
        const Outcome o = Dispatch(*m, CTL_COMMAND_LIST, inLen, outLen, input);
        CheckRequest(kTarget, *m, outLen, input, o);
        if (o.status != STATUS_SUCCESS) Fail(kTarget, "the probe list was refused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<sim::SimMachineConfig> config = sim::ParseMachineConfig(text, kSource, error);
    if (!config) {
        if (error.rfind(std::string(kSource) + ": ", 0) != 0) Fail(kTarget, "error does not name the source: " + error);
        return 0;
    }
    CheckLoad(*config);
    return 0;
}

#ifdef KTMOX_FUZZ_REPLAY
#include "ReplayMain.h"

namespace {

// Inputs the loader handles today. Numbers too large for a double, deep nesting
// and duplicate keys join them once the loader refuses those cleanly.
std::vector<Input> FixedInputs() {
    using namespace std::literals;
    const std::string_view texts[] = {
        ""sv,
        "{}"sv,
        "[]"sv,
        "null"sv,
        R"({"slots": []})"sv,
        R"({"slots": [{"slot": 4}]})"sv,
        R"({"buses": [0, 1, 3], "slots": [
            {"bus": 3, "slot": 9, "vendor_id": 4660, "device_id": "0xABCD", "subsystem_vendor_id": "0x1111",
             "subsystem_id": "0x2222", "revision_id": "0x7", "irq_line": 5,
             "io_bases": ["0xE000", "0xE100", "0xF000"]}]})"sv,
        R"({"slots": [{"slot": 1, "io_bases": ["0xE000", "0xE100", "0xE800"]},
                      {"slot": 2, "assign_fails": true, "io_bases": [4096, 4352]}]})"sv,
        R"({"slots": [{"slot": 1, "io_bases": ["0xC000", "0xC100"]},
                      {"slot": 2, "io_bases": ["0xD000", "0xD100"], "translate": "memory"},
                      {"slot": 3, "io_bases": ["0xE000", "0xE100"], "translate": "fails"}]})"sv,
        R"({"fail_create_device": "0xC000009A", "fail_create_link": 3221225525,
            "slots": [{"slot": 4, "board": {"ad_polls": [null, 7], "ad_inputs": {"3": "0xF123"}, "ad_noise": 2,
                       "pio_inputs": {"2": "0x8001"}, "int_pending": "0x04"}}]})"sv,
        R"({"fail_create_link": 5, "slots": [{"slot": 4}]})"sv,
        // Five boards, of which the load takes four; one LCR range unaligned, one BAR zero.
        R"({"slots": [{"slot": 1, "io_bases": ["0xC000", "0xC100"], "board": {"ad_polls": [2000, 2001]}},
                      {"slot": 2, "io_bases": ["0xC408", "0xC500"]},
                      {"slot": 3, "io_bases": [0, "0xC900", "0xCA00"]},
                      {"slot": 4, "io_bases": ["0xD000", "0xD100"], "irq_line": 2},
                      {"slot": 5, "io_bases": ["0xE000", "0xE100"], "subsystem_id": 7},
                      {"slot": 6, "io_bases": ["0xF000", "0xF100"]}]})"sv,
        R"({"slots": [{"slot": 1, "io_bases": ["0xFFF0", "0xFF00"]}]})"sv,
        R"({"slotz": []})"sv,
        R"({"slots": [{"slot": 1, "colour": "red"}]})"sv,
        R"({"slots": [{"slot": 1}, {"slot": 2, "board": {"ad_polls": [-1, 1]}}]})"sv,
        R"({"slots": [{"slot": 1, "irq_line": "0x1G"}]})"sv,
        R"({"slots": [{"slot": 1, "irq_line": 1.5}]})"sv,
        R"({"slots": [{"slot": 1, "irq_line": "0x100"}]})"sv,
        R"({"slots": [{"slot": 1, "irq_line": 18446744073709551616}]})"sv,
        R"({"slots": [{"slot": 32}]})"sv,
        R"({"slots": [{"slot": 1}, {"slot": 1}]})"sv,
        R"({"slots": [{"slot": 1, "io_bases": ["0xC000", "0xC100"]},
                      {"slot": 2, "io_bases": ["0xC008", "0xC200"]}]})"sv,
        R"({"buses": [1], "slots": [{"slot": 1}]})"sv,
        R"({"slots": [{"slot": 1, "board": {"ad_inputs": {"16": 1}}}]})"sv,
        R"({"slots": [{"slot": 1, "io_bases": [1, 2, 3, 4, 5, 6, 7]}]})"sv,
        R"({"slots": [{"slot": 1, "translate": "disk"}]})"sv,
        R"({"slots": [{"slot": 1}])"sv,
        "{\"slots\": [{\"slot\": 1}]}\x00"sv,
    };
    std::vector<Input> inputs;
    for (const std::string_view t : texts) inputs.push_back(TextInput(t));
    return inputs;
}

}  // namespace

int main(int argc, char** argv) { return ReplayMain(argc, argv, kTarget, FixedInputs()); }
#endif
