// The notice that the program runs although no tray shows its icon, in the words of the
// desktop in use.
#pragma once

#include <QString>

namespace varnolt::tray {

// The notice's summary, "Varnolt is running".
[[nodiscard]] QString no_tray_notice_summary();

// What the notice says, with how to get a tray on the desktop that `current_desktop` names
// (XDG_CURRENT_DESKTOP: a colon-separated list such as "ubuntu:GNOME", matched without
// regard to case); a desktop it does not know gets a word on panels in general.
[[nodiscard]] QString no_tray_notice_body(const QString& current_desktop);

}  // namespace varnolt::tray
