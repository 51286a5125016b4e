// The settings window: the meeting time and lead time fields, the days of the week, the
// meeting link, the calendars, the label and the buttons.
#include "tray/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config_store.h"
#include "core/config/typed_calendars.h"
#include "core/meeting/meeting_link.h"
#include "tray/settings_window_host.h"
#include "tray/wayland_dialog.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr int PADDING = 12;
constexpr int FIELD_CHARS = 12;
constexpr int BUTTON_CHARS = 10;
constexpr int DAY_SPACING = 8;
constexpr int BUTTON_SPACING = 8;
constexpr int LABEL_GAP = 2;       // between a label and its field
constexpr int ROW_GAP = 10;        // below each row but the buttons
constexpr int CALENDAR_LINES = 3;  // the calendars field's height, in lines of its font
constexpr std::array<const char*, DAYS_PER_WEEK> DAY_LABELS{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A width of `chars` average characters of the widget's font, plus its frame.
int width_in_chars(const QWidget& widget, int chars, int extra) {
    return widget.fontMetrics().averageCharWidth() * chars + extra;
}

QString text_of(const SettingValue& value) {
    return QString::fromStdString(value.is_string()
                                      ? value.get<std::string>()
                                      : value.dump(-1, ' ', false, SettingValue::error_handler_t::replace));
}

// The two next-trigger lines, or the reason there is no trigger: settings that a
// hand-edited file made unusable are shown and repaired in this very window.
QString next_trigger_text(SettingsWindowHost& host) {
    try {
        return QString::fromStdString(host.next_trigger_label());
    } catch (const std::exception& failure) {
        return "Error: " + QString::fromStdString(failure.what());
    }
}

// The element of `calendars` that the desktop's box stands for.
constexpr const char* DESKTOP_SOURCE = "desktop";

bool is_desktop_source(const SettingValue& source) {
    return source.is_string() && source.get_ref<const std::string&>() == DESKTOP_SOURCE;
}

// The stored calendars, one a line, but the desktop's, which its box shows; a value that is
// not a list (a hand-edited file) shows as it stands, and a Save writes it as a list.
QString calendar_lines(const std::optional<SettingValue>& calendars) {
    if (!calendars) {
        return {};
    }
    if (!calendars->is_array()) {
        return text_of(*calendars);
    }
    QStringList lines;
    for (const SettingValue& source : *calendars) {
        if (!is_desktop_source(source)) {
            lines << text_of(source);
        }
    }
    return lines.join('\n');
}

bool desktop_checked(const std::optional<SettingValue>& calendars) {
    return calendars && calendars->is_array() &&
           std::any_of(calendars->begin(), calendars->end(), is_desktop_source);
}

// Only false turns the fixed meeting off; a value that does not read shows as the default
// (the label says why) and a Save writes the box.
bool daily_meeting_checked(const Settings& live) {
    return !(live.daily_meeting && live.daily_meeting->is_boolean() && !live.daily_meeting->get<bool>());
}

// The days the stored settings name; every day when they name none or cannot be read (the
// label then shows why, and a Save writes days that can).
Weekdays stored_days(const Settings& live) {
    if (!live.weekdays) {
        return Weekdays::every_day();
    }
    try {
        return parse_weekdays(*live.weekdays);
    } catch (const std::exception&) {
        return Weekdays::every_day();
    }
}

// The fields as the window labels them, by their keys in config.json.
constexpr std::array<std::pair<std::string_view, const char*>, 4> FIELD_NAMES{{
    {"meeting_time", "Meeting time"},
    {"offset_seconds", "Seconds before meeting"},
    {"meeting_link", "Meeting link"},
    {"calendars", "Calendars"},
}};

// A refused Save's message with the field it begins with named as the window shows it:
// "meeting_link must be ..." reads "Meeting link must be ...". Other messages (a file that
// cannot be written, a key the window does not show) stay as they are.
QString named_as_shown(std::string_view message) {
    for (const auto& [key, name] : FIELD_NAMES) {
        if (message.size() > key.size() && message.substr(0, key.size()) == key &&
            (message[key.size()] == ' ' || message[key.size()] == ':')) {
            return QString(name) + QString::fromUtf8(message.substr(key.size()));
        }
    }
    return QString::fromUtf8(message);
}

// A label that names `field` for screen readers, and gives its mnemonic focus to it.
QLabel* label_for(QWidget* field, const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    return label;
}

// A field under its label: the label against the left edge, the field across the width.
void add_labelled_field(QVBoxLayout& column, const char* label, QLineEdit* field) {
    column.addWidget(label_for(field, label, field->parentWidget()), 0, Qt::AlignLeft);
    column.addSpacing(LABEL_GAP);
    column.addWidget(field);
    column.addSpacing(ROW_GAP);
}

void add_row(QVBoxLayout& column, QWidget* row, Qt::Alignment alignment = {}) {
    column.addWidget(row, 0, alignment);
    column.addSpacing(ROW_GAP);
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsWindowHost& host) : host_(host) {
    setWindowTitle(TITLE);
    // A window of fixed size has nothing to maximize: no maximize button where the window
    // manager follows the hints, and none taken up where it does not.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    keep_unmaximized(*this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    outer->addWidget(frame);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    column->setSpacing(0);
    // The window keeps the size of its contents: it cannot be resized.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    const Settings live = host_.live_settings();
    meeting_time_edit_ = new QLineEdit(text_of(live.meeting_time), frame);
    offset_edit_ = new QLineEdit(text_of(live.offset_seconds), frame);

    auto* days = new QWidget(frame);
    auto* days_row = new QHBoxLayout(days);
    days_row->setContentsMargins(0, 0, 0, 0);
    days_row->setSpacing(DAY_SPACING);
    const Weekdays checked = stored_days(live);
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
        auto* box = new QCheckBox(DAY_LABELS[static_cast<std::size_t>(day)], days);
        box->setChecked(checked.contains(day));
        days_row->addWidget(box);
        day_boxes_[static_cast<std::size_t>(day)] = box;
    }
    days_row->addStretch(1);

    status_label_ = new QLabel(next_trigger_text(host_), frame);
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // One row under the other, each followed by the same gap; a new field is one more line.
    add_labelled_field(*column, "Meeting time (HH:MM)", meeting_time_edit_);
    add_labelled_field(*column, "Seconds before meeting", offset_edit_);
    add_row(*column, days);
    add_link_block(*column, *frame);
    add_calendar_block(*column, *frame);
    add_ring_block(*column, *frame);
    add_row(*column, status_label_, Qt::AlignLeft);

    auto* buttons = new QFrame(frame);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    save_button_ = new QPushButton("Save", buttons);
    test_sound_button_ = new QPushButton("Test sound", buttons);
    close_button_ = new QPushButton("Close", buttons);
    row->addWidget(save_button_);
    row->addSpacing(BUTTON_SPACING);
    row->addWidget(test_sound_button_);
    row->addSpacing(BUTTON_SPACING);
    row->addWidget(close_button_);
    row->addStretch(1);
    column->addWidget(buttons);
    fit_to_font();

    // Return in either field saves, as the first button of the row.
    save_button_->setDefault(true);
    connect(meeting_time_edit_, &QLineEdit::returnPressed, this, &SettingsWindow::save);
    connect(offset_edit_, &QLineEdit::returnPressed, this, &SettingsWindow::save);
    connect(save_button_, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(test_sound_button_, &QPushButton::clicked, this, &SettingsWindow::test_sound);
    connect(close_button_, &QPushButton::clicked, this, [this] { host_.close_settings_window(*this); });
}

Weekdays SettingsWindow::checked_days() const {
    Weekdays days = Weekdays::none();
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
        if (day_boxes_[static_cast<std::size_t>(day)]->isChecked()) {
            days = days.with(day);
        }
    }
    return days;
}

