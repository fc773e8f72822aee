// The host's pieces in-process: the frame checks and the buffered-transfer
// emulation, the event and trace lines, the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "EventLogWriter.h"
#include "EventMessages.h"
#include "HostOptions.h"
#include "PciIds.h"
#include "RequestServer.h"
#include "ServiceManager.h"
#include "SimMachine.h"
#include "TestClient.h"
#include "TraceFile.h"

namespace ktmox::host {
namespace {

// The default simulated board as board 0, set up as a load leaves it.
class ServeFrameTest : public ::testing::Test {
protected:
    // Fills in by hand the fields the frames below depend on, without running a driver load. Bit 0
    // of presentMask marks board 0 as there, and revisionId 1 is the value the revision command is
    // expected to return further down.
    void SetUp() override {
        machine_ = sim::SimMachine::Default();
        dev_.io = &machine_->Ports();
        dev_.table.boardCount = 1;
        dev_.table.presentMask = 1;
        dev_.table.record[0].revisionId = 1;
        dev_.table.state[0].BaseLCR = 0xD000;
        dev_.table.state[0].BaseAdr = 0xD100;
    }
    // The reply header decoded into values, so an Answer stays valid after the next Serve. The
    // output bytes are not copied: they sit in reply_ from offset 8 until another frame overwrites
    // them.
    struct Answer {
        uint32_t status;
        uint32_t information;
        size_t length;
    };
    // Calls ServeFrame directly, with kNoConnection standing in for a client's connection. The
    // header is decoded whatever length comes back, so even a refusal has to fill in status at
    // offset 0 and information at offset 4.
    Answer Serve(const std::vector<uint8_t>& message) {
        const size_t length = ServeFrame(dev_, kNoConnection, message.data(), message.size(), reply_);
        return {proto::GetU32(reply_), proto::GetU32(reply_ + 4), length};
    }
    // Owns the ports that dev_.io points to. It is declared before dev_, so it is destroyed after
    // it and the pointer does not dangle during teardown.
    std::unique_ptr<sim::SimMachine> machine_;
    DriverContext dev_;
    // ServeFrame is given no buffer size, so this must hold the largest reply it can produce.
    uint8_t reply_[proto::kMaxReplySize];
};

TEST_F(ServeFrameTest, MalformedFramesAreRefusedWithoutTheDriver) {
    // Takes the body size separately from inLen, so that a header can claim more or fewer input
    // bytes than really follow it.
    auto frame = [](uint32_t code, uint32_t inLen, uint32_t outLen, size_t bodyBytes) {
        std::vector<uint8_t> f(proto::kRequestHeaderSize + bodyBytes, 0);
        proto::EncodeRequestHeader(f.data(), {code, inLen, outLen});
        return f;
    };
    // A D/A write that would change register 0x20 if the driver saw it.
    const uint32_t daWrite = CTL_COMMAND;
    // In the two bound cases the body matches the claimed inLen, so the refusal must come from the
    // bound itself and not from a length mismatch.
    const struct {
        const char* what;
        std::vector<uint8_t> message;
    } cases[] = {
        {"empty", {}},
        {"shorter than the header", std::vector<uint8_t>(11, 0)},
        {"input longer than the bound", frame(daWrite, proto::kMaxTransfer + 1, 8, proto::kMaxTransfer + 1)},
        {"output longer than the bound", frame(daWrite, 12, proto::kMaxTransfer + 1, 12)},
        {"fewer input bytes than inLen", frame(daWrite, 12, 8, 8)},
        {"more input bytes than inLen", frame(daWrite, 12, 8, 16)},
        {"a message larger than any request", frame(daWrite, 12, 8, proto::kMaxTransfer + 1)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> m = c.message;
        // Turns each frame that is long enough into a plausible D/A write: the command word lies 4
        // bytes into the input, after the 12-byte header, and the data 8 bytes in. With 8 body
        // bytes the message is 20 long and gets the word but no data; with 16 it is 28 long and
        // gets both. The empty and 11-byte messages stay as they are.
        if (m.size() >= 20) proto::PutU32(&m[16], cmd::MakeCommandWord(cmd::kDaWrite, 0));
        if (m.size() >= 24) proto::PutU32(&m[20], 0x123);
        const Answer a = Serve(m);
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(a.information, 0u) << c.what;
        EXPECT_EQ(a.length, proto::kReplyHeaderSize) << c.what;
    }
    // The status alone would not prove this, since a driver could write the register and still
    // report an error. A write of 0x123 that got through would show here.
    EXPECT_EQ(machine_->Board(0).DaRegister(0), 0u) << "no malformed frame may reach the driver";
}

TEST_F(ServeFrameTest, ReplyCarriesExactlyTheDriversOutputAndNeverMoreThanOutLen) {
    // CTL_COMMAND with a 4-byte output area: the driver answers only the result word.
    const auto revision = test::TestClient::Frame(CTL_COMMAND, {0, 0, 0, 0, 0x00, cmd::kBoardRevision, 0, 0}, 4);
    // The input is board 0 followed by the command word, whose second byte is the command code and
    // whose first is the channel.
    Answer a = Serve(revision);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 4u);
    EXPECT_EQ(a.length, proto::kReplyHeaderSize + 4);
    EXPECT_EQ(proto::GetU32(reply_ + 8), 1u);

    // A larger output area than the reply needs: information is the driver's count.
    a = Serve(test::TestClient::Frame(CTL_GET_VERSION, {}, 64));
    // 64 bytes were offered, yet information must be the size of the version reply, so a client
    // can tell how much of its buffer is meaningful.
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, kVersionReplySize);
    EXPECT_EQ(proto::GetU32(reply_ + 8), kInterfaceVersion);

