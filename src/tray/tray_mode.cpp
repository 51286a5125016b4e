// The tray mode's entry: settings, display check, QApplication, event loop, exit status.
#include "tray/tray_mode.h"

#include <unistd.h>

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {
namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt reports a display it cannot open with several warnings and then a fatal message that
// aborts the process. While the application starts, hold Qt's messages back; on a fatal one
// print a single clear line and exit with status 1 instead of dumping core.
std::mutex startup_mutex;
std::vector<std::string> held_messages;

void startup_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::lock_guard lock(startup_mutex);
    if (type == QtFatalMsg) {
        std::cout.flush();
        const std::string display = env_set("DISPLAY") ? std::getenv("DISPLAY") : "";
        std::fprintf(
            stderr,
            "varnolt: error: cannot connect to the display%s; the tray needs a running desktop session\n",
            display.empty() ? "" : (" " + display).c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    held_messages.push_back(message.toStdString());
}

// Once the application runs, Qt's own handler takes over again.
void release_held_messages() {
    const std::lock_guard lock(startup_mutex);
    for (const auto& message : held_messages) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    held_messages.clear();
    qInstallMessageHandler(nullptr);
}

}  // namespace

int run_tray_mode(bool verbose) {
    // The settings come first: a broken settings file is reported as such, with or
    // without a display, and the configuration directory is created either way.
    StartupSettings startup = load_startup_settings(verbose);
    if (build_platform() != Platform::macos && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
        throw Error(
            "TrayError",
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; the tray needs a desktop session "
            "(the headless modes --self-test, --test-sound and --init-config work without one)");
    }

    qInstallMessageHandler(startup_message_handler);
    // Declared before the application, so they outlive it as Qt requires.
    int argc = 1;
    char program_name[] = "varnolt";
    char* argv[] = {program_name, nullptr};
    QApplication application(argc, argv);
    int status = 0;
    {
        // Ends before the application: the scheduler thread is joined, the icon, menu and
        // window go while the application they belong to is still there.
        VarnoltApp app(verbose, std::move(startup));
        status = app.run(release_held_messages);
    }
    std::cout.flush();
    return status;
}

}  // namespace varnolt::tray
