// Desktop notifications: one at each ring, naming the meeting and how soon it begins, and
// one for each failure the user asked to see (a Test sound, a folder that did not open).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// How long a ring's notification stays up, seen from `now`: until the meeting begins, and
// at least RING_NOTICE_MIN_MS, so that a ring at or just before its meeting is still read.
inline constexpr int RING_NOTICE_MIN_MS = 30'000;
[[nodiscard]] int ring_notice_ms(const TriggerInfo& due, const LocalDateTime& now);

class RingNotifier;

// Reaches a RingNotifier from any thread (the one that collects finished players, say).
// Calls made before a notifier attaches wait for it, in order; calls made after it has gone
// are dropped.
class NotifierLink {
public:
    // Runs `call` on the notifier's thread, with the notifier.
    void post(std::function<void(RingNotifier&)> call);
    // A new number for a ring, from any thread: the ring's later news names it.
    [[nodiscard]] unsigned next_ring() { return ++rings_; }

private:
    friend class RingNotifier;
    void attach(RingNotifier* notifier);
    void detach();
    static void queue_on(RingNotifier* notifier, std::function<void(RingNotifier&)> call);

    std::mutex mutex_;
    RingNotifier* notifier_ = nullptr;
    bool detached_ = false;
    std::vector<std::function<void(RingNotifier&)>> held_;
    std::atomic<unsigned> rings_{0};
};

// Lives on the main thread. Speaks org.freedesktop.Notifications on the session bus; where
// there is no bus (an XEmbed-only desktop, macOS) it hands the texts to `show_fallback`
// (the tray icon's own message). A notification that cannot be shown only goes to the
// log: the ring never depends on it.
class RingNotifier final : public QObject {
    Q_OBJECT

public:
    using Fallback = std::function<void(const QString& summary, const QString& body)>;
    using LogLine = std::function<void(const std::string& line)>;

    // `link`, when given, reaches this notifier from other threads while it lives.
    RingNotifier(Fallback show_fallback, LogLine log, std::shared_ptr<NotifierLink> link = nullptr,
                 QObject* parent = nullptr);
    ~RingNotifier() override;
    RingNotifier(const RingNotifier&) = delete;
    RingNotifier& operator=(const RingNotifier&) = delete;

    // The notification of ring number `ring` (NotifierLink::next_ring). It replaces the one
    // before and is taken down after ring_notice_ms.
    void show_ring(unsigned ring, const TriggerInfo& due, const LocalDateTime& now,
                   const std::string& failure);
    // Ring number `ring` could not play after all (its players ended with a failure): its
    // notification, while up, says so. News of a ring not shown yet waits for it.
    void show_ring_failure(unsigned ring, const std::string& failure);
    // A failure the user should see: a Test sound that failed, a folder that did not open.
    void show_failure(const QString& summary, const std::string& message);
    // Asks the server to take down notification `id`, without waiting for it.
    static void close_notification(uint id);
    // A notice of the program's own (no tray shows its icon); it stands on its own until
    // close_notice().
    void show_notice(const QString& summary, const QString& body);
    // Takes the notice down (a tray has come), also one the server has not answered for yet.
    void close_notice();
    // What a ring's notification gets beyond its texts (the way to join the meeting).
    void set_ring_extras(std::function<void(RingNotice&)> add_extras) {
        add_ring_extras_ = std::move(add_extras);
    }
    // Whether the server reads a body as markup (its capability "body-markup"), where the
    // texts of a failure are escaped.
    void set_markup_check(std::function<bool()> reads_markup) { reads_markup_ = std::move(reads_markup); }
    // Takes the ring's notification down, also one the server has not answered for yet (it
    // goes once its id is known).
    void take_down_ring();
    // The server's id of the ring's notification, 0 while none is known.
    [[nodiscard]] uint ring_notification_id() const noexcept { return ring_id_; }

private:
    // Sends `notice`; `answered` gets the server's id. `replaces` and `expire_ms` as the
    // protocol has them (0: a new notification; -1: the server's default time). Returns
    // false when there is no session bus, having handed the texts to the fallback.
    bool notify(const RingNotice& notice, uint replaces, uchar urgency, int expire_ms,
                std::function<void(uint id)> answered);
    void send_ring(int expire_ms);
    [[nodiscard]] int remaining_ms() const;
    void ring_answered(unsigned ring, uint id);
    void close_ring();

    Fallback show_fallback_;
    LogLine log_;
    std::shared_ptr<NotifierLink> link_;

    // The ring shown last: its number, its texts, the server's id (0 until the server has
    // answered), and whether it is due to go (and goes once its id is known).
    unsigned ring_ = 0;
    RingNotice ring_notice_;
    int ring_expire_ms_ = -1;
    uint ring_id_ = 0;
    int ring_requests_ = 0;  // Notify calls for it not answered yet
    bool ring_up_ = false;
    bool ring_closing_ = false;
    bool ring_update_waits_ = false;  // a new text, to be sent once the id is known
    // Failure news of a ring not shown yet.
    unsigned early_ring_ = 0;
    std::string early_failure_;
    QTimer close_timer_;
    // The notice's id once the server has answered, and whether it is still wanted.
    uint notice_id_ = 0;
    bool notice_up_ = false;
    std::function<void(RingNotice&)> add_ring_extras_;
    std::function<bool()> reads_markup_;
};

}  // namespace varnolt::tray
