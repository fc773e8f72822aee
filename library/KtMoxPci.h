/* KtMoxPci.h - the board library's programming interface (libKtMoxPci.so).
 *
 * Loaded into a process, the library opens the board device by itself (the path in
 * KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI) and closes it at unload; there is no
 * open or close call. Every export is a flat function of 32-bit integers and pointers.
 *
 * Two result conventions; each function keeps to one:
 *   success flag: 1 (nonzero) on success, 0 on failure. The command functions also
 *                 answer -1 when the device is not open (see each line).
 *   status:       0 on success, else KTMOX_NOT_OPEN (-1), KTMOX_BAD_ARGUMENT (-2),
 *                 KTMOX_BAD_INDEX (-3), KTMOX_SHORT_CALLBACK_REPLY (0xEB08) or the
 *                 platform error code of the failed request (1 = request not supported
 *                 by the driver, 24 = reply of the wrong length, 87 = invalid parameter,
 *                 109 = connection to the device lost; a driver-defined status value
 *                 0xE0000000.. is passed on unchanged).
 * Board indexes are 0..3; "board 0" forms address index 0. Analog values are signed
 * counts -2048..2047 (code - 2048).
 */
#ifndef KTMOXPCI_H
#define KTMOXPCI_H

#include <stdint.h>

#if defined(KTMOXPCI_BUILDING)
#define KTMOXPCI_API __attribute__((visibility("default")))
#else
#define KTMOXPCI_API
#endif

/* A window handle: pointer-sized; 0 and -1 are invalid. The driver request carries
 * its low 32 bits. */
typedef uintptr_t KtMoxWindowHandle;

/* Status results. */
#define KTMOX_OK 0
#define KTMOX_NOT_OPEN (-1)
#define KTMOX_BAD_ARGUMENT (-2)
#define KTMOX_BAD_INDEX (-3)
#define KTMOX_SHORT_CALLBACK_REPLY 0xEB08

/* Size of the board records (BoardListReply, BoardInfoReply) and of the debug block. */
#define KTMOX_RECORD_SIZE 16
#define KTMOX_DEBUG_BLOCK_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device connection and board table ---- */

/* 1: status; stores the driver's interface version in *version when not null. */
KTMOXPCI_API int GetVxdVersion(uint32_t* version);
/* 29: the device handle, or -1 when the device is not open. */
KTMOXPCI_API int GetVxdHandle(void);
/* 63: success flag; copies min(size,16) bytes of the board list; 1 only when size >= 16. */
KTMOXPCI_API int GetMoxGeneralInfo(void* dst, uint32_t size);
/* 16: success flag; asks the driver for board index's 16-byte record into dst (index 0..4 or -1). */
KTMOXPCI_API int GetMoxInfoEx(int index, void* dst);
/* 15: the board's ID (PCI subsystem id), or -1 for an absent board or a bad index. */
KTMOXPCI_API int GetMoxIDEx(int index);
/* 14: the lowest board index carrying that ID, or -1. */
KTMOXPCI_API int GetMoxNoEx(int id);
/* 11: 0 when the device is not open; else the board's register base, -1 when absent. */
KTMOXPCI_API int GetRegAdrEx(int index);
/* 10: GetRegAdrEx for board 0. */
KTMOXPCI_API int GetRegAdr(void);
/* 13: the board's IRQ line, or -1 (device not open, bad index, absent board). */
KTMOXPCI_API int GetIrqNoEx(int index);
/* 12: GetIrqNoEx for board 0. */
KTMOXPCI_API int GetIrqNo(void);
/* 69: the board's register base (BaseAdr), or -1 (device not open, bad index, absent). */
KTMOXPCI_API int GetPciBaseAdr(int index);
/* 70: the board's configuration register base (BaseLCR), or -1 (as GetPciBaseAdr). */
KTMOXPCI_API int GetPciBaseLCR(int index);
/* 39: status; releases the interrupt resources of a board, or of all with index -1. */
KTMOXPCI_API int FreeIrqHandle(int index);

/* ---- Command channel ---- */

