// The tray mode's entry: settings, display check, scheduler, QApplication, event loop, exit
// status.
#include "tray/tray_mode.h"

#include <unistd.h>

#include <QApplication>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cli/command_line.h"
#include "core/config/config_store.h"
#include "core/error.h"
#include "core/runtime/single_instance.h"
#include "tray/instance_server.h"
#include "tray/startup_failure.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {
namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The display Qt was to connect to: X11's unless Wayland was asked for or is all there is.
std::string display_name() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool wayland_asked = platform != nullptr && std::string_view(platform).starts_with("wayland");
    if (env_set("DISPLAY") && !wayland_asked) {
        return std::getenv("DISPLAY");
    }
    return env_set("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
}

bool display_is_set() {
    return build_platform() == Platform::macos || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

// How long a later start waits for the running instance to answer.
constexpr auto ANSWER_TIMEOUT = std::chrono::milliseconds(800);

// What a start that found the tray running tells, and its exit status.
int report_hand_over(const InstanceClaim& claim) {
    const char* asked = build_platform() == Platform::macos ? "asked it to open the configuration folder"
                                                            : "asked it to open its settings window";
    if (claim.outcome == InstanceClaim::Outcome::handed_over) {
        std::cerr << "varnolt: already running; " << asked << '\n' << std::flush;
    } else {
        std::cerr << "varnolt: already running; it did not answer: " << claim.problem << '\n' << std::flush;
    }
    return 0;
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
        const std::string display = display_name();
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

// Standard output while the application starts. The scheduler runs from before the
// QApplication, whose connection to the display may still fail: its lines are held, so a
// start that fails leaves its one line on standard error and nothing else, and are passed
// on, in order, once the application is there.
class HeldOutput final : public std::streambuf {
public:
    explicit HeldOutput(std::ostream& target) : target_(target) {}

    void release() {
        const std::lock_guard lock(mutex_);
        held_ = false;
        target_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        target_.flush();
        buffer_.clear();
    }

protected:
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            const char c = traits_type::to_char_type(ch);
            xsputn(&c, 1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::lock_guard lock(mutex_);
        if (held_) {
            buffer_.append(text, static_cast<std::size_t>(count));
        } else {
            target_.write(text, count);
        }
        return count;
    }

    int sync() override {
        const std::lock_guard lock(mutex_);
        if (!held_) {
            target_.flush();
        }
        return 0;
    }

private:
    std::ostream& target_;
    std::mutex mutex_;
    bool held_ = true;
    std::string buffer_;
};

}  // namespace

int run_tray_mode(bool verbose) {
    // One tray per configuration directory: a later start hands over to the running one.
    // Taken before anything else, and listened on at once: a start made while this one is
    // still starting waits in the guard's queue.
    std::optional<InstanceGuard> guard;
    std::string guard_problem;
    std::string guard_note;
    {
        const std::filesystem::path dir = config_dir();
        // The guard is named after the directory's inode and may be kept in it: the directory
        // comes first. One that cannot be made is reported by the settings load below.
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        const InstanceAddress address = instance_address(dir);
        InstanceClaim claim = claim_instance(address, ANSWER_TIMEOUT, request_from_environment());
        switch (claim.outcome) {
            case InstanceClaim::Outcome::handed_over:
            case InstanceClaim::Outcome::no_answer:
                return report_hand_over(claim);
            case InstanceClaim::Outcome::unguarded:
                guard_problem = "a second start is not kept from running: " + claim.problem;
                break;
            case InstanceClaim::Outcome::holder:
                guard = std::move(claim.guard);
                if (!claim.problem.empty()) {
                    guard_note = claim.problem;
                }
                if (!guard->channel_problem().empty()) {
                    guard_problem = "a second start cannot reach this one: " + guard->channel_problem();
                }
                break;
        }
    }

    // The settings come first: a broken settings file is reported as such, with or
    // without a display, and the configuration directory is created either way.
    StartupSettings startup;
    try {
        startup = load_startup_settings(verbose);
    } catch (const std::exception& failure) {
        // Reported here, and also where a user at the desktop sees it: at login nobody reads
        // standard error.
        std::cout.flush();
        std::cerr << error_line(failure.what()) << '\n' << std::flush;
        // A start made while the box is open, once the file is fixed, runs as the tray.
        guard.reset();
        show_startup_failure(failure.what(), display_is_set());
        return 1;
    }
    if (build_platform() != Platform::macos && !display_is_set()) {
        throw Error(
            ErrorKind::tray,
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; the tray needs a desktop session "
            "(the headless modes --self-test, --test-sound and --init-config work without one)");
    }

    // Declared before the application, so they outlive it as Qt requires.
    int argc = 1;
    char program_name[] = "varnolt";
    char* argv[] = {program_name, nullptr};
    // Made once the scheduler runs; declared before the app, so it outlives it: the
    // scheduler thread is joined, the icon, menu and window go while the application they
    // belong to is still there.
    std::optional<QApplication> application;
    HeldOutput held_output(std::cout);
    std::ostream out(&held_output);
    int status = 0;
    {
        VarnoltApp app(verbose, std::move(startup), build_platform(), out);
        // The ring comes first: connecting to a display or a session bus that does not
        // answer may hold up the main thread, never the schedule.
        app.start_scheduler();
        qInstallMessageHandler(startup_message_handler);
        application.emplace(argc, argv);
        held_output.release();
        std::unique_ptr<InstanceServer> server;
        status = app.run([&] {
            release_held_messages();
            if (!guard_note.empty()) {
                app.log_line(guard_note);
            }
            if (!guard_problem.empty()) {
                app.log_line(guard_problem);
            }
            if (guard && guard->listener() >= 0) {
                server = std::make_unique<InstanceServer>(
                    *guard, [&app](const std::string& line) { app.log_line(line); });
                QObject::connect(server.get(), &InstanceServer::activation_requested, &app,
                                 &VarnoltApp::activate);
                server->set_answer_for(
                    [&app](const InstanceRequest& request) { return app.answer_request(request); });
            }
        });
    }
    std::cout.flush();
    return status;
}

}  // namespace varnolt::tray
