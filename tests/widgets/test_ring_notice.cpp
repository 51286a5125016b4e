#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

#include "core/scheduler/local_datetime.h"
#include "tray/no_tray_notice.h"
#include "tray/ring_notifier.h"

namespace varnolt::tray {
namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;

// A ring `seconds_before` ahead of a 13:00 meeting (negative: after it).
RingNotice notice_at(double seconds_before, const std::string& failure = {}) {
    const LocalDateTime meeting = LocalDateTime::from_fields(2026, 12, 18, 13, 0);
    const auto before = static_cast<std::int64_t>(seconds_before * MICROS_PER_SECOND);
    const TriggerInfo due{meeting, meeting.plus_microseconds(-before)};
    return ring_notice(due, meeting.plus_microseconds(-before), failure);
}

}  // namespace

class TestRingNotice final : public QObject {
    Q_OBJECT

private slots:
    void no_tray_notice_speaks_of_the_desktop_in_use_data() {
        QTest::addColumn<QString>("current_desktop");  // XDG_CURRENT_DESKTOP
        QTest::addColumn<QString>("advice");           // what follows the first sentence
        const QString gnome =
            "On GNOME, enable the AppIndicator extension: gnome-extensions enable "
            "ubuntu-appindicators@ubuntu.com, or turn it on in the Extensions app.";
        const QString any =
            "Start a panel that has a system tray (such as tint2, xfce4-panel, lxqt-panel "
            "or waybar); the icon shows in it at once.";
        QTest::newRow("GNOME") << "GNOME" << gnome;
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << gnome;
        QTest::newRow("KDE") << "KDE"
                             << "On KDE Plasma, add the System Tray widget to a panel.";
        QTest::newRow("Xfce") << "XFCE"
                              << "On Xfce, add the Status Tray Plugin to a panel (Panel Preferences, Items).";
        QTest::newRow("LXQt")
            << "LXQt"
            << "On LXQt, add the Status Notifier widget to a panel (Configure Panel, Widgets).";
        QTest::newRow("sway") << "sway"
                              << "On sway, let the bar show a tray (tray_output * in the bar block of its "
                                 "configuration), or run a bar with a tray such as waybar.";
        QTest::newRow("openbox") << "openbox" << any;
        QTest::newRow("not set") << "" << any;
    }

    // GNOME's words stay as they were; sway and openbox no longer get them.
    void no_tray_notice_speaks_of_the_desktop_in_use() {
        QFETCH(QString, current_desktop);
        QFETCH(QString, advice);
        QCOMPARE(
            no_tray_notice_body(current_desktop),
            "It rings as scheduled, but this desktop shows no system tray, so its icon cannot be seen. " +
                advice);
    }

    void body_says_how_soon_the_meeting_begins_data() {
        QTest::addColumn<double>("seconds_before");
        QTest::addColumn<QString>("body");
        QTest::newRow("the default lead, rung half a second early") << 58.5 << "It begins in 58 seconds.";
        QTest::newRow("one second") << 1.2 << "It begins in 1 second.";
        QTest::newRow("under two minutes in seconds") << 119.9 << "It begins in 119 seconds.";
        QTest::newRow("two minutes and more in minutes") << 120.0 << "It begins in 2 minutes.";
        QTest::newRow("an hour") << 3600.0 << "It begins in 60 minutes.";
        QTest::newRow("a lead of zero") << 0.4 << "It begins now.";
        QTest::newRow("just under a second before") << 0.99 << "It begins now.";
        QTest::newRow("at the meeting's start") << 0.0 << "It begins now.";
        QTest::newRow("just under a second after") << -0.99 << "It begins now.";
        QTest::newRow("a second before") << 1.0 << "It begins in 1 second.";
        QTest::newRow("a second after") << -1.0 << "It began 1 second ago.";
        QTest::newRow("a ring after its meeting") << -30.0 << "It began 30 seconds ago.";
    }

    void body_says_how_soon_the_meeting_begins() {
        QFETCH(double, seconds_before);
        QFETCH(QString, body);
        const RingNotice notice = notice_at(seconds_before);
        QCOMPARE(notice.summary, QString("Meeting at 13:00"));
        QCOMPARE(notice.body, body);
    }

