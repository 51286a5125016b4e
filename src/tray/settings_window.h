// The settings window: the meeting time and lead time fields, the days of the week, the
// meeting link, the calendars, the label and the buttons.
#pragma once

#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "core/scheduler/weekdays.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

namespace varnolt::tray {

class SettingsWindowHost;

// The small window that edits the meeting time, the lead time, the meeting's days of the
// week, its link and the calendars. Lives on the main thread beside the tray; its message boxes are
// window-modal and never block the tray. Escape closes it as the Close button does.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    // Starts from the live settings as stored; when no trigger can be formed from them, the
    // label shows the failure instead of the next trigger, so a Save can repair them.
    explicit SettingsWindow(SettingsWindowHost& host);

    // Hands the typed values and the checked days to the host's save; shows its failure in an
    // error box.
    void save();
    void test_sound();
    // Reads the label's lines afresh from the host: the status moved (a ring, a calendar read).
    void show_next_trigger();

    [[nodiscard]] QLineEdit* meeting_field() const noexcept { return meeting_time_edit_; }
    [[nodiscard]] QLineEdit* offset_field() const noexcept { return offset_edit_; }
    [[nodiscard]] QLabel* next_label() const noexcept { return status_label_; }
    // The check box of `day`, 0 (Monday) to 6 (Sunday).
    [[nodiscard]] QCheckBox* day_box(int day) const { return day_boxes_.at(static_cast<std::size_t>(day)); }
    [[nodiscard]] Weekdays checked_days() const;
    [[nodiscard]] QPushButton* save_button() const noexcept { return save_button_; }
    [[nodiscard]] QPushButton* test_sound_button() const noexcept { return test_sound_button_; }
    [[nodiscard]] QPushButton* close_button() const noexcept { return close_button_; }
    // The meeting link field and the box that opens the link at the ring.
    [[nodiscard]] QLineEdit* link_field() const noexcept { return link_field_; }
    [[nodiscard]] QCheckBox* join_box() const noexcept { return join_box_; }
    // The calendars, one source a line, and the box that keeps the fixed daily meeting.
    [[nodiscard]] QPlainTextEdit* calendars_field() const noexcept { return calendars_field_; }
    [[nodiscard]] QCheckBox* daily_box() const noexcept { return daily_box_; }
    // The box that adds "desktop" (Evolution Data Server's calendars) to the calendars.
    [[nodiscard]] QCheckBox* desktop_box() const noexcept { return desktop_box_; }
    // Whether calendar meetings ring at their events' own alarms too.
    [[nodiscard]] QCheckBox* event_alarms_box() const noexcept { return event_alarms_box_; }
    // The ring's two options: the reminder over all windows, and the ring until answered.
    [[nodiscard]] QCheckBox* reminder_box() const noexcept { return reminder_box_; }
    [[nodiscard]] QCheckBox* repeat_box() const noexcept { return repeat_box_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The save; a local calendar that is not there is stored anyway with `missing_allowed`,
    // and without it asks whether to.
    void save_calendars(bool missing_allowed);
    void ask_to_save_anyway(const QString& failure);
    void show_message(bool error, const QString& text);
    void open_box(QMessageBox& box);
    // Sets the widths that follow the font: the fields' 12 characters, and the buttons' 10
    // characters or their text with the style's margins, whichever is wider.
    void fit_to_font();
    // The meeting link block: the field under the days and its check box.
    void add_link_block(QBoxLayout& column, QWidget& frame);
    // Reduces pasted text (a whole invitation) to the meeting link it holds.
    void reduce_link_field();
    // The calendars block: the field under the meeting link, the daily meeting's box and the
    // box for the events' own alarms.
    void add_calendar_block(QBoxLayout& column, QWidget& frame);
    // The ring's options, under the calendars.
    void add_ring_block(QBoxLayout& column, QWidget& frame);
    // The field's sources: one a line, without surrounding blanks and blank lines, then
    // "desktop" when its box is checked.
    [[nodiscard]] std::vector<std::string> calendar_sources() const;

    SettingsWindowHost& host_;
    QLineEdit* meeting_time_edit_ = nullptr;
    QLineEdit* offset_edit_ = nullptr;
    std::array<QCheckBox*, DAYS_PER_WEEK> day_boxes_{};
    QLabel* status_label_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* test_sound_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLineEdit* link_field_ = nullptr;
    QCheckBox* join_box_ = nullptr;
    QPlainTextEdit* calendars_field_ = nullptr;
    QCheckBox* daily_box_ = nullptr;
    QCheckBox* desktop_box_ = nullptr;
    QCheckBox* event_alarms_box_ = nullptr;
    QCheckBox* reminder_box_ = nullptr;
    QCheckBox* repeat_box_ = nullptr;
    // The field's text before the last edit, to tell a paste from a typed character.
    QString link_before_edit_;
};

}  // namespace varnolt::tray
