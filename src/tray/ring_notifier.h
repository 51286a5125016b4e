// Desktop notifications: one at each ring, naming the meeting and how soon it begins, and
// one for a Test sound that failed.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>

#include "core/scheduler/trigger.h"

namespace varnolt::tray {

// The texts of a ring's notification.
struct RingNotice {
    QString summary;
    QString body;
    // The protocol's action list: pairs of key and label.
    QStringList actions = {};
};

// "Meeting at 13:00" and how soon it begins, seen from `now`; a ring that could not play
// adds `failure`, its message, so a silent ring is still seen.
[[nodiscard]] RingNotice ring_notice(const TriggerInfo& due, const LocalDateTime& now,
                                     const std::string& failure = {});

// Shows `notice` as an urgent notification and waits up to `timeout_ms` for the server to
// take it; returns whether it did. Needs a QCoreApplication; for the start-up, when no
// window can be shown.
bool notify_and_wait(const RingNotice& notice, int timeout_ms);

// Lives on the main thread. Speaks org.freedesktop.Notifications on the session bus; where
// there is no bus (an XEmbed-only desktop, macOS) it hands the texts to `show_fallback`
// (the tray icon's own message). A notification that cannot be shown only goes to the
// log: the ring never depends on it.
class RingNotifier final : public QObject {
    Q_OBJECT

public:
    using Fallback = std::function<void(const QString& summary, const QString& body)>;
    using LogLine = std::function<void(const std::string& line)>;

    RingNotifier(Fallback show_fallback, LogLine log, QObject* parent = nullptr);

    // The ring's notification. It replaces the one before and is taken down when the
    // meeting begins.
    void show_ring(const TriggerInfo& due, const LocalDateTime& now, const std::string& failure);
    // A failure the user asked for (Test sound) and should see.
    void show_failure(const QString& summary, const std::string& message);
    // What a ring's notification gets beyond its texts (the way to join the meeting).
    void set_ring_extras(std::function<void(RingNotice&)> add_extras) {
        add_ring_extras_ = std::move(add_extras);
    }
    // The server's id of the ring's notification, 0 while none is known.
    [[nodiscard]] uint ring_notification_id() const noexcept { return current_id_; }

private:
    enum class Kind { ring, failure };
    // `expire_ms` as the protocol has it: -1 for the server's default.
    void notify(const RingNotice& notice, Kind kind, int expire_ms);
    void close_current();

    Fallback show_fallback_;
    LogLine log_;
    // The server's id of the notification shown last, 0 for none.
    uint current_id_ = 0;
    QTimer close_timer_;
    std::function<void(RingNotice&)> add_ring_extras_;
};

}  // namespace varnolt::tray
