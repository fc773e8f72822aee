// The C entry points of the handle, the board table and the board functions.
// Each board function is its row of the operation table.
#include <new>

#include "ControlCodes.h"
#include "Device.h"
#include "LittleEndian.h"

using namespace ktmox;
using namespace ktmox::native;

namespace {

// For operations that give nothing back: the null result pointer tells RunOperation that no value
// is wanted, and a failure still reaches the caller through the return code. Operations without an
// operand leave value at 0.
int Do(ktmox_dev* dev, int32_t board, int32_t op, int32_t channel, int32_t value = 0) {
    return RunOperation(dev, board, op, channel, value, nullptr);
}

// The null check has to be here, because RunOperation also takes a null pointer from Do as "no
// result wanted"; without it a read with no destination would not be refused as a bad argument at
// this point.
int ReadSigned(ktmox_dev* dev, int32_t board, int32_t op, int32_t channel, int32_t* out) {
    if (out == nullptr) return KTMOX_E_BAD_ARGUMENT;
    return RunOperation(dev, board, op, channel, 0, out);
}

// Goes through a signed local because RunOperation delivers an int32_t. The cast keeps the bits,
// so a word held as -1 comes out as 4294967295. On failure *out keeps what the caller had in it.
int ReadUnsigned(ktmox_dev* dev, int32_t board, int32_t op, int32_t channel, uint32_t* out) {
    if (out == nullptr) return KTMOX_E_BAD_ARGUMENT;
    int32_t value = 0;
    const int error = RunOperation(dev, board, op, channel, 0, &value);
    if (error == KTMOX_SUCCESS) *out = static_cast<uint32_t>(value);
    return error;
}

}  // namespace

extern "C" {

const char* ktmox_version(void) { return KTMOX_LIBRARY_VERSION; }

// A null handle is harmless, since delete does nothing with it. No lock is taken here, so the
// caller must make sure that no other thread is still inside a call on this handle.
void ktmox_close(ktmox_dev* dev) { delete dev; }

// Asks the driver itself on each call, unlike ktmox_boards and ktmox_board_info, which answer from
// what the handle holds. *version is written only after both the request and the reply length have
// been checked.
int ktmox_driver_version(ktmox_dev* dev, uint32_t* version) {
    if (dev == nullptr || version == nullptr) return KTMOX_E_BAD_ARGUMENT;
    uint8_t out[kVersionReplySize] = {};
    uint32_t returned = 0;
    const int error = RunRequest(dev, CTL_GET_VERSION, nullptr, 0, out, sizeof(out), returned);
    if (error != KTMOX_SUCCESS) return error;
    // A shorter reply would leave some of the zeros that out started with, and they would be read
    // as part of the version.
    if (returned != kVersionReplySize) return KTMOX_E_PROTOCOL;
    *version = GetU32(out);
    return KTMOX_SUCCESS;
}

// Either output pointer may be null when the caller wants just the other value. Both are copied
// under one hold of the lock, so the count and the mask belong to the same state of the handle.
int ktmox_boards(ktmox_dev* dev, int32_t* count, uint32_t* present_mask) {
    if (dev == nullptr) return KTMOX_E_BAD_ARGUMENT;
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    if (count != nullptr) *count = dev->boardCount;
    if (present_mask != nullptr) *present_mask = dev->presentMask;
    return KTMOX_SUCCESS;
}

int ktmox_board_info(ktmox_dev* dev, int32_t board, ktmox_board* info) {
    // The range check must come before the shift and the array index below: a negative board would
    // make the shift undefined and read outside boards.
    if (dev == nullptr || info == nullptr || board < 0 || board >= KTMOX_MAX_BOARDS) return KTMOX_E_BAD_ARGUMENT;
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    // Bit n of the mask stands for board n: with a mask of 0x5, boards 0 and 2 are answered and
    // board 1 gives KTMOX_E_BOARD_ABSENT. The record is then copied out under the lock, so the
    // caller's copy stays valid after it is released.
    if ((dev->presentMask & (1u << board)) == 0) return KTMOX_E_BOARD_ABSENT;
    *info = dev->boards[board];
    return KTMOX_SUCCESS;
}

int ktmox_ad_read(ktmox_dev* dev, int32_t board, int32_t channel, int32_t* value) {
    return ReadSigned(dev, board, KTMOX_OP_AD_READ, channel, value);
}
// The raw variants differ from the plain ones just in the operation row they name; any conversion
// between codes and values belongs to that row, not to these wrappers.
int ktmox_ad_read_raw(ktmox_dev* dev, int32_t board, int32_t channel, uint32_t* code) {
    return ReadUnsigned(dev, board, KTMOX_OP_AD_READ_RAW, channel, code);
}
// The value is passed on as given; this wrapper applies no limits and adds no check of its own.
int ktmox_da_write(ktmox_dev* dev, int32_t board, int32_t channel, int32_t value) {
    return Do(dev, board, KTMOX_OP_DA_WRITE, channel, value);
}
int ktmox_da_write_raw(ktmox_dev* dev, int32_t board, int32_t channel, int32_t code) {
    return Do(dev, board, KTMOX_OP_DA_WRITE_RAW, channel, code);
}
int ktmox_da_read_back(ktmox_dev* dev, int32_t board, int32_t channel, int32_t* value) {
    return ReadSigned(dev, board, KTMOX_OP_DA_READ_BACK, channel, value);
}
int ktmox_da_read_back_raw(ktmox_dev* dev, int32_t board, int32_t channel, uint32_t* code) {
    return ReadUnsigned(dev, board, KTMOX_OP_DA_READ_BACK_RAW, channel, code);
}

int ktmox_enc_start(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_ENC_START, channel);
}
int ktmox_enc_stop(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_ENC_STOP, channel);
}
int ktmox_enc_clear(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_ENC_CLEAR, channel);
}
int ktmox_enc_read(ktmox_dev* dev, int32_t board, int32_t channel, uint32_t* count) {
    return ReadUnsigned(dev, board, KTMOX_OP_ENC_READ, channel, count);
}
// The count is signed here but ktmox_enc_read reports it unsigned, so a caller that compares the
// two must cast one side.
int ktmox_enc_load(ktmox_dev* dev, int32_t board, int32_t channel, int32_t count) {
    return Do(dev, board, KTMOX_OP_ENC_LOAD, channel, count);
}
int ktmox_enc_mode(ktmox_dev* dev, int32_t board, int32_t channel, int32_t mode) {
    return Do(dev, board, KTMOX_OP_ENC_MODE, channel, mode);
}
int ktmox_enc_zphase(ktmox_dev* dev, int32_t board, int32_t channel, int32_t on) {
    return Do(dev, board, KTMOX_OP_ENC_ZPHASE, channel, on);
}
// There is no channel parameter, so the channel slot of the operation is filled with 0.
int ktmox_enc_zpole(ktmox_dev* dev, int32_t board, int32_t on) { return Do(dev, board, KTMOX_OP_ENC_ZPOLE, 0, on); }

