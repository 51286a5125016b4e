// Whether a system tray is there to show an icon in, and a watcher for one to appear.
#include "tray/tray_host.h"

#include <QGuiApplication>

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#endif

#ifdef VARNOLT_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <string>

namespace varnolt::tray {
namespace {

constexpr const char* WATCHER_SERVICE = "org.kde.StatusNotifierWatcher";
constexpr int POLL_INTERVAL_MS = 1000;

bool status_notifier_host_registered() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(WATCHER_SERVICE).value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(WATCHER_SERVICE, "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString(WATCHER_SERVICE) << QString("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 2000);
    return reply.isValid() && reply.value().variant().toBool();
#else
    return false;
#endif
}

bool xembed_tray_present() {
#ifdef VARNOLT_HAVE_X11
    // Only Qt's xcb platform has this interface: on wayland it is null even with DISPLAY set.
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 == nullptr ? nullptr : x11->display();
    if (display == nullptr) {
        return false;
    }
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    return XGetSelectionOwner(display, atom) != 0;
#else
    return false;
#endif
}

}  // namespace

bool tray_host_present() {
#ifdef __APPLE__
    return true;
#else
    return status_notifier_host_registered() || xembed_tray_present();
#endif
}

TrayHostWatcher::TrayHostWatcher(QObject* parent) : QObject(parent) {
    poll_.setInterval(POLL_INTERVAL_MS);
    connect(&poll_, &QTimer::timeout, this, &TrayHostWatcher::check);
}

void TrayHostWatcher::start() {
#ifdef VARNOLT_HAVE_DBUS
    // React at once when the watcher's name appears; the poll covers a host that registers
    // with an existing watcher later, and the XEmbed tray.
    auto* names = new QDBusServiceWatcher(WATCHER_SERVICE, QDBusConnection::sessionBus(),
                                          QDBusServiceWatcher::WatchForRegistration, this);
    connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::check);
#endif
    poll_.start();
}

void TrayHostWatcher::check() {
    if (reported_ || !tray_host_present()) {
        return;
    }
    reported_ = true;
    poll_.stop();
    emit host_appeared();
}

}  // namespace varnolt::tray
