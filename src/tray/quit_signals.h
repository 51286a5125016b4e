// SIGINT and SIGTERM end the tray mode as Quit does.
#pragma once

#include <functional>

class QObject;

namespace varnolt::tray {

// Makes SIGINT and SIGTERM call `on_signal` on the main thread's event loop while `owner`
// lives, so the tray mode ends as Quit does. Needs a QCoreApplication. Throws Error when the
// descriptors for it cannot be made.
void install_quit_signal_handlers(QObject* owner, std::function<void()> on_signal);

}  // namespace varnolt::tray