/* 21: success flag; sends command cmd on channel to the board: 1 accepted, 0 refused, -1 not open. */
KTMOXPCI_API int SendCmdEx(int index, int channel, int cmd);
/* 20: SendCmdEx for board 0. */
KTMOXPCI_API int SendCmd(int channel, int cmd);
/* 19: as SendCmdEx, with the 32-bit data word. */
KTMOXPCI_API int SendCmdDWDataEx(int index, int channel, int cmd, uint32_t data);
/* 18: as SendCmdDWDataEx with the low 16 bits of data. */
KTMOXPCI_API int SendCmdDataEx(int index, int channel, int cmd, int data);
/* 17: SendCmdDataEx for board 0. */
KTMOXPCI_API int SendCmdData(int channel, int cmd, int data);
/* 23: success flag; hands out the board's result word 16 bits at a time (count 1 or 2; 3+ writes two and answers 0). */
KTMOXPCI_API int ReadDataEx(int index, uint16_t* buffer, int count);
/* 22: ReadDataEx for board 0. */
KTMOXPCI_API int ReadData(uint16_t* buffer, int count);
/* 24: success flag; stores the board's whole result word in *value (0 for a bad index). */
KTMOXPCI_API int ReadDWDataEx(int index, uint32_t* value);
/* 28: success flag; resets the board (command 0xFF): 1, 0, or -1 not open. */
KTMOXPCI_API int MpuResetEx(int index);
/* 27: MpuResetEx for board 0. */
KTMOXPCI_API int MpuReset(void);
/* 26: the board's register base (nonzero = present), -1 when not open or absent. */
KTMOXPCI_API int MpuTestEx(int index);
/* 25: MpuTestEx for board 0. */
KTMOXPCI_API int MpuTest(void);

/* ---- I/O function calls (all on board 0) ---- */

/* 42: success flag; converts A/D channel, stores the signed count in *value (0: not written). */
KTMOXPCI_API int AdReadData(int channel, int32_t* value);
/* 43: success flag; a simulated falling A/D ramp (channel 0..15 or 255), no request sent. */
KTMOXPCI_API int AdCheckData(int channel, int32_t* value);
/* 44: success flag; writes the D/A channel with value clamped to -2048..2047: 1, 0, -1 not open. */
KTMOXPCI_API int DaWriteData(int channel, int value);
/* 45: always 1; placeholder. */
KTMOXPCI_API int DaCheckData(int unused1, int unused2);
/* 46: success flag; starts an encoder counter (255 = all): 1, 0, -1 not open. */
KTMOXPCI_API int EncStart(int channel);
/* 47: success flag; stops an encoder counter: 1, 0, -1 not open. */
KTMOXPCI_API int EncStop(int channel);
/* 48: success flag; clears an encoder counter: 1, 0, -1 not open. */
KTMOXPCI_API int EncClear(int channel);
/* 49: success flag; stores the 24-bit count in *value (0: not written). */
KTMOXPCI_API int EncRead(int channel, uint32_t* value);
/* 50: success flag; sets the counting mode (low 16 bits 0..3, else 0 at once): 1, 0, -1 not open. */
KTMOXPCI_API int EncSetMode(int channel, int mode);
/* 51: success flag; loads the counter with value (low 24 bits used): 1 or 0. */
KTMOXPCI_API int EncWrite(int channel, uint32_t value);
/* 73: success flag; enables (flag nonzero) the Z-phase clear of a counter: 1, 0, -1 not open. */
KTMOXPCI_API int EncZPhase(int channel, int flag);
/* 74: success flag; sets the Z-phase pole word: 1, 0, -1 not open. */
KTMOXPCI_API int EncZPole(int flag);
/* 52: always 0; the board has no timers. */
KTMOXPCI_API int StartTimer(int unused1, int unused2);
/* 53: always 0; the board has no timers. */
KTMOXPCI_API int StopTimer(int unused);
/* 54: success flag; enables interrupt input channel 0..3 (else 0 at once): 1, 0, -1 not open. */
KTMOXPCI_API int IntEnable(int channel);
/* 55: success flag; disables interrupt input channel 0..3 (else 0 at once): 1, 0, -1 not open. */
KTMOXPCI_API int IntDisable(int channel);
/* 56: success flag; sets the edge mode of input channel 0..3 (flag reduced to 0/1): 1, 0, -1 not open. */
KTMOXPCI_API int IntMode(int channel, int flag);
/* 57: success flag; sets (on nonzero) or clears one PIO output bit: 1, 0, -1 not open. */
KTMOXPCI_API int PioSet(int bit, int on);
/* 58: success flag; reads a 16-bit PIO input port into *value (0: not written). */
KTMOXPCI_API int PioRead(int port, uint16_t* value);
/* 59: success flag; writes a 16-bit PIO output port: 1, 0, -1 not open. */
KTMOXPCI_API int PioWrite(int port, int value);
/* 60: success flag; starts a PWM channel (duty's low 8 bits sent): 1, 0, -1 not open. */
KTMOXPCI_API int PwmStart(int channel, int duty);
/* 61: success flag; stops a PWM channel: 1, 0, -1 not open. */
KTMOXPCI_API int PwmStop(int channel);
/* 62: success flag; sets a PWM channel's clock divisor: 1, 0, -1 not open. */
KTMOXPCI_API int PwmSetClock(int channel, int divisor);
/* 40: always 0; placeholder. */
KTMOXPCI_API int IniMpuCfg(int unused);
/* 41: always 0; placeholder. */
KTMOXPCI_API int SaveMpuCfg(void);
/* 71: always the 16-bit value 0xFFFF; placeholder. */
KTMOXPCI_API uint16_t TestFunc1(int unused1, int unused2, int unused3);
/* 72: always the 16-bit value 0xFFFF; placeholder. */
KTMOXPCI_API uint16_t TestFunc2(int unused1, int unused2, int unused3);

