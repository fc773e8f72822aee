// The table of the library's environment settings: a value a setting does not take
// falls back to its default and is named by RefusedEnvironmentSettings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DeviceProtocol.h"
#include "DeviceTransport.h"
#include "EnvironmentSettings.h"

namespace ktmox::client {
namespace {

TEST(EnvironmentSettings, ABadValueFallsBackAndIsNamed) {
    const EnvironmentSetting* timeout = FindEnvironmentSetting(proto::kTimeoutEnvironmentVariable);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(FindEnvironmentSetting("KTMOXPCI_NO_SUCH_SETTING"), nullptr);

    unsetenv(timeout->name);
    EXPECT_EQ(ReadEnvironmentSetting(*timeout), kDefaultTimeoutMs);
    EXPECT_TRUE(RefusedEnvironmentSettings().empty());

    setenv(timeout->name, "750", 1);
    EXPECT_EQ(ReadEnvironmentSetting(*timeout), 750);
    EXPECT_TRUE(RefusedEnvironmentSettings().empty());

    setenv(timeout->name, "soon", 1);
    EXPECT_EQ(ReadEnvironmentSetting(*timeout), kDefaultTimeoutMs);
    EXPECT_EQ(RefusedEnvironmentSettings(),
              std::vector<std::string>{"KTMOXPCI_TIMEOUT_MS=soon: not a number of milliseconds"});
    unsetenv(timeout->name);
}

}  // namespace
}  // namespace ktmox::client
