#include "tray/ring_notifier.h"

#include <cmath>
#include <limits>
#include <utility>

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>

#include "tray/icon_image.h"
#endif

namespace varnolt::tray {
namespace {

constexpr const char* APP_NAME = "Varnolt";

// "58 seconds", "1 second", "5 minutes": whole seconds up to two minutes, whole minutes
// beyond, both rounded down (a ring comes a fraction of a second early: 58.4 s is "58 seconds").
QString duration_text(double seconds) {
    const auto whole = static_cast<long long>(std::floor(seconds));
    if (whole < 120) {
        return whole == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(whole);
    }
    return QStringLiteral("%1 minutes").arg(whole / 60);
}

#ifdef VARNOLT_HAVE_DBUS
constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* DESKTOP_ENTRY = "org.varnolt.Varnolt";
constexpr int ICON_PIXELS = 64;

// The protocol's "image-data" hint, (iiibiiay): the icon travels with the notification, so
// it shows also where no icon theme holds it (a build run from its tree).
struct ImageData {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ImageData& data) {
    const QImage rgba = data.image.convertToFormat(QImage::Format_RGBA8888);
    argument.beginStructure();
    argument << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                           static_cast<int>(rgba.sizeInBytes()));
    argument.endStructure();
    return argument;
}

// Only ever sent; a reply never carries one.
const QDBusArgument& operator>>(const QDBusArgument& argument, ImageData&) {
    return argument;
}
#endif

}  // namespace
}  // namespace varnolt::tray

#ifdef VARNOLT_HAVE_DBUS
Q_DECLARE_METATYPE(varnolt::tray::ImageData)
#endif

namespace varnolt::tray {
namespace {

#ifdef VARNOLT_HAVE_DBUS
// Urgency as the protocol has it: 1 normal, 2 critical.
QDBusMessage notify_call(const RingNotice& notice, uint replaces, uchar urgency, int expire_ms) {
    qDBusRegisterMetaType<ImageData>();
    QVariantMap hints;
    hints.insert("desktop-entry", DESKTOP_ENTRY);
    hints.insert("urgency", QVariant::fromValue(urgency));
    hints.insert("image-data", QVariant::fromValue(ImageData{build_icon_image(ICON_PIXELS)}));
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "Notify");
    call << QString(APP_NAME) << replaces << QString(DESKTOP_ENTRY) << notice.summary << notice.body
         << notice.actions << hints << expire_ms;
    return call;
}
#endif

}  // namespace

bool notify_and_wait(const RingNotice& notice, int timeout_ms) {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    const QDBusMessage reply = bus.call(notify_call(notice, 0, 2, -1), QDBus::Block, timeout_ms);
    return reply.type() == QDBusMessage::ReplyMessage;
#else
    (void)notice;
    (void)timeout_ms;
    return false;
#endif
}

RingNotice ring_notice(const TriggerInfo& due, const LocalDateTime& now, const std::string& failure) {
    RingNotice notice;
    notice.summary = QStringLiteral("Meeting at %1:%2")
                         .arg(due.meeting_at.hour(), 2, 10, QChar('0'))
                         .arg(due.meeting_at.minute(), 2, 10, QChar('0'));
    const double left = seconds_between(now, due.meeting_at);
    if (left > -1 && left < 1) {
        notice.body = QStringLiteral("It begins now.");
    } else if (left > 0) {
        notice.body = QStringLiteral("It begins in %1.").arg(duration_text(left));
    } else {
        notice.body = QStringLiteral("It began %1 ago.").arg(duration_text(-left));
    }
    if (!failure.empty()) {
        notice.body += QStringLiteral("\nThe ring could not play: ") + QString::fromStdString(failure);
    }
    return notice;
}

RingNotifier::RingNotifier(Fallback show_fallback, LogLine log, QObject* parent)
    : QObject(parent), show_fallback_(std::move(show_fallback)), log_(std::move(log)) {
    close_timer_.setSingleShot(true);
    connect(&close_timer_, &QTimer::timeout, this, &RingNotifier::close_current);
}

void RingNotifier::show_ring(const TriggerInfo& due, const LocalDateTime& now, const std::string& failure) {
    const double left_ms = seconds_between(now, due.meeting_at) * 1000;
    // Down when the meeting begins; a ring at or after its meeting leaves it to the server.
    const int expire_ms =
        left_ms >= 1 ? static_cast<int>(std::min(left_ms, double{std::numeric_limits<int>::max()})) : -1;
    RingNotice notice = ring_notice(due, now, failure);
    if (add_ring_extras_) {
        add_ring_extras_(notice);
    }
    notify(notice, Kind::ring, expire_ms);
    if (expire_ms > 0) {
        // Servers may ignore the expire time of an urgent notification.
        close_timer_.start(expire_ms);
    } else {
        close_timer_.stop();
    }
}

void RingNotifier::show_failure(const QString& summary, const std::string& message) {
    notify({summary, QString::fromStdString(message)}, Kind::failure, -1);
}

void RingNotifier::notify(const RingNotice& notice, Kind kind, int expire_ms) {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // A ring replaces the ring before; a failure stands on its own.
        const QDBusMessage call =
            notify_call(notice, kind == Kind::ring ? current_id_ : 0, kind == Kind::ring ? 2 : 1, expire_ms);
        // Asynchronous: a slow or missing server never holds up the tray.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, kind](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<uint> reply = *finished;
                    if (reply.isError()) {
                        log_("no notification could be shown: " + reply.error().message().toStdString());
                        return;
                    }
                    if (kind == Kind::ring) {
                        current_id_ = reply.value();
                    }
                });
        return;
    }
#else
    (void)kind;
    (void)expire_ms;
#endif
    if (show_fallback_) {
        show_fallback_(notice.summary, notice.body);
    } else {
        log_("no notification could be shown: no session bus and no tray icon");
    }
}

void RingNotifier::close_current() {
#ifdef VARNOLT_HAVE_DBUS
    if (current_id_ == 0) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "CloseNotification");
    call << current_id_;
    bus.asyncCall(call);
    current_id_ = 0;
#endif
}

}  // namespace varnolt::tray
