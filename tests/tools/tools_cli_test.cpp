// The real ktmoxpci binary against ktmoxpcid on private sockets: a table of
// command lines with their output and exit status, JSON parsed and checked, the
// shape of watch and cycle, loopback through the simulated board's wiring, and
// every error cause.
#include <grp.h>
#include <sys/resource.h>
#include <pty.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "HostProcess.h"

using ktmox::test::CliProcess;
using ktmox::test::CliResult;
using ktmox::test::RunProgram;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Both paths are macros set at build time, so the tests run real programs as separate processes
// and see them as a user would: arguments, environment, stdout, stderr and exit status.
constexpr const char* kTool = KTMOXPCI_PATH;
constexpr const char* kHost = KTMOXPCID_PATH;

// The blank goes in only once the line holds text, so there is none at the front. Words are not
// quoted: the result is for failure messages, not for a shell.
std::string Join(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// One working board with a converter that never finishes on unit 0, and one
// whose LCR window the driver refuses at load.
constexpr const char* kFaultyMachine = R"({ "slots": [
    { "bus": 0, "slot": 4, "io_bases": ["0xD000", "0xD100"], "board": { "ad_polls": [null, 1] } },
    { "bus": 0, "slot": 5, "io_bases": ["0xD208", "0xD300"] } ] })";

// Each test gets a fresh directory, and with it a socket path of its own. SetUp starts no host,
// because some tests need the path with nobody listening on it; the others call StartHost first.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // directory.
        ASSERT_FALSE(dir.Path().empty());
        // Open to every user, so that only the socket's own mode decides who may connect.
        chmod(dir.Path().c_str(), 0755);
        // Host and tool must agree on this path: StartHost passes it as --device, and Tool puts it
        // in KTMOXPCI_DEVICE.
        device = dir / "KTMOXPCI";
    }

    // A list given by the caller replaces the default instead of adding to it, so a caller that
    // wants the simulated board and one more option has to repeat --simulate. The ASSERT leaves
    // this helper but not the test that called it, so after a failed start the test's own checks
    // fail as well.
    void StartHost(const std::vector<std::string>& extra = {"--simulate"}) {
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"--device", device});
        ASSERT_TRUE(host.StartServing(args, device, dir / "host.log")) << host.Stderr();
    }

    // The file name is fixed, so a second call in one test overwrites the first machine. The file
    // is written while the arguments of StartHost are being built, and so exists before the host
    // starts.
    std::string MachineFile(const std::string& text) {
        const std::string path = dir / "machine.json";
        ktmox::test::WriteText(path, text);
        return path;
    }

    // The tool with the device in its environment, as a user's shell would have it.
    CliResult Tool(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
        // The program path goes in as argv[0] and the caller's words follow unchanged, so options
        // may stand before or after the command, as in the table below.
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {"KTMOXPCI_DEVICE=" + device, "KTMOXPCI_TIMEOUT_MS"}, inChild);
    }

    // Runs the tool and expects it to succeed; its stdout.
    std::string Ok(const std::vector<std::string>& args) {
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The
        // output comes back even after a failure, and the caller's comparison then reports what
        // was printed.
        const CliResult r = Tool(args);
        EXPECT_EQ(r.status, 0) << Join(args) << ": " << r.err;
        return r.out;
    }

    Json OkJson(const std::vector<std::string>& args) {
        const std::string out = Ok(args);
        // With exceptions off, malformed text gives a discarded value instead of a throw, so the
        // message below can show the command and the raw output.
        const Json parsed = Json::parse(out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << Join(args) << ": " << out;
        return parsed;
    }

    // Members are destroyed in reverse order, so the directory with the socket and host.log
    // outlasts the HostProcess declared after it.
    ktmox::test::TempDir dir;
    ktmox::test::HostProcess host;
    std::string device;
};

// Applies to stdout alone; stderr is searched for the expected text in either case. Exact with an
// empty text demands that nothing was printed, which is how the table checks that failures keep
// stdout empty.
enum class Match { Exact, Contains };

// One command line and what must come of it. The same cases serve two tests: one runs them all
// under a host, the other picks those with status 2 and runs them with no host.
struct Case {
    std::vector<std::string> args;
    // 0 for success, 1 for a command that failed, 2 for bad usage. BadUsageSendsNothing selects
    // its cases by the 2.
    int status;
    std::string out;  // stdout, exactly or contained as `match` says
    Match match;
    std::string err;  // contained in stderr ("" : anything)
};

// Expands a printf format, which must take exactly one int, for the indexes 0 to count - 1.
// Lines("%d 0\n", 3) gives "0 0\n1 0\n2 0\n", the output of a read over all channels.
std::string Lines(const std::string& format, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // A line longer than 63 characters would be cut by snprintf; the formats used here give
        // far shorter ones.
        char line[64];
        std::snprintf(line, sizeof line, format.c_str(), i);
        text += line;
    }
    return text;
}