/* ---- Interrupt notification and diagnostic requests (status results) ---- */

/* 5: status; registers a window and message for the board's interrupt notification. */
KTMOXPCI_API int SetWndMsgEx(int index, KtMoxWindowHandle window, uint32_t message);
/* 4: SetWndMsgEx for board 0. */
KTMOXPCI_API int SetWndMsg(KtMoxWindowHandle window, uint32_t message);
/* 7: status; switches the board's interrupt notification (enable value sent unchanged). */
KTMOXPCI_API int EnableIntMsgEx(int index, int enable);
/* 6: EnableIntMsgEx for board 0. */
KTMOXPCI_API int EnableIntMsg(int enable);
/* 9: status; registers a callback (a leading 0xE9 jump stub is resolved); reply words through out1/out2 when not null. */
KTMOXPCI_API int SetVxdCallBackEx2(uint32_t word1, const void* callback, uint32_t word3, uint32_t word4,
                                   uint32_t word5, uint32_t* out1, uint32_t* out2);
/* 8: SetVxdCallBackEx2 without result pointers; the last two arguments are ignored. */
KTMOXPCI_API int SetVxdCallBackEx(uint32_t word1, const void* callback, uint32_t word3, uint32_t word4,
                                  uint32_t word5, uint32_t unused1, uint32_t unused2);
/* 33: status; the board's interrupt information through the non-null pointers (nothing written on failure). */
KTMOXPCI_API int GetVxdExtraInfoEx(int index, uint32_t* word0, uint32_t* word1, uint32_t* word2,
                                   uint32_t* word3, uint32_t* word4, uint16_t* word5);
/* 32: GetVxdExtraInfoEx for board 0. */
KTMOXPCI_API int GetVxdExtraInfo(uint32_t* word0, uint32_t* word1, uint32_t* word2, uint32_t* word3,
                                 uint32_t* word4, uint16_t* word5);
/* 35: status; copies the 256-byte debug block to dst only when dst is not null and size >= 256. */
KTMOXPCI_API int GetVxdDebugInfoEx(int index, void* dst, uint32_t size);
/* 37: status; has the board's notification posted once. */
KTMOXPCI_API int VxdPostMessageEx(int index);
/* 36: VxdPostMessageEx for board 0. */
KTMOXPCI_API int VxdPostMessage(void);
/* 31: status; checks the device and index only (0, -1, -3); nothing is written. */
KTMOXPCI_API int GetIntInfoEx(int index, int unused1, int unused2);
/* 30: always 0; placeholder. */
KTMOXPCI_API int GetIntInfo(int unused1, int unused2);
/* 38: always 0; placeholder. */
KTMOXPCI_API int TestVxdCallBack(int unused1, int unused2);
/* 3: status; checks the device, irq (3..15, else -2) and index (-3); stores nothing. */
KTMOXPCI_API int SetIrqNoEx(int index, int irq);
/* 2: always 0; placeholder. */
KTMOXPCI_API int SetIrqNo(int unused);

/* ---- Wait-loop calibration ---- */

/* 68: loops per millisecond: mode 100 / 101 answer the cached plain / port figure,
 * mode 0 measures the plain loop, any other mode the port loop (which answers 0 here). */
KTMOXPCI_API int32_t GetWait1msLoops(int mode, int port);

#ifdef __cplusplus
} /* extern "C" */

/* 34: GetVxdDebugInfoEx for board 0. Exported under its C++ name (_Z15GetIntDebugInfoPmm),
 * as the library always has; there is no plain C name. */
KTMOXPCI_API int GetIntDebugInfo(unsigned long* dst, unsigned long size);
#endif

#endif /* KTMOXPCI_H */
