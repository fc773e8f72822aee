// The bridge's command line: which boards, how often, on which DDS domain and
// under which ROS 2 namespace. Parsed into a plain record, so that tests reach it
// without starting a bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktmox::dds {

constexpr int kRateMin = 1;
constexpr int kRateMax = 1000;
constexpr int kRateDefault = 100;
constexpr int kDomainMax = 232;  // the largest domain id ROS 2 and DDSI's port mapping allow
constexpr int kCommandTimeoutDefaultMs = 500;
constexpr int kCommandTimeoutMaxMs = 3600 * 1000;

struct Options {
    std::vector<int32_t> boards;     // in the order given; {0} when none is
    int rateHz = kRateDefault;
    uint32_t domain = 0;
    std::string ns = "ktmoxpci";     // the ROS 2 namespace, without slashes at its ends
    std::string device;              // empty: libktmox's default ($KTMOXPCI_DEVICE, else the standard path)
    int commandTimeoutMs = kCommandTimeoutDefaultMs;  // 0: never
};

enum class ParseOutcome { Run, Help, Version, UsageError };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::UsageError;
    Options options;
    std::string error;  // for UsageError: what was wrong, one line
};

// domainEnv is $ROS_DOMAIN_ID (nullptr when unset): the default of --domain.
ParseResult ParseOptions(int argc, const char* const* argv, const char* domainEnv);

std::string HelpText();
std::string VersionText();

}  // namespace ktmox::dds
