// Sampling tasks in tests of libktmox: the entries of a task and a reader that
// takes every sample of a task until it ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ktmox.h"

namespace ktmox::native::test {

// A/D channels first..last of board 0, signed counts.
inline std::vector<ktmox_entry> AdEntries(int32_t first, int32_t last, int32_t board = 0) {
    std::vector<ktmox_entry> entries;
    for (int32_t ch = first; ch <= last; ++ch) {
        ktmox_entry e{};
        ktmox_entry_set(&e, board, KTMOX_OP_AD_READ, ch, 0);
        entries.push_back(e);
    }
    return entries;
}

struct Samples {
    std::vector<ktmox_sample> headers;
    std::vector<int32_t> values;  // headers.size() rows of the task's entries
    int end = KTMOX_SUCCESS;      // what the last read answered
};

// Reads until the task ends (or a read fails otherwise, or maxSamples are in).
inline Samples ReadAll(ktmox_task* task, size_t entries, size_t maxSamples = SIZE_MAX,
                       int64_t timeoutUs = 20'000'000) {
    Samples all;
    std::vector<ktmox_sample> headers(512);
    std::vector<int32_t> values(512 * entries);
    while (all.headers.size() < maxSamples) {
        size_t got = 0;
        const size_t want = std::min<size_t>(headers.size(), maxSamples - all.headers.size());
        all.end = ktmox_task_read(task, headers.data(), values.data(), want, timeoutUs, &got);
        if (all.end != KTMOX_SUCCESS) break;
        all.headers.insert(all.headers.end(), headers.begin(), headers.begin() + static_cast<long>(got));
        all.values.insert(all.values.end(), values.begin(), values.begin() + static_cast<long>(got * entries));
    }
    return all;
}

// The q-quantile of the values (0 <= q <= 1), nearest rank.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
    return values[at];
}

}  // namespace ktmox::native::test
