// The reminder over every window: the meeting's title, its start and how soon it begins,
// with Join, Snooze and Dismiss, full-screen and above the other windows.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "core/scheduler/local_datetime.h"

class QLabel;
class QPushButton;

namespace varnolt::tray {

// One per screen. It answers nothing itself: its buttons and keys emit what the user chose,
// and whoever holds the ring closes it. Return presses the focused button (at first the
// default one: Join, or Dismiss without a link), Escape and the window manager's close are
// Dismiss, Tab moves between the buttons.
class ReminderWindow final : public QWidget {
    Q_OBJECT

public:
    // The time the live line is seen from.
    using Clock = std::function<LocalDateTime()>;

    // `title` as the notification names the meetings ("Meeting" for the fixed one), their
    // start `meeting_at`; Join only `with_link`.
    ReminderWindow(const QString& title, const LocalDateTime& meeting_at, bool with_link,
                   Clock clock = &LocalDateTime::now, QWidget* parent = nullptr);

    // Full-screen on `screen`, above the other windows, taking the keyboard where the
    // desktop lets it.
    void show_on(QScreen& screen);

    [[nodiscard]] QLabel* title_label() const noexcept { return title_label_; }
    [[nodiscard]] QLabel* start_label() const noexcept { return start_label_; }
    [[nodiscard]] QLabel* live_label() const noexcept { return live_label_; }
    // Nothing without a link.
    [[nodiscard]] QPushButton* join_button() const noexcept { return join_button_; }
    [[nodiscard]] QPushButton* snooze_button() const noexcept { return snooze_button_; }
    [[nodiscard]] QPushButton* dismiss_button() const noexcept { return dismiss_button_; }
    // The button Return presses while none has the focus.
    [[nodiscard]] QPushButton* default_button() const noexcept;

    // Sets the live line from the clock now ("It begins in 42 seconds.").
    void refresh();

signals:
    void join_chosen();
    void snooze_chosen();
    void dismiss_chosen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The live line changes on the second: the next refresh is at the clock's next one.
    void schedule_refresh();

    LocalDateTime meeting_at_;
    Clock clock_;
    QLabel* title_label_ = nullptr;
    QLabel* start_label_ = nullptr;
    QLabel* live_label_ = nullptr;
    QPushButton* join_button_ = nullptr;
    QPushButton* snooze_button_ = nullptr;
    QPushButton* dismiss_button_ = nullptr;
    // Runs only while the window is shown.
    QTimer refresh_timer_;
};

}  // namespace varnolt::tray
