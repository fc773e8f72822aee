// What ktmoxpci-dds costs at a given rate: ktmoxpcid --simulate and the bridge on
// one board, a subscriber of the encoders topic on loopback waiting on a waitset.
// Reports the published rate, the latency from the read (the sample's stamp) to
// its delivery to the subscriber (p50/p99), and the bridge's CPU share.
//   dds_bridge_rate [SECONDS [RATE_HZ]]   (default 60 s at 1000 Hz)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CycleStatistics.h"
#include "DdsPeer.h"

namespace {

using ktmox::dds::test::NowNs;

// utime + stime of a process, in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (seconds <= 0 || rate < 1 || rate > 1000) {
        std::fprintf(stderr, "usage: dds_bridge_rate [SECONDS [RATE_HZ]]\n");
        return 2;
    }
    ktmox::test::TempDir dir;
    ktmox::test::HostProcess host;
    const std::string device = dir / "KTMOXPCI";
    if (!host.StartServing({"--simulate", "--device", device}, device, dir / "host.log")) {
        std::fprintf(stderr, "the host did not start: %s\n", host.Stderr().c_str());
        return 1;
    }
    ktmox::dds::test::TestNames names;
    ktmox::dds::test::BridgeProcess bridge;
    bridge.Start({"--device", device, "--domain", std::to_string(names.domain), "--namespace", names.ns, "--rate",
                  std::to_string(rate), "--command-timeout-ms", "0"},
                 dir / "bridge.log");
    ktmox::dds::test::DdsPeer peer(names.domain, names.ns, 0);
    if (!peer.Ready() || !peer.WaitMatched()) {
        std::fprintf(stderr, "no bridge on DDS: %s\n", bridge.Log().c_str());
        return 1;
    }
    const dds_entity_t waitset = dds_create_waitset(peer.participant);
    const dds_entity_t ready = dds_create_readcondition(peer.encoders, DDS_ANY_STATE);
    dds_waitset_attach(waitset, ready, 0);
    // Settle for a second, then measure.
    const int64_t settleEnd = NowNs() + 1000000000;
    while (NowNs() < settleEnd) peer.TakeEncoders();
    std::vector<int64_t> latency;
    latency.reserve(static_cast<size_t>(seconds) * rate + 1000);
    const long long cpuStart = CpuTicks(bridge.Pid());
    const int64_t start = NowNs();
    const int64_t end = start + int64_t{seconds} * 1000000000;
    size_t samples = 0;
    while (NowNs() < end) {
        dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(100));
        for (const auto& j : peer.TakeEncoders()) {
            latency.push_back(NowNs(CLOCK_REALTIME) - j.stampNs);
            ++samples;
        }
    }
    const double wall = static_cast<double>(NowNs() - start) / 1e9;
    const long long cpuEnd = CpuTicks(bridge.Pid());
    const double cpuShare = static_cast<double>(cpuEnd - cpuStart) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    const auto summary = ktmox::tool::Summarize(latency);
    std::printf("rate %d Hz for %.1f s: %zu encoder samples, %.1f per second\n", rate, wall, samples,
                static_cast<double>(samples) / wall);
    std::printf("latency read -> delivery: min %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us\n",
                summary.minNs / 1e3, summary.p50Ns / 1e3, summary.p99Ns / 1e3, summary.maxNs / 1e3);
    std::printf("bridge CPU: %.1f %% of one CPU\n", 100.0 * cpuShare);
    return 0;
}
