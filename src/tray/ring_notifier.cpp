#include "tray/ring_notifier.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text/quoting.h"
#include "tray/ring_texts.h"

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>

#include "tray/icon_image.h"
#include "tray/notification_bus.h"
#endif

namespace varnolt::tray {
namespace {

constexpr const char* APP_NAME = "Varnolt";

#ifdef VARNOLT_HAVE_DBUS
using notification_bus::INTERFACE;
using notification_bus::PATH;
using notification_bus::SERVICE;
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
    notice.summary = ring_meeting_names(due) + QStringLiteral(" at ") + clock_time_text(due.meeting_at);
    notice.body = begins_text(due.meeting_at, now);
    if (!failure.empty()) {
        notice.body += QStringLiteral("\nThe ring could not play: ") + QString::fromStdString(failure);
    }
    return notice;
}

int ring_notice_ms(const TriggerInfo& due, const LocalDateTime& now) {
    const double left_ms = seconds_between(now, due.meeting_at) * 1000;
    return static_cast<int>(
        std::clamp(left_ms, double{RING_NOTICE_MIN_MS}, double{std::numeric_limits<int>::max()}));
}

void NotifierLink::post(std::function<void(RingNotifier&)> call) {
    const std::lock_guard lock(mutex_);
    if (notifier_ == nullptr) {
        // Before the notifier exists (the desktop has not answered yet) the news waits for
        // it; after it has gone, nobody is there to tell.
        if (!detached_) {
            held_.push_back(std::move(call));
        }
        return;
    }
    queue_on(notifier_, std::move(call));
}

void NotifierLink::attach(RingNotifier* notifier) {
    const std::lock_guard lock(mutex_);
    notifier_ = notifier;
    for (auto& call : held_) {
        queue_on(notifier, std::move(call));
    }
    held_.clear();
}

void NotifierLink::detach() {
    const std::lock_guard lock(mutex_);
    notifier_ = nullptr;
    detached_ = true;
    held_.clear();
}

void NotifierLink::queue_on(RingNotifier* notifier, std::function<void(RingNotifier&)> call) {
    // Queued on the notifier: Qt drops the call if the notifier goes before it runs.
    QMetaObject::invokeMethod(
        notifier, [notifier, call = std::move(call)] { call(*notifier); }, Qt::QueuedConnection);
}

RingNotifier::RingNotifier(Fallback show_fallback, LogLine log, std::shared_ptr<NotifierLink> link,
                           QObject* parent)
    : QObject(parent),
      show_fallback_(std::move(show_fallback)),
      log_(std::move(log)),
      link_(std::move(link)) {
    close_timer_.setSingleShot(true);
    // A coarse timer may be 5% off: 1.5 s on a 30 s notification.
    close_timer_.setTimerType(Qt::PreciseTimer);
    connect(&close_timer_, &QTimer::timeout, this, &RingNotifier::take_down_ring);
    if (link_) {
        link_->attach(this);
    }
}

RingNotifier::~RingNotifier() {
    if (link_) {
        link_->detach();
    }
}

void RingNotifier::show_notice(const QString& summary, const QString& body) {
    notice_up_ = true;
    notify({summary, body}, notice_id_, 1, -1, [this](uint id) {
        if (notice_up_) {
            notice_id_ = id;
        } else if (id != 0) {
            close_notification(id);  // the tray came while the server was taking it
        }
    });
}

void RingNotifier::close_notice() {
    notice_up_ = false;
    if (notice_id_ != 0) {
        close_notification(std::exchange(notice_id_, 0));
    }
}

void RingNotifier::show_ring(unsigned ring, const TriggerInfo& due, const LocalDateTime& now,
                             const std::string& failure) {
    ring_ = ring;
    ring_notice_ = ring_notice(due, now, failure);
    if (ring_ == early_ring_ && !early_failure_.empty()) {
        ring_notice_ = ring_notice(due, now, early_failure_);
        early_failure_.clear();
    }
    ring_expire_ms_ = ring_notice_ms(due, now);
    ring_requests_ = 0;  // the answers for an earlier ring's notification count for it alone
    ring_up_ = true;
    ring_closing_ = false;
    ring_update_waits_ = false;
    // Servers may ignore the expire time of an urgent notification: the timer takes it down.
    close_timer_.start(ring_expire_ms_);
    send_ring(ring_expire_ms_);
}

void RingNotifier::show_ring_failure(unsigned ring, const std::string& failure) {
    log_("the ring could not play: " + failure);
    if (ring > ring_) {
        early_ring_ = ring;
        early_failure_ = failure;
        return;
    }
    if (ring != ring_ || !ring_up_ || ring_closing_) {
        return;
    }
    ring_notice_.body += QStringLiteral("\nThe ring could not play: ") + QString::fromStdString(failure);
    if (ring_id_ == 0 && ring_requests_ > 0) {
        // Sent now it would be a second notification: it replaces the first once its id is known.
        ring_update_waits_ = true;
        return;
    }
    send_ring(remaining_ms());
}

void RingNotifier::show_failure(const QString& summary, const std::string& message) {
    // A link or a path the user is to open by hand may hold "&" or "<": shown as written.
    const QString body = QString::fromStdString(message);
    notify({summary, reads_markup_ && reads_markup_() ? body.toHtmlEscaped() : body}, 0, 1, -1, nullptr);
}

int RingNotifier::remaining_ms() const {
    // A new text for a notification that is up keeps the time it has left.
    return close_timer_.isActive() ? std::max(close_timer_.remainingTime(), 1) : ring_expire_ms_;
}

void RingNotifier::send_ring(int expire_ms) {
    const unsigned ring = ring_;
    // The way to join goes on last, so a link in the body stays at its end.
    RingNotice notice = ring_notice_;
    if (add_ring_extras_) {
        add_ring_extras_(notice);
    }
    if (notify(notice, ring_id_, 2, expire_ms, [this, ring](uint id) { ring_answered(ring, id); })) {
        ++ring_requests_;
    }
}

void RingNotifier::ring_answered(unsigned ring, uint id) {
    if (ring != ring_) {
        // A ring's notification that a newer ring's has overtaken: it goes at once.
        if (id != 0 && id != ring_id_) {
            close_notification(id);
        }
        return;
    }
    ring_requests_ = std::max(ring_requests_ - 1, 0);
    if (id == 0) {
        return;  // the server did not take it
    }
    ring_id_ = id;
    if (ring_closing_) {
        close_ring();
    } else if (ring_update_waits_) {
        ring_update_waits_ = false;
        send_ring(remaining_ms());
    }
}

void RingNotifier::take_down_ring() {
    close_timer_.stop();
    ring_closing_ = true;
    close_ring();
}

void RingNotifier::close_ring() {
    if (ring_id_ == 0) {
        // Not answered yet: the answer closes it.
        return;
    }
    close_notification(ring_id_);
    ring_id_ = 0;
    ring_up_ = false;
}

bool RingNotifier::notify(const RingNotice& notice, uint replaces, uchar urgency, int expire_ms,
                          std::function<void(uint id)> answered) {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Asynchronous: a slow or missing server never holds up the tray.
        auto* watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(notify_call(notice, replaces, urgency, expire_ms)), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<uint> reply = *finished;
                    if (reply.isError()) {
                        log_("no notification could be shown: " + reply.error().message().toStdString());
                    }
                    if (answered) {
                        answered(reply.isError() ? 0 : reply.value());
                    }
                });
        return true;
    }
#else
    (void)replaces;
    (void)urgency;
    (void)expire_ms;
    (void)answered;
#endif
    if (show_fallback_) {
        show_fallback_(notice.summary, notice.body);
    } else {
        log_("no notification could be shown: no session bus and no tray icon");
    }
    return false;
}

void RingNotifier::close_notification(uint id) {
#ifdef VARNOLT_HAVE_DBUS
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "CloseNotification");
    call << id;
    QDBusConnection::sessionBus().asyncCall(call);
#else
    (void)id;
#endif
}

}  // namespace varnolt::tray
