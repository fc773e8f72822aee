// ktmoxpcid: the driver host. Loads the driver core against the real PCI bus or a
// simulated machine, serves the device socket until SIGTERM or SIGINT (or until
// the command it was asked to run ends), then unloads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BoardTable.h"
#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "DriverLoad.h"
#include "HostKernel.h"
#include "HostOptions.h"
#include "ServiceManager.h"
#include "SimMachine.h"
#include "SysfsPlatform.h"
#include "TraceFile.h"
#include "WatchdogTimer.h"

namespace {

using namespace ktmox;
using namespace ktmox::host;

// The machine the driver loads on: a simulated one or the real bus.
struct Machine {
    std::unique_ptr<sim::SimMachine> simulated;
    std::unique_ptr<sysfs::SysfsPlatform> real;

    PciPlatform& Pci() { return simulated ? static_cast<PciPlatform&>(*simulated) : *real; }
    PortIo& Ports() { return simulated ? static_cast<PortIo&>(simulated->Ports()) : real->Ports(); }
    uint64_t OutsideCount() const { return simulated ? simulated->Ports().OutsideCount() : real->Ports().OutsideCount(); }
};

bool MakeMachine(const HostOptions& options, Machine& machine, std::string& error) {
    switch (options.machine) {
        case MachineSource::DefaultSimulation: machine.simulated = sim::SimMachine::Default(); return true;
        case MachineSource::MachineFile:
            machine.simulated = sim::SimMachine::FromFile(options.machineFile, error);
            return machine.simulated != nullptr;
        case MachineSource::RealBus: machine.real = std::make_unique<sysfs::SysfsPlatform>(options.sysfsRoot); return true;
    }
    return false;
}

int Fail(EventLogWriter& log, int status, const std::string& message) {
    log.Say(LOG_ERR, message);
    return status;
}

// Starts the command with the signal mask the host had and SIGPIPE and SIGXFSZ at
// their default action; no shell. posix_spawnp, not fork: the host already runs
// threads, and a forked child of a threaded process may only do async-signal-safe
// work. Answers 0 with the child's pid, or the error that kept the command from starting.
// The service manager's notification socket is the host's alone: the command's
// messages would be taken for the host's.
int StartCommand(const std::vector<std::string>& command, const sigset_t& originalMask, pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "NOTIFY_SOCKET=", 14) != 0) environment.push_back(*variable);
    }
    environment.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (const int failed = posix_spawnattr_init(&attributes); failed != 0) return failed;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &originalMask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    return failed;
}

int ExitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

// Waits for SIGTERM/SIGINT, for the command to end when one runs, or for the
// server to fail (a readable failure descriptor). Answers the exit status.
int ServeUntilDone(EventLogWriter& log, int signals, int failure, pid_t command) {
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {failure, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Fail(log, kExitFailed, std::string("signal wait failed: ") + std::strerror(errno));
        }
        if (fds[1].revents != 0) {
            // The command ran for this host's lifetime, which ends now.
            if (command > 0) kill(command, SIGTERM);
            return kExitFailed;
        }
        if (fds[0].revents == 0) continue;
        signalfd_siginfo info{};
        const ssize_t got = read(signals, &info, sizeof info);
        if (got != static_cast<ssize_t>(sizeof info)) {
            if (got < 0 && errno == EINTR) continue;
            return Fail(log, kExitFailed, std::string("signal wait failed: ") + std::strerror(errno));
        }
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
            // The command ran for this host's lifetime: it gets the same signal.
            if (command > 0) kill(command, static_cast<int>(info.ssi_signo));
            return 0;
        }
        if (info.ssi_signo == SIGCHLD && command > 0) {
            int waitStatus = 0;
            if (waitpid(command, &waitStatus, WNOHANG) == command) return ExitStatusOf(waitStatus);
        }
    }
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The device the host serves: the socket systemd passed, or one it makes itself.
// False (after saying why) with the exit status when neither can be.
bool ChooseDevice(EventLogWriter& log, const HostOptions& options, DeviceSettings& device, int& status) {
    auto refuse = [&](int exitStatus, const std::string& message) {
        status = Fail(log, exitStatus, message);
        return false;
    };
    PassedSocket passed;
    std::string error;
    if (!TakePassedSocket(passed, error)) return refuse(kExitUsage, error);
    if (passed.fd >= 0) {
        // The socket unit owns the file, its mode and group, and its removal.
        if (options.deviceGiven && options.devicePath != passed.path) {
            return refuse(kExitUsage,
                          "--device " + options.devicePath + ": the socket passed by the service manager is " + passed.path);
        }
        if (!options.group.empty()) {
            return refuse(kExitUsage, "--group: the passed socket's group is the socket unit's (SocketGroup=)");
        }
        device.path = passed.path;
        device.passedSocket = passed.fd;
        return true;
    }
    device.path = options.devicePath;
    if (!ResolveSocketGroup(options.group, device.group, error)) return refuse(kExitUsage, error);
    if (!DevicePathFits(device.path, error)) return refuse(kExitUsage, "--device " + error);
    switch (ProbeDevicePath(device.path)) {
        case PathState::Live:
            return refuse(kExitDeviceBusy, device.path + ": another driver host already serves this device");
        case PathState::NotASocket:
            return refuse(kExitUsage, device.path + ": exists and is not a socket; not replacing it");
        case PathState::Unreachable:
            return refuse(kExitUsage, device.path + ": a socket this host may not connect to; not replacing it");
        case PathState::Free:
        case PathState::Stale: break;
    }
    return true;
}

