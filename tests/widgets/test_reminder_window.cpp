// The reminder window driven through its real widgets on the offscreen platform, its live
// line read from an injected clock.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "core/scheduler/local_datetime.h"
#include "tray/reminder_window.h"

namespace varnolt::tray {
namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;

const LocalDateTime MEETING = LocalDateTime::from_fields(2026, 12, 18, 9, 5);

// A window for the 09:05 meeting, seen from a clock the test moves.
struct Shown {
    explicit Shown(bool with_link, const QString& title = QStringLiteral("Meeting"))
        : window(title, MEETING, with_link, [this] { return now; }) {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    void at_seconds_before(double seconds) {
        now = MEETING.plus_microseconds(-static_cast<std::int64_t>(seconds * MICROS_PER_SECOND));
        window.refresh();
    }

    LocalDateTime now = MEETING.plus_microseconds(-42 * MICROS_PER_SECOND);
    ReminderWindow window;
};

}  // namespace

class TestReminderWindow final : public QObject {
    Q_OBJECT

private slots:
    void shows_the_title_the_start_and_a_live_line() {
        Shown shown(false, QStringLiteral("Standup and Review"));
        QCOMPARE(shown.window.windowTitle(), QString("Varnolt"));
        QCOMPARE(shown.window.title_label()->text(), QString("Standup and Review"));
        QCOMPARE(shown.window.start_label()->text(), QString("at 09:05"));
        QCOMPARE(shown.window.live_label()->text(), QString("It begins in 42 seconds."));
        QVERIFY(shown.window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void live_line_follows_the_clock_data() {
        QTest::addColumn<double>("seconds_before");
        QTest::addColumn<QString>("line");
        QTest::newRow("42 seconds") << 42.3 << "It begins in 42 seconds.";
        QTest::newRow("one second") << 1.5 << "It begins in 1 second.";
        QTest::newRow("two minutes") << 120.0 << "It begins in 2 minutes.";
        QTest::newRow("just before") << 0.5 << "It begins now.";
        QTest::newRow("at the start") << 0.0 << "It begins now.";
        QTest::newRow("just after") << -0.9 << "It begins now.";
        QTest::newRow("a second after") << -1.0 << "It began 1 second ago.";
        QTest::newRow("under two minutes after") << -119.0 << "It began 119 seconds ago.";
        QTest::newRow("three minutes after") << -180.5 << "It began 3 minutes ago.";
    }

    void live_line_follows_the_clock() {
        QFETCH(double, seconds_before);
        QFETCH(QString, line);
        Shown shown(true);
        shown.at_seconds_before(seconds_before);
        QCOMPARE(shown.window.live_label()->text(), line);
    }

    // The line moves on by itself while the window is up: the clock's second turns.
    void live_line_moves_on_by_itself() {
        Shown shown(false);
        shown.now = MEETING.plus_microseconds(-3 * MICROS_PER_SECOND);
        // qWaitFor, not QTRY_*: those give a long to int conversion on Qt 6.8.
        QVERIFY(
            QTest::qWaitFor([&] { return shown.window.live_label()->text() == "It begins in 3 seconds."; }));
        QCOMPARE(shown.window.live_label()->text(), QString("It begins in 3 seconds."));
        shown.now = MEETING;
        QVERIFY(QTest::qWaitFor([&] { return shown.window.live_label()->text() == "It begins now."; }));
        QCOMPARE(shown.window.live_label()->text(), QString("It begins now."));
    }

    void join_only_with_a_link_and_the_default_button_has_the_focus() {
        Shown with_link(true);
        QVERIFY(with_link.window.join_button() != nullptr);
        QCOMPARE(with_link.window.join_button()->text(), QString("Join"));
        QCOMPARE(with_link.window.default_button(), with_link.window.join_button());
        QVERIFY(with_link.window.join_button()->isDefault());
        QCOMPARE(QApplication::focusWidget(), with_link.window.join_button());

        Shown without(false);
        QCOMPARE(without.window.join_button(), nullptr);
        QCOMPARE(without.window.findChildren<QPushButton*>().size(), 2);
        QCOMPARE(without.window.default_button(), without.window.dismiss_button());
        QCOMPARE(QApplication::focusWidget(), without.window.dismiss_button());
    }

    // Return presses the focused button, at first the default one; Tab moves along the row
    // (and round); Escape is Dismiss wherever the focus is.
    void keys_answer_data() {
        QTest::addColumn<bool>("with_link");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Return with a link") << true << 0 << int(Qt::Key_Return) << "join";
        QTest::newRow("Enter with a link") << true << 0 << int(Qt::Key_Enter) << "join";
        QTest::newRow("Return without a link") << false << 0 << int(Qt::Key_Return) << "dismiss";
        QTest::newRow("Tab to Snooze, Return") << true << 1 << int(Qt::Key_Return) << "snooze";
        QTest::newRow("Tab twice to Dismiss, Return") << true << 2 << int(Qt::Key_Return) << "dismiss";
        QTest::newRow("Tab round to Join, Return") << true << 3 << int(Qt::Key_Return) << "join";
        QTest::newRow("without a link, Tab round to Snooze") << false << 1 << int(Qt::Key_Return) << "snooze";
        QTest::newRow("Escape") << true << 0 << int(Qt::Key_Escape) << "dismiss";
        QTest::newRow("Escape on Snooze") << true << 1 << int(Qt::Key_Escape) << "dismiss";
        QTest::newRow("Space on the focused button") << false << 0 << int(Qt::Key_Space) << "dismiss";
    }

    void keys_answer() {
        QFETCH(bool, with_link);
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(QString, chosen);
        Shown shown(with_link);
        QSignalSpy join(&shown.window, &ReminderWindow::join_chosen);
        QSignalSpy snooze(&shown.window, &ReminderWindow::snooze_chosen);
        QSignalSpy dismiss(&shown.window, &ReminderWindow::dismiss_chosen);
        for (int i = 0; i < tabs; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        const QString heard = QStringLiteral("%1 join, %2 snooze, %3 dismiss")
                                  .arg(join.count())
                                  .arg(snooze.count())
                                  .arg(dismiss.count());
        const QString expected = QStringLiteral("%1 join, %2 snooze, %3 dismiss")
                                     .arg(chosen == "join" ? 1 : 0)
                                     .arg(chosen == "snooze" ? 1 : 0)
                                     .arg(chosen == "dismiss" ? 1 : 0);
        QCOMPARE(heard, expected);
    }

    // With a click on the background no button has the focus: Return is still the default.
    void return_without_a_focused_button_presses_the_default_one() {
        Shown shown(true);
        QSignalSpy join(&shown.window, &ReminderWindow::join_chosen);
        shown.window.join_button()->clearFocus();
        QTest::keyClick(&shown.window, Qt::Key_Return);
        QCOMPARE(join.count(), 1);
    }

    // The window manager's close button is Dismiss; the window waits for its holder to go.
    void closing_the_window_is_dismiss() {
        Shown shown(false);
        QSignalSpy dismiss(&shown.window, &ReminderWindow::dismiss_chosen);
        shown.window.close();
        QCOMPARE(dismiss.count(), 1);
        QVERIFY(shown.window.isVisible());
    }

    void every_control_has_an_accessible_name() {
        Shown shown(true);
        const QList<QWidget*> controls = shown.window.findChildren<QWidget*>();
        QVERIFY(controls.size() >= 6);
        for (QWidget* control : controls) {
            const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible != nullptr);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(control->metaObject()->className()));
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(shown.window.join_button())->text(QAccessible::Name),
                 QString("Join"));
        QCOMPARE(QAccessible::queryAccessibleInterface(shown.window.snooze_button())->text(QAccessible::Name),
                 QString("Snooze"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(shown.window.dismiss_button())->text(QAccessible::Name),
            QString("Dismiss"));
        QVERIFY(!QAccessible::queryAccessibleInterface(&shown.window)->text(QAccessible::Name).isEmpty());
        // The lines are read out as they stand, the live one too.
        for (QLabel* label :
             {shown.window.title_label(), shown.window.start_label(), shown.window.live_label()}) {
            QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), label->text());
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(shown.window.live_label())->text(QAccessible::Name),
                 QString("It begins in 42 seconds."));
    }
};

}  // namespace varnolt::tray

QTEST_MAIN(varnolt::tray::TestReminderWindow)
#include "test_reminder_window.moc"
