/*
 * Starts ktmoxpcid on a machine file in a fresh temporary directory and has it run this same
 * executable with the same arguments. The outer process only waits, removes the directory and
 * passes the exit status on; a set KTMOXPCI_DEVICE stops the inner run from nesting again.
 */
#include "NoisyBoardHost.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace ktmox::bench {

namespace {

// Each reading is the D/A code of its channel +/- 8: it differs from the one
// before on about 16 ticks in 17.
constexpr const char* kMachine = R"({ "slots": [ { "slot": 4, "board": { "ad_noise": 8 } } ] })";

}  // namespace

int RunUnderNoisyBoardHost(int argc, char** argv) {
    if (std::getenv("KTMOXPCI_DEVICE") != nullptr) return -1;
    char dir[] = "/tmp/ktmox-bench-center-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string machine = std::string(dir) + "/machine.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host is spawned.
    std::ofstream(machine) << kMachine << '\n';
    std::vector<std::string> args = {KTMOXPCID_PATH, "--machine", machine, "--device", std::string(dir) + "/KTMOXPCI",
                                     "--", "/proc/self/exe"};
    char self[4096];
    // Resolved here because inside the host /proc/self/exe would name the host; readlink adds no
    // terminator, hence the spare byte.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        args.back() = self;
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> hostArgv;
    // These pointers refer into args, which must not change until the spawn.
    for (std::string& arg : args) hostArgv.push_back(arg.data());
    hostArgv.push_back(nullptr);

    pid_t pid = 0;
    int status = 1;
    if (posix_spawn(&pid, KTMOXPCID_PATH, nullptr, nullptr, hostArgv.data(), environ) != 0) {
        std::perror("posix_spawn ktmoxpcid");
    } else {
        waitpid(pid, &status, 0);
        // A death by signal 9 becomes 137, as in a shell.
        status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    std::filesystem::remove_all(dir);
    return status;
}

}  // namespace ktmox::bench