// Board as the load leaves it: D/A at mid-scale, which the A/D inputs read back.
const std::vector<Case>& CommandTable() {
    // Built on the first call and shared by both tests. The order of the cases carries no meaning,
    // since no case relies on what another one wrote. Mid-scale is raw 2048 and value 0, hence "3
    // 0" and, with --raw, "3 2048" for the same input.
    static const std::vector<Case> cases = {
        {{"ad", "read", "3"}, 0, "3 0\n", Match::Exact, ""},
        {{"ad", "read", "3", "--raw"}, 0, "3 2048\n", Match::Exact, ""},
        {{"ad", "read", "all"}, 0, Lines("%d 0\n", 16), Match::Exact, ""},
        {{"da", "read", "15"}, 0, "15 0\n", Match::Exact, ""},
        {{"--raw", "da", "read", "0"}, 0, "0 2048\n", Match::Exact, ""},
        {{"enc", "read", "all"}, 0, Lines("%d 0\n", 16), Match::Exact, ""},
        {{"pio", "read", "2"}, 0, "2 0x0000\n", Match::Exact, ""},
        {{"pio", "read", "all"}, 0, Lines("%d 0x0000\n", 4), Match::Exact, ""},
        {{"da", "write", "7", "-1000"}, 0, "", Match::Exact, ""},
        {{"da", "write", "all", "4095", "--raw"}, 0, "", Match::Exact, ""},
        {{"enc", "clear", "all"}, 0, "", Match::Exact, ""},
        {{"enc", "start", "3"}, 0, "", Match::Exact, ""},
        {{"enc", "stop", "all"}, 0, "", Match::Exact, ""},
        {{"enc", "load", "2", "0xFFFFFF"}, 0, "", Match::Exact, ""},
        {{"enc", "mode", "2", "3"}, 0, "", Match::Exact, ""},
        {{"enc", "zphase", "all", "on"}, 0, "", Match::Exact, ""},
        {{"enc", "zpole", "off"}, 0, "", Match::Exact, ""},
        {{"pio", "write", "3", "0xFFFF"}, 0, "", Match::Exact, ""},
        {{"pio", "set", "63"}, 0, "", Match::Exact, ""},
        {{"pio", "clear", "all"}, 0, "", Match::Exact, ""},
        {{"pwm", "start", "all"}, 0, "", Match::Exact, ""},
        {{"pwm", "stop", "15"}, 0, "", Match::Exact, ""},
        {{"pwm", "clock", "1", "255"}, 0, "", Match::Exact, ""},
        {{"pwm", "duty", "1", "0x80"}, 0, "", Match::Exact, ""},
        {{"int", "enable", "all"}, 0, "", Match::Exact, ""},
        {{"int", "disable", "3"}, 0, "", Match::Exact, ""},
        {{"int", "edge", "0", "on"}, 0, "", Match::Exact, ""},
        {{"int", "polarity", "all", "off"}, 0, "", Match::Exact, ""},
        {{"reset", "--board", "0"}, 0, "", Match::Exact, ""},
        {{"info"}, 0, "boards    1 (present mask 0x1)\n", Match::Contains, ""},
        {{"--help"}, 0, "Usage: ktmoxpci [OPTIONS] COMMAND", Match::Contains, ""},
        {{"enc", "--help"}, 0, "  enc read CH|all ", Match::Contains, ""},
        {{"enc", "read", "--help"}, 0, "Usage: ktmoxpci enc read CH|all [OPTIONS]\n", Match::Contains, ""},
        {{"cycle", "-h"}, 0, "--period-us P", Match::Contains, ""},
        {{"--version"}, 0, "libktmox 1.", Match::Contains, ""},
        // Failures: the cause in one line, exit 1.
        {{"--board", "1", "ad", "read", "3"}, 1, "", Match::Exact, "ktmoxpci: board 1 not present\n"},
        {{"--board", "3", "reset"}, 1, "", Match::Exact, "ktmoxpci: board 3 not present\n"},
        {{"info", "--board", "2"}, 1, "", Match::Exact, "ktmoxpci: board 2 not present\n"},
        {{"watch", "--board", "2", "--count", "1"}, 1, "", Match::Exact, "ktmoxpci: board 2 not present\n"},
        {{"--board", "1", "cycle", "--count", "5"}, 1, "", Match::Exact, "ktmoxpci: board 1 not present\n"},
        // Bad usage: exit 2, the cause and where to read more.
        {{}, 2, "", Match::Exact, "ktmoxpci: missing command\nTry 'ktmoxpci --help'.\n"},
        {{"frobnicate"}, 2, "", Match::Exact, "unknown command 'frobnicate'"},
        {{"ad"}, 2, "", Match::Exact, "Try 'ktmoxpci ad --help'."},
        {{"ad", "read", "16"}, 2, "", Match::Exact,
         "ktmoxpci: ad read: channel 16 out of range (0..15 or all)\nTry 'ktmoxpci ad read --help'.\n"},
        {{"enc", "read", "16"}, 2, "", Match::Exact, "channel 16 out of range"},
        {{"pio", "read", "4"}, 2, "", Match::Exact, "port 4 out of range"},
        {{"pio", "write", "0", "0x10000"}, 2, "", Match::Exact, "value 0x10000 out of range"},
        {{"pio", "set", "64"}, 2, "", Match::Exact, "bit 64 out of range"},
        {{"pwm", "start", "16"}, 2, "", Match::Exact, "channel 16 out of range"},
        {{"int", "enable", "4"}, 2, "", Match::Exact, "input 4 out of range"},
        {{"da", "write", "0", "2048"}, 2, "", Match::Exact, "value 2048 out of range (-2048..2047)"},
        {{"da", "write", "0", "4096", "--raw"}, 2, "", Match::Exact, "(0..4095 with --raw)"},
        {{"ad", "read"}, 2, "", Match::Exact, "missing CH"},
        {{"ad", "read", "1", "2"}, 2, "", Match::Exact, "unexpected argument '2'"},
        {{"ad", "read", "1", "--count", "3"}, 2, "", Match::Exact, "--count is not an option of this command"},
        {{"--board", "4", "info"}, 2, "", Match::Exact, "--board 4 out of range (0..3)"},
        {{"--bogus"}, 2, "", Match::Exact, "unknown option --bogus"},
        {{"watch", "volts"}, 2, "", Match::Exact, "unknown function 'volts'"},
        {{"cycle", "--count", "0"}, 2, "", Match::Exact, "--count 0 out of range"},
    };
    return cases;
}

