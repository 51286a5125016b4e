// A ring's answer state: the repeat after each play, its end at an answer or five minutes
// after the start, and the snooze's ring, all from the time each call is told; then the
// prompt around it with its timer, its windows and an injected clock.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

#include "core/scheduler/local_datetime.h"
#include "core/scheduler/wall_time.h"
#include "tray/pending_ring.h"
#include "tray/reminder_window.h"
#include "tray/ring_prompt.h"

namespace varnolt::tray {
namespace {

using namespace std::chrono_literals;
using TimePoint = PendingRing::TimePoint;
using Due = PendingRing::Due;

const TimePoint START = TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 12 / 18)) + 9h + 5min;

// Seconds from the meeting's start (negative: before it).
TimePoint at(double seconds) {
    return START + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

double seconds_of(std::optional<TimePoint> point) {
    return point ? std::chrono::duration<double>(*point - START).count() : -9999;
}

// A ring for the meeting the local clock shows at `meeting`, with its instant.
TriggerInfo due_at(const LocalDateTime& meeting) {
    TriggerInfo due{meeting, meeting};
    due.meeting_instant = instant_of(meeting, system_utc_offset);
    return due;
}

}  // namespace

class TestRingPrompt final : public QObject {
    Q_OBJECT

private slots:
    void each_play_is_followed_by_another_after_15_seconds() {
        PendingRing ring(START, true);
        QVERIFY(ring.repeating());
        QCOMPARE(ring.next_deadline(), std::nullopt);  // nothing while the first play plays
        ring.play_ended(at(-56));
        QCOMPARE(seconds_of(ring.next_deadline()), -41.0);
        QCOMPARE(ring.take_due(at(-41.5)), Due::nothing);
        QCOMPARE(ring.take_due(at(-41)), Due::play);
        QCOMPARE(ring.take_due(at(-41)), Due::nothing);  // due once
        QCOMPARE(ring.next_deadline(), std::nullopt);
        ring.play_ended(at(-38));
        QCOMPARE(seconds_of(ring.next_deadline()), -23.0);
    }

    void without_the_repeat_nothing_follows_a_play() {
        PendingRing ring(START, false);
        QVERIFY(!ring.repeating());
        ring.play_ended(at(-56));
        QCOMPARE(ring.next_deadline(), std::nullopt);
        QCOMPARE(ring.take_due(at(60)), Due::nothing);
    }

    // Join, Snooze and Dismiss each end the repeat, also with a play already due; only a
    // snooze leaves a deadline: its ring.
    void every_answer_ends_the_repeat_data() {
        QTest::addColumn<RingAnswer>("answer");
        QTest::addColumn<bool>("rings_again");
        QTest::newRow("join") << RingAnswer::join << false;
        QTest::newRow("snooze") << RingAnswer::snooze << true;
        QTest::newRow("dismiss") << RingAnswer::dismiss << false;
    }

    void every_answer_ends_the_repeat() {
        QFETCH(RingAnswer, answer);
        QFETCH(bool, rings_again);
        PendingRing ring(START, true);
        ring.play_ended(at(-56));
        ring.answer(answer, at(-50));
        QVERIFY(ring.answered());
        QCOMPARE(ring.answer(), std::optional<RingAnswer>(answer));
        QVERIFY(!ring.repeating());
        QCOMPARE(ring.take_due(at(-41)), Due::nothing);
        ring.play_ended(at(-40));  // a play that was under way when the answer came
        QCOMPARE(ring.take_due(at(-25)), Due::nothing);
        QCOMPARE(ring.next_deadline().has_value(), rings_again);
        // A second answer changes nothing.
        ring.answer(answer == RingAnswer::dismiss ? RingAnswer::snooze : RingAnswer::dismiss, at(-20));
        QCOMPARE(ring.answer(), std::optional<RingAnswer>(answer));
        QCOMPARE(ring.next_deadline().has_value(), rings_again);
    }

    // No play begins more than five minutes after the start; a play the machine slept
    // through is not made up for.
    void the_repeat_ends_five_minutes_after_the_start_data() {
        QTest::addColumn<double>("ended");
        QTest::addColumn<double>("next");  // -9999: none
        QTest::newRow("well before the limit") << 240.0 << 255.0;
        QTest::newRow("the last play at the limit") << 285.0 << 300.0;
        QTest::newRow("one that would begin past it") << 285.5 << -9999.0;
        QTest::newRow("long after the start") << 900.0 << -9999.0;
    }

    void the_repeat_ends_five_minutes_after_the_start() {
        QFETCH(double, ended);
        QFETCH(double, next);
        PendingRing ring(START, true);
        ring.play_ended(at(ended));
        QCOMPARE(seconds_of(ring.next_deadline()), next);
        QCOMPARE(ring.repeating(), next != -9999.0);
    }

    void a_play_overdue_past_the_limit_is_dropped() {
        PendingRing ring(START, true);
        ring.play_ended(at(280));
        QVERIFY(ring.repeating());
        QCOMPARE(ring.take_due(at(3600)), Due::nothing);
        QVERIFY(!ring.repeating());
        QCOMPARE(ring.next_deadline(), std::nullopt);
    }

