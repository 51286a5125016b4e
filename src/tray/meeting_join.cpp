#include "tray/meeting_join.h"

#include <QGuiApplication>
#include <QScopeGuard>

#include <exception>
#include <utility>

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#endif

#include "tray/notification_bus.h"
#include "tray/ring_notifier.h"
#include "tray/wayland_activation.h"

namespace varnolt::tray {
namespace {

#ifdef VARNOLT_HAVE_DBUS
using notification_bus::INTERFACE;
using notification_bus::PATH;
using notification_bus::SERVICE;
#endif

}  // namespace

MeetingJoin::MeetingJoin(LinkSource link, Opener open, ShowFailure show_failure, RingId ring_id, LogLine log,
                         QObject* parent)
    : QObject(parent),
      link_(std::move(link)),
      open_(std::move(open)),
      show_failure_(std::move(show_failure)),
      ring_id_(std::move(ring_id)),
      log_(std::move(log)) {}

void MeetingJoin::start() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // QtDBus connects bus signals by the slot's signature only.
    bus.connect(SERVICE, PATH, INTERFACE, "ActionInvoked", this, SLOT(on_action_invoked(uint, QString)));
    bus.connect(SERVICE, PATH, INTERFACE, "ActivationToken", this, SLOT(on_activation_token(uint, QString)));
    // A notification daemon that starts later, or is replaced, may show actions or not.
    auto* watcher = new QDBusServiceWatcher(SERVICE, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& new_owner) {
                shows_actions_ = false;
                reads_markup_ = false;
                if (!new_owner.isEmpty()) {
                    ask_capabilities();
                }
            });
    ask_capabilities();
#endif
}

void MeetingJoin::ask_capabilities() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "GetCapabilities");
    // Asynchronous, as the notifications are: a slow server never holds up the tray.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        shows_actions_ = !reply.isError() && reply.value().contains(QStringLiteral("actions"));
        reads_markup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        // The verbose log stays as it was for a tray without a link.
        if (link_()) {
            log_(std::string("notification server shows actions: ") + (shows_actions_ ? "yes" : "no"));
        }
        emit capabilities_known();
    });
#endif
}

void MeetingJoin::add_to_ring(RingNotice& notice) {
    const std::optional<std::string>& link = ring_link_;
    if (!link) {
        return;
    }
    // A new ring may reuse the id of the one before (it replaces it).
    joined_id_ = 0;
    if (shows_actions_) {
        // The click on the notification itself is labelled too: a server that lists its
        // actions by label (dunst's menu) shows an empty one as its bare key. One that draws
        // no buttons (mako) says nothing of the click: the body does.
        notice.actions = {JOIN_ACTION, QStringLiteral("Join"), DEFAULT_ACTION, QStringLiteral("Join")};
        notice.body += QStringLiteral("\nClick to join");
    } else {
        const QString shown = QString::fromStdString(*link);
        notice.body += QStringLiteral("\n") + (reads_markup_ ? shown.toHtmlEscaped() : shown);
    }
}

void MeetingJoin::join() {
    open_link(link_(), JoinedFrom::menu);
}

void MeetingJoin::join_ring() {
    open_link(ring_link_, JoinedFrom::ring);
}

void MeetingJoin::open_link(const std::optional<std::string>& link, JoinedFrom from) {
    if (!link) {
        log_("no meeting link to open");
        return;
    }
    log_("opening the meeting link");
    try {
        open_(*link);
    } catch (const std::exception& failure) {
        log_(std::string("the meeting link could not be opened: ") + failure.what());
        if (show_failure_) {
            show_failure_(QStringLiteral("The meeting link could not be opened"),
                          *link + "\n" + failure.what());
        }
    }
    // A link that did not open is still the meeting the user joins, by hand.
    if (on_joined_) {
        on_joined_(from, *link);
    }
}

void MeetingJoin::on_activation_token(uint id, const QString& token) {
    if (id != 0 && id == ring_id_() && QGuiApplication::platformName().startsWith("wayland")) {
        ClickActivationToken::keep(token.toStdString());
    }
}

void MeetingJoin::on_action_invoked(uint id, const QString& key) {
    // The signal reaches every client of the server: only the ring's own notification counts.
    if (id == 0 || id != ring_id_()) {
        return;
    }
    // The token serves this action alone, whether it joins or not.
    const auto drop_token = qScopeGuard([] { ClickActivationToken::drop(); });
    if (id == joined_id_ || (key != QLatin1String(JOIN_ACTION) && key != QLatin1String(DEFAULT_ACTION))) {
        return;
    }
    joined_id_ = id;
    join_ring();
    RingNotifier::close_notification(id);
}

}  // namespace varnolt::tray
