#include "tray/plasma_surface_role.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if VARNOLT_HAVE_WAYLAND
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include "tray/wayland_dialog.h"
#include "tray/wayland_globals.h"

#include <cstdint>
#endif

namespace varnolt::tray {
namespace {

#if VARNOLT_HAVE_WAYLAND

// org_kde_plasma_shell and org_kde_plasma_surface of plasma-wayland-protocols, as far as
// version 6 (the critical notification role): the messages in their protocol order, which
// the opcodes below index.
constexpr std::uint32_t PLASMA_SHELL_VERSION = 6;
constexpr std::uint32_t PLASMA_SHELL_GET_SURFACE = 0;
constexpr std::uint32_t PLASMA_SURFACE_DESTROY = 0;
constexpr std::uint32_t PLASMA_SURFACE_SET_ROLE = 3;
constexpr std::uint32_t PLASMA_SURFACE_SET_PANEL_TAKES_FOCUS = 8;
constexpr std::uint32_t ROLE_CRITICAL_NOTIFICATION = 6;
constexpr std::uint32_t TAKES_FOCUS = 1;

extern const wl_interface org_kde_plasma_surface_interface;

const wl_interface* NO_TYPES[2] = {};
const wl_interface* GET_SURFACE_TYPES[] = {&org_kde_plasma_surface_interface, &wl_surface_interface};
const wl_interface* SET_OUTPUT_TYPES[] = {&wl_output_interface};

const wl_message PLASMA_SHELL_REQUESTS[] = {
    {"get_surface", "no", GET_SURFACE_TYPES},
};
const wl_message PLASMA_SURFACE_REQUESTS[] = {
    {"destroy", "", NO_TYPES},
    {"set_output", "o", SET_OUTPUT_TYPES},
    {"set_position", "ii", NO_TYPES},
    {"set_role", "u", NO_TYPES},
    {"set_panel_behavior", "u", NO_TYPES},
    {"set_skip_taskbar", "2u", NO_TYPES},
    {"panel_auto_hide_hide", "4", NO_TYPES},
    {"panel_auto_hide_show", "4", NO_TYPES},
    {"set_panel_takes_focus", "4u", NO_TYPES},
    {"set_skip_switcher", "5u", NO_TYPES},
};
const wl_message PLASMA_SURFACE_EVENTS[] = {
    {"auto_hidden_panel_hidden", "4", NO_TYPES},
    {"auto_hidden_panel_shown", "4", NO_TYPES},
};

const wl_interface org_kde_plasma_shell_interface = {
    "org_kde_plasma_shell", PLASMA_SHELL_VERSION, 1, PLASMA_SHELL_REQUESTS, 0, nullptr,
};
const wl_interface org_kde_plasma_surface_interface = {
    "org_kde_plasma_surface", PLASMA_SHELL_VERSION, 10, PLASMA_SURFACE_REQUESTS, 2, PLASMA_SURFACE_EVENTS,
};

// The compositor's org_kde_plasma_shell, bound once on Qt's connection, or null when there is
// none or it is older than the critical notification role.
wl_proxy* plasma_shell(wl_display* display) {
    static wl_proxy* const shell = [display]() -> wl_proxy* {
        wl_proxy* bound = bind_wayland_global(display, org_kde_plasma_shell_interface, PLASMA_SHELL_VERSION);
        if (bound != nullptr && wl_proxy_get_version(bound) < PLASMA_SHELL_VERSION) {
            wl_proxy_destroy(bound);
            return nullptr;
        }
        return bound;
    }();
    return shell;
}

// A window's org_kde_plasma_surface, destroyed once: when the window hides (Qt then destroys
// its wl_surface, which must outlive it) or goes.
class PlasmaSurface final : public QObject {
public:
    PlasmaSurface(QWindow* window, wl_proxy* surface) : QObject(window), surface_(surface) {}
    PlasmaSurface(const PlasmaSurface&) = delete;
    PlasmaSurface& operator=(const PlasmaSurface&) = delete;
    ~PlasmaSurface() override { destroy(); }

    void destroy() {
        if (surface_ != nullptr) {
            wl_proxy_marshal_flags(surface_, PLASMA_SURFACE_DESTROY, nullptr, wl_proxy_get_version(surface_),
                                   WL_MARSHAL_FLAG_DESTROY);
            surface_ = nullptr;
        }
    }

private:
    wl_proxy* surface_;
};

#endif

}  // namespace

void keep_above_on_kwin([[maybe_unused]] QWidget& window) {
#if VARNOLT_HAVE_WAYLAND
    QWindow* handle = window.windowHandle();
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!on_wayland() || handle == nullptr || native == nullptr) {
        return;
    }
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_proxy*>(native->nativeResourceForWindow("surface", handle));
    wl_proxy* shell = display != nullptr && surface != nullptr ? plasma_shell(display) : nullptr;
    if (shell == nullptr) {
        return;
    }
    const std::uint32_t version = wl_proxy_get_version(shell);
    wl_proxy* plasma_surface = wl_proxy_marshal_flags(
        shell, PLASMA_SHELL_GET_SURFACE, &org_kde_plasma_surface_interface, version, 0, nullptr, surface);
    wl_proxy_marshal_flags(plasma_surface, PLASMA_SURFACE_SET_ROLE, nullptr, version, 0,
                           ROLE_CRITICAL_NOTIFICATION);
    // Notifications take no focus unless asked to; the reminder's keys must reach it.
    wl_proxy_marshal_flags(plasma_surface, PLASMA_SURFACE_SET_PANEL_TAKES_FOCUS, nullptr, version, 0,
                           TAKES_FOCUS);
    auto* role = new PlasmaSurface(handle, plasma_surface);
    QObject::connect(handle, &QWindow::visibleChanged, role, [role](bool visible) {
        if (!visible) {
            role->destroy();
        }
    });
#endif
}

}  // namespace varnolt::tray
