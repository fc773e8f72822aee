// The tool's pieces in-process: the number and command-line parser, the command
// table against the library's own checks, the cycle statistics, the error texts,
// and the man page and bash completion against the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CommandLine.h"
#include "CycleStatistics.h"
#include "Errors.h"
#include "Help.h"
#include "ktmox.h"

using namespace ktmox::tool;

namespace {

// A file that cannot be opened gives an empty string and no error, because streaming the buffer of
// a failed stream inserts nothing. Callers have to test the result for emptiness before they
// search it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty optional in the table means that the text must be refused. The last rows walk both
// bases across the top of the 64-bit range: INT64_MAX is taken, and one more is refused instead of
// wrapping around.
TEST(ToolNumbers, DecimalHexAndSignedWholeTextOnly) {
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},        {"15", 15},       {"-1000", -1000},    {"+5", 5},
        {"0x10", 16},    {"0XfF", 255},    {"-0x10", -16},      {"010", 10},  // never octal
        {"", {}},        {"-", {}},        {"0x", {}},          {"x1", {}},
        {"1.5", {}},     {"10a", {}},      {" 1", {}},          {"1 ", {}},
        {"0x1g", {}},    {"--1", {}},      {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", {}},       {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
        {"0x8000000000000000", {}},
    };
    // The quotes around the text make a blank visible in a failure message, as in ' 1' or '1 '.
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << "'" << c.text << "'";
}

// Lets a test write its words as a braced list. The program's own name is not among them: the
// first plain word is already the command.
ParseResult Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

