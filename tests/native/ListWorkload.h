// One worker's share of a concurrency run: lists that write values of its own to
// its own channel and read them back in the same list, so every read shows
// whether the entry's result belongs to its own list.
#pragma once

#include <cstdint>

#include "ktmox.h"

namespace ktmox::native::test {

// Runs `lists` lists on (board, channel); answers the number of wrong results,
// or -1 when a list failed.
inline int RunOwnChannelLists(ktmox_dev* dev, int32_t board, int32_t channel, int lists) {
    int wrong = 0;
    for (int i = 0; i < lists; ++i) {
        const int32_t count = (channel << 16 | i) & KTMOX_ENC_MAX;
        const int32_t value = (channel * 257 + i * 13) % 4096 - 2048;
        ktmox_entry list[4];
        ktmox_entry_set(&list[0], board, KTMOX_OP_ENC_LOAD, channel, count);
        ktmox_entry_set(&list[1], board, KTMOX_OP_DA_WRITE, channel, value);
        ktmox_entry_set(&list[2], board, KTMOX_OP_ENC_READ, channel, 0);
        ktmox_entry_set(&list[3], board, KTMOX_OP_AD_READ, channel, 0);
        if (ktmox_list_run(dev, list, 4) != KTMOX_SUCCESS) return -1;
        int32_t readCount = -1;
        int32_t readValue = -1;
        ktmox_entry_value(&list[2], &readCount);
        ktmox_entry_value(&list[3], &readValue);
        if (readCount != count || readValue != value) ++wrong;
    }
    return wrong;
}

}  // namespace ktmox::native::test
