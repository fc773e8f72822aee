// The real shared object in fresh processes against a running ktmoxpcid --simulate.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Runs client programs as separate processes against a simulated host whose device path lies in a
// temporary directory made for each test, and judges them by exit status alone. Two tests pass the
// client command on the host's own command line, one starts the host by itself and points two
// clients at it through KTMOXPCI_DEVICE, and the last sets that variable to a path nothing serves.
extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << args[0];
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A death by signal comes back as 128 plus the signal number, so a client killed by SIGSEGV
    // (11) gives 139 and cannot pass for a clean exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ktmoxpci-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        device = dir + "/KTMOXPCI";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The host runs exactly as long as the command.
    int RunUnderHost(std::vector<std::string> command) {
        std::vector<std::string> args = {KTMOX_HOST_BINARY, "--simulate", "--device", device, "--"};
        args.insert(args.end(), command.begin(), command.end());
        return Wait(Spawn(args));
    }

    std::string dir;
    std::string device;
};

TEST_F(EndToEnd, SmokePerFunctionFamily) {
    EXPECT_EQ(RunUnderHost({KTMOX_E2E_CLIENT, "smoke"}), 0);
}

TEST_F(EndToEnd, LoadedWithDlopen) {
    EXPECT_EQ(RunUnderHost({KTMOX_DLOPEN_CLIENT, KTMOX_LIBRARY_FILE}), 0);
}

TEST_F(EndToEnd, TwoProcessesShareOneBoard) {
    const pid_t host = Spawn({KTMOX_HOST_BINARY, "--simulate", "--device", device});
    struct stat st {};
    // Up to 500 polls 10 ms apart give the host about five seconds to create its device path.
    for (int i = 0; i < 500 && stat(device.c_str(), &st) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(stat(device.c_str(), &st), 0) << "the host did not create the device";

    // Spawn hands on this process's environment, so the variable must be set before the clients
    // start.
    setenv("KTMOXPCI_DEVICE", device.c_str(), 1);
    const pid_t a = Spawn({KTMOX_E2E_CLIENT, "hammer", "1", "2000"});
    const pid_t b = Spawn({KTMOX_E2E_CLIENT, "hammer", "2", "2000"});
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    unsetenv("KTMOXPCI_DEVICE");

    kill(host, SIGTERM);
    // Dying of the SIGTERM itself would give 143, so 0 requires the host to catch it and exit
    // normally.
    EXPECT_EQ(Wait(host), 0);
}

TEST_F(EndToEnd, WithoutAHostTheLibraryAnswersAsForAMissingDevice) {
    setenv("KTMOXPCI_DEVICE", device.c_str(), 1);
    EXPECT_EQ(Wait(Spawn({KTMOX_E2E_CLIENT, "absent"})), 0);
    unsetenv("KTMOXPCI_DEVICE");
}

}  // namespace
