#include "DebugLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceProtocol.h"

namespace ktmox::client {

bool DebugEnabled() {
    const char* value = secure_getenv(proto::kDebugEnvironmentVariable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void DebugLine(const char* format, ...) {
    if (!DebugEnabled()) {
        return;
    }
    char line[512] = "ktmoxpci: ";
    const size_t prefix = std::strlen(line);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    size_t length = std::strlen(line);
    line[length++] = '\n';
    // One write: stdio's buffer may be in any state while the library is loaded or unloaded.
    (void)!::write(STDERR_FILENO, line, length);
}

}  // namespace ktmox::client
