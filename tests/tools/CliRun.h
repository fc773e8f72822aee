// Runs a program for a test the way a shell would: argv as given, extra
// environment, stdout and stderr kept apart, the exit status; never left running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ktmox::test {

struct CliResult {
    int status = -1;  // exit status, 128 + signal when killed, -1 on time-out
    std::string out;
    std::string err;
};

// A started program whose output is read as it comes.
class CliProcess {
public:
    // env: "NAME=value" to set, "NAME" to unset; inChild runs after fork, before exec.
    CliProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::function<void()>& inChild = {}) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (const std::string& e : env) {
                const size_t eq = e.find('=');
                if (eq == std::string::npos) {
                    unsetenv(e.c_str());
                } else {
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
                }
            }
            if (inChild) inChild();
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~CliProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

    // Reads until stdout holds `text` (or both pipes end, or the time is up).
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_.find(text) == std::string::npos) {
            if (!ReadSome(end)) return out_.find(text) != std::string::npos;
        }
        return true;
    }

    // Closes the reading end of stdout, as a reader that has read enough does.
    void CloseOutput() {
        if (outFd_ >= 0) close(outFd_);
        outFd_ = -1;
    }

    // Reads to the end of both pipes and answers the exit status.
    int Finish(int timeoutMs = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(end)) {
        }
        if (pid_ <= 0) return -1;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            usleep(2000);
        }
    }

private:
    // false when both pipes have ended or the time is up.
    bool ReadSome(std::chrono::steady_clock::time_point end) {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (outFd_ < 0 && errFd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        int* fdOf[2] = {&outFd_, &errFd_};
        std::string* textOf[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (*fdOf[i] < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(*fdOf[i], buffer, sizeof buffer);
            if (n > 0) {
                textOf[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(*fdOf[i]);
                *fdOf[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

inline CliResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                            const std::function<void()>& inChild = {}) {
    CliProcess process(argv, env, inChild);
    CliResult result;
    result.status = process.Finish();
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

}  // namespace ktmox::test
