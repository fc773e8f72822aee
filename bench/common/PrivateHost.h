// A ktmoxpcid --simulate for a benchmark run: on a socket in its own temporary
// directory, optionally pinned to one CPU, stopped and cleaned up at the end.
//
// Placement: the host inherits the benchmark's CPU affinity, so running the
// benchmark under `taskset -c N` puts both on CPU N; KTMOXPCI_BENCH_HOST_CPU=M
// moves the host alone to CPU M (two-CPU placement).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace ktmox::bench {

constexpr const char* kHostCpuVariable = "KTMOXPCI_BENCH_HOST_CPU";
// The host's --spin-us when set (the request slot's spin window).
constexpr const char* kHostSpinVariable = "KTMOXPCI_BENCH_HOST_SPIN_US";

// The CPU KTMOXPCI_BENCH_HOST_CPU names, -1 when it names none.
inline int HostCpuFromEnvironment() {
    const char* cpu = std::getenv(kHostCpuVariable);
    return cpu != nullptr && cpu[0] >= '0' && cpu[0] <= '9' ? std::atoi(cpu) : -1;
}

class PrivateHost {
public:
    explicit PrivateHost(const char* hostBinary) {
        char name[] = "/tmp/ktmox-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        dir_ = name;
        device_ = dir_ + "/KTMOXPCI";
        const int cpu = HostCpuFromEnvironment();
        pid_ = fork();
        if (pid_ == 0) {
            if (cpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
            }
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            const char* spin = std::getenv(kHostSpinVariable);
            if (spin != nullptr && *spin != '\0') {
                execl(hostBinary, "ktmoxpcid", "--simulate", "--spin-us", spin, "--device", device_.c_str(),
                      static_cast<char*>(nullptr));
            }
            execl(hostBinary, "ktmoxpcid", "--simulate", "--device", device_.c_str(), static_cast<char*>(nullptr));
            _exit(126);
        }
        for (int i = 0; i < 4000 && !Answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ready_ = Answers();
    }
    ~PrivateHost() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    PrivateHost(const PrivateHost&) = delete;
    PrivateHost& operator=(const PrivateHost&) = delete;

    bool Ready() const { return ready_; }
    // CPU time the host has used so far (user + system), in seconds.
    double CpuSeconds() const {
        const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) return 0;
        char buffer[1024] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        buffer[n] = '\0';
        const char* p = std::strrchr(buffer, ')');  // fields after the command name
        unsigned long utime = 0, stime = 0;
        if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
            return 0;
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    const std::string& Device() const { return device_; }

private:
    bool Answers() const {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, device_.c_str(), sizeof address.sun_path - 1);
        const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) close(fd);
        return ok;
    }

    std::string dir_;
    std::string device_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace ktmox::bench
