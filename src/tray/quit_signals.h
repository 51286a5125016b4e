// SIGINT and SIGTERM end the tray mode as Quit does.
#pragma once

#include <functional>

namespace varnolt::tray {

// Makes SIGINT and SIGTERM call `on_signal` on the main thread's event loop, so the tray
// mode ends as Quit does. Needs a running QCoreApplication. Throws Error when the
// descriptors for it cannot be made.
void install_quit_signal_handlers(std::function<void()> on_signal);

}  // namespace varnolt::tray
