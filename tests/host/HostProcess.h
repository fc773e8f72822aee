// Runs ktmoxpcid for a test: in a private temporary directory (so socket paths
// are unique), with its stderr kept in a file, and never left running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"

namespace ktmox::test {

inline const char* HostBinary() { return KTMOXPCID_PATH; }

// A directory of its own under /tmp, removed with the object.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/ktmox-host-XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline bool PathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Waits for a child; the exit status, 128 + signal when killed, -1 on time-out.
inline int WaitChild(pid_t pid, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Copies of build-tree programs for a test that runs them as another user: the
// checkout may sit where that user cannot go (a 0700 home), so the copies and the
// build-tree libraries they load live in a 0755 directory of their own. Run a copy
// with LD_LIBRARY_PATH set to Dir().
class ReachableCopies {
public:
    ReachableCopies() {
        char name[] = "/tmp/ktmox-copies-XXXXXX";
        if (mkdtemp(name) != nullptr && chmod(name, 0755) == 0) dir_ = name;
    }
    ~ReachableCopies() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    ReachableCopies(const ReachableCopies&) = delete;
    ReachableCopies& operator=(const ReachableCopies&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string LibraryPathVariable() const { return "LD_LIBRARY_PATH=" + dir_; }

    // The copy of program (with the libraries it loads from outside the system's
    // directories); "" when it cannot be made.
    std::string Of(const std::string& program) {
        if (dir_.empty() || !CopyFile(program)) return "";
        const std::string command = "ldd '" + program + "' 2>/dev/null";
        FILE* ldd = popen(command.c_str(), "r");
        if (ldd == nullptr) return "";
        bool ok = true;
        char line[4096];
        while (fgets(line, sizeof line, ldd) != nullptr) {
            const std::string text = line;
            const size_t arrow = text.find("=> /");
            if (arrow == std::string::npos) continue;
            const std::string path = text.substr(arrow + 3, text.find(" (", arrow) - arrow - 3);
            if (path.rfind("/lib", 0) == 0 || path.rfind("/usr/", 0) == 0) continue;
            ok = CopyFile(path) && ok;
        }
        ok = pclose(ldd) == 0 && ok;
        return ok ? dir_ + "/" + std::filesystem::path(program).filename().string() : "";
    }

private:
    bool CopyFile(const std::string& from) {
        const std::string to = dir_ + "/" + std::filesystem::path(from).filename().string();
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        return !error && chmod(to.c_str(), 0755) == 0;
    }

    std::string dir_;
};

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            WaitChild(pid_, 10000);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // An environment variable the host starts with.
    void SetEnv(const std::string& name, const std::string& value) { env_.emplace_back(name, value); }
    // Descriptors handed over as systemd does: at 3, 4, ... with LISTEN_FDS and
    // LISTEN_PID set for the host.
    void PassDescriptors(std::vector<int> fds) { passed_ = std::move(fds); }
    // Sets JOURNAL_STREAM to the host's stderr, as systemd does for a service logging to the journal.
    void StderrAsJournal() { journal_ = true; }
    // Programs that exec the host in their place (unshare, setpriv), so it keeps their pid.
    void SetWrapper(std::vector<std::string> wrapper) { wrapper_ = std::move(wrapper); }
    // A resource limit the host starts with (RLIMIT_NOFILE, RLIMIT_FSIZE, ...).
    void SetLimit(decltype(RLIMIT_NOFILE) resource, rlim_t value) { limits_.emplace_back(resource, value); }

    // Starts ktmoxpcid with args; stdout and stderr go to stderrPath.
    bool Start(const std::vector<std::string>& args, const std::string& stderrPath) {
        stderrPath_ = stderrPath;
        std::vector<char*> argv;
        for (const std::string& w : wrapper_) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(const_cast<char*>(HostBinary()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (err > STDERR_FILENO) close(err);
            for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
            if (journal_) {
                struct stat info {};
                fstat(STDERR_FILENO, &info);
                const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
                setenv("JOURNAL_STREAM", stream.c_str(), 1);
            }
            if (!passed_.empty()) {
                // Out of the way first, so that moving one to 3 + i never clobbers another.
                std::vector<int> high;
                for (int fd : passed_) high.push_back(fcntl(fd, F_DUPFD, 100));
                for (size_t i = 0; i < high.size(); ++i) {
                    dup2(high[i], 3 + static_cast<int>(i));
                    close(high[i]);
                }
                setenv("LISTEN_FDS", std::to_string(passed_.size()).c_str(), 1);
                setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
            }
            for (const auto& [resource, value] : limits_) {
                const rlimit limit{value, value};
                setrlimit(resource, &limit);
            }
            execv(argv[0], argv.data());
            _exit(126);
        }
        return pid_ > 0;
    }

    // Starts and waits until the device path appears (the host is serving).
    bool StartServing(const std::vector<std::string>& args, const std::string& devicePath,
                      const std::string& stderrPath) {
        return Start(args, stderrPath) && WaitForPath(devicePath);
    }

    // Ready when a client can connect: a stale file at the path says nothing.
    bool WaitForPath(const std::string& path, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (Answers(path)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static bool Answers(const std::string& path) { return TestClient(path).Connected(); }

    // Sends sig and answers the exit status (see WaitChild).
    int Stop(int sig = SIGTERM, int timeoutMs = 20000) {
        if (pid_ <= 0) return -1;
        kill(pid_, sig);
        return Wait(timeoutMs);
    }
    int Wait(int timeoutMs = 20000) {
        const int status = WaitChild(pid_, timeoutMs);
        if (status >= 0) pid_ = -1;
        return status;
    }

    pid_t Pid() const { return pid_; }
    std::string Stderr() const { return ReadText(stderrPath_); }
    // The host may answer on its socket a moment before it reports that it serves.
    bool WaitForOutput(const std::string& text, int timeoutMs = 20000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Stderr().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Descriptors the host holds open now, and its threads.
    size_t OpenDescriptors() const { return EntriesOf("/proc/" + std::to_string(pid_) + "/fd"); }
    size_t Threads() const { return EntriesOf("/proc/" + std::to_string(pid_) + "/task"); }

private:
    static size_t EntriesOf(const std::string& dir) {
        size_t n = 0;
        std::error_code ignored;
        for (auto it = std::filesystem::directory_iterator(dir, ignored); it != std::filesystem::directory_iterator();
             ++it) {
            ++n;
        }
        return n;
    }

    pid_t pid_ = -1;
    std::string stderrPath_;
    std::vector<std::pair<decltype(RLIMIT_NOFILE), rlim_t>> limits_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<int> passed_;
    std::vector<std::string> wrapper_;
    bool journal_ = false;
};

// Runs ktmoxpcid to its end: exit status and everything it printed.
struct HostRun {
    int exitStatus = -1;
    std::string output;
};
inline HostRun RunHost(const std::vector<std::string>& args, const TempDir& dir, int timeoutMs = 20000) {
    HostProcess host;
    const std::string log = dir / "run.log";
    HostRun run;
    if (!host.Start(args, log)) return run;
    run.exitStatus = host.Wait(timeoutMs);
    run.output = ReadText(log);
    return run;
}

}  // namespace ktmox::test
