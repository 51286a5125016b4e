// Starts and ends like varnolt (the same libraries loaded) but does no work: the floor
// that the headless benchmarks measure against. It calls one function of each library that
// varnolt links, in a branch that never runs, so that the linker keeps exactly those
// (bench_headless.py compares the two lists).
#include <dlfcn.h>
#include <libical/ical.h>

#ifdef VARNOLT_HAVE_TRAY
#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#endif
#ifdef VARNOLT_HAVE_X11
#include <X11/Xlib.h>
#endif
#ifdef VARNOLT_HAVE_WAYLAND_CLIENT
#include <wayland-client.h>
#endif

int main(int argc, char** /*argv*/) {
    if (argc >= 0) {
        return 0;
    }
    // Never reached.
    icalcomponent_free(icalparser_parse_string(""));
    // varnolt loads libcurl only at a calendar address; dlopen links what that needs.
    const bool linked = dlopen("", RTLD_NOW) != nullptr;
#ifdef VARNOLT_HAVE_TRAY
    QApplication::beep();
    static_cast<void>(QGuiApplication::platformName());
    static_cast<void>(QDBusConnection::sessionBus().isConnected());
#endif
#ifdef VARNOLT_HAVE_X11
    static_cast<void>(XOpenDisplay(nullptr));
#endif
#ifdef VARNOLT_HAVE_WAYLAND_CLIENT
    static_cast<void>(wl_display_connect(nullptr));
#endif
    return linked ? 1 : 2;
}