// The cases check where each word ends up: command, index, value or an option's field. ASSERT_TRUE
// comes before the command pointer is dereferenced, because a failed parse does not fill in the
// invocation.
TEST(ToolCommandLine, CommandsArgumentsAndOptionsAnywhere) {
    ParseResult r = Parse({"ad", "read", "3"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(CommandPath(*r.invocation.command), "ad read");
    EXPECT_EQ(r.invocation.index, 3);
    EXPECT_EQ(r.invocation.board, 0);

    // "--json" takes no value, so the "enc" after it stays a command word, while "--board"
    // swallows the "2". That leaves the words enc, read and all.
    r = Parse({"--json", "enc", "--board", "2", "read", "all"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(CommandPath(*r.invocation.command), "enc read");
    EXPECT_EQ(r.invocation.index, KTMOX_ALL);
    EXPECT_EQ(r.invocation.board, 2);
    EXPECT_TRUE(r.invocation.json);

    r = Parse({"da", "write", "7", "-1000"});  // a negative value is an argument
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.index, 7);
    EXPECT_EQ(r.invocation.value, -1000);

    // 0xFFF is 4095, beyond the -2048..2047 that applies without --raw. It is accepted although
    // --raw stands last, since the options are applied before the arguments are checked.
    r = Parse({"da", "write", "all", "0xFFF", "--raw"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.index, KTMOX_ALL);
    EXPECT_EQ(r.invocation.value, 4095);
    EXPECT_TRUE(r.invocation.raw);

    // Both spellings of an option value are mixed here, after "=" and as the next word. The words
    // left over must still line up as pio, write, 1 and 0xFFFF.
    r = Parse({"--board=3", "pio", "write", "1", "0xFFFF", "--timeout=250", "--device", "/tmp/x"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.board, 3);
    EXPECT_EQ(r.invocation.value, 0xFFFF);
    EXPECT_EQ(r.invocation.timeoutMs, 250);
    EXPECT_EQ(r.invocation.device, "/tmp/x");

    // The "--" itself has to be dropped. If it stayed among the words, it would be taken for the
    // value and refused as not a number.
    r = Parse({"da", "write", "3", "--", "-5"});  // after "--" every word is an argument
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.value, -5);

    // No argument of this command writes the index, so the 0 expected here is the field's default.
    r = Parse({"enc", "zpole", "on"});  // a flag with no channel goes to the value
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.index, 0);
    EXPECT_EQ(r.invocation.value, 1);

    r = Parse({"int", "edge", "all", "off"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.index, KTMOX_ALL);
    EXPECT_EQ(r.invocation.value, 0);

    // A period of 0 belongs to the accepted range, while a count of 0 is refused, as the bad-usage
    // table below checks.
    r = Parse({"cycle", "--period-us", "0", "--count", "5", "--single", "--cpu", "1", "--fifo", "10"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.periodUs, 0);
    EXPECT_EQ(r.invocation.count, 5);
    EXPECT_TRUE(r.invocation.single);
    EXPECT_EQ(r.invocation.cpu, 1);
    EXPECT_EQ(r.invocation.fifo, 10);
}

// Without names the list falls back to ad, enc and pio; da has to be asked for by name.
TEST(ToolCommandLine, WatchTakesFunctionNamesOnceEach) {
    ParseResult r = Parse({"watch"});
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> names;
    for (const Readable* readable : r.invocation.readables) names.emplace_back(readable->name);
    EXPECT_EQ(names, (std::vector<std::string>{"ad", "enc", "pio"}));

    // The order is that of first mention, and the second "pio" is dropped. The options in between
    // do not break up the list, because they are removed before the names are read.
    r = Parse({"watch", "pio", "--interval", "5", "da", "pio", "--count", "2"});
    ASSERT_TRUE(r.ok) << r.error;
    names.clear();
    for (const Readable* readable : r.invocation.readables) names.emplace_back(readable->name);
    EXPECT_EQ(names, (std::vector<std::string>{"pio", "da"}));
    EXPECT_EQ(r.invocation.intervalMs, 5);
    EXPECT_EQ(r.invocation.count, 2);
}

// The level shows in two pointers: both null at the top, only the group set after "enc", and the
// command set once it has been recognised.
TEST(ToolCommandLine, HelpAndVersionAtEveryLevel) {
    ParseResult r = Parse({"--help"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.invocation.help);
    EXPECT_EQ(r.invocation.command, nullptr);
    EXPECT_EQ(r.invocation.group, nullptr);

    r = Parse({"enc", "-h"});
    ASSERT_TRUE(r.ok);
    // ASSERT and not EXPECT, because the next line dereferences the group.
    ASSERT_NE(r.invocation.group, nullptr);
    EXPECT_STREQ(r.invocation.group->name, "enc");
    EXPECT_EQ(r.invocation.command, nullptr);

    // The command is still resolved, so that the right help can be chosen, but the parse returns
    // before it looks at "99".
    r = Parse({"enc", "read", "99", "--help"});  // help does not check the arguments
    ASSERT_TRUE(r.ok);
    ASSERT_NE(r.invocation.command, nullptr);
    EXPECT_EQ(CommandPath(*r.invocation.command), "enc read");

    // Unknown options are found while the words are being split, before any option takes effect,
    // so --version has not been seen yet.
    r = Parse({"cycle", "--version", "--bogus-free"});
    EXPECT_FALSE(r.ok) << "an unknown option is bad usage even beside --version";
    // --version returns before the first word is looked up, so even a command that does not exist
    // passes.
    r = Parse({"nonsense", "--version"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.invocation.version);
}

// A row holds the words, a fragment of the message and the exact help topic. The topic goes as
// deep as the parse got: empty, a group, or a full command path. "--json=1 info" fails while
// splitting and has no topic, whereas "--board 4 info" is reported once the command is known and
// points to info.
TEST(ToolCommandLine, BadUsageNamesTheCauseAndTheHelpToRead) {
    const struct {
        std::vector<std::string> args;
        const char* error;  // contained in the message
        // Compared as a whole, unlike the error, so an empty string here demands that no topic is
        // set.
        const char* topic;
    } cases[] = {
        {{}, "missing command", ""},
        {{"frobnicate"}, "unknown command 'frobnicate'", ""},
        {{"-5"}, "unknown command '-5'", ""},
        {{"ad"}, "ad: missing subcommand", "ad"},
        {{"ad", "write", "1"}, "ad: unknown subcommand 'write'", "ad"},
        {{"ad", "read"}, "ad read: missing CH", "ad read"},
        {{"ad", "read", "1", "2"}, "unexpected argument '2'", "ad read"},
        {{"ad", "read", "16"}, "channel 16 out of range (0..15 or all)", "ad read"},
        {{"ad", "read", "-1"}, "channel -1 out of range (0..15 or all)", "ad read"},
        {{"ad", "read", "x"}, "channel 'x' is not a number", "ad read"},
        {{"enc", "read", "ALL"}, "channel 'ALL' is not a number", "enc read"},
        {{"pio", "read", "4"}, "port 4 out of range (0..3 or all)", "pio read"},
        {{"pio", "set", "64"}, "bit 64 out of range (0..63 or all)", "pio set"},
        {{"int", "enable", "4"}, "input 4 out of range (0..3 or all)", "int enable"},
        {{"da", "write", "0", "2048"}, "value 2048 out of range (-2048..2047)", "da write"},
        {{"da", "write", "0", "-2049"}, "value -2049 out of range (-2048..2047)", "da write"},
        {{"da", "write", "0", "4096", "--raw"}, "value 4096 out of range (0..4095 with --raw)", "da write"},
        {{"da", "write", "0", "-1", "--raw"}, "value -1 out of range (0..4095 with --raw)", "da write"},
        {{"enc", "load", "0", "0x1000000"}, "value 0x1000000 out of range (0..0xFFFFFF)", "enc load"},
        {{"enc", "mode", "0", "4"}, "mode 4 out of range (0..3)", "enc mode"},
        {{"pio", "write", "0", "0x10000"}, "value 0x10000 out of range (0..0xFFFF)", "pio write"},
        {{"pwm", "clock", "0", "256"}, "divisor 256 out of range (0..255)", "pwm clock"},
        {{"pwm", "duty", "0", "-1"}, "duty -1 out of range (0..255)", "pwm duty"},
        {{"enc", "zpole", "maybe"}, "'maybe' is neither on nor off", "enc zpole"},
        {{"watch", "ad", "volts"}, "unknown function 'volts' (ad, da, enc, pio)", "watch"},
        {{"ad", "read", "1", "--interval", "5"}, "--interval is not an option of this command", "ad read"},
        {{"info", "--raw"}, "--raw is not an option of this command", "info"},
        {{"enc", "read", "--raw", "1"}, "--raw is not an option", "enc read"},
        {{"--board", "4", "info"}, "--board 4 out of range (0..3)", "info"},
        {{"ad", "read", "--board", "x", "3"}, "--board 'x' is not a number", "ad read"},
        {{"--timeout", "-1", "info"}, "--timeout -1 out of range", "info"},
        {{"cycle", "--count", "0"}, "--count 0 out of range", "cycle"},
        {{"cycle", "--fifo", "100"}, "--fifo 100 out of range (1..99)", "cycle"},
        {{"cycle", "--period-us", "x"}, "--period-us 'x' is not a number", "cycle"},
        {{"--timeout"}, "--timeout: missing MS", ""},
        {{"info", "--device="}, "--device: missing PATH", "info"},
        {{"--json=1", "info"}, "--json takes no value", ""},
        {{"--nope"}, "unknown option --nope", ""},
        {{"-x", "info"}, "unknown option -x", ""},
        {{"--board", "9", "--help"}, "--board 9 out of range", ""},
    };
    for (const auto& c : cases) {
        // The words joined again label each failure, since the rows have no names of their own.
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        const ParseResult r = Parse(c.args);
        EXPECT_FALSE(r.ok) << line;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << line << "-> " << r.error;
        EXPECT_EQ(r.helpTopic, c.topic) << line;
        // The message must stay on one line, whatever text of the user's it quotes.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line: " << r.error;
    }
}

// The table's ranges are the library's: the extremes it lets through are taken,
// one step beyond them is refused.
TEST(ToolCommandTable, RangesAreTheLibrarysChecks) {
    // For each write command the corners of its table range go to ktmox_entry_set, which has to
    // agree with the table. If either side changes alone, the parser would let through what the
    // library refuses, or the reverse.
    for (const Command& command : Commands()) {
        if (command.action != Action::Write) continue;
        // Commands with a raw form are checked twice, since the raw operation has its own number
        // and its own value range. A rawOp of 0 means that there is no such form.
        for (const bool raw : {false, true}) {
            if (raw && command.rawOp == 0) continue;
            const int32_t op = raw ? command.rawOp : command.op;
            // Both pairs start as 0 and 0, so a command without a channel or without a value is
            // simply tried with 0 there.
            int32_t indexes[] = {0, 0};
            int32_t values[] = {0, 0};
            bool hasIndex = false, hasValue = false;
            for (const ArgSpec& param : command.args) {
                if (param.kind == ArgKind::IndexOrAll) {
                    // The lower end stays 0, the same fixed minimum the parser uses for channels.
                    indexes[1] = param.max;
                    hasIndex = true;
                }
                if (param.kind == ArgKind::Value) {
                    values[0] = raw ? param.rawMin : param.min;
                    values[1] = raw ? param.rawMax : param.max;
                    hasValue = true;
                }
                // A flag is tried as 0 and 1, but hasValue stays false: the steps beyond the range
                // below are made for numeric values only.
                if (param.kind == ArgKind::Flag) values[1] = 1;
            }
            const std::string name = CommandPath(command) + (raw ? " --raw" : "");
            ktmox_entry e{};
            // All four corners are tried. For a value range of -2048..2047 that is the first and
            // the last channel, each with -2048 and with 2047.
            for (int32_t index : indexes) {
                for (int32_t value : values) {
                    EXPECT_EQ(ktmox_entry_set(&e, 0, op, index, value), KTMOX_SUCCESS) << name << " " << index << " " << value;
                }
            }
            if (hasIndex) {
                EXPECT_EQ(ktmox_entry_set(&e, 0, op, KTMOX_ALL, values[0]), KTMOX_SUCCESS) << name << " all";
                // The value is a valid one here, so that a refusal can only come from the index.
                EXPECT_NE(ktmox_entry_set(&e, 0, op, indexes[1] + 1, values[0]), KTMOX_SUCCESS) << name;
            }
            if (hasValue) {
                // Index 0 is valid, so the value alone decides. A range of -2048..2047 is tried
                // with -2049 and 2048.
                EXPECT_NE(ktmox_entry_set(&e, 0, op, 0, values[0] - 1), KTMOX_SUCCESS) << name;
                EXPECT_NE(ktmox_entry_set(&e, 0, op, 0, values[1] + 1), KTMOX_SUCCESS) << name;
            }
        }
    }
    // Reads are checked by channel count: with 16 channels, index 15 must be taken and 16 refused,
    // for the plain and the raw operation alike.
    for (const Readable& readable : Readables()) {
        for (const int32_t op : {readable.op, readable.rawOp}) {
            // 0 stands for a function without a raw operation.
            if (op == 0) continue;
            ktmox_entry e{};
            EXPECT_EQ(ktmox_entry_set(&e, 0, op, readable.count - 1, 0), KTMOX_SUCCESS) << readable.name;
            EXPECT_NE(ktmox_entry_set(&e, 0, op, readable.count, 0), KTMOX_SUCCESS) << readable.name;
        }
    }
}

TEST(ToolCommandTable, EveryCommandIsInTheHelpOfItsLevel) {
    const std::string overview = OverviewHelp();
    for (const Command& command : Commands()) {
        const std::string synopsis = CommandSynopsis(command);
        // The two blanks before and the one after tie the match to an entry of the list, so the
        // start of a longer word does not count as a hit.
        EXPECT_NE(overview.find("  " + synopsis + " "), std::string::npos) << synopsis;
        // Top-level commands such as info have no group and appear in the overview alone.
        if (command.group != nullptr) {
            const Group* group = FindGroup(command.group);
            ASSERT_NE(group, nullptr) << command.group;
            EXPECT_NE(GroupHelp(*group).find(synopsis), std::string::npos) << synopsis;
        }
        // RunRead dereferences the result of this lookup without a check, so a read command whose
        // name is not in the table would crash the tool.
        if (command.action == Action::Read) {
            EXPECT_NE(FindReadable(command.readable), nullptr) << synopsis;
        }
        const std::string help = CommandHelp(command);
        // rfind with position 0 can match at the very start only, which makes this a "begins with"
        // test.
        EXPECT_EQ(help.rfind("Usage: ktmoxpci " + synopsis, 0), 0u) << help;
        for (const OptionSpec& option : Options()) {
            // command.options is a set of bits with one bit per option id, so the mask picks the
            // options this command takes.
            if ((option.id & command.options) != 0) {
                EXPECT_NE(help.find(std::string("--") + option.name), std::string::npos) << synopsis << " " << option.name;
            }
        }
    }
}

// Nearest rank means that a percentile is an actual sample: the one at rank p times n, rounded up,
// in sorted order. With the values 1 to 1000 each value equals its rank, so p99.9 is the 999th
// sample, 999. The mean is 500500 / 1000 = 500.5 and rounds up to 501.
TEST(ToolStatistics, NearestRankPercentiles) {
    std::vector<int64_t> samples;
    for (int64_t i = 1000; i >= 1; --i) samples.push_back(i);  // unsorted on purpose
    const Summary s = Summarize(samples);
    EXPECT_EQ(s.samples, 1000u);
    EXPECT_EQ(s.minNs, 1);
    EXPECT_EQ(s.p50Ns, 500);
    EXPECT_EQ(s.p90Ns, 900);
    EXPECT_EQ(s.p99Ns, 990);
    EXPECT_EQ(s.p999Ns, 999);
    EXPECT_EQ(s.maxNs, 1000);
    EXPECT_EQ(s.meanNs, 501);  // 500.5 rounded

    // Rank 0.9 * 10 is exactly 9 and gives 90, while 0.99 * 10 = 9.9 rounds up to 10 and gives the
    // largest sample.
    std::vector<int64_t> ten = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const Summary t = Summarize(ten);
    EXPECT_EQ(t.p50Ns, 50);
    EXPECT_EQ(t.p90Ns, 90);
    EXPECT_EQ(t.p99Ns, 100) << "with 10 samples the 99th percentile is the largest";
    EXPECT_EQ(t.p999Ns, 100);

    // With a single sample each rank rounds up to 1, so all percentiles coincide.
    std::vector<int64_t> one = {7};
    const Summary o = Summarize(one);
    EXPECT_EQ(o.p50Ns, 7);
    EXPECT_EQ(o.p999Ns, 7);

    // A run without samples has to be summarised too: there is no first or last sample to take,
    // and the count says so.
    std::vector<int64_t> none;
    EXPECT_EQ(Summarize(none).samples, 0u);
}

// The tail a jitter run is judged by: p99.9, p99.99 and the largest sample, each
// taken from the samples exactly, however far out they lie.
TEST(ToolStatistics, TheTailToP9999AndTheExactMax) {
    // Counts down from n to 1, so the input is unsorted and the sample at rank k has the value k.
    // An expected percentile can therefore be read off as its rank.
    auto ramp = [](int64_t n) {
        std::vector<int64_t> v;
        for (int64_t i = n; i >= 1; --i) v.push_back(i);
        return v;
    };
    // The ramp is shortened by the number of outliers, so the total stays n. They go into the
    // middle, where code that trusts the position of a sample would miss them.
    auto withOutliers = [&](int64_t n, std::vector<int64_t> outliers) {
        std::vector<int64_t> v = ramp(n - static_cast<int64_t>(outliers.size()));
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), outliers.begin(), outliers.end());
        return v;
    };
    // Of 100000 samples, p99.99 is the one at rank 99990. Ten outliers take the ranks from 99991
    // up, so the ramp's last value, 99990, is still the answer; with eleven, rank 99990 is itself
    // an outlier. For 5000 samples, rank 4999.5 rounds up to the last one.
    const struct {
        const char* what;
        std::vector<int64_t> samples;
        int64_t p999, p9999, max;
    } cases[] = {
        {"100000 evenly spread", ramp(100000), 99900, 99990, 100000},
        {"1000000 evenly spread", ramp(1000000), 999000, 999900, 1000000},
        {"5000: p99.99 is the largest", ramp(5000), 4995, 5000, 5000},
        {"10000: p99.99 is the next to largest", ramp(10000), 9990, 9999, 10000},
        {"one far outlier among 100000", withOutliers(100000, {7'123'456'789}), 99900, 99990, 7'123'456'789},
        {"ten outliers among 100000: p99.99 stops below them", withOutliers(100000, std::vector<int64_t>(10, 5'000'001)),
         99900, 99990, 5'000'001},
        {"eleven outliers: p99.99 reaches them", withOutliers(100000, std::vector<int64_t>(11, 5'000'001)), 99900,
         5'000'001, 5'000'001},
        {"999 samples", ramp(999), 999, 999, 999},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> samples = c.samples;
        const Summary s = Summarize(samples);
        EXPECT_EQ(s.p999Ns, c.p999) << c.what;
        EXPECT_EQ(s.p9999Ns, c.p9999) << c.what;
        EXPECT_EQ(s.maxNs, c.max) << c.what;
    }
}

// Bin edges run 1, 2, 5, 10 and so on in microseconds, with one bin from 0 below them. The lower
// edge belongs to the bin and the upper does not: 10000 counts in 10000..20000. Empty bins between
// the first and the last sample are kept, so gaps stay visible.
TEST(ToolStatistics, HistogramBinsOneTwoFiveFromFirstToLastSample) {
    const std::vector<int64_t> samples = {500, 1500, 1999, 7000, 10000, 120000};
    const std::vector<Bin> bins = Histogram(samples);
    const std::vector<std::tuple<int64_t, int64_t, size_t>> expected = {
        {0, 1000, 1},         {1000, 2000, 2},     {2000, 5000, 0},     {5000, 10000, 1},
        {10000, 20000, 1},    {20000, 50000, 0},   {50000, 100000, 0},  {100000, 200000, 1},
    };
    // ASSERT, because the loop indexes expected by the size of bins.
    ASSERT_EQ(bins.size(), expected.size());
    for (size_t i = 0; i < bins.size(); ++i) {
        EXPECT_EQ(bins[i].fromNs, std::get<0>(expected[i])) << i;
        EXPECT_EQ(bins[i].toNs, std::get<1>(expected[i])) << i;
        EXPECT_EQ(bins[i].count, std::get<2>(expected[i])) << i;
    }

    // Both samples fall into 20000..50000, so that one bin is the whole histogram.
    const std::vector<Bin> late = Histogram({30000, 45000});
    ASSERT_EQ(late.size(), 1u) << "empty bins below the first sample are left out";
    EXPECT_EQ(late[0].fromNs, 20000);
    EXPECT_TRUE(Histogram({}).empty());

    // The rare slow cycle still gets its mark.
    const std::string text = HistogramText({{5000, 10000, 10000}, {10000, 20000, 0}, {1000000, 2000000, 1}}, 50);
    // Bars are scaled so that the largest count fills the 50 columns. A count of 1 beside 10000
    // would get 0.005 of a mark and is raised to one, while a count of 0 gets none, which leaves
    // the line ending in its blanks. The edges are given in ns and printed in us.
    EXPECT_EQ(text,
              "        5 -      10 us     10000  ##################################################\n"
              "       10 -      20 us         0  \n"
              "     1000 -    2000 us         1  #\n");
}

TEST(ToolErrors, EachCauseInOneLineWithWhatItConcerns) {
    // Device path, board and command text, in the order ReportFailure fills them in. Each message
    // picks the part that its cause concerns: no host names the path, an absent board its number,
    // a refused command the command.
    const ErrorContext context{"/run/x/KTMOXPCI", 2, "ad read 3"};
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {KTMOX_E_NO_HOST, "no driver host at /run/x/KTMOXPCI"},
        {KTMOX_E_ACCESS_DENIED, "permission denied on /run/x/KTMOXPCI: are you in group ktmoxpci?"},
        {KTMOX_E_BOARD_ABSENT, "board 2 not present"},
        {KTMOX_E_REFUSED, "ad read 3: command refused"},
        {KTMOX_E_AD_TIMEOUT, "ad read 3: the A/D conversion did not finish"},
        {KTMOX_E_TIMEOUT, "time-out"},
        {KTMOX_E_CONNECTION_LOST, "connection to the driver host at /run/x/KTMOXPCI lost"},
        {KTMOX_E_NOT_SUPPORTED, "does not serve"},
        {KTMOX_E_PROTOCOL, "reply the library cannot use"},
        {KTMOX_E_NO_MEMORY, "out of memory"},
        {-999, "ad read 3: unknown error"},
    };
    // The last row has a code outside the known ones, which must still give a message that names
    // the command.
    for (const auto& c : cases) {
        const std::string message = DescribeError(c.error, context);
        EXPECT_NE(message.find(c.text), std::string::npos) << c.error << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The man page and the completion are written by hand: they must keep up with the table.
TEST(ToolDocs, ManPageAndCompletionNameEveryCommandAndOption) {
    const std::string man = ReadFile(KTMOXPCI_MAN_PAGE);
    const std::string completion = ReadFile(KTMOXPCI_COMPLETION);
    // ReadFile returns an empty text for a missing file. Stopping here reports that once instead
    // of once for every command and option.
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    for (const Command& command : Commands()) {
        const std::string path = CommandPath(command);
        // In troff the words stand bold, "\fBenc read\fR".
        EXPECT_NE(man.find("\\fB" + path), std::string::npos) << "man page lacks " << path;
        // Name and group are searched for separately. This proves that both words occur, not that
        // the completion offers the command under its group.
        EXPECT_NE(completion.find(command.name), std::string::npos) << "completion lacks " << path;
        if (command.group != nullptr) {
            EXPECT_NE(completion.find(command.group), std::string::npos) << path;
        }
    }
    for (const OptionSpec& option : Options()) {
        const std::string name = std::string("--") + option.name;
        std::string troff = "\\-\\-" + std::string(option.name);
        // Escapes the hyphens inside the name, as troff writes them: "period-us" becomes
        // "\-\-period\-us". The search starts at 4, behind the two already escaped dashes. An
        // insertion moves the hyphen to at + 1, so the search goes on from at + 2; from at it
        // would find the same hyphen forever.
        for (size_t at = troff.find('-', 4); at != std::string::npos; at = troff.find('-', at + 2)) troff.insert(at, "\\");
        EXPECT_NE(man.find(troff), std::string::npos) << "man page lacks " << name;
        EXPECT_NE(completion.find(name), std::string::npos) << "completion lacks " << name;
    }
}

}  // namespace