    // Before the start the snoozed ring comes at the start; once the meeting has begun, a
    // minute after the snooze. Also after a suspend past its time it rings at the next look.
    void snooze_rings_again_at_the_start_or_a_minute_later_data() {
        QTest::addColumn<double>("snoozed");
        QTest::addColumn<double>("rings");
        QTest::newRow("at the ring, 58 s before") << -58.0 << 0.0;
        QTest::newRow("half a second before") << -0.5 << 0.0;
        QTest::newRow("at the start") << 0.0 << 60.0;
        QTest::newRow("three minutes after") << 180.0 << 240.0;
        QTest::newRow("long after, the repeat over") << 900.0 << 960.0;
    }

    void snooze_rings_again_at_the_start_or_a_minute_later() {
        QFETCH(double, snoozed);
        QFETCH(double, rings);
        PendingRing ring(START, true);
        ring.answer(RingAnswer::snooze, at(snoozed));
        QCOMPARE(seconds_of(ring.next_deadline()), rings);
        QCOMPARE(ring.take_due(at(rings - 0.001)), Due::nothing);
        QCOMPARE(ring.take_due(at(rings + 3600)), Due::ring);
        QCOMPARE(ring.next_deadline(), std::nullopt);
    }

    // The prompt with its timer: a clock an hour ahead of the real one, as after a suspend,
    // still rings a snoozed ring within RingPrompt::MAX_WAIT of the moment it is due.
    void a_snoozed_prompt_rings_again_when_the_wall_clock_gets_there() {
        auto offset = std::chrono::system_clock::duration::zero();
        const auto clock = [&offset] { return std::chrono::system_clock::now() + offset; };
        const LocalDateTime meeting = LocalDateTime::from_system_time(
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 2h);
        const TriggerInfo due = due_at(meeting);
        RingPrompt prompt(
            7, due, RingOptions{false, true}, false, [] { return 0U; }, clock);
        QSignalSpy ring_due(&prompt, &RingPrompt::ring_due);
        QSignalSpy answered(&prompt, &RingPrompt::answered_with);
        prompt.start();
        prompt.answer(RingAnswer::snooze);
        QCOMPARE(answered.count(), 1);
        QVERIFY(!prompt.repeating());
        QTest::qWait(300);
        QCOMPARE(ring_due.count(), 0);
        offset += 2h;  // the machine slept through the start
        QVERIFY(
            ring_due.wait(static_cast<int>(std::chrono::milliseconds(RingPrompt::MAX_WAIT).count()) + 1000));
        QCOMPARE(ring_due.count(), 1);
    }

    // A window on each screen while the ring waits; an answer from one closes all, once.
    void windows_go_with_the_answer() {
        const LocalDateTime meeting = LocalDateTime::now().plus_microseconds(60'000'000);
        RingPrompt prompt(3, due_at(meeting), RingOptions{true, false}, true, [] { return 0U; });
        QSignalSpy join(&prompt, &RingPrompt::join_chosen);
        QSignalSpy answered(&prompt, &RingPrompt::answered_with);
        prompt.start();
        QList<QScreen*> screens = QGuiApplication::screens();
        if (qEnvironmentVariableIsSet("VARNOLT_TEST_SCREENS")) {
            QCOMPARE(screens.size(), qEnvironmentVariableIntValue("VARNOLT_TEST_SCREENS"));
        }
        const auto shown = static_cast<qsizetype>(prompt.windows().size());
        QCOMPARE(shown, screens.size());
        // Each screen its own window, covering it; the primary screen's comes last and keeps the focus.
        for (qsizetype i = 0; i < shown; ++i) {
            QScreen* screen = prompt.windows().at(static_cast<std::size_t>(i))->screen();
            QVERIFY(screens.contains(screen));
            QCOMPARE(prompt.windows().at(static_cast<std::size_t>(i))->geometry(), screen->geometry());
            screens.removeOne(screen);
        }
        QCOMPARE(prompt.windows().back()->screen(), QGuiApplication::primaryScreen());
        ReminderWindow* window = prompt.windows().back();
        QVERIFY(window->isVisible());
        QVERIFY(window->windowState().testFlag(Qt::WindowFullScreen));
        QVERIFY(window->live_label()->text().startsWith("It begins in 5"));
        QTest::keyClick(window->join_button(), Qt::Key_Return);
        QCOMPARE(join.count(), 1);
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.front().front().value<RingAnswer>(), RingAnswer::join);
        QVERIFY(prompt.windows().empty());
        QVERIFY(!window->isVisible());
        prompt.answer(RingAnswer::dismiss);
        QCOMPARE(answered.count(), 1);
    }

    // Without the window option no window shows, and a prompt without the repeat keeps no
    // timer: nothing is ever due.
    void only_what_the_options_ask_for() {
        const LocalDateTime meeting = LocalDateTime::now().plus_microseconds(1'000'000);
        RingPrompt prompt(4, due_at(meeting), RingOptions{false, false}, true, [] { return 0U; });
        QSignalSpy play_due(&prompt, &RingPrompt::play_due);
        prompt.start();
        prompt.play_ended();
        QVERIFY(prompt.windows().empty());
        QVERIFY(!prompt.repeating());
        QTest::qWait(200);
        QCOMPARE(play_due.count(), 0);
    }
};

}  // namespace varnolt::tray

QTEST_MAIN(varnolt::tray::TestRingPrompt)
#include "test_ring_prompt.moc"
