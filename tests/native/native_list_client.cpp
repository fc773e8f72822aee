// A client process of the concurrency tests: opens its own handle and runs lists
// on its own channel. Exit 0 when every result was its own, 1 when one was not,
// 2 when the device could not be used.
//   native_list_client DEVICE BOARD CHANNEL LISTS
#include <cstdio>
#include <cstdlib>

#include "ListWorkload.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: native_list_client DEVICE BOARD CHANNEL LISTS\n");
        return 2;
    }
    ktmox_dev* dev = nullptr;
    const int error = ktmox_open(argv[1], 20000, &dev);
    if (error != KTMOX_SUCCESS) {
        std::fprintf(stderr, "native_list_client: %s\n", ktmox_strerror(error));
        return 2;
    }
    const int wrong = ktmox::native::test::RunOwnChannelLists(dev, std::atoi(argv[2]), std::atoi(argv[3]),
                                                              std::atoi(argv[4]));
    ktmox_close(dev);
    if (wrong != 0) std::fprintf(stderr, "native_list_client: %d wrong results\n", wrong);
    return wrong == 0 ? 0 : (wrong < 0 ? 2 : 1);
}
