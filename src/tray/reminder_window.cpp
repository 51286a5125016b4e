#include "tray/reminder_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "tray/full_screen_above.h"
#include "tray/plasma_surface_role.h"
#include "tray/ring_texts.h"

namespace varnolt::tray {
namespace {

constexpr const char* TITLE = "Varnolt";
// A deep blue that no full-screen program behind it is likely to share, with white text.
constexpr QRgb BACKGROUND = 0x1d3557;
constexpr QRgb FOREGROUND = 0xffffff;
constexpr int MICROS_PER_MILLI = 1000;
constexpr int MILLIS_PER_SECOND = 1000;
constexpr double TITLE_SCALE = 3.0;
constexpr double LINE_SCALE = 1.6;
constexpr int BUTTON_SCALE_PERCENT = 140;
constexpr int LINE_GAP = 16;
constexpr int BUTTON_GAP = 24;
constexpr int BUTTON_CHARS = 12;

QLabel* big_label(const QString& text, double scale, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* button(const QString& text, const QString& accessible, QWidget* parent) {
    auto* pushed = new QPushButton(text, parent);
    pushed->setAccessibleName(text);
    pushed->setAccessibleDescription(accessible);
    // As in a dialog: Return presses the button with the focus.
    pushed->setAutoDefault(true);
    QFont font = pushed->font();
    font.setPointSizeF(font.pointSizeF() * BUTTON_SCALE_PERCENT / 100);
    pushed->setFont(font);
    pushed->setMinimumWidth(pushed->fontMetrics().averageCharWidth() * BUTTON_CHARS);
    return pushed;
}

}  // namespace

ReminderWindow::ReminderWindow(const QString& title, const LocalDateTime& meeting_at, bool with_link,
                               Clock clock, QWidget* parent)
    : QWidget(parent), meeting_at_(meeting_at), clock_(std::move(clock)) {
    setWindowTitle(TITLE);
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    // The labels are read out by their texts; the buttons by their names.
    setAccessibleName(QStringLiteral("%1 reminder").arg(TITLE));

    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(BACKGROUND));
    colours.setColor(QPalette::WindowText, QColor(FOREGROUND));
    setPalette(colours);
    setAutoFillBackground(true);

    title_label_ = big_label(title, TITLE_SCALE, true, this);
    start_label_ = big_label(QStringLiteral("at ") + clock_time_text(meeting_at_), LINE_SCALE, false, this);
    live_label_ = big_label(QString(), LINE_SCALE, false, this);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(BUTTON_GAP);
    buttons->addStretch(1);
    if (with_link) {
        join_button_ = button(QStringLiteral("Join"), QStringLiteral("Opens the meeting link"), this);
        buttons->addWidget(join_button_);
        connect(join_button_, &QPushButton::clicked, this, &ReminderWindow::join_chosen);
    }
    snooze_button_ =
        button(QStringLiteral("Snooze"), QStringLiteral("Rings again when the meeting begins"), this);
    dismiss_button_ = button(QStringLiteral("Dismiss"), QStringLiteral("Closes the reminder"), this);
    buttons->addWidget(snooze_button_);
    buttons->addWidget(dismiss_button_);
    buttons->addStretch(1);
    connect(snooze_button_, &QPushButton::clicked, this, &ReminderWindow::snooze_chosen);
    connect(dismiss_button_, &QPushButton::clicked, this, &ReminderWindow::dismiss_chosen);

    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(title_label_);
    column->addSpacing(LINE_GAP);
    column->addWidget(start_label_);
    column->addSpacing(LINE_GAP);
    column->addWidget(live_label_);
    column->addSpacing(2 * BUTTON_GAP);
    column->addLayout(buttons);
    column->addStretch(1);

    default_button()->setDefault(true);
    setFocusProxy(default_button());
    default_button()->setFocus();

    refresh_timer_.setSingleShot(true);
    refresh_timer_.setTimerType(Qt::PreciseTimer);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] {
        refresh();
        schedule_refresh();
    });
    refresh();
}

QPushButton* ReminderWindow::default_button() const noexcept {
    return join_button_ != nullptr ? join_button_ : dismiss_button_;
}

void ReminderWindow::show_on(QScreen& screen) {
    setScreen(&screen);
    setGeometry(screen.geometry());
    show_full_screen_above(*this);
    keep_above_on_kwin(*this);
    raise();
    activateWindow();
}

void ReminderWindow::refresh() {
    live_label_->setText(begins_text(meeting_at_, clock_()));
}

void ReminderWindow::schedule_refresh() {
    const int into_second = clock_().microsecond() / MICROS_PER_MILLI;
    refresh_timer_.start(MILLIS_PER_SECOND - into_second);
}

void ReminderWindow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
            case Qt::Key_Escape:
                event->accept();
                emit dismiss_chosen();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // No button has the focus (a click on the background took it): the default one.
                event->accept();
                default_button()->click();
                return;
            default:
                break;
        }
    }
    QWidget::keyPressEvent(event);
}

void ReminderWindow::closeEvent(QCloseEvent* event) {
    // Closed by the window manager: that is an answer too, and the holder closes the rest.
    event->ignore();
    emit dismiss_chosen();
}

void ReminderWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    schedule_refresh();
}

void ReminderWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refresh_timer_.stop();
}

}  // namespace varnolt::tray
