// A device client run as a separate process by the host tests (as another user,
// or as the command the host starts). It opens the device and asks its version.
//   host_probe [PATH]             PATH or $KTMOXPCI_DEVICE; exit 0 when answered
//   host_probe --after-line PATH  connects, prints "ready", waits for a line on
//                                 stdin, then asks; exit 0 when that request FAILS
// Exit 10: connect refused for lack of permission; 11: other connect failure;
// 12: the request failed; 13: no device path.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestClient.h"

int main(int argc, char** argv) {
    bool afterLine = argc > 1 && std::strcmp(argv[1], "--after-line") == 0;
    const int pathArg = afterLine ? 2 : 1;
    const char* path = argc > pathArg ? argv[pathArg] : std::getenv(ktmox::proto::kDeviceEnvironmentVariable);
    if (path == nullptr) return 13;

    ktmox::test::TestClient client(path);
    if (!client.Connected()) {
        std::fprintf(stderr, "host_probe: connect %s: %s\n", path, std::strerror(client.ConnectError()));
        return client.ConnectError() == EACCES ? 10 : 11;
    }
    if (afterLine) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
    }
    const auto reply = client.Call(ktmox::CTL_GET_VERSION, {}, ktmox::kVersionReplySize);
    const bool answered = reply && reply->status == ktmox::STATUS_SUCCESS && reply->U32(0) == ktmox::kInterfaceVersion;
    if (afterLine) return answered ? 1 : 0;
    return answered ? 0 : 12;
}