void SettingsWindow::fit_to_font() {
    if (close_button_ == nullptr) {
        return;  // a change event while the constructor is still building the widgets
    }
    for (QLineEdit* field : {meeting_time_edit_, offset_edit_, link_field_}) {
        field->setMinimumWidth(width_in_chars(*field, FIELD_CHARS, 2 * PADDING));
    }
    calendars_field_->setMinimumWidth(width_in_chars(*calendars_field_, FIELD_CHARS, 2 * PADDING));
    // A few lines of the font, with the document's margins and the frame around them. The
    // editor's layout rounds each line up to whole pixels, and counts the last line as shown
    // only with a pixel to spare below it: less and a scroll bar comes with three lines.
    const QFontMetricsF metrics(calendars_field_->font());
    const double line = std::ceil(std::max(metrics.lineSpacing(), metrics.height()));
    const int margins = static_cast<int>(std::ceil(2 * calendars_field_->document()->documentMargin())) +
                        2 * calendars_field_->frameWidth() + 1;
    calendars_field_->setFixedHeight(static_cast<int>(line) * CALENDAR_LINES + margins);
    for (QPushButton* button : {save_button_, test_sound_button_, close_button_}) {
        // The size hint is the text's advance plus the style's margins and frame; the same
        // extra as the 10 characters get keeps a long text off the edges.
        button->setMinimumWidth(
            std::max(width_in_chars(*button, BUTTON_CHARS, PADDING), button->sizeHint().width() + PADDING));
    }
}

