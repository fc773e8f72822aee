#include "EnvironmentSettings.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "DebugLog.h"
#include "DeviceProtocol.h"
#include "DeviceTransport.h"

namespace ktmox::client {

namespace {

bool ParseMilliseconds(const char* text, int64_t* value) {
    uint32_t ms = 0;
    if (!ParseTimeoutMs(text, &ms)) return false;
    *value = ms;
    return true;
}

constexpr EnvironmentSetting kEnvironmentSettings[] = {
    {proto::kTimeoutEnvironmentVariable, "a number of milliseconds", ParseMilliseconds, kDefaultTimeoutMs},
};

}  // namespace

const EnvironmentSetting* FindEnvironmentSetting(const char* name) {
    for (const EnvironmentSetting& setting : kEnvironmentSettings) {
        if (std::strcmp(setting.name, name) == 0) return &setting;
    }
    return nullptr;
}

int64_t ReadEnvironmentSetting(const EnvironmentSetting& setting) {
    const char* text = secure_getenv(setting.name);
    int64_t value = setting.fallback;
    if (text != nullptr && !setting.parse(text, &value)) {
        DebugLine("%s=%s: not %s; using %lld", setting.name, text, setting.expected,
                  static_cast<long long>(setting.fallback));
        value = setting.fallback;
    }
    return value;
}

std::vector<std::string> RefusedEnvironmentSettings() {
    std::vector<std::string> refused;
    for (const EnvironmentSetting& setting : kEnvironmentSettings) {
        const char* text = secure_getenv(setting.name);
        int64_t ignored = 0;
        if (text != nullptr && !setting.parse(text, &ignored)) {
            refused.push_back(std::string(setting.name) + "=" + text + ": not " + setting.expected);
        }
    }
    return refused;
}

}  // namespace ktmox::client
