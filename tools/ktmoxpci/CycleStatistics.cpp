#include "CycleStatistics.h"

#include <algorithm>
#include <numeric>

namespace ktmox::tool {

namespace {

constexpr int64_t kNsPerUs = 1000;

// The upper edge of bin i: 1, 2, 5, 10, 20, 50 ... us.
int64_t UpperEdge(size_t i) {
    static constexpr int64_t kSteps[] = {1, 2, 5};
    int64_t decade = kNsPerUs;
    // Bin 4, for example: 4 / 3 adds one decade and 4 % 3 picks the step 2, so the edge is 2 * 10
    // us = 20 us.
    for (size_t d = 0; d < i / 3; ++d) decade *= 10;
    return kSteps[i % 3] * decade;
}

}  // namespace

int64_t NearestRank(const std::vector<int64_t>& sorted, uint64_t parts, uint64_t whole) {
    const size_t n = sorted.size();
    // Integer arithmetic: a rank in floating point can land one sample off.
    size_t rank = static_cast<size_t>((parts * n + whole - 1) / whole);
    rank = std::clamp<size_t>(rank, 1, n);
    return sorted[rank - 1];
}

Summary Summarize(std::vector<int64_t>& samples) {
    Summary s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    s.samples = samples.size();
    s.minNs = samples.front();
    s.maxNs = samples.back();
    s.p50Ns = NearestRank(samples, 50, 100);
    s.p90Ns = NearestRank(samples, 90, 100);
    s.p99Ns = NearestRank(samples, 99, 100);
    s.p999Ns = NearestRank(samples, 999, 1000);
    s.p9999Ns = NearestRank(samples, 9999, 10000);
    const long double total = std::accumulate(samples.begin(), samples.end(), 0.0L);
    s.meanNs = static_cast<int64_t>(total / static_cast<long double>(samples.size()) + 0.5L);
    return s;
}

std::vector<Bin> Histogram(const std::vector<int64_t>& samples) {
    std::vector<Bin> bins;
    if (samples.empty()) return bins;
    const int64_t largest = *std::max_element(samples.begin(), samples.end());
    // Upper edges are exclusive, so bins are added until one lies above the largest sample: a
    // largest of exactly 2000 ns still needs the 2 - 5 us bin. The walk below has no bounds test
    // and relies on this to stop.
    for (size_t i = 0; bins.empty() || bins.back().toNs <= largest; ++i) {
        bins.push_back({i == 0 ? 0 : UpperEdge(i - 1), UpperEdge(i), 0});
    }
    for (int64_t sample : samples) {
        // Few bins (three a decade): a linear walk is plenty.
        size_t b = 0;
        while (sample >= bins[b].toNs) ++b;
        ++bins[b].count;
    }
    // At least one sample has been counted by now, so this scan ends inside the vector.
    size_t first = 0;
    while (bins[first].count == 0) ++first;
    bins.erase(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(first));
    return bins;
}

std::string HistogramText(const std::vector<Bin>& bins, size_t barWidth) {
    size_t most = 0;
    for (const Bin& bin : bins) most = std::max(most, bin.count);
    std::string text;
    for (const Bin& bin : bins) {
        // Every bin that holds a sample gets at least one mark: the rare slow
        // cycles are what the histogram is for.
        size_t bar = most == 0 ? 0 : bin.count * barWidth / most;
        if (bin.count > 0 && bar == 0) bar = 1;
        char line[96];
        std::snprintf(line, sizeof line, "  %7lld - %7lld us %9zu  ", static_cast<long long>(bin.fromNs / kNsPerUs),
                      static_cast<long long>(bin.toNs / kNsPerUs), bin.count);
        text += line + std::string(bar, '#') + "\n";
    }
    return text;
}

}  // namespace ktmox::tool