void SettingsWindow::add_link_block(QBoxLayout& column, QWidget& frame) {
    const Settings live = host_.live_settings();
    link_field_ = new QLineEdit(live.meeting_link ? text_of(*live.meeting_link) : QString(), &frame);
    // An invitation pasted whole may be long; the link it holds is at most 2048 characters.
    link_field_->setMaxLength(1 << 20);
    link_field_->setPlaceholderText("https://\u2026 or paste the invitation");
    join_box_ = new QCheckBox("Join automatically at the ring", &frame);
    join_box_->setChecked(live.join_automatically && flag_is_set(*live.join_automatically));
    link_before_edit_ = link_field_->text();

    column.addWidget(label_for(link_field_, "Meeting link", &frame));
    column.addSpacing(2);
    column.addWidget(link_field_);
    column.addSpacing(4);
    column.addWidget(join_box_, 0, Qt::AlignLeft);
    column.addSpacing(10);

    // A typed character, a blank among them, is left alone (a link half typed is no link
    // yet); text that arrives at once, or holds a line break, is a paste and is reduced at
    // once. Leaving the field reduces what is left.
    connect(link_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const bool pasted =
            text.size() > link_before_edit_.size() + 1 || text.contains(QRegularExpression("[\\r\\n]"));
        link_before_edit_ = text;
        if (pasted) {
            reduce_link_field();
        }
    });
    connect(link_field_, &QLineEdit::editingFinished, this, &SettingsWindow::reduce_link_field);
    connect(link_field_, &QLineEdit::returnPressed, this, &SettingsWindow::save);
}

void SettingsWindow::add_calendar_block(QBoxLayout& column, QWidget& frame) {
    const Settings live = host_.live_settings();
    calendars_field_ = new QPlainTextEdit(calendar_lines(live.calendars), &frame);
    calendars_field_->setPlaceholderText("~/calendar.ics or https://\u2026, one a line");
    // One source a line, as typed: a long address scrolls rather than breaking in two.
    calendars_field_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on as in the other fields; a source holds no tab.
    calendars_field_->setTabChangesFocus(true);
    desktop_box_ = new QCheckBox("Calendars of this desktop (Evolution Data Server)", &frame);
    desktop_box_->setChecked(desktop_checked(live.calendars));
    daily_box_ = new QCheckBox("Ring for the fixed daily meeting", &frame);
    daily_box_->setChecked(daily_meeting_checked(live));
    event_alarms_box_ = new QCheckBox("Also ring at the alarms set in the calendar", &frame);
    event_alarms_box_->setChecked(live.calendar_event_alarms && flag_is_set(*live.calendar_event_alarms));

    column.addWidget(label_for(calendars_field_, "Calendars", &frame));
    column.addSpacing(LABEL_GAP);
    column.addWidget(calendars_field_);
    column.addSpacing(4);
    column.addWidget(desktop_box_, 0, Qt::AlignLeft);
    column.addSpacing(4);
    column.addWidget(daily_box_, 0, Qt::AlignLeft);
    column.addSpacing(4);
    column.addWidget(event_alarms_box_, 0, Qt::AlignLeft);
    column.addSpacing(ROW_GAP);
}

void SettingsWindow::add_ring_block(QBoxLayout& column, QWidget& frame) {
    const Settings live = host_.live_settings();
    reminder_box_ = new QCheckBox("Show a reminder over all windows", &frame);
    reminder_box_->setChecked(live.reminder_window && flag_is_set(*live.reminder_window));
    repeat_box_ = new QCheckBox("Ring until I answer", &frame);
    repeat_box_->setChecked(live.repeat_ring && flag_is_set(*live.repeat_ring));
    column.addWidget(reminder_box_, 0, Qt::AlignLeft);
    column.addSpacing(4);
    column.addWidget(repeat_box_, 0, Qt::AlignLeft);
    column.addSpacing(ROW_GAP);
}

