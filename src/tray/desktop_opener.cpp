#include "tray/desktop_opener.h"

#include <sys/wait.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/process/spawn.h"
#include "tray/wayland_activation.h"

namespace varnolt::tray {
namespace {

std::string failure_text(const std::string& opener, int wait_status, const std::string& path) {
    std::string text = "Open it by hand: " + path + "\n(" + opener;
    if (WIFEXITED(wait_status)) {
        text += " ended with status " + std::to_string(WEXITSTATUS(wait_status)) + ")";
    } else {
        text += " ended by signal " + std::to_string(WTERMSIG(wait_status)) + ")";
    }
    return text;
}

}  // namespace

DesktopOpener::DesktopOpener(Platform platform, FailureReport report_failure)
    : platform_(platform), report_failure_(std::move(report_failure)) {}

void DesktopOpener::open(const std::string& target, const std::string& failure_summary) {
    const std::string opener = platform_ == Platform::macos ? "open" : "xdg-open";
    SpawnOptions options;
    // Passed in the opener's environment, instead of set in this process's, the token leaves
    // alone the environment that other threads read (getenv, and localtime_r through TZ).
    if (std::string token = ClickActivationToken::take(); !token.empty()) {
        options.environment.push_back("XDG_ACTIVATION_TOKEN=" + token);
    }
    std::error_code ignored;
    const std::string summary = !failure_summary.empty() ? failure_summary
                                : std::filesystem::is_directory(target, ignored)
                                    ? "Could not open the configuration folder"
                                    : "Could not open " + std::filesystem::path(target).filename().string();
    options.on_exit = [opener, target, summary, report = report_failure_](int wait_status) {
        const bool failed = !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0;
        if (failed && report) {
            report(summary, failure_text(opener, wait_status, target));
        }
    };
    try {
        spawn_detached(std::vector<std::string>{opener, target}, std::move(options));
    } catch (const std::system_error& failure) {
        throw Error(ErrorKind::open, "failed to open path: " + failure.code().message());
    }
}

}  // namespace varnolt::tray
