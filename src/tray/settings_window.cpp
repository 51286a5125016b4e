// The settings window: the meeting time and lead time fields, the label and the buttons.
#include "tray/settings_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "core/config/config_store.h"
#include "tray/settings_window_host.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
constexpr int PADDING = 12;
constexpr int FIELD_CHARS = 12;
constexpr int BUTTON_CHARS = 10;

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

}  // namespace

SettingsWindow::SettingsWindow(SettingsWindowHost& host) : host_(host) {
    setWindowTitle(TITLE);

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
    meeting_var_ = new QLineEdit(text_of(live.meeting_time), frame);
    offset_var_ = new QLineEdit(text_of(live.offset_seconds), frame);
    next_var_ = new QLabel(next_trigger_text(host_), frame);
    next_var_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    meeting_var_->setMinimumWidth(width_in_chars(*meeting_var_, FIELD_CHARS, 2 * PADDING));
    offset_var_->setMinimumWidth(width_in_chars(*offset_var_, FIELD_CHARS, 2 * PADDING));

    column->addWidget(new QLabel("Meeting time (HH:MM)", frame), 0, Qt::AlignLeft);
    column->addSpacing(2);
    column->addWidget(meeting_var_);
    column->addSpacing(10);
    column->addWidget(new QLabel("Seconds before meeting", frame), 0, Qt::AlignLeft);
    column->addSpacing(2);
    column->addWidget(offset_var_);
    column->addSpacing(10);
    column->addWidget(next_var_, 0, Qt::AlignLeft);
    column->addSpacing(10);

    auto* buttons = new QFrame(frame);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    save_button_ = new QPushButton("Save", buttons);
    test_sound_button_ = new QPushButton("Test sound", buttons);
    close_button_ = new QPushButton("Close", buttons);
    for (QPushButton* button : {save_button_, test_sound_button_, close_button_}) {
        button->setMinimumWidth(width_in_chars(*button, BUTTON_CHARS, PADDING));
    }
    row->addWidget(save_button_);
    row->addSpacing(8);
    row->addWidget(test_sound_button_);
    row->addSpacing(8);
    row->addWidget(close_button_);
    row->addStretch(1);
    column->addWidget(buttons);

    // Return in either field saves, as the first button of the row.
    save_button_->setDefault(true);
    connect(meeting_var_, &QLineEdit::returnPressed, this, &SettingsWindow::save);
    connect(offset_var_, &QLineEdit::returnPressed, this, &SettingsWindow::save);
    connect(save_button_, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(test_sound_button_, &QPushButton::clicked, this, &SettingsWindow::test_sound);
    connect(close_button_, &QPushButton::clicked, this, [this] { host_.close_settings_window(*this); });
}

void SettingsWindow::save() {
    try {
        const std::string label = host_.save_schedule(meeting_var_->text().trimmed().toStdString(),
                                                      offset_var_->text().trimmed().toStdString());
        next_var_->setText(QString::fromStdString(label));
        show_message(false, "Settings saved.");
    } catch (const std::exception& failure) {
        show_message(true, QString::fromStdString(failure.what()));
    }
}

void SettingsWindow::test_sound() {
    try {
        host_.test_sound();
    } catch (const std::exception& failure) {
        show_message(true, QString::fromStdString(failure.what()));
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close button closes like the Close button: the window goes away.
    event->ignore();
    host_.close_settings_window(*this);
}

// Window-modal and shown without a nested event loop, so neither the tray nor the
// scheduler waits for the user to dismiss it.
void SettingsWindow::show_message(bool error, const QString& text) {
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information, TITLE, text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace varnolt::tray
