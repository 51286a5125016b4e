// A tray start that fails before the tray runs (a broken settings file), shown where a user
// at the desktop sees it.
#pragma once

#include <string>

namespace varnolt::tray {

// Shows `message` in an error box titled "Varnolt" and returns once it is closed; with no
// display set (`display_set` false), as a desktop notification instead, when a session bus
// carries one. Nothing happens when neither can be shown.
void show_startup_failure(const std::string& message, bool display_set);

}  // namespace varnolt::tray