// A standard stream the host was started without is /dev/null from here on: else
// the first file the host opens takes its number, and the log is written into it.
void KeepStandardStreamsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)!open("/dev/null", O_RDWR);
    }
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardStreamsOpen();
    EventLogWriter log(nullptr, DetectLogTarget());
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error)) {
        return Fail(log, kExitUsage, error + "\nTry 'ktmoxpcid --help' for more information.");
    }
    if (options.help || options.version) {
        std::fputs((options.help ? HostUsage() : HostVersion()).c_str(), stdout);
        // A text that did not reach its reader is a failure (a full disk, a closed pipe).
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return Fail(log, kExitFailed, "cannot write the output");
        return 0;
    }

    Machine machine;
    if (!MakeMachine(options, machine, error)) return Fail(log, kExitUsage, error);

    DeviceSettings device;
    if (int status = 0; !ChooseDevice(log, options, device, status)) return status;
    if (machine.simulated) {
        device.failCreateDevice = machine.simulated->FailCreateDevice();
        device.failCreateLink = machine.simulated->FailCreateLink();
    }

    TraceFile trace;
    if (!options.traceFile.empty() && !trace.Open(options.traceFile, machine.simulated->Ports(), error)) {
        return Fail(log, kExitUsage, "--trace " + error);
    }

    // Signals are taken through a descriptor; every thread started later inherits the mask.
    sigset_t handled, originalMask;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGCHLD);
    sigprocmask(SIG_BLOCK, &handled, &originalMask);
    signal(SIGPIPE, SIG_IGN);
    // A trace that reaches the file size limit is a write error to report, not a kill.
    signal(SIGXFSZ, SIG_IGN);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals < 0) return Fail(log, kExitFailed, std::string("signalfd: ") + std::strerror(errno));
    const int failure = eventfd(0, EFD_CLOEXEC);
    if (failure < 0) return Fail(log, kExitFailed, std::string("eventfd: ") + std::strerror(errno));
    if (!options.command.empty()) setenv(proto::kDeviceEnvironmentVariable, device.path.c_str(), 1);

    DriverContext dev;
    dev.io = &machine.Ports();
    // Outlives the kernel: a connection that closes while the server stops may bite.
    auto stopServing = [&log, failure](const std::string& reason) {
        log.Report(LOG_ERR, reason + "; no longer serving");
        const uint64_t one = 1;
        (void)!write(failure, &one, sizeof one);
    };
    WatchdogSettings watchdogSettings;
    if (!options.traceFile.empty()) {
        // A bite's writes are in the file as soon as its event is logged.
        watchdogSettings.afterBite = [&trace](std::string& reason) { return trace.Flush(reason); };
        watchdogSettings.onFailure = stopServing;
    }
    WatchdogTimer watchdog(log, std::move(watchdogSettings));
    HostKernel kernel(machine.Pci(), log, device);

    const uint32_t status = DriverEntry(kernel, dev);
    if (status != STATUS_SUCCESS) {
        std::string why = "the driver did not load: status " + Hex32(status);
        if (!kernel.LastError().empty()) why += " (" + kernel.LastError() + ")";
        return Fail(log, kExitFailed, why);
    }

    if (machine.real) {
        for (const std::string& problem : machine.real->Problems()) log.Say(LOG_WARNING, "board skipped: " + problem);
    }
    // The trace proves that no access left a board's windows: a host that cannot
    // write it stops serving.
    if (!trace.Flush(error)) {  // the load's reset is on disk before the first client
        log.Report(LOG_ERR, error);
        DriverUnloadRoutine(kernel, dev);
        return kExitFailed;
    }
    ServerSettings serving;
    serving.report = [&log](const std::string& line) { log.Say(LOG_WARNING, line); };
    serving.slotSpinUs = options.spinUs;
    if (!options.traceFile.empty()) {
        serving.afterRequest = [&trace](std::string& reason) { return trace.Flush(reason); };
        serving.onFailure = stopServing;
    }
    if (!watchdog.Start(dev, error)) {
        DriverUnloadRoutine(kernel, dev);
        return Fail(log, kExitFailed, "cannot run the watchdog timer: " + error);
    }
    if (!kernel.StartServing(dev, std::move(serving), error)) {
        DriverUnloadRoutine(kernel, dev);
        return Fail(log, kExitFailed, "cannot serve " + device.path + ": " + error);
    }
    const std::string serves = "serving " + device.path + " (" + std::to_string(dev.table.boardCount) +
                               (dev.table.boardCount == 1 ? " board)" : " boards)");
    log.Say(LOG_INFO, serves);
    NotifyServiceManager("READY=1\nSTATUS=" + serves);

    pid_t command = -1;
    if (!options.command.empty()) {
        if (const int failed = StartCommand(options.command, originalMask, command); failed != 0) {
            NotifyServiceManager("STOPPING=1");
            DriverUnloadRoutine(kernel, dev);
            // The shell's status for a command that cannot be run.
            return Fail(log, kExitCommandNotRun, options.command.front() + ": " + std::strerror(failed));
        }
    }

    const int exitStatus = ServeUntilDone(log, signals, failure, command);
    NotifyServiceManager("STOPPING=1");
    // Every connection ends here, and a board its owner armed bites as it closes.
    DriverUnloadRoutine(kernel, dev);
    watchdog.Stop();
    log.Say(LOG_INFO, "port accesses outside every board window: " + std::to_string(machine.OutsideCount()));
    close(signals);
    close(failure);
    return exitStatus;
}
