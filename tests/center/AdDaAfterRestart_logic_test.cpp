// The A/D D/A dialog opened right after the driver host was restarted, with the
// library on the real device socket: its first writes reach the new host's board
// (they are sent again on a new connection when they find the old one gone), so
// the outputs are at the 0 the dialog shows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "AdDaTestDialog.h"
#include "CommandCodes.h"
#include "FakeSurface.h"
#include "HostProcess.h"
#include "InProcessDevice.h"
#include "KtMoxPci.h"

#ifdef KTMOXPCID_PATH
namespace ktmox::center::test {
namespace {

TEST(AdDaAfterRestart, OpeningTheDialogDrivesTheNewHostsBoard) {
    ktmox::test::TempDir dir;
    const std::string device = dir / "KTMOXPCI";
    ktmox::test::HostProcess first;
    ASSERT_TRUE(first.StartServing({"--simulate", "--device", device}, device, dir / "first.log"));
    setenv("KTMOXPCI_DEVICE", device.c_str(), 1);
    lib::test::ResetLibraryState();
    lib::test::UseDevice(nullptr);
    lib::test::RunAttach();
    ASSERT_NE(GetVxdHandle(), -1);
    ASSERT_EQ(DaWriteData(3, 500), 1);

    ASSERT_EQ(first.Stop(), 0);
    ktmox::test::HostProcess second;
    ASSERT_TRUE(second.StartServing({"--simulate", "--device", device}, device, dir / "second.log"));
    // Another program left the new host's outputs away from 0.
    ktmox::test::TestClient other(device);
    for (uint16_t n = 0; n < kAnalogChannels; ++n) {
        ASSERT_TRUE(other.Command(0, cmd::MakeCommandWord(cmd::kDaWrite, static_cast<uint8_t>(n)), 2048 + 700));
    }

    FakeSurface surface;
    AdDaTestDialog::autoDaValue = 0;
    AdDaTestDialog dialog(surface);
    dialog.OnInitDialog();
    for (uint16_t n = 0; n < kAnalogChannels; ++n) {
        EXPECT_EQ(surface[kDaChannelIds[n].edit].text, "0") << n;
        // A/D channel n reads D/A channel n: code 2048 is 0 V.
        const auto back = other.Command(0, cmd::MakeCommandWord(cmd::kAdConvert, static_cast<uint8_t>(n)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->U32(0), 2048u) << "channel " << n << " is at 0 V, as the dialog shows";
    }

    lib::test::RunDetach();
    lib::test::ResetLibraryState();
    unsetenv("KTMOXPCI_DEVICE");
}

}  // namespace
}  // namespace ktmox::center::test
#endif
