// A ring that asks to be answered: its answer state, the timer for its next play or its
// snoozed ring, its reminder windows and the answers from its notification's actions.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

#include "core/config/ring_options.h"
#include "core/scheduler/trigger.h"
#include "tray/pending_ring.h"

namespace varnolt::tray {

class ReminderWindow;

// Lives on the main thread, one for the ring shown last; a later ring replaces it. Its timer
// runs only while a play or a snoozed ring is due, and wakes at least every MAX_WAIT to read
// the wall clock again, so that a suspend in between delays nothing by more than that.
class RingPrompt final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // The server's id of the ring's notification, 0 while none is known.
    using NotificationId = std::function<uint()>;

    static constexpr std::chrono::seconds MAX_WAIT{5};

    // Ring number `ring` (NotifierLink::next_ring) for `due`; Join only `with_link`.
    RingPrompt(unsigned ring, const TriggerInfo& due, RingOptions options, bool with_link,
               NotificationId notification_id, Clock clock = &std::chrono::system_clock::now,
               QObject* parent = nullptr);
    ~RingPrompt() override;
    RingPrompt(const RingPrompt&) = delete;
    RingPrompt& operator=(const RingPrompt&) = delete;

    // Shows the reminder on every screen (when the options ask for it) and hears the ring's
    // notification's actions.
    void start();
    // A play of the ring has ended (or could not start).
    void play_ended();
    // The user's answer, from a window, the notification or the menu; the first one counts.
    void answer(RingAnswer answer);

    [[nodiscard]] unsigned ring() const noexcept { return ring_; }
    [[nodiscard]] bool answered() const noexcept { return state_.answered(); }
    [[nodiscard]] bool repeating() const noexcept { return state_.repeating(); }
    // The windows on the screen, one a screen; none once answered.
    [[nodiscard]] const std::vector<ReminderWindow*>& windows() const noexcept { return windows_; }

signals:
    // Play the ring again, with nothing else.
    void play_due();
    // The snoozed ring is due: ring again in full (sound, notification, window).
    void ring_due();
    // The window's Join: open the ring's link (the notification's Join has opened it already).
    void join_chosen();
    // The ring is answered: its windows have gone; its notification is the holder's to close.
    void answered_with(RingAnswer answer);
    // repeating() changed.
    void repeating_changed();

private slots:
    // The protocol's ActionInvoked(id, key); QtDBus delivers a signal only to a slot.
    void on_action_invoked(uint id, const QString& key);

private:
    void arm_timer();
    void check_due();
    void close_windows();
    void show_windows();

    unsigned ring_;
    TriggerInfo due_;
    RingOptions options_;
    bool with_link_;
    NotificationId notification_id_;
    Clock clock_;
    PendingRing state_;
    QTimer timer_;
    // Made and deleted here alone: a window never closes itself.
    std::vector<ReminderWindow*> windows_;
};

}  // namespace varnolt::tray
