#include "tray/ring_prompt.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

#ifdef VARNOLT_HAVE_DBUS
#include <QDBusConnection>
#endif

#include "tray/notification_bus.h"
#include "tray/reminder_window.h"
#include "tray/ring_texts.h"

namespace varnolt::tray {
namespace {

#ifdef VARNOLT_HAVE_DBUS
using notification_bus::INTERFACE;
using notification_bus::PATH;
using notification_bus::SERVICE;
#endif

}  // namespace

RingPrompt::RingPrompt(unsigned ring, const TriggerInfo& due, RingOptions options, bool with_link,
                       NotificationId notification_id, Clock clock, QObject* parent)
    : QObject(parent),
      ring_(ring),
      due_(due),
      options_(options),
      with_link_(with_link),
      notification_id_(std::move(notification_id)),
      clock_(std::move(clock)),
      state_(std::chrono::system_clock::time_point(due.meeting_instant), options.repeat_ring) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RingPrompt::check_due);
}

RingPrompt::~RingPrompt() {
    for (ReminderWindow* window : windows_) {
        delete window;
    }
}

void RingPrompt::start() {
#ifdef VARNOLT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // QtDBus connects bus signals by the slot's signature only; it disconnects this
        // object when it goes.
        bus.connect(SERVICE, PATH, INTERFACE, "ActionInvoked", this, SLOT(on_action_invoked(uint, QString)));
    }
#endif
    if (options_.reminder_window) {
        show_windows();
    }
}

void RingPrompt::show_windows() {
    const LocalDateTime meeting_at = due_.meeting_at;
    const QString title = ring_meeting_names(due_);
    QScreen* primary = QGuiApplication::primaryScreen();
    QList<QScreen*> screens = QGuiApplication::screens();
    // The primary screen's window comes last, so that it is the one left with the focus.
    std::stable_partition(screens.begin(), screens.end(),
                          [primary](QScreen* screen) { return screen != primary; });
    for (QScreen* screen : screens) {
        // Now as a local reading as far before the meeting's as the instants are, so that a
        // change of offset before the meeting (a spring change, a new zone) does not count.
        auto* window = new ReminderWindow(title, meeting_at, with_link_, [clock = clock_, due = due_] {
            const auto left = due.meeting_instant - std::chrono::floor<std::chrono::microseconds>(clock());
            return due.meeting_at.plus_microseconds(-left.count());
        });
        windows_.emplace_back(window);
        connect(window, &ReminderWindow::join_chosen, this, [this] {
            if (!answered()) {
                emit join_chosen();
                answer(RingAnswer::join);
            }
        });
        connect(window, &ReminderWindow::snooze_chosen, this, [this] { answer(RingAnswer::snooze); });
        connect(window, &ReminderWindow::dismiss_chosen, this, [this] { answer(RingAnswer::dismiss); });
        window->show_on(*screen);
    }
}

void RingPrompt::close_windows() {
    // The answer may come from inside one of the windows' own events.
    for (ReminderWindow* window : windows_) {
        window->hide();
        window->deleteLater();
    }
    windows_.clear();
}

void RingPrompt::play_ended() {
    const bool was_repeating = repeating();
    state_.play_ended(clock_());
    arm_timer();
    if (repeating() != was_repeating) {
        emit repeating_changed();
    }
}

void RingPrompt::answer(RingAnswer answer) {
    if (answered()) {
        return;
    }
    const bool was_repeating = repeating();
    state_.answer(answer, clock_());
    close_windows();
    arm_timer();
    emit answered_with(answer);
    if (repeating() != was_repeating) {
        emit repeating_changed();
    }
}

void RingPrompt::arm_timer() {
    const std::optional<PendingRing::TimePoint> deadline = state_.next_deadline();
    if (!deadline) {
        timer_.stop();
        return;
    }
    const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_()),
                                 std::chrono::milliseconds(0), std::chrono::milliseconds(MAX_WAIT));
    timer_.start(wait);
}

void RingPrompt::check_due() {
    const bool was_repeating = repeating();
    const PendingRing::Due due = state_.take_due(clock_());
    arm_timer();
    if (repeating() != was_repeating) {
        emit repeating_changed();
    }
    if (due == PendingRing::Due::play) {
        emit play_due();
    } else if (due == PendingRing::Due::ring) {
        emit ring_due();
    }
}

void RingPrompt::on_action_invoked(uint id, const QString& key) {
    // The signal reaches every client of the server: only the ring's own notification counts.
    if (id == 0 || !notification_id_ || id != notification_id_()) {
        return;
    }
    if (with_link_ && (key == QLatin1String("join") || key == QLatin1String("default"))) {
        // The notification's Join opens the link itself. Without a link there is no Join, and
        // a click on the notification is no answer.
        answer(RingAnswer::join);
    } else if (key == QLatin1String("snooze")) {
        answer(RingAnswer::snooze);
    } else if (key == QLatin1String("dismiss")) {
        answer(RingAnswer::dismiss);
    }
}

}  // namespace varnolt::tray