std::vector<std::string> SettingsWindow::calendar_sources() const {
    std::vector<std::string> sources;
    for (const QString& line : calendars_field_->toPlainText().split('\n')) {
        const QString source = line.trimmed();
        // The box alone says whether the desktop's calendars are read.
        if (!source.isEmpty() && source != DESKTOP_SOURCE) {
            sources.push_back(source.toStdString());
        }
    }
    if (desktop_box_->isChecked()) {
        sources.emplace_back(DESKTOP_SOURCE);
    }
    return sources;
}

void SettingsWindow::reduce_link_field() {
    const QString reduced = QString::fromStdString(find_meeting_link(link_field_->text().toStdString()));
    if (reduced != link_field_->text()) {
        link_field_->setText(reduced);
    }
    // A long link shows from its start (its service and host), not from where the paste ended.
    link_field_->setCursorPosition(0);
    link_before_edit_ = link_field_->text();
}

void SettingsWindow::save() {
    save_calendars(false);
}

void SettingsWindow::save_calendars(bool missing_allowed) {
    reduce_link_field();
    try {
        const std::string label = host_.save_schedule(
            meeting_time_edit_->text().trimmed().toStdString(), offset_edit_->text().trimmed().toStdString(),
            checked_days(), link_field_->text().trimmed().toStdString(), join_box_->isChecked(),
            calendar_sources(), daily_box_->isChecked(), event_alarms_box_->isChecked(),
            RingOptions{reminder_box_->isChecked(), repeat_box_->isChecked()}, missing_allowed);
        status_label_->setText(QString::fromStdString(label));
        show_message(false, "Settings saved.");
    } catch (const MissingCalendarError& failure) {
        // A calendar file not there yet (a disk not mounted, a sync not done) need not hold
        // back the other changes.
        ask_to_save_anyway(named_as_shown(failure.what()));
    } catch (const std::exception& failure) {
        show_message(true, named_as_shown(failure.what()));
    }
}

void SettingsWindow::show_next_trigger() {
    if (const QString text = next_trigger_text(host_); status_label_->text() != text) {
        status_label_->setText(text);
    }
}

void SettingsWindow::test_sound() {
    try {
        host_.test_sound();
    } catch (const std::exception& failure) {
        show_message(true, QString::fromStdString(failure.what()));
    }
}

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new font (the application's or the desktop's) changes the widths; the fixed size
    // follows the layout once they are set.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fit_to_font();
    }
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // As a dialog does: the fields, boxes and buttons pass Escape on to the window, and a
    // message box over the window keeps its own.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        host_.close_settings_window(*this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close button closes like the Close button: the window goes away.
    event->ignore();
    host_.close_settings_window(*this);
}

// As the message boxes: window-modal, without a nested event loop. Cancel, Escape and the
// title bar's close button leave everything as it was.
void SettingsWindow::ask_to_save_anyway(const QString& failure) {
    auto* box =
        new QMessageBox(QMessageBox::Question, TITLE,
                        failure + "\n\nSave anyway? Until it is there, the calendar shows why in the menu.",
                        QMessageBox::Cancel, this);
    QPushButton* save_anyway = box->addButton("Save anyway", QMessageBox::AcceptRole);
    box->setDefaultButton(save_anyway);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, save_anyway](QAbstractButton* button) {
        if (button == save_anyway) {
            // After the box has gone, so that the next box is the only one.
            QMetaObject::invokeMethod(
                this, [this] { save_calendars(true); }, Qt::QueuedConnection);
        }
    });
    open_box(*box);
}

// Window-modal and shown without a nested event loop, so neither the tray nor the
// scheduler waits for the user to dismiss it.
void SettingsWindow::show_message(bool error, const QString& text) {
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information, TITLE, text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_box(*box);
}

void SettingsWindow::open_box(QMessageBox& box) {
    // KWin numbers the windows of a program that share a title: next to the window's own
    // "Varnolt" the box would read "Varnolt <2>". A zero-width space, which no title bar
    // draws, sets the two titles apart; in front, since Qt adds " — Varnolt" to a title that
    // does not end with the program's name.
    box.setWindowTitle(QChar(0x200B) + QString(TITLE));
    fit_title_bar(box);
    keep_unmaximized(box);
    // QDialog::open() makes the box window-modal by itself. QMessageBox::setWindowModality
    // would also turn it into a Qt::Sheet, a window type that Qt's Wayland platform draws no
    // title bar for.
    box.open();
    mark_modal_dialog(box);
}

}  // namespace varnolt::tray
