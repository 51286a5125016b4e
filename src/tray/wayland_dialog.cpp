// Windows of fixed size on Wayland: the title bar's width, no maximizing, and the gtk_shell1
// modal-dialog hint.
#include "tray/wayland_dialog.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QWidget>
#include <QWindow>

#if VARNOLT_HAVE_WAYLAND
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include "tray/wayland_globals.h"

#include <cstdint>
#endif

namespace varnolt::tray {
namespace {

// Qt's title bar on Wayland (its "bradient" decoration): the title in a 14-pixel font,
// centred across the whole bar, clipped on the right at three 18-pixel buttons with their
// spacing and margins. A centred title clears them when this much is free on either side.
constexpr int TITLE_PIXEL_SIZE = 14;
constexpr int TITLE_BAR_BUTTONS_WIDTH = 3 * 18 + 2 * 5 + 8 + 5;
constexpr int TITLE_MARGIN = 8;

// Turns a maximized state of the watched window back into its normal state.
class MaximizeRefusal final : public QObject {
public:
    explicit MaximizeRefusal(QWidget* window) : QObject(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window != nullptr && event->type() == QEvent::WindowStateChange &&
            (window->windowState() & Qt::WindowMaximized)) {
            window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
        }
        return false;
    }
};

#if VARNOLT_HAVE_WAYLAND

// gtk_shell1 and gtk_surface1 of GTK's gtk-shell protocol, as far as version 4: the
// messages in their protocol order, which the opcodes below index. mutter implements it for
// GTK; a surface marked modal there is placed as a dialog of its transient parent.
constexpr int GTK_SHELL_MAX_VERSION = 4;
constexpr std::uint32_t GTK_SHELL_GET_GTK_SURFACE = 0;
constexpr std::uint32_t GTK_SURFACE_SET_MODAL = 1;
constexpr std::uint32_t GTK_SURFACE_RELEASE = 5;
constexpr std::uint32_t GTK_SURFACE_RELEASE_SINCE = 4;

extern const wl_interface gtk_surface1_interface;

const wl_interface* NO_TYPES[6] = {};
const wl_interface* GET_GTK_SURFACE_TYPES[] = {&gtk_surface1_interface, &wl_surface_interface};
const wl_interface* SYSTEM_BELL_TYPES[] = {&gtk_surface1_interface};

const wl_message GTK_SHELL_REQUESTS[] = {
    {"get_gtk_surface", "no", GET_GTK_SURFACE_TYPES},
    {"set_startup_id", "?s", NO_TYPES},
    {"system_bell", "?o", SYSTEM_BELL_TYPES},
    {"notify_launch", "3s", NO_TYPES},
};
const wl_message GTK_SHELL_EVENTS[] = {
    {"capabilities", "u", NO_TYPES},
};
const wl_message GTK_SURFACE_REQUESTS[] = {
    {"set_dbus_properties", "?s?s?s?s?s?s", NO_TYPES},
    {"set_modal", "", NO_TYPES},
    {"unset_modal", "", NO_TYPES},
    {"present", "u", NO_TYPES},
    {"request_focus", "3?s", NO_TYPES},
    {"release", "4", NO_TYPES},
};
const wl_message GTK_SURFACE_EVENTS[] = {
    {"configure", "a", NO_TYPES},
    {"configure_edges", "2a", NO_TYPES},
};

const wl_interface gtk_shell1_interface = {
    "gtk_shell1", GTK_SHELL_MAX_VERSION, 4, GTK_SHELL_REQUESTS, 1, GTK_SHELL_EVENTS,
};
const wl_interface gtk_surface1_interface = {
    "gtk_surface1", GTK_SHELL_MAX_VERSION, 6, GTK_SURFACE_REQUESTS, 2, GTK_SURFACE_EVENTS,
};

// The compositor's gtk_shell1, bound once on Qt's connection, or null when there is none.
wl_proxy* gtk_shell(wl_display* display) {
    static wl_proxy* const shell = bind_wayland_global(display, gtk_shell1_interface, GTK_SHELL_MAX_VERSION);
    return shell;
}

// A gtk_surface1 of a window, released once: when the window hides or goes.
class ModalDialogHint final : public QObject {
public:
    ModalDialogHint(QWindow* window, wl_proxy* gtk_surface) : QObject(window), gtk_surface_(gtk_surface) {}
    ModalDialogHint(const ModalDialogHint&) = delete;
    ModalDialogHint& operator=(const ModalDialogHint&) = delete;
    ~ModalDialogHint() override { release(); }

    void release() {
        if (gtk_surface_ == nullptr) {
            return;
        }
        const std::uint32_t version = wl_proxy_get_version(gtk_surface_);
        if (version >= GTK_SURFACE_RELEASE_SINCE) {
            wl_proxy_marshal_flags(gtk_surface_, GTK_SURFACE_RELEASE, nullptr, version,
                                   WL_MARSHAL_FLAG_DESTROY);
        } else {
            wl_proxy_destroy(gtk_surface_);
        }
        gtk_surface_ = nullptr;
    }

private:
    wl_proxy* gtk_surface_;
};

#endif

}  // namespace

bool on_wayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void fit_title_bar(QMessageBox& box) {
    if (!on_wayland()) {
        return;
    }
    // QMessageBox sizes itself from its layout's minimum width: a spacer across the bottom
    // row raises it without touching the box's own widgets.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    QFont font = box.font();
    font.setPixelSize(TITLE_PIXEL_SIZE);
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) +
                      2 * (TITLE_BAR_BUTTONS_WIDTH + TITLE_MARGIN);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void keep_unmaximized(QWidget& window) {
    window.installEventFilter(new MaximizeRefusal(&window));
}

void mark_modal_dialog([[maybe_unused]] QWidget& dialog) {
#if VARNOLT_HAVE_WAYLAND
    QWindow* window = dialog.windowHandle();
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!on_wayland() || window == nullptr || native == nullptr || window->transientParent() == nullptr) {
        return;
    }
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_proxy*>(native->nativeResourceForWindow("surface", window));
    wl_proxy* shell = display != nullptr && surface != nullptr ? gtk_shell(display) : nullptr;
    if (shell == nullptr) {
        return;
    }
    const std::uint32_t version = wl_proxy_get_version(shell);
    wl_proxy* gtk_surface = wl_proxy_marshal_flags(shell, GTK_SHELL_GET_GTK_SURFACE, &gtk_surface1_interface,
                                                   version, 0, nullptr, surface);
    wl_proxy_marshal_flags(gtk_surface, GTK_SURFACE_SET_MODAL, nullptr, version, 0);
    // The hint goes with the window's surface: when the box hides, or with the window.
    auto* hint = new ModalDialogHint(window, gtk_surface);
    QObject::connect(window, &QWindow::visibleChanged, hint, [hint](bool visible) {
        if (!visible) {
            hint->release();
        }
    });
#endif
}

}  // namespace varnolt::tray
