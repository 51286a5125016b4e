// Where the desktop's notification server answers on the session bus.
#pragma once

namespace varnolt::tray::notification_bus {

inline constexpr const char* SERVICE = "org.freedesktop.Notifications";
inline constexpr const char* PATH = "/org/freedesktop/Notifications";
inline constexpr const char* INTERFACE = "org.freedesktop.Notifications";

}  // namespace varnolt::tray::notification_bus