    // A failed request returns no bytes.
    a = Serve(test::TestClient::Frame(CTL_GET_VERSION, {}, 2));
    // Two bytes cannot hold the version, so the reply shrinks to the bare header and carries no
    // partial value.
    EXPECT_EQ(a.status, STATUS_VERSION_SHORT_OUTPUT);
    EXPECT_EQ(a.length, proto::kReplyHeaderSize);
}

// The severity word follows from the top two bits of the id, as in NTSTATUS: 0x6 is binary 0110,
// giving 01, informational; 0xE is 1110, giving 11, error.
TEST(EventLine, NamesIdSeverityAndTextWithTheObjectInserted) {
    ErrorLogEntry entry;
    entry.errorCode = kMsgDriverLoaded;
    EXPECT_EQ(FormatEventLine(kDriverObjectName, entry),
              "event 0x60070001 informational: Successfully load driver KtMoxPci.sys.");
    entry.errorCode = kMsgCreateLinkFailed;
    // The first entry left finalStatus at its default and its line ends without a status; setting
    // it adds the suffix in parentheses.
    entry.finalStatus = 0xC0000035;
    EXPECT_EQ(FormatEventLine(kDeviceName, entry),
              "event 0xE0070004 error: Unable to create the symbolic link for \\Device\\KTMOXPCI. (status 0xC0000035)");
}

// Each line reaches the journal once: by hand, events go to syslog and every line
// to stderr; with stderr on the journal, lines carry their priority and syslog
// gets nothing.
TEST(EventLogWriterTargets, EachLineGoesOnceToWhereTheHostRuns) {
    ErrorLogEntry loaded;
    loaded.errorCode = kMsgDriverLoaded;
    // The number in angle brackets is the syslog priority, 6 for LOG_INFO and 3 for LOG_ERR. A
    // two-line message gets it on both lines, because the journal stores each line as its own
    // entry, while on the terminal the program name stands before the first line alone.
    const struct {
        LogTarget target;
        const char* stream;
        std::vector<std::pair<int, std::string>> syslog;
    } cases[] = {
        {LogTarget::Terminal,
         "ktmoxpcid: event 0x60070001 informational: Successfully load driver KtMoxPci.sys.\n"
         "ktmoxpcid: cannot write the trace t\n"
         "ktmoxpcid: serving /run/k (1 board)\n"
         "ktmoxpcid: bad option\nTry again\n",
         {{LOG_INFO, "event 0x60070001 informational: Successfully load driver KtMoxPci.sys."},
          {LOG_ERR, "cannot write the trace t"}}},
        {LogTarget::Journal,
         "<6>event 0x60070001 informational: Successfully load driver KtMoxPci.sys.\n"
         "<3>cannot write the trace t\n"
         "<6>serving /run/k (1 board)\n"
         "<3>bad option\n<3>Try again\n",
         {}},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        size_t size = 0;
        // The stream allocates the buffer itself; text and size can be relied on only after a
        // flush or fclose, and the caller must free the buffer.
        std::FILE* stream = open_memstream(&text, &size);
        std::vector<std::pair<int, std::string>> syslogged;
        {
            // The callback takes the place of syslog, so the test can compare what would be sent
            // there. The inner scope ends the writer's life before the stream it writes to is
            // closed.
            EventLogWriter log(stream, c.target,
                               [&](int priority, const std::string& line) { syslogged.emplace_back(priority, line); });
            log.Write(kDriverObjectName, loaded);
            // Report reaches syslog as Write does when the target is the terminal; the two Say
            // calls go to the stream alone, which is why the expected syslog list has two entries
            // and not four.
            log.Report(LOG_ERR, "cannot write the trace t");
            log.Say(LOG_INFO, "serving /run/k (1 board)");
            log.Say(LOG_ERR, "bad option\nTry again");
        }
        std::fclose(stream);
        EXPECT_EQ(std::string(text, size), c.stream);
        EXPECT_EQ(syslogged, c.syslog);
        std::free(text);
    }
}

TEST(EventLogWriterTargets, TheJournalIsStderrOnlyWhenJournalStreamNamesIt) {
    // A writable array, because mkstemp replaces the X characters in place.
    char name[] = "/tmp/ktmox-journal-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    // systemd sets JOURNAL_STREAM to the device and inode numbers of the stream, joined by a
    // colon; a temporary file's own numbers imitate that.
    const std::string mine = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    EXPECT_TRUE(IsJournalStream(mine.c_str(), fd));
    const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    // The first value differs from the right one by a single inode, so comparing the device alone
    // would fail. The others are empty, lack the colon, have a third number, are not numeric, or
    // stand for an unset variable.
    for (const char* value : {other.c_str(), "", "12", "1:2:3", "x:y", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(IsJournalStream(value, fd)) << (value != nullptr ? value : "(unset)");
    }
    close(fd);
    unlink(name);
}

TEST(TraceLine, OperationWidthPortAndValueInFixedHexDigits) {
    // The value takes width / 4 hex digits, so 8, 16 and 32 bits print 2, 4 and 8, and a zero
    // keeps its leading zeros. The fields are write, width, port, value and outside; the stress
    // test counts trace lines by that last suffix.
    const struct {
        sim::PortAccess access;
        const char* line;
    } cases[] = {
        {{false, 8, 0xD162, 0x12, false}, "R8 d162 12"},
        {{false, 16, 0xD1A6, 0x0001, false}, "R16 d1a6 0001"},
        {{true, 16, 0xD110, 0x0004, false}, "W16 d110 0004"},
        {{true, 32, 0xD008, 0, false}, "W32 d008 00000000"},
        {{true, 8, 0x0042, 0xAB, true}, "W8 0042 ab outside"},
        {{false, 16, 0xFFFF, 0xFFFF, true}, "R16 ffff ffff outside"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTraceLine(c.access), c.line);
}

TEST(HostOptionsParse, AcceptsTheMachinesAndTheDeviceSettings) {
    HostOptions o;
    std::string error;
    // What follows "--" belongs to the command, so "--flag" must land in o.command and not be
    // rejected as an unknown option.
    const char* simulate[] = {"ktmoxpcid", "--simulate", "--device", "/tmp/x/D", "--group=adm", "--trace", "t",
                              "--", "prog", "--flag"};
    ASSERT_TRUE(ParseHostOptions(10, simulate, o, error)) << error;
    EXPECT_EQ(o.machine, MachineSource::DefaultSimulation);
    EXPECT_EQ(o.devicePath, "/tmp/x/D");
    EXPECT_TRUE(o.deviceGiven);
    EXPECT_EQ(o.group, "adm");
    EXPECT_EQ(o.traceFile, "t");
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--flag"}));

    const char* real[] = {"ktmoxpcid", "--sysfs", "/tmp/fake"};
    // Parses into the same o on purpose or not, the effect is that the earlier device settings
    // must be gone: the path is back at its default and deviceGiven is false again.
    ASSERT_TRUE(ParseHostOptions(3, real, o, error)) << error;
    EXPECT_EQ(o.machine, MachineSource::RealBus);
    EXPECT_EQ(o.sysfsRoot, "/tmp/fake");
    EXPECT_EQ(o.devicePath, proto::kDefaultDevicePath);
    EXPECT_FALSE(o.deviceGiven);
}

// The same settings in every form getopt_long takes: short, short joined, long,
// long with "=", an unambiguous abbreviation, and short options clustered.
TEST(HostOptionsParse, ShortAndLongFormsMeanTheSame) {
    // "--sim" is long enough to exclude "--sysfs", which a bare "--s" is not. In a cluster such as
    // "-sd" the last letter takes its value from the next argument, and the repeated "s" in that
    // form must do no harm.
    const std::vector<std::vector<const char*>> forms = {
        {"-s", "-d", "/run/k/D", "-g", "adm", "-t", "t"},
        {"-s", "-d/run/k/D", "-gadm", "-tt"},
        {"--simulate", "--device", "/run/k/D", "--group", "adm", "--trace", "t"},
        {"--simulate", "--device=/run/k/D", "--group=adm", "--trace=t"},
        {"--sim", "--dev=/run/k/D", "--gr", "adm", "--tr=t"},
        {"-sd", "/run/k/D", "-sg", "adm", "-st", "t"},
    };
    for (const auto& form : forms) {
        std::vector<const char*> argv = {"ktmoxpcid"};
        argv.insert(argv.end(), form.begin(), form.end());
        HostOptions o;
        std::string error;
        ASSERT_TRUE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error)) << form[1] << ": " << error;
        EXPECT_EQ(o.machine, MachineSource::DefaultSimulation) << form[1];
        EXPECT_EQ(o.devicePath, "/run/k/D") << form[1];
        EXPECT_EQ(o.group, "adm") << form[1];
        EXPECT_EQ(o.traceFile, "t") << form[1];
    }
    // Help and version are recorded as flags and do not end the parse, so both are seen along with
    // the machine file.
    const char* machine[] = {"ktmoxpcid", "-m", "m.json", "-h", "-V"};
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(5, machine, o, error)) << error;
    EXPECT_EQ(o.machineFile, "m.json");
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
}

