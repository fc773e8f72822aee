// ktmoxpci-center: the control center of the robot I/O board.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "InterruptMessage.h"
#include "ProgramInfo.h"
#include "RobotIoTestWindow.h"

namespace {

constexpr const char* kUsage =
    "Usage: ktmoxpci-center [Qt options]\n"
    "The control center of the KTMOX robot I/O board: board information, reset and test,\n"
    "and one test dialog per board function. It talks to the driver host ktmoxpcid\n"
    "through the device socket (KTMOXPCI_DEVICE, default /run/ktmoxpci/KTMOXPCI).\n"
    "  --help      show this text\n"
    "  --version   show the version\n";

// True when Qt would look for a display server that the environment names none of:
// Qt then aborts with advice that does not fit ("Reinstalling the application may fix
// this problem"). A platform chosen by the user that needs no display (offscreen,
// vnc, eglfs...) is left to Qt.
bool NoDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return false;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0) {
        return false;
    }
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s 1.0 (ktmoxpci %s)\n", ktmox::center::kProgramName, KTMOX_CENTER_VERSION);
            return 0;
        }
    }

    if (NoDisplay(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the control center needs one.\n"
                     "%s: to run it on a virtual X server instead:  xvfb-run -a %s\n",
                     ktmox::center::kProgramName, ktmox::center::kProgramName, ktmox::center::kProgramName);
        return 1;
    }

    // Registered before anything else, once for the whole process.
    ktmox::center::InterruptEventType();

    QApplication app(argc, argv);
    // Qt has taken its own options out of argv; the program itself takes none.
    if (argc > 1) {
        std::fprintf(stderr, "%s: unknown argument '%s' (see --help)\n", ktmox::center::kProgramName, argv[1]);
        return 2;
    }
    QApplication::setApplicationName(QString::fromLatin1(ktmox::center::kProgramName));
    // What the Scope window keeps: ~/.config/ktmoxpci/ktmoxpci-center.conf
    QApplication::setOrganizationName(QStringLiteral("ktmoxpci"));
    ktmox::center::RobotIoTestWindow window;
    // Modal over no other window: the Scope window, a top-level window of its own,
    // takes input beside it.
    window.setWindowModality(Qt::WindowModal);
    window.exec();
    // The dialog's result is not looked at: the program ends with the dialog.
    return 0;
}
