// One call per board function, all on board 0, each a thin wrapper over the
// command channel. The read calls count only an accepted command (1) as success:
// with the device closed the send answers -1, and a value read from a slot that no
// command wrote must not be handed out as a reading.
#include "CommandCodes.h"
#include "KtMoxPci.h"
#include "LibraryState.h"
#include "RegisterMap.h"

using namespace ktmox;
using namespace ktmox::lib;

namespace {

constexpr int kAdOffset = 2048;  // code 2048 is count 0
constexpr int kAnalogMin = -2048;
constexpr int kAnalogMax = 2047;
constexpr int kAdCheckStep = 16;
constexpr int kAdCheckLastChannel = 15;
constexpr uint32_t kEncModeMax = 3;
constexpr uint16_t kPlaceholderResult = 0xFFFF;

bool Accepted(int sendResult) { return sendResult == 1; }

bool IntChannelValid(int channel) { return channel >= 0 && channel < reg::kIntChannelCount; }

uint32_t Low16(int value) { return static_cast<uint32_t>(value) & 0xFFFFu; }

}  // namespace

extern "C" {

int AdReadData(int channel, int32_t* value) {
    if (!Accepted(SendCmd(channel, cmd::kAdConvert))) {
        return 0;
    }
    uint16_t word = 0;
    if (ReadData(&word, 1) == 0) {
        return 0;
    }
    *value = static_cast<int32_t>(word & reg::kAdCodeMask) - kAdOffset;
    return 1;
}

int AdCheckData(int channel, int32_t* value) {
    if (channel > kAdCheckLastChannel && channel != cmd::kAllChannelsByte) {
        return 0;
    }
    // One falling ramp for the whole process; the update is one atomic step so that
    // two threads never hand out the same value.
    int32_t current = g_adCheckValue.load(std::memory_order_relaxed);
    int32_t next;
    do {
        next = current - kAdCheckStep;
        if (next < kAnalogMin) {
            next = kAnalogMax;
        }
    } while (!g_adCheckValue.compare_exchange_weak(current, next, std::memory_order_relaxed));
    *value = next;
    return 1;
}

int DaWriteData(int channel, int value) {
    if (value >= kAnalogMax) {
        value = kAnalogMax;
    } else if (value <= kAnalogMin) {
        value = kAnalogMin;
    }
    return SendCmdData(channel, cmd::kDaWrite, value + kAdOffset);
}

int DaCheckData(int, int) { return 1; }

int EncStart(int channel) { return SendCmd(channel, cmd::kEncStart); }

int EncStop(int channel) { return SendCmd(channel, cmd::kEncStop); }

int EncClear(int channel) { return SendCmd(channel, cmd::kEncClear); }

int EncRead(int channel, uint32_t* value) {
    if (!Accepted(SendCmd(channel, cmd::kEncRead))) {
        return 0;
    }
    uint32_t word = 0;
    (void)ReadDWDataEx(0, &word);
    *value = word & reg::kEncCountMask;
    return 1;
}

int EncSetMode(int channel, int mode) {
    if (Low16(mode) > kEncModeMax) {
        return 0;
    }
    return SendCmdData(channel, cmd::kEncMode, static_cast<int>(Low16(mode)));
}

int EncWrite(int channel, uint32_t value) {
    return Accepted(SendCmdDWDataEx(0, channel, cmd::kEncLoad, value)) ? 1 : 0;
}

int EncZPhase(int channel, int flag) { return SendCmdData(channel, cmd::kEncZPhase, flag); }

int EncZPole(int flag) { return SendCmdData(0, cmd::kEncZPole, flag); }

int StartTimer(int, int) { return 0; }

int StopTimer(int) { return 0; }

int IntEnable(int channel) {
    if (!IntChannelValid(channel)) {
        return 0;
    }
    return SendCmd(channel, cmd::kIntEnable);
}

int IntDisable(int channel) {
    if (!IntChannelValid(channel)) {
        return 0;
    }
    return SendCmd(channel, cmd::kIntDisable);
}

int IntMode(int channel, int flag) {
    if (!IntChannelValid(channel)) {
        return 0;
    }
    return SendCmdData(channel, cmd::kIntEdge, flag != 0 ? 1 : 0);
}

int PioSet(int bit, int on) { return SendCmd(bit, on != 0 ? cmd::kPioBitSet : cmd::kPioBitClear); }

int PioRead(int port, uint16_t* value) {
    if (!Accepted(SendCmd(port, cmd::kPioRead))) {
        return 0;
    }
    uint16_t word = 0;
    if (ReadData(&word, 1) == 0) {
        return 0;
    }
    *value = word;
    return 1;
}

int PioWrite(int port, int value) { return SendCmdData(port, cmd::kPioWrite, value); }

int PwmStart(int channel, int duty) { return SendCmdData(channel, cmd::kPwmStart, duty & 0xFF); }

int PwmStop(int channel) { return SendCmd(channel, cmd::kPwmStop); }

int PwmSetClock(int channel, int divisor) { return SendCmdData(channel, cmd::kPwmClock, divisor); }

int IniMpuCfg(int) { return 0; }

int SaveMpuCfg(void) { return 0; }

uint16_t TestFunc1(int, int, int) { return kPlaceholderResult; }

uint16_t TestFunc2(int a, int b, int c) { return TestFunc1(a, b, c); }

}  // extern "C"
