// The host's pieces in-process: the frame checks and the buffered-transfer
// emulation, the event and trace lines, the command line.
#include <gtest/gtest.h>

#include <memory>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "EventLogWriter.h"
#include "EventMessages.h"
#include "HostOptions.h"
#include "PciIds.h"
#include "RequestServer.h"
#include "SimMachine.h"
#include "TestClient.h"
#include "TraceFile.h"

namespace ktmox::host {
namespace {

// The default simulated board as board 0, set up as a load leaves it.
class ServeFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine_ = sim::SimMachine::Default();
        dev_.io = &machine_->Ports();
        dev_.table.boardCount = 1;
        dev_.table.presentMask = 1;
        dev_.table.record[0].revisionId = 1;
        dev_.table.state[0].BaseLCR = 0xD000;
        dev_.table.state[0].BaseAdr = 0xD100;
    }
    struct Answer {
        uint32_t status;
        uint32_t information;
        size_t length;
    };
    Answer Serve(const std::vector<uint8_t>& message) {
        const size_t length = ServeFrame(dev_, message.data(), message.size(), reply_);
        return {proto::GetU32(reply_), proto::GetU32(reply_ + 4), length};
    }
    std::unique_ptr<sim::SimMachine> machine_;
    DriverContext dev_;
    uint8_t reply_[proto::kMaxReplySize];
};

TEST_F(ServeFrameTest, MalformedFramesAreRefusedWithoutTheDriver) {
    auto frame = [](uint32_t code, uint32_t inLen, uint32_t outLen, size_t bodyBytes) {
        std::vector<uint8_t> f(proto::kRequestHeaderSize + bodyBytes, 0);
        proto::EncodeRequestHeader(f.data(), {code, inLen, outLen});
        return f;
    };
    // A D/A write that would change register 0x20 if the driver saw it.
    const uint32_t daWrite = CTL_COMMAND;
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
        if (m.size() >= 20) proto::PutU32(&m[16], cmd::MakeCommandWord(cmd::kDaWrite, 0));
        if (m.size() >= 24) proto::PutU32(&m[20], 0x123);
        const Answer a = Serve(m);
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(a.information, 0u) << c.what;
        EXPECT_EQ(a.length, proto::kReplyHeaderSize) << c.what;
    }
    EXPECT_EQ(machine_->Board(0).DaRegister(0), 0u) << "no malformed frame may reach the driver";
}

TEST_F(ServeFrameTest, ReplyCarriesExactlyTheDriversOutputAndNeverMoreThanOutLen) {
    // CTL_COMMAND with a 4-byte output area: the driver answers only the result word.
    const auto revision = test::TestClient::Frame(CTL_COMMAND, {0, 0, 0, 0, 0x00, cmd::kBoardRevision, 0, 0}, 4);
    Answer a = Serve(revision);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 4u);
    EXPECT_EQ(a.length, proto::kReplyHeaderSize + 4);
    EXPECT_EQ(proto::GetU32(reply_ + 8), 1u);

    // A larger output area than the reply needs: information is the driver's count.
    a = Serve(test::TestClient::Frame(CTL_GET_VERSION, {}, 64));
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, kVersionReplySize);
    EXPECT_EQ(proto::GetU32(reply_ + 8), kInterfaceVersion);

    // A failed request returns no bytes.
    a = Serve(test::TestClient::Frame(CTL_GET_VERSION, {}, 2));
    EXPECT_EQ(a.status, STATUS_VERSION_SHORT_OUTPUT);
    EXPECT_EQ(a.length, proto::kReplyHeaderSize);
}

TEST(EventLine, NamesIdSeverityAndTextWithTheObjectInserted) {
    ErrorLogEntry entry;
    entry.errorCode = kMsgDriverLoaded;
    EXPECT_EQ(FormatEventLine(kDriverObjectName, entry),
              "event 0x60070001 informational: Successfully load driver KtMoxPci.sys.");
    entry.errorCode = kMsgCreateLinkFailed;
    entry.finalStatus = 0xC0000035;
    EXPECT_EQ(FormatEventLine(kDeviceName, entry),
              "event 0xE0070004 error: Unable to create the symbolic link for \\Device\\KTMOXPCI. (status 0xC0000035)");
}

TEST(TraceLine, OperationWidthPortAndValueInFixedHexDigits) {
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
    const char* simulate[] = {"ktmoxpcid", "--simulate", "--device", "/tmp/x/D", "--group=adm", "--trace", "t",
                              "--", "prog", "--flag"};
    ASSERT_TRUE(ParseHostOptions(10, simulate, o, error)) << error;
    EXPECT_EQ(o.machine, MachineSource::DefaultSimulation);
    EXPECT_EQ(o.devicePath, "/tmp/x/D");
    EXPECT_EQ(o.group, "adm");
    EXPECT_EQ(o.traceFile, "t");
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--flag"}));

    const char* real[] = {"ktmoxpcid", "--sysfs", "/tmp/fake"};
    ASSERT_TRUE(ParseHostOptions(3, real, o, error)) << error;
    EXPECT_EQ(o.machine, MachineSource::RealBus);
    EXPECT_EQ(o.sysfsRoot, "/tmp/fake");
    EXPECT_EQ(o.devicePath, proto::kDefaultDevicePath);
}

TEST(HostOptionsParse, RefusesBadCombinationsNamingTheOption) {
    const struct {
        std::vector<const char*> args;
        const char* named;
    } cases[] = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"--device"}, "--device"},
        {{"--device", "relative/path"}, "--device"},
        {{"--machine="}, "--machine"},
        {{"--simulate", "--machine", "m.json"}, "--simulate"},
        {{"--simulate", "--sysfs", "/sys"}, "--sysfs"},
        {{"--trace", "t"}, "--trace"},
        {{"--simulate", "--"}, "--"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"ktmoxpcid"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        HostOptions o;
        std::string error;
        EXPECT_FALSE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace ktmox::host
