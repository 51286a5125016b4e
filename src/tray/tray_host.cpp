// A watcher for a system tray to show the icon in.
#include "tray/tray_host.h"

#include <QGuiApplication>

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// While no tray is there: an XEmbed panel announces itself on the X display only, and a
// StatusNotifierWatcher may answer differently without a signal.
constexpr int POLL_INTERVAL_MS = 1000;

// A tray the display itself has: an XEmbed tray on X11; on macOS the menu bar, always there.
bool display_tray_present() {
#ifdef __APPLE__
    return true;
#elif defined(VARNOLT_HAVE_X11)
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

TrayHostWatcher::TrayHostWatcher(QObject* parent) : QObject(parent) {
    poll_.setInterval(POLL_INTERVAL_MS);
    connect(&poll_, &QTimer::timeout, this, &TrayHostWatcher::check);
}

void TrayHostWatcher::start() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // A watcher that claims its name, and a host that registers with a watcher already
        // there, are asked about at once.
        auto* names =
            new QDBusServiceWatcher(WATCHER_SERVICE, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::ask_bus);
        // From any sender: naming the service would make QtDBus look its owner up, waiting
        // for the answer.
        bus.connect(QString(), WATCHER_PATH, WATCHER_SERVICE, "StatusNotifierHostRegistered", this,
                    SLOT(ask_bus()));
    } else {
        bus_answered_ = true;
    }
#else
    bus_answered_ = true;
#endif
    poll_.start();
    check();
}

void TrayHostWatcher::check() {
    if (reported_) {
        return;
    }
    if (display_tray_present()) {
        report();
        return;
    }
    report_if_absent();
    ask_bus();
}

void TrayHostWatcher::ask_bus() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (reported_ || bus_question_pending_ || !bus.isConnected()) {
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(WATCHER_SERVICE, WATCHER_PATH,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString(WATCHER_SERVICE) << QString("IsStatusNotifierHostRegistered");
    // A watcher that the bus could start on demand is not started for this question.
    get.setAutoStartService(false);
    bus_question_pending_ = true;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        bus_question_pending_ = false;
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        bus_answered(!reply.isError() && reply.value().variant().toBool());
    });
#endif
}

void TrayHostWatcher::bus_answered(bool host_registered) {
    if (reported_) {
        return;
    }
    if (host_registered) {
        report();
        return;
    }
    bus_answered_ = true;
    report_if_absent();
}

void TrayHostWatcher::report_if_absent() {
    if (!reported_ && bus_answered_ && !absent_reported_) {
        absent_reported_ = true;
        emit host_absent();
    }
}

void TrayHostWatcher::report() {
    reported_ = true;
    poll_.stop();
    emit host_appeared();
}

}  // namespace varnolt::tray
