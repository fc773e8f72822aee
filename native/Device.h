// The handle behind ktmox_dev: its request channel, the board table as read on
// the current connection, and the lock that makes one handle usable from several
// threads (calls on a handle run one at a time, each with its own request).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ForkSafeLock.h"

#include "Operations.h"
#include "RequestChannel.h"
#include "ktmox.h"

struct ktmox_dev {
    // Free in a forked child even when a thread of the parent held it at the fork.
    ktmox::client::ForkSafeLock lock;
    std::unique_ptr<ktmox::native::RequestChannel> channel;

    // The board table; valid when tableRead, for the connection tableConnection.
    bool tableRead = false;
    uint64_t tableConnection = 0;
    int32_t boardCount = 0;
    uint32_t presentMask = 0;
    ktmox_board boards[KTMOX_MAX_BOARDS] = {};
};

namespace ktmox::native {

// A handle over channel, with the board table read; KTMOX_SUCCESS or the cause.
int OpenDevice(std::unique_ptr<RequestChannel> channel, ktmox_dev** dev);

// With the handle locked: a connection, and the board table read on it.
int Prepare(ktmox_dev* dev);
// KTMOX_E_BOARD_ABSENT unless board (0..3) is in the table.
int CheckPresent(const ktmox_dev* dev, uint32_t board);

// The error a request failure stands for.
int ErrorFromFailure(Failure failure);

// One command on one board: KTMOX_SUCCESS with the result word, or the cause.
int RunCommand(ktmox_dev* dev, const WireCommand& command, uint32_t& result);

// One board function by its table row: checks, sends, decodes into *value.
int RunOperation(ktmox_dev* dev, int32_t board, int32_t op, int32_t channel, int32_t value, int32_t* decoded);

// One request as it is, after the connection and board table are in place.
int RunRequest(ktmox_dev* dev, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
               uint32_t& returned);

// A command list (1..KTMOX_LIST_MAX entries) in one request.
int RunList(ktmox_dev* dev, ktmox_entry* entries, size_t count);

}  // namespace ktmox::native
