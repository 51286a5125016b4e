#include "tray/media_pause.h"

#include <QStringList>

#include <utility>

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

namespace varnolt::tray {
namespace {

#ifdef VARNOLT_HAVE_DBUS
constexpr const char* PLAYER_PREFIX = "org.mpris.MediaPlayer2.";
constexpr const char* PLAYER_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// A player that has not answered by then is left as it is: the ring is long over.
constexpr int CALL_TIMEOUT_MS = 5000;
#endif

}  // namespace

MediaPause::MediaPause(LogLine log, QObject* parent) : QObject(parent), log_(std::move(log)) {}

void MediaPause::pause_playing() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log_("no session bus: no media player to pause");
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "ListNames");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError()) {
            log_("the media players could not be listed: " + reply.error().message().toStdString());
            return;
        }
        for (const QString& name : reply.value()) {
            if (name.startsWith(QLatin1String(PLAYER_PREFIX))) {
                pause_if_playing(name);
            }
        }
    });
#endif
}

void MediaPause::pause_if_playing(const QString& service) {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage get = QDBusMessage::createMethodCall(service, PLAYER_PATH, PROPERTIES_INTERFACE, "Get");
    get << QString::fromLatin1(PLAYER_INTERFACE) << QStringLiteral("PlaybackStatus");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, service](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (reply.isError() || reply.value().variant().toString() != QLatin1String("Playing")) {
                    return;
                }
                log_("pausing the media player " + service.toStdString());
                QDBusMessage pause =
                    QDBusMessage::createMethodCall(service, PLAYER_PATH, PLAYER_INTERFACE, "Pause");
                // No answer is awaited: there is nothing to do about a player that refuses.
                pause.setAutoStartService(false);
                QDBusConnection::sessionBus().send(pause);
            });
#else
    (void)service;
#endif
}

}  // namespace varnolt::tray