TEST(HostOptionsParse, RefusesBadUsageInTheStandardWords) {
    // The cases run from faults in a single option, through stray arguments and unusable device
    // paths, to options that are valid alone but not together. A device path is refused when its
    // last component is empty, "." or "..", since none of these can name a socket file.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
        {{"--simulate=yes"}, "option '--simulate' doesn't allow an argument"},
        {{"--s"}, "option '--s' is ambiguous; possibilities: '--simulate' '--sysfs'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-sx"}, "invalid option -- 'x'"},
        {{"--device"}, "option '--device' requires an argument"},
        {{"-d"}, "option requires an argument -- 'd'"},
        {{"--machine="}, "option '--machine' requires a non-empty argument"},
        {{"-m", ""}, "option '-m' requires a non-empty argument"},
        {{"--simulate", "prog"}, "unexpected argument 'prog' (a command to run follows '--')"},
        {{"--device", "relative/path"}, "--device relative/path: must be an absolute path"},
        {{"--device", "/run/new/"}, "--device /run/new/: names a directory, not the socket file"},
        {{"--device", "/run/new/."}, "--device /run/new/.: names a directory, not the socket file"},
        {{"--device", "/run/new/.."}, "--device /run/new/..: names a directory, not the socket file"},
        {{"--simulate", "--machine", "m.json"}, "--simulate and --machine: choose one machine"},
        {{"--simulate", "--sysfs", "/sys"}, "--sysfs: applies to the real bus only"},
        {{"--trace", "t"}, "--trace: needs a simulated machine"},
        {{"--simulate", "--"}, "--: missing command"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"ktmoxpcid"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        HostOptions o;
        std::string error;
        EXPECT_FALSE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error)) << c.error;
        // rfind with position 0 tests for a prefix, so the parser may add text after the expected
        // words but none before them.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace ktmox::host