    // Up until the meeting begins, and never less than 30 s: a ring at its meeting, or just
    // before it, is still read.
    void notification_stays_until_the_meeting_and_at_least_30_seconds_data() {
        QTest::addColumn<double>("seconds_before");
        QTest::addColumn<int>("up_ms");
        QTest::newRow("the default lead") << 58.5 << 58'500;
        QTest::newRow("just over 30 s") << 30.4 << 30'400;
        QTest::newRow("a lead of zero, rung half a second early") << 0.49 << 30'000;
        QTest::newRow("a lead of one second") << 1.0 << 30'000;
        QTest::newRow("a ring after its meeting") << -30.0 << 30'000;
        QTest::newRow("a lead of a month stays within the timer's range") << 2'678'400.0 << 2'147'483'647;
    }

    void notification_stays_until_the_meeting_and_at_least_30_seconds() {
        QFETCH(double, seconds_before);
        QFETCH(int, up_ms);
        const LocalDateTime meeting = LocalDateTime::from_fields(2026, 12, 18, 13, 0);
        const auto before = static_cast<std::int64_t>(seconds_before * MICROS_PER_SECOND);
        QCOMPARE(
            ring_notice_ms({meeting, meeting.plus_microseconds(-before)}, meeting.plus_microseconds(-before)),
            up_ms);
    }

    void summary_pads_hour_and_minute() {
        const LocalDateTime meeting = LocalDateTime::from_fields(2026, 12, 18, 7, 5);
        const RingNotice notice =
            ring_notice({meeting, meeting}, meeting.plus_microseconds(-58 * MICROS_PER_SECOND));
        QCOMPARE(notice.summary, QString("Meeting at 07:05"));
    }

    // A calendar's title is shown as display_title shows it: one line, escaped, cut.
    void calendar_titles_are_shown_safely_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two lines") << "Design\n review "
                                   << "Design review at 13:00";
        QTest::newRow("right-to-left override") << "Invoice \u202etxt.exe"
                                                << "Invoice \\u202etxt.exe at 13:00";
        QTest::newRow("terminal escape") << "A\x1b[2J"
                                         << "A\\x1b[2J at 13:00";
        QTest::newRow("blank") << " \t"
                               << "Meeting at 13:00";
        QTest::newRow("a megabyte") << QString(1 << 20, QChar('M'))
                                    << QString(79, QChar('M')) + QChar(0x2026) + " at 13:00";
    }

    void calendar_titles_are_shown_safely() {
        QFETCH(QString, summary);
        QFETCH(QString, shown);
        const LocalDateTime meeting = LocalDateTime::from_fields(2026, 12, 18, 13, 0);
        TriggerInfo due{meeting, meeting.plus_microseconds(-58 * MICROS_PER_SECOND)};
        due.daily = false;
        due.calendar = {RingMeeting{summary.toStdString(), meeting, std::nullopt}};
        QCOMPARE(ring_notice(due, due.trigger_at).summary, shown);
    }

    void a_ring_that_could_not_play_says_why() {
        const RingNotice notice = notice_at(58, "ring file not found: /x/ring.mp3");
        QCOMPARE(
            notice.body,
            QString("It begins in 58 seconds.\nThe ring could not play: ring file not found: /x/ring.mp3"));
    }

    // News from another thread (the reaper's) made while the desktop has not answered and no
    // notifier exists yet waits for the notifier, in order; after it has gone, news is dropped.
    void news_waits_for_the_notifier_and_goes_with_it() {
        auto link = std::make_shared<NotifierLink>();
        std::vector<int> heard;
        std::thread reaper([&] {
            link->post([&](RingNotifier&) { heard.push_back(1); });
            link->post([&](RingNotifier&) { heard.push_back(2); });
        });
        reaper.join();
        QCoreApplication::processEvents();
        QVERIFY(heard.empty());
        {
            RingNotifier notifier([](const QString&, const QString&) {}, [](const std::string&) {}, link);
            QVERIFY(QTest::qWaitFor([&] { return heard.size() >= 2; }, 2000));
            QCOMPARE(heard, (std::vector<int>{1, 2}));
        }
        link->post([&](RingNotifier&) { heard.push_back(3); });
        QCoreApplication::processEvents();
        QCOMPARE(heard, (std::vector<int>{1, 2}));
    }
};

}  // namespace varnolt::tray

QTEST_GUILESS_MAIN(varnolt::tray::TestRingNotice)
#include "test_ring_notice.moc"