// Puts the device path in place of each 5-character @DEV@ mark; a text without the mark comes back
// unchanged.
std::string Substitute(std::string text, const std::string& device) {
    for (size_t at = text.find("@DEV@"); at != std::string::npos; at = text.find("@DEV@")) text.replace(at, 5, device);
    return text;
}

// Checks status, stdout and stderr with EXPECT, so one bad case reports all its differences and
// the loop goes on to the next. The command line in each message tells which case it was.
void ExpectCase(const Case& c, const CliResult& r, const std::string& device) {
    const std::string line = "ktmoxpci " + Join(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    if (c.match == Match::Exact) {
        EXPECT_EQ(r.out, c.out) << line;
    } else {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << line << ":\n" << r.out;
    }
    // An empty expected text is found at position 0 of any string, so such a case accepts whatever
    // is on stderr.
    EXPECT_NE(r.err.find(Substitute(c.err, device)), std::string::npos) << line << ":\n" << r.err;
}

// Each line runs under a host of its own, as `ktmoxpcid --simulate -- ktmoxpci ...`:
// a freshly loaded board every time, and the host passes the tool's exit status on.
TEST_F(CliTest, CommandTableUnderTheHost) {
    for (const Case& c : CommandTable()) {
        // The host is the program started here, and what follows "--" is the command it runs.
        // Tool() would not do, as it starts the tool directly. A case without words leaves the
        // bare tool name, which must answer with "missing command".
        std::vector<std::string> argv = {kHost, "--simulate", "--device", device, "--", kTool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ExpectCase(c, RunProgram(argv, {"KTMOXPCI_TIMEOUT_MS"}), device);
    }
}

// Bad usage is found before the device is opened: with no host at all it is still
// bad usage (2), not a failure to connect (1).
TEST_F(CliTest, BadUsageSendsNothing) {
    for (const Case& c : CommandTable()) {
        // The other cases need a board to succeed, or a host to say that a board is not present,
        // and nothing serves the device path in this test.
        if (c.status != 2) continue;
        ExpectCase(c, Tool(c.args), device);
    }
}

TEST_F(CliTest, InfoShowsTheBoardsAndNotReportedBusAndSlot) {
    StartHost();
    const std::string text = Ok({"info"});
    EXPECT_NE(text.find("library   libktmox 1."), std::string::npos) << text;
    EXPECT_NE(text.find("driver    1.0 (0x00010000)"), std::string::npos) << text;
    EXPECT_NE(text.find("device    " + device), std::string::npos) << text;
    // Index 0, then "-" for both bus and slot, the three fixed ids, and a subsystem id of any four
    // hex digits. The columns after that are matched by form alone, since their values are not
    // fixed here.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n0 +- +- +0x136C +0xC0C0 +0x544B +0x[0-9A-F]{4} +\d+ +\d+ +0x)")))
        << text;

    const Json info = OkJson({"info", "--json"});
    EXPECT_EQ(info["board_count"], 1);
    EXPECT_EQ(info["present_mask"], 1);
    EXPECT_EQ(info["device"], device);
    EXPECT_TRUE(info["library_version"].is_string());
    EXPECT_EQ(info["driver_version"], "0x00010000");
    // Fatal, because indexing a const JSON array past its end is undefined, and the next line
    // takes element 0.
    ASSERT_EQ(info["boards"].size(), 1u);
    const Json& board = info["boards"][0];
    EXPECT_EQ(board["index"], 0);
    EXPECT_TRUE(board["bus"].is_null());
    EXPECT_TRUE(board["slot"].is_null());
    // In JSON the ids are plain numbers, so they compare with integer constants, while the driver
    // version above is a string in hex.
    EXPECT_EQ(board["vendor_id"], 0x136C);
    EXPECT_EQ(board["device_id"], 0xC0C0);
    EXPECT_EQ(board["subsystem_vendor_id"], 0x544B);
    for (const char* key : {"subsystem_id", "revision", "irq", "base_adr", "base_lcr", "number"}) {
        EXPECT_TRUE(board[key].is_number_integer()) << key;
    }
    EXPECT_EQ(board["usable"], true);
}

TEST_F(CliTest, FourBoardsEachByItsIndex) {
    // Each slot carries a different subsystem id, which serves as a label: board i must show
    // 0x0101 + i, so a board listed out of slot order is noticed.
    StartHost({"--machine", MachineFile(R"({ "slots": [
        { "bus": 0, "slot": 4, "io_bases": ["0xD000", "0xD100"], "subsystem_id": "0x0101" },
        { "bus": 0, "slot": 5, "io_bases": ["0xD200", "0xD300"], "subsystem_id": "0x0102" },
        { "bus": 0, "slot": 6, "io_bases": ["0xD400", "0xD500"], "subsystem_id": "0x0103" },
        { "bus": 0, "slot": 7, "io_bases": ["0xD600", "0xD700"], "subsystem_id": "0x0104" } ] })")});
    const Json info = OkJson({"info", "--json"});
    ASSERT_EQ(info["boards"].size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info["boards"][i]["subsystem_id"], 0x0101 + i);
    // With --board the list shrinks to the board asked for, so element 0 is now board 2 with the
    // id 0x0103.
    EXPECT_EQ(OkJson({"info", "--json", "--board", "2"})["boards"][0]["subsystem_id"], 0x0103);
    // Written on board 3 and read back on both: -700 there, and still the mid-scale 0 on the same
    // channel of board 2.
    Ok({"--board", "3", "da", "write", "5", "-700"});
    EXPECT_EQ(Ok({"ad", "read", "5", "--board", "3"}), "5 -700\n");
    EXPECT_EQ(Ok({"ad", "read", "5", "--board", "2"}), "5 0\n") << "another board's outputs are its own";
}

// An empty machine is no error for info, which reports zero boards and succeeds. A command that
// needs a board fails with status 1, the same as for a wrong --board.
TEST_F(CliTest, NoBoardsFound) {
    StartHost({"--machine", MachineFile(R"({ "slots": [] })")});
    EXPECT_NE(Ok({"info"}).find("boards    0 (present mask 0x0)\n"), std::string::npos);
    const Json info = OkJson({"info", "--json"});
    EXPECT_EQ(info["board_count"], 0);
    EXPECT_TRUE(info["boards"].empty());
    const CliResult r = Tool({"ad", "read", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ktmoxpci: board 0 not present\n");
}

TEST_F(CliTest, ReadsAsJson) {
    StartHost();
    Ok({"da", "write", "4", "-1234"});
    const Json one = OkJson({"ad", "read", "4", "--json"});
    // The whole object is compared, so a key too many fails the test just as a missing one does.
    EXPECT_EQ(one, Json::parse(R"({"board": 0, "ad": [{"channel": 4, "value": -1234}], "raw": false})"));
    const Json all = OkJson({"--json", "ad", "read", "all", "--raw"});
    ASSERT_EQ(all["ad"].size(), 16u);
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(all["ad"][ch]["channel"], ch);
        // The raw count is the signed value plus 2048: channel 4 holds 2048 - 1234 = 814, and the
        // untouched channels read 2048.
        EXPECT_EQ(all["ad"][ch]["value"], ch == 4 ? 2048 - 1234 : 2048);
    }
    EXPECT_EQ(all["raw"], true);
    const Json ports = OkJson({"pio", "read", "all", "--json"});
    ASSERT_EQ(ports["pio"].size(), 4u);
    EXPECT_EQ(ports["pio"][3], Json::parse(R"({"port": 3, "value": 0})"));
    // Port values have no raw form, so the key must be absent rather than false.
    EXPECT_FALSE(ports.contains("raw"));
    const Json enc = OkJson({"enc", "read", "9", "--json"});
    EXPECT_EQ(enc, Json::parse(R"({"board": 0, "enc": [{"channel": 9, "value": 0}]})"));
}

TEST_F(CliTest, LoopbackThroughTheBoardsWiring) {
    StartHost();
    // The simulated board feeds each D/A output to the A/D input of the same number, so a value
    // written by one run of the tool is read back by another. The state lives in the host, not in
    // the tool.
    Ok({"da", "write", "3", "500"});
    EXPECT_EQ(Ok({"ad", "read", "3"}), "3 500\n");
    EXPECT_EQ(Ok({"da", "read", "3"}), "3 500\n");
    Ok({"da", "write", "3", "-2048"});
    EXPECT_EQ(Ok({"ad", "read", "3"}), "3 -2048\n");
    Ok({"da", "write", "all", "4000", "--raw"});
    EXPECT_EQ(Ok({"ad", "read", "15", "--raw"}), "15 4000\n");

    Ok({"pio", "write", "1", "0x1234"});
    EXPECT_EQ(Ok({"pio", "read", "1"}), "1 0x1234\n");
    // Bits are numbered across the ports, 16 to a port, so 0 and 15 are the two ends of port 0:
    // 0x0001 and 0x8000 make 0x8001. Clearing 15 must leave bit 0 alone.
    Ok({"pio", "set", "0"});
    Ok({"pio", "set", "15"});
    EXPECT_EQ(Ok({"pio", "read", "0"}), "0 0x8001\n");
    Ok({"pio", "clear", "15"});
    EXPECT_EQ(Ok({"pio", "read", "0"}), "0 0x0001\n");

    Ok({"enc", "load", "5", "1000"});
    EXPECT_EQ(Ok({"enc", "read", "5"}), "5 1000\n");
    Ok({"enc", "clear", "5"});
    EXPECT_EQ(Ok({"enc", "read", "5"}), "5 0\n");

    // A started encoder counts while its PWM channel runs.
    Ok({"pwm", "duty", "2", "255"});
    Ok({"pwm", "start", "2"});
    Ok({"enc", "start", "2"});
    // The output is "2 N\n": substr(2) drops the channel digit and the blank, and stoll stops at
    // the newline. This holds for one-digit channels only.
    const auto count = [&] { return std::stoll(Ok({"enc", "read", "2"}).substr(2)); };
    const long long first = count();
    long long later = first;
    // Polls instead of trusting one fixed delay. It ends at the first rise, or after 200 rounds
    // with at least 2 seconds of sleeping in all.
    for (int i = 0; i < 200 && later <= first; ++i) {
        std::this_thread::sleep_for(10ms);
        later = count();
    }
    EXPECT_GT(later, first);
    Ok({"enc", "stop", "2"});
    const long long stopped = count();
    std::this_thread::sleep_for(50ms);
    // Two equal readings 50 ms apart show that the counter stands still, although the PWM channel
    // was not stopped.
    EXPECT_EQ(count(), stopped);

    Ok({"reset"});
    EXPECT_EQ(Ok({"ad", "read", "3"}), "3 0\n") << "reset puts the D/A back to mid-scale";
}

TEST_F(CliTest, WatchPrintsOneTimestampedSampleALine) {
    StartHost();
    Ok({"da", "write", "1", "77"});
    const std::string text = Ok({"watch", "--count", "3", "--interval", "5"});
    // A UTC time with milliseconds, then 16 signed A/D values, 16 unsigned counts and 4 ports in
    // hex. regex_match has to cover the whole line, so an extra column fails too.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ad( -?\d+){16} enc( \d+){16} pio( 0x[0-9A-F]{4}){4})");
    std::stringstream lines(text);
    std::string l;
    int n = 0;
    while (std::getline(lines, l)) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        // The values of channels 0, 1 and 2: the 77 written above must stand in second place.
        EXPECT_NE(l.find(" ad 0 77 0 "), std::string::npos) << l;
        ++n;
    }
    EXPECT_EQ(n, 3);

    const std::string json = Ok({"watch", "pio", "ad", "--count", "2", "--json", "--interval", "0"});
    std::stringstream objects(json);
    int sample = 0;
    while (std::getline(objects, l)) {
        const Json o = Json::parse(l);
        // Samples are numbered from 1. The increment also counts the lines, and the check after
        // the loop uses that count.
        EXPECT_EQ(o["sample"], ++sample);
        EXPECT_TRUE(o["time"].is_string());
        EXPECT_TRUE(o["elapsed_s"].is_number());
        EXPECT_EQ(o["board"], 0);
        ASSERT_EQ(o["ad"].size(), 16u);
        EXPECT_EQ(o["ad"][1], 77);
        EXPECT_EQ(o["pio"].size(), 4u);
        EXPECT_FALSE(o.contains("enc")) << "only the functions asked for";
    }
    EXPECT_EQ(sample, 2);
}

TEST_F(CliTest, CtrlCEndsWatchCleanly) {
    StartHost();
    CliProcess watch({kTool, "watch", "--interval", "10"}, {"KTMOXPCI_DEVICE=" + device});
    // Waiting for the first line makes sure the tool is sampling when the signal comes. Sent
    // earlier, SIGINT could end the process before it had begun its work.
    ASSERT_TRUE(watch.WaitForOutput("\n")) << watch.Err();
    kill(watch.Pid(), SIGINT);
    EXPECT_EQ(watch.Finish(), 0) << watch.Err();
    EXPECT_EQ(watch.Err(), "");
    EXPECT_EQ(watch.Out().back(), '\n') << "no sample cut in half";
}

// On a terminal the sample is redrawn in place, the cursor hidden while it runs and
// shown again when Ctrl-C ends it.
TEST_F(CliTest, WatchOnATerminalRedrawsAndRestoresIt) {
    StartHost();
    int terminal = -1;
    // forkpty makes the new terminal the child's controlling terminal and its stdin, stdout and
    // stderr. The tool then finds itself on a terminal, which the pipe-style runs of the other
    // tests do not check.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KTMOXPCI_DEVICE", device.c_str(), 1);
        execl(kTool, kTool, "watch", "enc", "--interval", "10", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit leaves the copy of the test program without running
        // its exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    std::string screen;
    // Appends to screen until it contains the text, 30 seconds have passed, or the terminal gives
    // no more. The search covers all output so far, so a text that has already arrived returns at
    // once.
    const auto read = [&](const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (screen.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd fd{terminal, POLLIN, 0};
            // The short poll brings the loop back to its deadline check even when the tool prints
            // nothing.
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            // On Linux, reading the master side fails once the child has gone and its side is
            // closed, so this is the normal end of output and not just an error.
            if (n <= 0) break;
            screen.append(buffer, static_cast<size_t>(n));
        }
    };
    // By the third sample at least one redraw has taken place, so the cursor movement checked
    // below must be on record.
    read("sample 3 ");
    kill(child, SIGINT);
    read("\x1b[?25h");
    EXPECT_EQ(ktmox::test::WaitChild(child, 30000), 0);
    // Closed after the child has ended, because closing the master hangs up the terminal and could
    // end the tool with SIGHUP in place of its own clean exit.
    close(terminal);
    // rfind with position 0 tests only the start of the string, so this means "begins with" the
    // hide sequence.
    EXPECT_EQ(screen.rfind("\x1b[?25l", 0), 0u) << "cursor hidden first";
    EXPECT_NE(screen.find("\x1b[3A"), std::string::npos) << "moves up over the 3 lines of the last sample";
    EXPECT_NE(screen.find("enc  0-7 "), std::string::npos);
    EXPECT_NE(screen.find("\x1b[?25h"), std::string::npos) << "cursor shown again";
}

TEST_F(CliTest, CycleReportsWorkLatenessOverrunsAndAHistogram) {
    StartHost();
    // A value other than the mid-scale, set before the runs, so that the read after them can tell
    // outputs written back unchanged from outputs put to zero.
    Ok({"da", "write", "6", "321"});
    for (const char* mode : {"list", "single"}) {
        std::vector<std::string> args = {"cycle", "--count", "200", "--period-us", "500", "--json"};
        if (std::string(mode) == "single") args.push_back("--single");
        const Json report = OkJson(args);
        EXPECT_EQ(report["cycles"], 200) << mode;
        EXPECT_EQ(report["period_us"], 500);
        EXPECT_EQ(report["mode"], mode);
        EXPECT_EQ(report["failures"], 0);
        EXPECT_TRUE(report["overruns"].is_number_integer());
        for (const char* figures : {"work_us", "late_us"}) {
            const Json& f = report[figures];
            for (const char* key : {"p50", "p90", "p99", "p99.9", "max"}) {
                // Fatal, because the get<double>() calls below throw on a value that is not a
                // number.
                ASSERT_TRUE(f[key].is_number()) << figures << " " << key;
            }
            EXPECT_LE(f["p50"].get<double>(), f["p99"].get<double>());
            EXPECT_LE(f["p99"].get<double>(), f["max"].get<double>());
        }
        EXPECT_GT(report["work_us"]["p50"].get<double>(), 0.0);
        // The bins must add up to the 200 cycles asked for: none left out of the histogram and
        // none counted twice.
        size_t binned = 0;
        for (const Json& bin : report["histogram"]) binned += bin["cycles"].get<size_t>();
        EXPECT_EQ(binned, 200u);
    }
    EXPECT_EQ(Ok({"da", "read", "6"}), "6 321\n") << "the meter wrote back what the outputs held";

    // With period 0 the next cycle starts as soon as the last one ends. There is no wake-up to be
    // late for and no period to overrun, so the report says "none" and 0.
    const std::string text = Ok({"cycle", "--count", "50", "--period-us", "0"});
    EXPECT_NE(text.find("cycle: 50 cycles on board 0, period 0 (back to back), list mode"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(work per cycle \(us\): +p50 [\d.]+  p90 [\d.]+  p99 [\d.]+  p99\.9 [\d.]+  max [\d.]+)")))
        << text;
    EXPECT_NE(text.find("wake-up lateness (us):  none (back to back)"), std::string::npos) << text;
    EXPECT_NE(text.find("overruns: 0   failures: 0"), std::string::npos) << text;
    // At least one bin must show its range, its count and a bar of "#".
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n +\d+ - +\d+ us +\d+  #+\n)"))) << text;
}

TEST_F(CliTest, CyclePlacementOnACpuAndARefusedPriority) {
    StartHost();
    // Needs CPU 0 to be among those the test process may run on.
    const Json pinned = OkJson({"cycle", "--count", "20", "--cpu", "0", "--json"});
    EXPECT_EQ(pinned["cpu"], 0);
    // No priority was asked for, so the report gives null. A refused priority shows the same null
    // further down, and there the warning on stderr tells the two apart.
    EXPECT_TRUE(pinned["fifo"].is_null());

    // A CPU that cannot be had is reported and the run goes on unpinned.
    const CliResult noCpu = Tool({"cycle", "--count", "20", "--cpu", "1023", "--json"});
    EXPECT_EQ(noCpu.status, 0);
    EXPECT_NE(noCpu.err.find("ktmoxpci: warning: cannot run on CPU 1023 ("), std::string::npos) << noCpu.err;
    EXPECT_TRUE(Json::parse(noCpu.out)["cpu"].is_null()) << noCpu.out;

    // A user without real-time rights gets a warning and the run.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool under another uid";
    group* nogroup = getgrgid(65534);
    if (nogroup == nullptr) GTEST_SKIP() << "no group 65534";
    // The socket has to belong to the group the tool will run under, so the host is started again
    // with --group. Without that the tool would be refused at connect and never get as far as
    // asking for its priority.
    host.Stop();
    StartHost({"--simulate", "--group", nogroup->gr_name});
    const CliResult r = Tool({"cycle", "--count", "20", "--fifo", "50", "--json"}, [] {
        const rlimit none{0, 0};
        // setuid comes last, because the steps before it need root's rights. Emptying the
        // supplementary groups leaves 65534 as the only group, and the zero RLIMIT_RTPRIO, hard
        // limit included, takes away the right to SCHED_FIFO. Status 99 is none of the tool's own,
        // so a failed step here is not mistaken for a result.
        if (setgroups(0, nullptr) != 0 || setrlimit(RLIMIT_RTPRIO, &none) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0) {
            _exit(99);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ktmoxpci: warning: SCHED_FIFO priority 50 refused"), std::string::npos) << r.err;
    const Json report = Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    EXPECT_TRUE(report["fifo"].is_null());
    EXPECT_EQ(report["cycles"], 20);
}

// The causes come in stages that depend on the host: first none at all, then one with the faulty
// machine, then a working one that is stopped, closed to another user, and finally taken away.
// Moving a check to another stage changes the message it gets.
TEST_F(CliTest, CausesOfFailure) {
    // No host at the path.
    CliResult r = Tool({"info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ktmoxpci: no driver host at " + device + " (is ktmoxpcid running?)\n");
    r = Tool({"ad", "read", "0", "--device", dir / "elsewhere"});
    EXPECT_EQ(r.err, "ktmoxpci: no driver host at " + (dir / "elsewhere") + " (is ktmoxpcid running?)\n")
        << "--device wins over KTMOXPCI_DEVICE";
    // 205 characters, while a Unix socket address on Linux has room for 108 bytes. It counts as
    // bad usage, status 2, because no connection can be tried.
    const std::string longPath = "/tmp/" + std::string(200, 'k');
    r = Tool({"info", "--device", longPath});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ktmoxpci: device path too long for a socket: " + longPath + "\n");

    // A converter that never finishes, a board whose window the driver refused.
    StartHost({"--machine", MachineFile(kFaultyMachine)});
    // Channel 3 belongs to unit 0 (channels 0..7), whose converter never finishes on this machine.
    r = Tool({"ad", "read", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ktmoxpci: ad read 3: the A/D conversion did not finish (command refused)\n");
    r = Tool({"ad", "read", "all"});  // unit 1 (channels 8..15) still converts
    EXPECT_EQ(r.status, 1);
    // The first 8 lines are cut from the full 16, which leaves "8 0" to "15 0": the channels that
    // failed print nothing, and those that worked are still shown.
    EXPECT_EQ(r.out, Lines("%d 0\n", 16).substr(Lines("%d 0\n", 8).size()));
    // The exact comparison also proves that eight failed channels give one line, which names the
    // first of them.
    EXPECT_EQ(r.err, "ktmoxpci: ad read 0: the A/D conversion did not finish (command refused)\n");
    // Not OkJson, because this run does not exit with 0. Failed channels keep their place in the
    // array with a null value and an error text, so the index is still the channel number.
    const Json partial = Json::parse(Tool({"ad", "read", "all", "--json"}).out);
    EXPECT_TRUE(partial["ad"][0]["value"].is_null());
    EXPECT_TRUE(partial["ad"][0]["error"].is_string());
    EXPECT_EQ(partial["ad"][8]["value"], 0);
    // Board 1 is present but its window was refused, so the answer is a refused command and not
    // "board 1 not present".
    r = Tool({"--board", "1", "pio", "write", "0", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ktmoxpci: pio write 0: command refused by the driver\n");
    EXPECT_NE(Ok({"info"}).find(" no\n"), std::string::npos) << "info shows the refused board as not usable";

    // A host that does not answer.
    host.Stop();
    StartHost();
    // A stopped process keeps its listening socket, and the kernel still takes the connection. The
    // tool gets through and then waits for an answer, which gives a time-out instead of "no driver
    // host".
    ASSERT_EQ(kill(host.Pid(), SIGSTOP), 0);
    r = Tool({"info", "--timeout", "300"});
    // Sent before the checks, so the host runs again whatever they find, and the stages below can
    // use it.
    kill(host.Pid(), SIGCONT);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ktmoxpci: time-out: the driver host at " + device + " did not answer in time (see --timeout)\n");

    // Another user, not in the socket's group.
    if (geteuid() == 0) {
        // This host was started without --group, so a user stripped of all groups but 65534 is
        // turned away by the socket's mode. The directory itself is open to everyone, as SetUp
        // arranged.
        r = Tool({"info"}, [] {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ktmoxpci: permission denied on " + device + ": are you in group ktmoxpci?\n");
    }

    // The host goes away while the tool talks to it.
    CliProcess watch({kTool, "watch", "--interval", "0"}, {"KTMOXPCI_DEVICE=" + device});
    // The first line proves that the connection is up. Taking the host away before that could give
    // the "no driver host" message instead of a lost connection.
    ASSERT_TRUE(watch.WaitForOutput("\n")) << watch.Err();
    host.Stop();
    EXPECT_EQ(watch.Finish(), 1);
    EXPECT_EQ(watch.Err(), "ktmoxpci: connection to the driver host at " + device + " lost\n");
}

TEST_F(CliTest, DeviceFromTheEnvironment) {
    StartHost();
    const CliResult r = RunProgram({kTool, "info", "--json"}, {"KTMOXPCI_DEVICE=" + device});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["device"], device);
    const CliResult fallback = RunProgram({kTool, "info"}, {"KTMOXPCI_DEVICE"});
    // A host may be serving the default path on the machine that runs the tests, and then the
    // command succeeds. The path can be checked only in the message of a failure.
    if (fallback.status != 0) {
        EXPECT_NE(fallback.err.find("/run/ktmoxpci/KTMOXPCI"), std::string::npos) << "the default path";
    }
}

// The completion script works in a plain bash, without the bash-completion package.
// The words are split as bash splits them: "=" is a word of its own.
TEST(CliCompletion, CompletesCommandsSubcommandsOptionsAndArguments) {
    const auto complete = [](const std::string& line) {
        // Builds by hand what bash sets before it calls a completion function. Blanks around "="
        // make it a word of its own, and a line that ends in a blank gets an empty last word,
        // which read would drop. "ktmoxpci enc " becomes ktmoxpci, enc and '', with COMP_CWORD 2.
        // The line stands in single quotes, so it must not contain one.
        const std::string script = std::string("source '") + KTMOXPCI_COMPLETION +
                                   "'; COMP_LINE='" + line + "'; read -ra COMP_WORDS <<< \"${COMP_LINE//=/ = }\"; "
                                   "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                   "_ktmoxpci; echo \"${COMPREPLY[*]}\"";
        // --norc keeps the user's own bash settings out of the result.
        const CliResult r = RunProgram({"/bin/bash", "--norc", "-c", script});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(complete("ktmoxpci e"), "enc\n");
    EXPECT_EQ(complete("ktmoxpci enc "), "read clear start stop load mode zphase zpole\n");
    EXPECT_EQ(complete("ktmoxpci --board 1 pio w"), "write\n");
    // Looks for one option among many, so that a new option of cycle does not break the test.
    EXPECT_NE(complete("ktmoxpci cycle --").find("--period-us"), std::string::npos);
    EXPECT_EQ(complete("ktmoxpci ad read --r"), "--raw\n");
    EXPECT_EQ(complete("ktmoxpci enc read a"), "all\n");
    EXPECT_EQ(complete("ktmoxpci enc zpole o"), "on off\n");
    EXPECT_EQ(complete("ktmoxpci watch ad e"), "enc\n");
    EXPECT_EQ(complete("ktmoxpci --board "), "0 1 2 3\n");
    // Options with their value after "=", as the parser takes them.
    EXPECT_EQ(complete("ktmoxpci --board="), "0 1 2 3\n");
    EXPECT_EQ(complete("ktmoxpci --board=1 pio w"), "write\n");
    EXPECT_EQ(complete("ktmoxpci --device=/tmp/k/KTMOXPCI enc "), "read clear start stop load mode zphase zpole\n");
    EXPECT_EQ(complete("ktmoxpci watch --interval=50 ad e"), "enc\n");
    // After "--" every word is a command word, as the parser reads them.
    EXPECT_EQ(complete("ktmoxpci -- -h pio w"), "\n") << "-h is a command word there, and no command";
    // Options before "--" still count with their value, so the 1 is not taken for a command and
    // enc is the first command word.
    EXPECT_EQ(complete("ktmoxpci --board 1 -- enc "), "read clear start stop load mode zphase zpole\n");
    // With no candidates COMPREPLY is empty, and echo prints just the newline.
    EXPECT_EQ(complete("ktmoxpci -- da write --"), "\n") << "no options after --";
}

// The man page is well-formed troff.
TEST(CliManPage, FormatsWithoutWarnings) {
    // -ww turns on all of groff's warnings and -z drops the formatted page, so what stays on
    // stderr is complaints about the source.
    const CliResult r = RunProgram({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", KTMOXPCI_MAN_PAGE});
    if (r.status == 127) GTEST_SKIP() << "no groff";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, CycleArmsTheWatchdogAndALateCycleLeavesItBitten) {
    StartHost();
    // The time-out of 1000000 us leaves ample room between feeds, so this run shows the good case:
    // no bite, and the watchdog off again afterwards.
    const Json fed = OkJson({"cycle", "--count", "20", "--watchdog-us", "1000000", "--json"});
    EXPECT_EQ(fed["watchdog_us"], 1000000);
    EXPECT_EQ(fed["failures"], 0);
    Json state = OkJson({"watchdog", "status", "--json"});
    EXPECT_EQ(state["armed"], false) << "the cycle disarms it at its end";
    EXPECT_EQ(state["bites"], 0);

    // A period far above the time-out: it bites before the second cycle.
    const CliResult late = Tool({"cycle", "--count", "3", "--period-us", "20000", "--watchdog-us", "100"});
    EXPECT_EQ(late.status, 1) << late.err;
    EXPECT_NE(late.err.find("the watchdog of board 0 bit"), std::string::npos) << late.err;
    // Asked by a new run of the tool: the bitten state is kept on the host's side and outlives the
    // cycle that caused it.
    state = OkJson({"watchdog", "status", "--json"});
    EXPECT_EQ(state["bitten"], true);
    EXPECT_EQ(state["last_cause"], "timeout");
    EXPECT_EQ(state["timeout_us"], nullptr);

    // After a bite outputs are refused for any later run until the state is cleared, while the A/D
    // read below still works.
    const CliResult refused = Tool({"da", "write", "0", "5"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("outputs are refused until 'ktmoxpci watchdog clear'"), std::string::npos) << refused.err;
    Ok({"ad", "read", "0"});
    const std::string cleared = Ok({"watchdog", "clear"});
    // Clearing lifts the bitten state but keeps the count and the last cause, so the event can
    // still be seen afterwards.
    EXPECT_NE(cleared.find("bitten: no; bites: 1 (last: not fed within its time-out)"), std::string::npos) << cleared;
    Ok({"da", "write", "0", "5"});
    // The run above was accepted with 100, so 99 tests the limit from just below. Status 2 marks
    // it as bad usage, not as a refusal by the driver.
    EXPECT_EQ(Tool({"cycle", "--watchdog-us", "99"}).status, 2) << "below the shortest time-out";
}

}  // namespace
