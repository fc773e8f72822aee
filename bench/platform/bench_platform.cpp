// One port access through a window's resource file, as the host makes it on a
// real board without port instructions: a pread or pwrite of 1 or 2 bytes. The
// file is a plain file of a fake tree, so the figure is the system call's cost
// and the kernel's file path, without the bus cycle a real resourceN file adds.
// Against it, the same access through the port-instruction path with a fake
// that does nothing (no real port is touched): what the dispatch costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SysfsPortIo.h"

namespace {

using ktmox::sysfs::DirectPortAccess;
using ktmox::sysfs::SysfsPortIo;

constexpr uint16_t kWindowStart = 0xE100;
constexpr uint32_t kWindowLength = 256;

// A window backed by a fresh 256-byte file in a private directory.
class FileWindow {
public:
    explicit FileWindow(SysfsPortIo& io, DirectPortAccess* direct = nullptr) {
        char dir[] = "/tmp/ktmox-bench-sysfs-XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        path_ = dir_ + "/resource1";
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const std::string zeros(kWindowLength, '\0');
        if (fd < 0 || write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) std::abort();
        io.UseDirectAccess(direct);
        io.AddWindow(kWindowStart, kWindowLength, fd);
    }
    ~FileWindow() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

private:
    std::string dir_, path_;
};

class NullPorts : public DirectPortAccess {
public:
    int Grant(uint16_t, uint32_t) override { return 0; }
    uint8_t In8(uint16_t) override { return 0; }
    uint16_t In16(uint16_t) override { return 0; }
    void Out8(uint16_t, uint8_t) override {}
    void Out16(uint16_t, uint16_t) override {}
    void Out32(uint16_t, uint32_t) override {}
};

void BM_SysfsRead8(benchmark::State& state) {
    SysfsPortIo io;
    FileWindow window(io);
    for (auto _ : state) benchmark::DoNotOptimize(io.Read8(kWindowStart + 0x10));
}
BENCHMARK(BM_SysfsRead8);

void BM_SysfsRead16(benchmark::State& state) {
    SysfsPortIo io;
    FileWindow window(io);
    for (auto _ : state) benchmark::DoNotOptimize(io.Read16(kWindowStart + 0x60));
}
BENCHMARK(BM_SysfsRead16);

void BM_SysfsWrite16(benchmark::State& state) {
    SysfsPortIo io;
    FileWindow window(io);
    uint16_t value = 0;
    for (auto _ : state) io.Write16(kWindowStart + 0x20, ++value);
}
BENCHMARK(BM_SysfsWrite16);

void BM_DirectPathDispatch(benchmark::State& state) {
    SysfsPortIo io;
    NullPorts ports;
    FileWindow window(io, &ports);
    for (auto _ : state) benchmark::DoNotOptimize(io.Read16(kWindowStart + 0x60));
}
BENCHMARK(BM_DirectPathDispatch);

}  // namespace
