#pragma once

namespace varnolt::tray {

// The long-running mode: the tray icon, the scheduler and the settings window, until Quit.
// Fails with a clear message when there is no display to show them on. Ends the process
// when the tray loop ends, without waiting for background threads.
int run_tray_mode(bool verbose);

}  // namespace varnolt::tray
