// A program linked to libKtMoxPci.so, started in its own process under
// ktmoxpcid --simulate. The library opens the device when the program loads.
//   library_e2e_client smoke             one check per function family
//   library_e2e_client absent            the answers with no host
//   library_e2e_client hammer CH N       N rounds of D/A write + A/D read on channel CH
// Exit status 0 when every check held; each failed check is printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KtMoxPci.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, long got) {
    if (!ok) {
        std::fprintf(stderr, "library_e2e_client: FAILED %s (got %ld)\n", what, got);
        ++g_failures;
    }
}
#define CHECK_EQ(call, expected)                             \
    do {                                                     \
        const long got_ = static_cast<long>(call);           \
        Check(got_ == static_cast<long>(expected), #call, got_); \
    } while (0)

void Smoke() {
    // Connection and board table.
    CHECK_EQ(GetVxdHandle() != -1, true);
    uint32_t version = 0;
    CHECK_EQ(GetVxdVersion(&version), 0);
    CHECK_EQ(version, 0x00010000);
    CHECK_EQ(GetMoxIDEx(0) > 0, true);
    CHECK_EQ(GetMoxNoEx(GetMoxIDEx(0)), 0);
    CHECK_EQ(GetMoxIDEx(1), -1);
    CHECK_EQ(GetPciBaseAdr(0) > 0, true);
    CHECK_EQ(GetRegAdr(), GetPciBaseAdr(0));
    uint8_t list[16] = {};
    CHECK_EQ(GetMoxGeneralInfo(list, sizeof(list)), 1);
    CHECK_EQ(list[4], 1);
    uint8_t info[16] = {};
    CHECK_EQ(GetMoxInfoEx(0, info), 1);
    CHECK_EQ(info[6] | (info[7] << 8), GetMoxIDEx(0));
    CHECK_EQ(FreeIrqHandle(0), 1);  // the driver does not serve the release request

    // Command channel.
    CHECK_EQ(MpuReset(), 1);
    uint32_t word = 1;
    CHECK_EQ(ReadDWDataEx(0, &word), 1);
    CHECK_EQ(word, 0);
    CHECK_EQ(SendCmdEx(1, 0, 0x40), 0);  // no board 1
    CHECK_EQ(MpuTest(), GetPciBaseAdr(0));

    // A/D and D/A through the board's loopback.
    CHECK_EQ(DaWriteData(5, 1000), 1);
    int32_t ad = 0;
    CHECK_EQ(AdReadData(5, &ad), 1);
    CHECK_EQ(ad, 1000);

    // PIO: the inputs read the outputs.
    CHECK_EQ(PioWrite(0, 0x5AA5), 1);
    uint16_t pio = 0;
    CHECK_EQ(PioRead(0, &pio), 1);
    CHECK_EQ(pio, 0x5AA5);
    CHECK_EQ(PioSet(0, 0), 1);

    // Encoders and PWM.
    CHECK_EQ(EncSetMode(2, 1), 1);
    CHECK_EQ(EncWrite(2, 0x123456), 1);
    uint32_t enc = 0;
    CHECK_EQ(EncRead(2, &enc), 1);
    CHECK_EQ(enc, 0x123456);
    CHECK_EQ(EncClear(2), 1);
    CHECK_EQ(PwmSetClock(2, 4), 1);
    CHECK_EQ(PwmStart(2, 0x80), 1);
    CHECK_EQ(PwmStop(2), 1);

    // Interrupt inputs, notification and diagnostics.
    CHECK_EQ(IntMode(1, 1), 1);
    CHECK_EQ(IntEnable(1), 1);
    CHECK_EQ(IntDisable(1), 1);
    CHECK_EQ(SetWndMsg(0x1234, 0xC000), 1);  // not served: invalid function
    CHECK_EQ(EnableIntMsg(1), 1);
    uint32_t irq = 0;
    CHECK_EQ(GetVxdExtraInfo(&irq, nullptr, nullptr, nullptr, nullptr, nullptr), 24);
    CHECK_EQ(SetIrqNoEx(0, 5), 0);

    // Calibration.
    CHECK_EQ(GetWait1msLoops(0, 0) > 0, true);
    CHECK_EQ(GetWait1msLoops(1, 0), 0);
}

// No host behind the device path: the library loads and answers as for a missing device.
void Absent() {
    CHECK_EQ(GetVxdHandle(), -1);
    CHECK_EQ(GetRegAdr(), 0);
    CHECK_EQ(GetPciBaseAdr(0), -1);
    CHECK_EQ(SendCmd(0, 0x40), -1);
    int32_t ad = 5;
    CHECK_EQ(AdReadData(0, &ad), 0);
    CHECK_EQ(ad, 5);
    CHECK_EQ(GetVxdVersion(nullptr), -1);
}

void Hammer(int channel, int rounds) {
    for (int i = 0; i < rounds && g_failures < 5; ++i) {
        const int value = (channel * 397 + i * 13) % 4096 - 2048;
        CHECK_EQ(DaWriteData(channel, value), 1);
        int32_t ad = 0;
        CHECK_EQ(AdReadData(channel, &ad), 1);
        CHECK_EQ(ad, value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "smoke") == 0) {
        Smoke();
    } else if (argc >= 2 && std::strcmp(argv[1], "absent") == 0) {
        Absent();
    } else if (argc >= 4 && std::strcmp(argv[1], "hammer") == 0) {
        Hammer(std::atoi(argv[2]), std::atoi(argv[3]));
    } else {
        std::fprintf(stderr, "usage: library_e2e_client smoke | absent | hammer CHANNEL ROUNDS\n");
        return 2;
    }
    return g_failures == 0 ? 0 : 1;
}