// The port number travels in the slot that other operations use for the channel.
int ktmox_pio_read(ktmox_dev* dev, int32_t board, int32_t port, uint32_t* word) {
    return ReadUnsigned(dev, board, KTMOX_OP_PIO_READ, port, word);
}
int ktmox_pio_write(ktmox_dev* dev, int32_t board, int32_t port, int32_t word) {
    return Do(dev, board, KTMOX_OP_PIO_WRITE, port, word);
}
// The bit number takes the channel slot and the value stays 0, whereas ktmox_pio_write names a
// port and hands over a whole word.
int ktmox_pio_set(ktmox_dev* dev, int32_t board, int32_t bit) { return Do(dev, board, KTMOX_OP_PIO_SET, bit); }
int ktmox_pio_clear(ktmox_dev* dev, int32_t board, int32_t bit) { return Do(dev, board, KTMOX_OP_PIO_CLEAR, bit); }

int ktmox_pwm_start(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_PWM_START, channel);
}
int ktmox_pwm_stop(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_PWM_STOP, channel);
}
int ktmox_pwm_clock(ktmox_dev* dev, int32_t board, int32_t channel, int32_t divisor) {
    return Do(dev, board, KTMOX_OP_PWM_CLOCK, channel, divisor);
}
int ktmox_pwm_duty(ktmox_dev* dev, int32_t board, int32_t channel, int32_t duty) {
    return Do(dev, board, KTMOX_OP_PWM_DUTY, channel, duty);
}

int ktmox_int_enable(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_INT_ENABLE, channel);
}
int ktmox_int_disable(ktmox_dev* dev, int32_t board, int32_t channel) {
    return Do(dev, board, KTMOX_OP_INT_DISABLE, channel);
}
// The switch value is forwarded unchanged, not reduced to 0 or 1 first.
int ktmox_int_edge(ktmox_dev* dev, int32_t board, int32_t channel, int32_t on) {
    return Do(dev, board, KTMOX_OP_INT_EDGE, channel, on);
}
int ktmox_int_polarity(ktmox_dev* dev, int32_t board, int32_t channel, int32_t on) {
    return Do(dev, board, KTMOX_OP_INT_POLARITY, channel, on);
}

int ktmox_board_revision(ktmox_dev* dev, int32_t board, uint32_t* revision) {
    return ReadUnsigned(dev, board, KTMOX_OP_BOARD_REVISION, 0, revision);
}
int ktmox_board_reset(ktmox_dev* dev, int32_t board) { return Do(dev, board, KTMOX_OP_BOARD_RESET, 0); }

// Runs a command given by its code instead of by a named operation. The packed command word goes
// in the channel slot and data in the value slot, both with their bits unchanged. A null result is
// allowed here, unlike in the read functions, because the caller may not care about the result
// word.
int ktmox_command(ktmox_dev* dev, int32_t board, int32_t code, int32_t channel, uint32_t data, uint32_t* result) {
    // Each half must fit in one byte or it would spill into the other: code 0x12 with channel 3
    // packs to 0x1203, but channel 0x100 would turn code 0x12 into 0x13.
    if (code < 0 || code > 0xFF || channel < 0 || channel > 0xFF) return KTMOX_E_BAD_ARGUMENT;
    const int32_t commandWord = (code << 8) | channel;
    int32_t word = 0;
    const int error = RunOperation(dev, board, KTMOX_OP_COMMAND, commandWord, static_cast<int32_t>(data), &word);
    if (error == KTMOX_SUCCESS && result != nullptr) *result = static_cast<uint32_t>(word);
    return error;
}

}  // extern "C"
