// The tray mode's entry: settings, display check, QApplication, event loop, exit status.
#pragma once

namespace varnolt::tray {

// The long-running mode: the tray icon, the scheduler and the settings window, until Quit.
// Fails with a clear message when there is no display to show them on. Returns the exit
// status once Quit (or SIGINT, SIGTERM) has ended the tray loop and the scheduler stopped.
int run_tray_mode(bool verbose);

}  // namespace varnolt::tray
