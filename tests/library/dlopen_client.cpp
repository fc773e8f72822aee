// Loads libKtMoxPci.so with dlopen in a fresh process: the constructor opens the
// device, exports are found by name, dlclose runs the destructor.
//   library_dlopen_client LIBRARY
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

// Exit status 2 means wrong usage and 1 a failed load, a missing export or a failed check.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: library_dlopen_client LIBRARY\n");
        return 2;
    }
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
    // not at a later call.
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "library_dlopen_client: %s\n", dlerror());
        return 1;
    }
    int failures = 0;
    auto handle = reinterpret_cast<int (*)()>(dlsym(lib, "GetVxdHandle"));
    auto id = reinterpret_cast<int (*)(int)>(dlsym(lib, "GetMoxIDEx"));
    // This is the C++ mangled name of GetIntDebugInfo(unsigned long*, unsigned long); the plain C
    // name must be absent, as checked below.
    auto debug = dlsym(lib, "_Z15GetIntDebugInfoPmm");
    if (handle == nullptr || id == nullptr || debug == nullptr) {
        std::fprintf(stderr, "library_dlopen_client: export missing\n");
        return 1;
    }
    if (handle() == -1) {
        std::fprintf(stderr, "library_dlopen_client: the device was not opened at load\n");
        ++failures;
    }
    // Testing for 0 or less catches both an absent board, -1, and a present one with a zero
    // record.
    if (id(0) <= 0) {
        std::fprintf(stderr, "library_dlopen_client: board 0 not in the table\n");
        ++failures;
    }
    if (dlsym(lib, "GetIntDebugInfo") != nullptr) {
        std::fprintf(stderr, "library_dlopen_client: plain GetIntDebugInfo exported\n");
        ++failures;
    }
    dlclose(lib);
    return failures == 0 ? 0 : 1;
}
