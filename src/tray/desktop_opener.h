// The one door to the desktop's opener: folders for Config help, meeting links for Join.
#pragma once

#include <functional>
#include <string>

#include "tray/platform.h"

namespace varnolt::tray {

// Starts the desktop's opener (`open` on macOS, `xdg-open` elsewhere) on one path or web
// address, as its only argument. The opener is never waited for; when it ends with a failure
// status (xdg-open with nothing to hand the target to, say), `report_failure` hears of it,
// with a text that names the target so that the user can open it by hand.
class DesktopOpener {
public:
    // Called on the thread that collects finished programs, never on the caller's.
    using FailureReport = std::function<void(const std::string& summary, const std::string& message)>;

    DesktopOpener(Platform platform, FailureReport report_failure);

    [[nodiscard]] Platform platform() const noexcept { return platform_; }

    // Starts the opener on `target` (a folder, a file or a web address); throws
    // Error(ErrorKind::open) "failed to open path: <reason>" when it cannot start. An opener
    // that ends with a failure is reported under `failure_summary`, or one naming the folder
    // or file when that is empty. The opener takes the click's xdg-activation token
    // (ClickActivationToken) into its own environment, so that the window it opens may take
    // the focus. Main thread only.
    void open(const std::string& target, const std::string& failure_summary = {});

private:
    Platform platform_;
    FailureReport report_failure_;
};

}  // namespace varnolt::tray
