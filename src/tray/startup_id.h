// X11 startup notification: the id a launcher gives a program it starts (DESKTOP_STARTUP_ID),
// which the next window shown ends and window managers weigh when they give the focus.
#pragma once

#include <string>

namespace varnolt::tray {

// Hands `id` to Qt's X11 platform for the next window it shows. Does nothing with an empty id
// and off X11. Main thread only, with the application running.
void set_x11_startup_id(const std::string& id);

}  // namespace varnolt::tray
