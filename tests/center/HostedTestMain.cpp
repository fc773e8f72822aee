// main() of the widget test programs. The library opens its device when it is
// loaded, so the simulated board must be served before the program starts: run
// without KTMOXPCI_DEVICE, the program starts ktmoxpcid --simulate on a private
// socket and runs itself again under it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
    }
    return false;
}

int RunUnderHost(int argc, char** argv) {
    char dir[] = "/tmp/ktmox-center-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string device = std::string(dir) + "/KTMOXPCI";
    std::vector<std::string> args = {KTMOXPCID_PATH, "--simulate", "--device", device, "--", "/proc/self/exe"};
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        args.back() = self;
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> argvHost;
    for (std::string& arg : args) argvHost.push_back(arg.data());
    argvHost.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, KTMOXPCID_PATH, nullptr, nullptr, argvHost.data(), environ) != 0) {
        std::perror("posix_spawn ktmoxpcid");
        rmdir(dir);
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rmdir(dir);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool listing = Listing(argc, argv);
    if (std::getenv("KTMOXPCI_DEVICE") == nullptr && !listing) return RunUnderHost(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", KTMOX_TEST_QPA);
    // What the windows keep (QSettings) goes to a directory of this run's own.
    char config[] = "/tmp/ktmox-center-config-XXXXXX";
    if (mkdtemp(config) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", config);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromLocal8Bit(config)).removeRecursively();
    return result;
}
