/*
 * Takes one run of the tool from its arguments to its exit status. Usage errors, version and help
 * are answered without a device. Otherwise the device is opened, the command runs in a Session
 * that refers to the parsed command line, and the device is closed again. Standard output is
 * checked last, because a failed write has to override the status of a command that succeeded.
 */
#include "Tool.h"

#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "DeviceProtocol.h"
#include "Help.h"
#include "Session.h"

namespace ktmox::tool {

namespace {

// A help topic narrows the hint: "watchdog" gives 'ktmoxpci watchdog --help'.
int PrintUsageError(const ParseResult& parsed) {
    const std::string topic = parsed.helpTopic.empty() ? "" : " " + parsed.helpTopic;
    std::fprintf(stderr, "ktmoxpci: %s\nTry 'ktmoxpci%s --help'.\n", parsed.error.c_str(), topic.c_str());
    return kExitUsage;
}

int PrintHelp(const Invocation& inv) {
    // The most specific text wins: command, then group, then the overview.
    const std::string text = inv.command != nullptr ? CommandHelp(*inv.command)
                             : inv.group != nullptr ? GroupHelp(*inv.group)
                                                    : OverviewHelp();
    std::fputs(text.c_str(), stdout);
    return kExitDone;
}

// The path is resolved here, as the library would, so that a message names the
// path that was really used.
std::string DevicePath(const Invocation& inv) {
    if (!inv.device.empty()) return inv.device;
    const char* env = std::getenv("KTMOXPCI_DEVICE");
    // A variable that is set but empty counts as unset.
    return env != nullptr && *env != '\0' ? env : proto::kDefaultDevicePath;
}

int Dispatch(Session& session) {
    // Needs a parsed command; help requests, which can come without one, have returned before
    // this.
    switch (session.inv.command->action) {
        case Action::Info:
            return RunInfo(session);
        case Action::Read:
            return RunRead(session);
        case Action::Write:
            return RunWrite(session);
        case Action::Watch:
            return RunWatch(session);
        case Action::Cycle:
            return RunCycle(session);
        case Action::WatchdogStatus:
            return RunWatchdogStatus(session);
        case Action::WatchdogClear:
            return RunWatchdogClear(session);
    }
    return kExitFailed;
}

}  // namespace

int RunTool(const std::vector<std::string>& args) {
    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.ok) return PrintUsageError(parsed);
    const Invocation& inv = parsed.invocation;
    if (inv.version) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitDone;
    }
    if (inv.help) return PrintHelp(inv);

    Session session{nullptr, inv, DevicePath(inv)};
    const int error = ktmox_open(session.device.c_str(), inv.timeoutMs, &session.dev);
    if (error == KTMOX_E_BAD_ARGUMENT) {
        // The only argument open can refuse is the path: too long for a socket address.
        PrintMessage(session, "device path too long for a socket: " + session.device);
        return kExitUsage;
    }
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, CommandPath(*inv.command));
    // A negative value leaves the library's own setting in place.
    if (inv.timeoutUs >= 0) ktmox_set_timeout_us(session.dev, inv.timeoutUs);
    int status = Dispatch(session);
    ktmox_close(session.dev);
    // Output may sit in the buffer until now, so a full disk can show first at this flush; ferror
    // catches the writes that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("ktmoxpci: cannot write the output\n", stderr);
        status = kExitFailed;
    }
    return status;
}

}  // namespace ktmox::tool
