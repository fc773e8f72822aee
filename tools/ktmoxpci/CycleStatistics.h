// Figures of a cycle run: percentiles of a set of durations and their histogram.
// Plain functions over nanosecond samples, so they are tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktmox::tool {

struct Summary {
    size_t samples = 0;  // 0: the other fields mean nothing
    int64_t minNs = 0;
    int64_t p50Ns = 0;
    int64_t p90Ns = 0;
    int64_t p99Ns = 0;
    int64_t p999Ns = 0;
    int64_t p9999Ns = 0;
    int64_t maxNs = 0;
    int64_t meanNs = 0;
};

// Percentiles by nearest rank: the smallest sample that at least that share of
// the samples does not exceed. Sorts samples.
Summary Summarize(std::vector<int64_t>& samples);

// The sample at rank parts/whole (0 < parts <= whole) of sorted samples (not
// empty): 999 of 1000 is p99.9, 9999 of 10000 p99.99.
int64_t NearestRank(const std::vector<int64_t>& sorted, uint64_t parts, uint64_t whole);

struct Bin {
    int64_t fromNs = 0;  // the bin holds fromNs <= sample < toNs
    int64_t toNs = 0;
    size_t count = 0;
};

// Bins with edges 0, 1, 2, 5, 10, 20, 50 ... us, from the first bin that holds a
// sample to the last; empty for no samples.
std::vector<Bin> Histogram(const std::vector<int64_t>& samples);

// One line per bin: "   10 -   20 us    8123  ######", bars scaled to barWidth.
std::string HistogramText(const std::vector<Bin>& bins, size_t barWidth);

}  // namespace ktmox::tool
