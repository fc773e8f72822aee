// The settings the client libraries take from the environment: one table of the
// variables, what a valid value is and how it is parsed, so that every library
// reads them alike and a program can say which ones it ignores. A new setting
// is one more row in kEnvironmentSettings (EnvironmentSettings.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktmox::client {

struct EnvironmentSetting {
    const char* name;      // KTMOXPCI_...
    const char* expected;  // what a valid value is, for messages: "a number of milliseconds"
    bool (*parse)(const char* text, int64_t* value);
    int64_t fallback;      // when unset or not valid
};

// The setting of the table with that name; nullptr for a name not in it.
const EnvironmentSetting* FindEnvironmentSetting(const char* name);

// Its value: parsed from the environment (never that of a set-user-id program),
// the fallback when unset, and the fallback with one debug line when the value is
// not valid.
int64_t ReadEnvironmentSetting(const EnvironmentSetting& setting);

// "NAME=value: not a number of milliseconds" for every variable of the table set to
// a value it does not take, in the table's order.
std::vector<std::string> RefusedEnvironmentSettings();

}  // namespace ktmox::client
