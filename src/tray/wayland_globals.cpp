/*
 * Finds one global of the compositor by its interface name: bind_wayland_global() listens to a
 * registry on a private queue, a single round trip lets on_global() fill a Wanted on the stack,
 * and the bound object is handed over to the default queue.
 */
#include "tray/wayland_globals.h"

#if VARNOLT_HAVE_WAYLAND
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#endif

namespace varnolt::tray {

#if VARNOLT_HAVE_WAYLAND
namespace {

struct Wanted {
    const wl_interface* interface;
    std::uint32_t max_version;
    wl_proxy* bound = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* wanted = static_cast<Wanted*>(data);
    // The first match wins. The version is the lower of both sides: 3 offered with a maximum of 4
    // binds 3.
    if (wanted->bound == nullptr && std::strcmp(interface, wanted->interface->name) == 0) {
        wanted->bound = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, wanted->interface, std::min(version, wanted->max_version)));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

}  // namespace

wl_proxy* bind_wayland_global(wl_display* display, const wl_interface& interface, std::uint32_t max_version) {
    wl_event_queue* queue = wl_display_create_queue(display);
    // New objects inherit the queue of the proxy that makes them; the wrapper lets the registry
    // start on `queue` while the display itself stays on Qt's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    Wanted wanted{&interface, max_version};
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &wanted);
    if (wl_display_roundtrip_queue(display, queue) < 0 && wanted.bound != nullptr) {
        wl_proxy_destroy(wanted.bound);
        wanted.bound = nullptr;
    }
    if (wanted.bound != nullptr) {
        // Null means the default queue. This has to happen before `queue` is destroyed below.
        wl_proxy_set_queue(wanted.bound, nullptr);
    }
    wl_registry_destroy(registry);
    wl_event_queue_destroy(queue);
    return wanted.bound;
}
#else
wl_proxy* bind_wayland_global(wl_display*, const wl_interface&, std::uint32_t) {
    return nullptr;
}
#endif

}  // namespace varnolt::tray
