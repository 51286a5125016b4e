// The compositor's globals, bound on Qt's own Wayland connection for the protocols the tray
// speaks itself.
#pragma once

#include <cstdint>

struct wl_display;
struct wl_interface;
struct wl_proxy;

namespace varnolt::tray {

// Binds the compositor's global `interface`, at its version or `max_version` if that is
// lower, on `display`; null when the compositor offers none. The registry is read on a
// queue of its own, so Qt's dispatching never sees its events; the bound object then moves
// to Qt's queue, where events of objects without a listener are dropped. Main thread only.
[[nodiscard]] wl_proxy* bind_wayland_global(wl_display* display, const wl_interface& interface,
                                            std::uint32_t max_version);

}  // namespace varnolt::tray
