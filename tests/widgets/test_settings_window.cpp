// The settings window driven through its real widgets on the offscreen platform.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>

#include "core/config/config_store.h"
#include "core/config/settings_file.h"
#include "core/scheduler/local_datetime.h"
#include "support/meeting_invitations.h"
#include "support/test_support.h"
#include "tray/settings_window.h"
#include "varnolt_app_test_access.h"

namespace varnolt::tray {

namespace fs = std::filesystem;
using varnolt::testing::EnvGuard;
using varnolt::testing::read_file;
using varnolt::testing::TempDir;
using varnolt::testing::write_file;

namespace {

// A message box's title: "Varnolt" as a title bar shows it, yet not the window's own title,
// which KWin would make the box's "Varnolt <2>".
const QString BOX_TITLE = QStringLiteral("\u200BVarnolt");

// The message box the window shows last, closed after reading.
QString take_message(SettingsWindow* window, QString* title = nullptr) {
    const auto boxes = window->findChildren<QMessageBox*>();
    if (boxes.isEmpty()) {
        return "<no message box>";
    }
    QMessageBox* box = boxes.last();
    QString text = box->text();
    if (title != nullptr) {
        *title = box->windowTitle();
    }
    delete box;
    return text;
}

// The message box on screen over `window`, the last one shown, or null.
QMessageBox* shown_box(SettingsWindow* window) {
    QMessageBox* shown = nullptr;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            shown = box;
        }
    }
    return shown;
}

// Settings windows that exist (and, with `visible_only`, are shown).
long count_windows(bool visible_only) {
    const auto widgets = QApplication::topLevelWidgets();
    return std::count_if(widgets.begin(), widgets.end(), [visible_only](QWidget* w) {
        return qobject_cast<SettingsWindow*>(w) != nullptr && (!visible_only || w->isVisible());
    });
}

void type_into(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

bool matches(const QString& pattern, const QString& text) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

QString exactly(const QString& text) {
    return QRegularExpression::escape(text);
}

// The defaults on one line, as a hand-edited file may hold them: any rewrite changes its bytes.
constexpr const char* HAND_WRITTEN_SETTINGS =
    R"({"meeting_time": "13:00", "offset_seconds": 58, "launch_on_login": false, "verbose": false})"
    "\n";

// The boxes' checked days as seven characters, Monday first: "1111100" for Monday to Friday.
QString checked_pattern(const SettingsWindow* window) {
    QString pattern;
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
        pattern += window->day_box(day)->isChecked() ? '1' : '0';
    }
    return pattern;
}

void check_days(SettingsWindow* window, const QString& pattern) {
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
        QCheckBox* box = window->day_box(day);
        if (box->isChecked() != (pattern[day] == '1')) {
            QTest::mouseClick(box, Qt::LeftButton);
        }
    }
}

// The day of the week of the "Meeting at: " line's date in `label`, or -1.
int meeting_weekday(const QString& label) {
    const auto match = QRegularExpression(R"(Meeting at: (\d{4})-(\d\d)-(\d\d) )").match(label);
    if (!match.hasMatch()) {
        return -1;
    }
    return LocalDateTime::from_fields(match.captured(1).toInt(), match.captured(2).toInt(),
                                      match.captured(3).toInt())
        .weekday();
}

// The file's `weekdays`, as compact JSON, or "absent".
QString stored_weekdays() {
    const auto file = SettingValue::parse(read_file(config_path()));
    return file.contains("weekdays") ? QString::fromStdString(file["weekdays"].dump()) : QString("absent");
}

// The label after a Save of 09:30 with the lead time 58.
constexpr const char* LABEL_0930 =
    R"(Next trigger: \d{4}-\d\d-\d\d 09:29:02\nMeeting at: \d{4}-\d\d-\d\d 09:30:00)";

}  // namespace

class TestSettingsWindow final : public QObject {
    Q_OBJECT

private slots:
    void init() {
        home_ = std::make_unique<TempDir>();
        config_home_ = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", (home_->path() / "config").string());
        path_ = std::make_unique<EnvGuard>("PATH", (home_->path() / "bin").string());
        fs::create_directories(home_->path() / "bin");
        app_ = std::make_unique<VarnoltApp>(false, Platform::other, out_, err_);
    }

    void cleanup() {
        QApplication::setFont(default_font_);
        app_.reset();
        path_.reset();
        config_home_.reset();
        home_.reset();
        out_.str("");
        err_.str("");
    }

    void window_shows_the_live_settings() {
        SettingsWindow* window = open();
        QCOMPARE(window->windowTitle(), QString("Varnolt"));
        QCOMPARE(window->meeting_field()->text(), QString("13:00"));
        QCOMPARE(window->offset_field()->text(), QString("58"));
        const std::regex label(
            "Next trigger: \\d{4}-\\d\\d-\\d\\d 12:59:02\nMeeting at: \\d{4}-\\d\\d-\\d\\d 13:00:00");
        QVERIFY2(std::regex_match(window->next_label()->text().toStdString(), label),
                 qPrintable(window->next_label()->text()));
        QCOMPARE(window->save_button()->text(), QString("Save"));
        QCOMPARE(window->test_sound_button()->text(), QString("Test sound"));
        QCOMPARE(window->close_button()->text(), QString("Close"));
        // Not resizable: the size is fixed to the contents.
        QCOMPARE(window->minimumSize(), window->maximumSize());
    }

    void save_data() {
        QTest::addColumn<QString>("meeting");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("stored_meeting");  // empty: nothing stored
        QTest::addColumn<qint64>("stored_offset");

        const QString saved = "Settings saved.";
        const QString range = "meeting time must be in HH:MM 24-hour format";
        QTest::newRow("7:5 kept as typed") << "7:5"
                                           << "58" << saved << "7:5" << qint64{58};
        QTest::newRow("spaces trimmed") << " 09:30 "
                                        << " 58 " << saved << "09:30" << qint64{58};
        QTest::newRow("plus sign") << "09:30"
                                   << "+58" << saved << "09:30" << qint64{58};
        QTest::newRow("23:59") << "23:59"
                               << "58" << saved << "23:59" << qint64{58};
        QTest::newRow("0:0") << "0:0"
                             << "58" << saved << "0:0" << qint64{58};
        QTest::newRow("lead time 0") << "13:00"
                                     << "0" << saved << "13:00" << qint64{0};
        QTest::newRow("24:00") << "24:00"
                               << "58" << range << "" << qint64{0};
        QTest::newRow("12:60") << "12:60"
                               << "58" << range << "" << qint64{0};
        QTest::newRow("-1:00") << "-1:00"
                               << "58" << range << "" << qint64{0};
        QTest::newRow("12") << "12"
                            << "58"
                            << "meeting time must be HH:MM with one \":\", got \"12\""
                            << "" << qint64{0};
        QTest::newRow("12:30:00") << "12:30:00"
                                  << "58"
                                  << "meeting time must be HH:MM with one \":\", got \"12:30:00\""
                                  << "" << qint64{0};
        QTest::newRow("ab:cd") << "ab:cd"
                               << "58"
                               << "not a whole number: \"ab\""
                               << "" << qint64{0};
        QTest::newRow("empty meeting") << ""
                                       << "58"
                                       << "meeting time must be HH:MM with one \":\", got \"\""
                                       << "" << qint64{0};
        QTest::newRow("both wrong: meeting first") << "25:00"
                                                   << "-1" << range << "" << qint64{0};
        QTest::newRow("-1") << "13:00"
                            << "-1"
                            << "offset must be >= 0"
                            << "" << qint64{0};
        QTest::newRow("1.5") << "13:00"
                             << "1.5"
                             << "not a whole number: \"1.5\""
                             << "" << qint64{0};
        QTest::newRow("empty lead time") << "13:00"
                                         << ""
                                         << "not a whole number: \"\""
                                         << "" << qint64{0};
        QTest::newRow("lead time beyond 64 bits")
            << "13:00"
            << "99999999999999999999"
            << "whole number too large: \"99999999999999999999\" does not fit in 64 bits"
            << "" << qint64{0};
        // Reads as a number, yet no trigger can be computed from it.
        QTest::newRow("lead time too large to compute")
            << "13:00"
            << "9999999999999"
            << "Seconds before meeting is out of range: 9999999999999 seconds"
            << "" << qint64{0};
    }

    void save() {
        QFETCH(QString, meeting);
        QFETCH(QString, offset);
        QFETCH(QString, message);
        QFETCH(QString, stored_meeting);
        QFETCH(qint64, stored_offset);

        SettingsWindow* window = open();
        const QString label_before = window->next_label()->text();
        const std::string status_before = access().status_text();
        type_into(window->meeting_field(), meeting);
        type_into(window->offset_field(), offset);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        QString title;
        QCOMPARE(take_message(window, &title), message);
        QCOMPARE(title, BOX_TITLE);
        const Settings live = access().live_settings();
        if (stored_meeting.isEmpty()) {
            QVERIFY(live == Settings{});
            QVERIFY(!fs::exists(config_path()));
            QCOMPARE(access().status_text(), status_before);
            QCOMPARE(window->next_label()->text(), label_before);
        } else {
            QCOMPARE(QString::fromStdString(live.meeting_time.get<std::string>()), stored_meeting);
            QCOMPARE(live.offset_seconds.get<qint64>(), stored_offset);
            const auto file = SettingValue::parse(read_file(config_path()));
            QVERIFY(file["meeting_time"] == live.meeting_time);
            QVERIFY(file["offset_seconds"] == live.offset_seconds);
            QVERIFY(file["verbose"] == SettingValue(false));
            QVERIFY(access().status_text().starts_with("Next trigger: "));
            QVERIFY(window->next_label()->text().startsWith("Next trigger: "));
        }
        // The fields keep the text as typed either way.
        QCOMPARE(window->meeting_field()->text(), meeting);
        QCOMPARE(window->offset_field()->text(), offset);
    }

    void save_moves_the_status_and_label_to_the_new_trigger() {
        SettingsWindow* window = open();
        type_into(window->meeting_field(), "7:5");
        QTest::keyClick(window->meeting_field(), Qt::Key_Return);
        QCOMPARE(take_message(window), QString("Settings saved."));
        const std::regex status("Next trigger: \\d{4}-\\d\\d-\\d\\d 07:04:02");
        QVERIFY2(std::regex_match(access().status_text(), status), access().status_text().c_str());
        QVERIFY(window->next_label()->text().endsWith(" 07:05:00"));
    }

    // After a ring the status moves to the next trigger, and the open window's label with it.
    void label_follows_the_status_after_a_ring() {
        const LocalDateTime now = LocalDateTime::now();
        // A meeting on a whole minute 1 to 2 minutes away, rung a second or two from now.
        const LocalDateTime later = now.plus_microseconds(120'000'000);
        const LocalDateTime meeting = later.at_time_of_day(later.hour(), later.minute());
        const auto lead = static_cast<long long>(seconds_between(now, meeting)) - 2;
        restart_with_config(QStringLiteral(R"({"meeting_time": "%1:%2", "offset_seconds": %3})")
                                .arg(meeting.hour(), 2, 10, QChar('0'))
                                .arg(meeting.minute(), 2, 10, QChar('0'))
                                .arg(lead)
                                .toStdString());
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        const QString first = QString::fromStdString("Meeting at: " + meeting.display_form());
        QVERIFY2(window->next_label()->text().endsWith(first), qPrintable(window->next_label()->text()));
        QTest::qWait(
            static_cast<int>((seconds_between(LocalDateTime::now(), meeting) - double(lead)) * 1000) + 500);
        access().apply_status();
        const QString next = QString::fromStdString("Meeting at: " + meeting.next_day().display_form());
        QVERIFY2(window->next_label()->text().endsWith(next), qPrintable(window->next_label()->text()));
    }

    void save_under_verbose_stores_verbose_and_logs_one_line() {
        app_.reset();
        app_ = std::make_unique<VarnoltApp>(true, Platform::other, out_, err_);
        SettingsWindow* window = open();
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QVERIFY(SettingValue::parse(read_file(config_path()))["verbose"] == SettingValue(true));
        const std::regex line("\\[varnolt\\] next trigger \\S+T12:59:02 meeting \\S+T13:00:00\n");
        QVERIFY2(std::regex_match(out_.str(), line), out_.str().c_str());
    }

    void opening_again_raises_the_same_window() {
        SettingsWindow* first = open();
        access().open_settings();
        QCoreApplication::processEvents();
        QCOMPARE(access().settings_window(), first);
        QCOMPARE(count_windows(true), 1);
    }

    void reopened_window_starts_from_the_live_record() {
        SettingsWindow* window = open();
        type_into(window->meeting_field(), "08:15");
        QTest::mouseClick(window->close_button(), Qt::LeftButton);
        QVERIFY(!access().settings_window());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        window = open();
        QCOMPARE(window->meeting_field()->text(), QString("13:00"));
        window->close();  // the title bar's close button
        QVERIFY(!access().settings_window());
    }

    void test_sound_without_a_ring_shows_the_missing_path() {
        SettingsWindow* window = open();
        QTest::mouseClick(window->test_sound_button(), Qt::LeftButton);
        const QString message = take_message(window);
        QVERIFY2(message.startsWith("ring file not found: ") && message.endsWith("default-ring.mp3"),
                 qPrintable(message));
    }

    void unusable_stored_settings_open_the_window_data() {
        QTest::addColumn<QString>("stored_meeting");  // JSON values as written into config.json
        QTest::addColumn<QString>("stored_offset");
        QTest::addColumn<QString>("shown_meeting");
        QTest::addColumn<QString>("shown_offset");
        QTest::addColumn<QString>("label");

        QTest::newRow("meeting 25:00") << "\"25:00\""
                                       << "58"
                                       << "25:00"
                                       << "58"
                                       << "Error: hour must be in 0..23, got 25";
        QTest::newRow("meeting noon") << "\"noon\""
                                      << "58"
                                      << "noon"
                                      << "58"
                                      << "Error: meeting time must be HH:MM with one \":\", got \"noon\"";
        QTest::newRow("meeting as a number") << "1300"
                                             << "58"
                                             << "1300"
                                             << "58"
                                             << "Error: meeting_time must be text, not number";
        QTest::newRow("lead time too large to compute")
            << "\"13:00\""
            << "9999999999999"
            << "13:00"
            << "9999999999999"
            << "Error: offset_seconds is out of range: 9999999999999 seconds";
    }

    // The README sends the user to this window to repair a hand-edited file: it opens on
    // the stored values, shows why there is no trigger, and a valid Save repairs all.
    void unusable_stored_settings_open_the_window() {
        QFETCH(QString, stored_meeting);
        QFETCH(QString, stored_offset);
        QFETCH(QString, shown_meeting);
        QFETCH(QString, shown_offset);
        QFETCH(QString, label);

        restart_with_config(("{\"meeting_time\": " + stored_meeting + ", \"offset_seconds\": " +
                             stored_offset + ", \"launch_on_login\": false, \"verbose\": false}\n")
                                .toStdString());
        SettingsWindow* window = open();
        QVERIFY(window->isVisible());
        QCOMPARE(window->meeting_field()->text(), shown_meeting);
        QCOMPARE(window->offset_field()->text(), shown_offset);
        QCOMPARE(window->next_label()->text(), label);

        type_into(window->meeting_field(), "09:30");
        type_into(window->offset_field(), "58");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QVERIFY2(matches(LABEL_0930, window->next_label()->text()), qPrintable(window->next_label()->text()));
        const std::regex status("Next trigger: \\d{4}-\\d\\d-\\d\\d 09:29:02");
        QVERIFY2(std::regex_match(access().status_text(), status), access().status_text().c_str());
        const Settings repaired{"09:30", 58, false, false};
        QVERIFY(access().live_settings() == repaired);
        QVERIFY(load_settings() == repaired);
    }

    void refused_save_leaves_file_record_and_status_data() {
        QTest::addColumn<QString>("meeting");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("message");  // a pattern for the whole message

        QTest::newRow("lead time too large for microseconds")
            << "09:30"
            << "9999999999999" << exactly("Seconds before meeting is out of range: 9999999999999 seconds");
        // About 285,000 years: fits in microseconds, not in the calendar.
        QTest::newRow("lead time beyond the calendar")
            << "09:30"
            << "9000000000000"
            << R"(date-time out of range: \S+ minus 9000000000000 seconds leaves the supported years 1 to 9999)";
        QTest::newRow("meeting 24:00")
            << "24:00"
            << "9999999999999" << exactly("meeting time must be in HH:MM 24-hour format");
        QTest::newRow("lead time -1") << "09:30"
                                      << "-1" << exactly("offset must be >= 0");
    }

    // Nothing moves on a refused Save: not the file's bytes, the live record, the status
    // line or the label.
    void refused_save_leaves_file_record_and_status() {
        QFETCH(QString, meeting);
        QFETCH(QString, offset);
        QFETCH(QString, message);

        restart_with_config(HAND_WRITTEN_SETTINGS);
        SettingsWindow* window = open();
        access().refresh_status();
        const std::string status_before = access().status_text();
        const QString label_before = window->next_label()->text();
        type_into(window->meeting_field(), meeting);
        type_into(window->offset_field(), offset);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        const QString shown = take_message(window);
        QVERIFY2(matches(message, shown), qPrintable(shown));
        QCOMPARE(read_file(config_path()), std::string(HAND_WRITTEN_SETTINGS));
        QVERIFY(access().live_settings() == Settings{});
        QCOMPARE(access().status_text(), status_before);
        QCOMPARE(window->next_label()->text(), label_before);
        QCOMPARE(window->meeting_field()->text(), meeting);
        QCOMPARE(window->offset_field()->text(), offset);
    }

    void failed_write_leaves_record_and_status_data() {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("message");  // a pattern; %1 is the path in the way

        // Both refuse the write for root too, unlike permission bits.
        QTest::newRow("config.json is a directory") << "settings file"
                                                    << "cannot write %1: .+";
        QTest::newRow("a file instead of the config directory")
            << "config directory"
            << "cannot create the configuration directory %1: something that is not a directory is in its "
               "place";
    }

    // A settings file that cannot be written shows its error and leaves the running schedule
    // alone; once the obstacle is gone, the same window saves.
    void failed_write_leaves_record_and_status() {
        QFETCH(QString, blocker);
        QFETCH(QString, message);

        SettingsWindow* window = open();
        access().refresh_status();
        const std::string status_before = access().status_text();
        const QString label_before = window->next_label()->text();
        const fs::path in_the_way = blocker == "settings file" ? config_path() : config_dir();
        if (blocker == "settings file") {
            fs::create_directories(in_the_way / "inside");
        } else {
            fs::remove_all(in_the_way);
            write_file(in_the_way, "not a directory\n");
        }
        type_into(window->meeting_field(), "09:30");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        const QString pattern = message.arg(exactly(QString::fromStdString(in_the_way.string())));
        const QString shown = take_message(window);
        QVERIFY2(matches(pattern, shown), qPrintable(shown));
        QVERIFY(access().live_settings() == Settings{});
        QCOMPARE(access().status_text(), status_before);
        QCOMPARE(window->next_label()->text(), label_before);

        fs::remove_all(in_the_way);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(QString::fromStdString(access().live_settings().meeting_time.get<std::string>()),
                 QString("09:30"));
        QVERIFY2(matches(LABEL_0930, window->next_label()->text()), qPrintable(window->next_label()->text()));
    }

    void day_boxes_start_from_the_stored_days_data() {
        QTest::addColumn<QString>("stored");   // the JSON of `weekdays`, empty for no key
        QTest::addColumn<QString>("checked");  // Monday first
        QTest::addColumn<QString>("label");    // a pattern for the label

        const QString next = R"(Next trigger: .+\nMeeting at: .+)";
        QTest::newRow("no key") << ""
                                << "1111111" << next;
        QTest::newRow("Monday to Friday") << R"(["mon", "tue", "wed", "thu", "fri"])"
                                          << "1111100" << next;
        QTest::newRow("Sunday") << R"(["sun"])"
                                << "0000001" << next;
        QTest::newRow("all seven named") << R"(["mon", "tue", "wed", "thu", "fri", "sat", "sun"])"
                                         << "1111111" << next;
        // Unusable days start with every box checked; the label tells what is wrong.
        QTest::newRow("text")
            << R"("mon")"
            << "1111111"
            << exactly(R"(Error: weekdays must be a list of day names such as ["mon", "tue"], not text)");
        QTest::newRow("capitalised")
            << R"(["mon", "Fri"])"
            << "1111111" << exactly(R"(Error: weekdays: "Fri" must be written in lower case, as "fri")");
        QTest::newRow("empty list") << "[]"
                                    << "1111111"
                                    << exactly(
                                           "Error: weekdays must name at least one day, not an empty list");
    }

    void day_boxes_start_from_the_stored_days() {
        QFETCH(QString, stored);
        QFETCH(QString, checked);
        QFETCH(QString, label);

        restart_with_config(stored.isEmpty() ? std::string("{}\n")
                                             : ("{\"weekdays\": " + stored + "}\n").toStdString());
        SettingsWindow* window = open();
        QCOMPARE(checked_pattern(window), checked);
        QVERIFY2(matches(label, window->next_label()->text()), qPrintable(window->next_label()->text()));
        const QStringList names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        for (int day = 0; day < DAYS_PER_WEEK; ++day) {
            QCOMPARE(window->day_box(day)->text(), names[day]);
        }
    }

    // The row of boxes lies between the lead-time field and the next-trigger lines.
    void day_boxes_lie_between_the_lead_time_and_the_label() {
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        const auto top_in_window = [window](QWidget* widget) {
            return widget->mapTo(window, QPoint(0, 0)).y();
        };
        const int field_bottom = top_in_window(window->offset_field()) + window->offset_field()->height();
        for (int day = 0; day < DAYS_PER_WEEK; ++day) {
            QCheckBox* box = window->day_box(day);
            QVERIFY(box->isVisible());
            QVERIFY(top_in_window(box) >= field_bottom);
            QVERIFY(top_in_window(box) + box->height() <= top_in_window(window->next_label()));
            if (day > 0) {
                QVERIFY(box->mapTo(window, QPoint(0, 0)).x() >
                        window->day_box(day - 1)->mapTo(window, QPoint(0, 0)).x());
            }
        }
    }

    void save_writes_the_checked_days_data() {
        QTest::addColumn<QString>("stored");   // the JSON of `weekdays` at the start, empty for no key
        QTest::addColumn<QString>("checked");  // the boxes at Save, Monday first
        QTest::addColumn<QString>("written");  // the file's `weekdays` after, compact JSON

        const QString weekdays = R"(["mon","tue","wed","thu","fri"])";
        QTest::newRow("all seven, no key") << ""
                                           << "1111111"
                                           << "absent";
        QTest::newRow("Monday to Friday") << ""
                                          << "1111100" << weekdays;
        QTest::newRow("one day") << ""
                                 << "0000010"
                                 << R"(["sat"])";
        QTest::newRow("stored days kept") << R"(["mon", "tue", "wed", "thu", "fri"])"
                                          << "1111100" << weekdays;
        // Every box checked again: the key goes, as every day is what no key means.
        QTest::newRow("all seven remove the key") << R"(["mon", "fri"])"
                                                  << "1111111"
                                                  << "absent";
        QTest::newRow("all seven named in the file") << R"(["mon", "tue", "wed", "thu", "fri", "sat", "sun"])"
                                                     << "1111111"
                                                     << "absent";
        QTest::newRow("unusable days repaired") << R"("Mon")"
                                                << "1000000"
                                                << R"(["mon"])";
    }

    void save_writes_the_checked_days() {
        QFETCH(QString, stored);
        QFETCH(QString, checked);
        QFETCH(QString, written);

        restart_with_config(stored.isEmpty() ? std::string("{}\n")
                                             : ("{\"weekdays\": " + stored + "}\n").toStdString());
        SettingsWindow* window = open();
        check_days(window, checked);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(stored_weekdays(), written);
        if (written == "absent") {
            QCOMPARE(read_file(config_path()), std::string(testing::DEFAULT_SETTINGS_TEXT));
            QVERIFY(access().live_settings() == Settings{});
        } else {
            QVERIFY(access().live_settings().weekdays == SettingValue::parse(written.toStdString()));
        }
        QCOMPARE(checked_pattern(window), checked);
        // The label and the status line follow the days: the meeting falls on a checked one.
        const int weekday = meeting_weekday(window->next_label()->text());
        QVERIFY2(weekday >= 0 && checked[weekday] == '1', qPrintable(window->next_label()->text()));
        QVERIFY2(access().status_text().starts_with("Next trigger: "), access().status_text().c_str());
    }

    // One checked day at a time: after each Save the label's meeting is on that very day.
    void label_follows_the_days_after_each_save() {
        SettingsWindow* window = open();
        for (int day = 0; day < DAYS_PER_WEEK; ++day) {
            QString pattern(DAYS_PER_WEEK, '0');
            pattern[day] = '1';
            check_days(window, pattern);
            QTest::mouseClick(window->save_button(), Qt::LeftButton);
            QCOMPARE(take_message(window), QString("Settings saved."));
            QCOMPARE(meeting_weekday(window->next_label()->text()), day);
            QCOMPARE(
                stored_weekdays(),
                QString("[\"%1\"]").arg(QString::fromLatin1(WEEKDAY_NAMES[static_cast<std::size_t>(day)])));
        }
    }

    // No box checked: refused like a wrong field, and nothing moves.
    void save_with_no_day_checked_is_refused() {
        restart_with_config(HAND_WRITTEN_SETTINGS);
        SettingsWindow* window = open();
        access().refresh_status();
        const std::string status_before = access().status_text();
        const QString label_before = window->next_label()->text();
        type_into(window->meeting_field(), "09:30");
        check_days(window, "0000000");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        QString title;
        QCOMPARE(take_message(window, &title), QString("choose at least one day"));
        QCOMPARE(title, BOX_TITLE);
        QCOMPARE(read_file(config_path()), std::string(HAND_WRITTEN_SETTINGS));
        QVERIFY(access().live_settings() == Settings{});
        QCOMPARE(access().status_text(), status_before);
        QCOMPARE(window->next_label()->text(), label_before);
        QCOMPARE(checked_pattern(window), QString("0000000"));
        QCOMPARE(window->meeting_field()->text(), QString("09:30"));

        // A wrong field is reported before the days.
        type_into(window->meeting_field(), "24:00");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("meeting time must be in HH:MM 24-hour format"));
    }

    void escape_closes_the_window_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("meeting field") << "meeting";
        QTest::newRow("lead-time field") << "offset";
        QTest::newRow("a day's box") << "box";
        QTest::newRow("calendars field") << "calendars";
        QTest::newRow("a button") << "button";
    }

    void escape_closes_the_window() {
        QFETCH(QString, focus);
        SettingsWindow* opened = open();
        const QPointer<SettingsWindow> window = opened;
        type_into(opened->meeting_field(), "08:15");
        QWidget* target = focus == "meeting"     ? static_cast<QWidget*>(opened->meeting_field())
                          : focus == "offset"    ? static_cast<QWidget*>(opened->offset_field())
                          : focus == "box"       ? static_cast<QWidget*>(opened->day_box(2))
                          : focus == "calendars" ? static_cast<QWidget*>(opened->calendars_field())
                                                 : static_cast<QWidget*>(opened->test_sound_button());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!access().settings_window());
        QVERIFY(!opened->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
        QVERIFY2(!fs::exists(config_path()), "nothing was saved");

        // As with Close: the next opening starts from the live record.
        SettingsWindow* reopened = open();
        QCOMPARE(reopened->meeting_field()->text(), QString("13:00"));
    }

    // Escape over an error box closes the box; the window stays.
    void escape_in_a_message_box_leaves_the_window_open() {
        SettingsWindow* window = open();
        type_into(window->meeting_field(), "24:00");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        const auto boxes = window->findChildren<QMessageBox*>();
        QCOMPARE(boxes.size(), 1);
        QMessageBox* shown = boxes.first();
        const QPointer<QMessageBox> box = shown;
        QVERIFY(QTest::qWaitFor([shown] { return shown->isVisible(); }));
        QTest::keyClick(shown, Qt::Key_Escape);
        const auto box_gone = [&box] {
            const QMessageBox* current = box.data();
            return current == nullptr || !current->isVisible();
        };
        QVERIFY(QTest::qWaitFor(box_gone));
        QCOMPARE(access().settings_window(), window);
        QVERIFY(window->isVisible());
    }

    void fields_are_named_by_their_labels_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("name");
        QTest::newRow("meeting time") << "meeting"
                                      << "Meeting time (HH:MM)";
        QTest::newRow("lead time") << "offset"
                                   << "Seconds before meeting";
    }

    // What a screen reader reads for each field: its label's text, through the label's buddy.
    void fields_are_named_by_their_labels() {
        QFETCH(QString, field);
        QFETCH(QString, name);
        SettingsWindow* window = open();
        QLineEdit* edit = field == "meeting" ? window->meeting_field() : window->offset_field();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        const auto labels = window->findChildren<QLabel*>();
        const auto buddy_of = std::find_if(labels.begin(), labels.end(),
                                           [edit](QLabel* label) { return label->buddy() == edit; });
        QVERIFY(buddy_of != labels.end());
        QCOMPARE((*buddy_of)->text(), name);
    }

    void buttons_fit_their_text_data() {
        QTest::addColumn<int>("point_size");  // 0: the platform's default font
        QTest::addColumn<bool>("after_opening");
        QTest::newRow("default font") << 0 << false;
        QTest::newRow("20 points") << 20 << false;
        QTest::newRow("20 points set while open") << 20 << true;
        QTest::newRow("32 points") << 32 << false;
    }

    // Each button holds its text with the style's margins, never narrower than 10 average
    // characters; the window keeps a fixed size that holds every widget.
    void buttons_fit_their_text() {
        QFETCH(int, point_size);
        QFETCH(bool, after_opening);

        SettingsWindow* window = nullptr;
        QSize default_size;
        if (after_opening) {
            window = open();
            default_size = window->size();
        }
        if (point_size > 0) {
            QFont font = default_font_;
            font.setPointSize(point_size);
            QApplication::setFont(font);
        }
        if (window == nullptr) {
            window = open();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        for (QPushButton* button :
             {window->save_button(), window->test_sound_button(), window->close_button()}) {
            const QFontMetrics metrics = button->fontMetrics();
            if (point_size > 0) {
                QCOMPARE(button->font().pointSize(), point_size);
            }
            const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            const int text = metrics.horizontalAdvance(button->text());
            QVERIFY2(text + margin + frame <= button->width(),
                     qPrintable(QString("%1: text %2 + margins %3 in %4")
                                    .arg(button->text())
                                    .arg(text)
                                    .arg(margin + frame)
                                    .arg(button->width())));
            QVERIFY(button->width() >= metrics.averageCharWidth() * 10);
            QVERIFY(window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())));
        }
        for (QWidget* field : {static_cast<QWidget*>(window->meeting_field()),
                               static_cast<QWidget*>(window->offset_field())}) {
            QVERIFY(field->width() >= field->fontMetrics().averageCharWidth() * 12);
        }
        QWidget* last_box = window->day_box(DAYS_PER_WEEK - 1);
        QVERIFY(window->rect().contains(QRect(last_box->mapTo(window, QPoint(0, 0)), last_box->size())));
        // Still not resizable, and as large as its contents ask.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->size(), window->minimumSize());
        QVERIFY(window->width() >= window->sizeHint().width());
        QVERIFY(window->height() >= window->sizeHint().height());
        if (after_opening) {
            QVERIFY(window->width() > default_size.width());
            QVERIFY(window->height() > default_size.height());
        }
    }

    void message_boxes_are_window_modal_dialogs_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");  // a pattern for the whole message

        QTest::newRow("saved") << "save" << exactly("Settings saved.");
        QTest::newRow("refused save")
            << "refused save" << exactly("meeting time must be in HH:MM 24-hour format");
        QTest::newRow("failed test sound") << "test sound"
                                           << "ring file not found: .+";
    }

    // Every box is a dialog of the window, modal to it alone and titled "Varnolt"; never a
    // sheet, which Qt's Wayland platform shows without a title bar.
    void message_boxes_are_window_modal_dialogs() {
        QFETCH(QString, action);
        QFETCH(QString, message);
        SettingsWindow* window = open();
        if (action == "refused save") {
            type_into(window->meeting_field(), "24:00");
        }
        QTest::mouseClick(action == "test sound" ? window->test_sound_button() : window->save_button(),
                          Qt::LeftButton);

        const auto boxes = window->findChildren<QMessageBox*>();
        QCOMPARE(boxes.size(), 1);
        QMessageBox* box = boxes.first();
        QVERIFY2(matches(message, box->text()), qPrintable(box->text()));
        QCOMPARE(box->windowTitle(), BOX_TITLE);
        QVERIFY(box->windowTitle() != window->windowTitle());
        QCOMPARE(box->windowType(), Qt::Dialog);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(box->isVisible());
        const QWindow* handle = box->windowHandle();
        QVERIFY(handle != nullptr);
        QCOMPARE(handle->transientParent(), window->windowHandle());
        delete box;
    }

    void windows_stay_unmaximized_data() {
        QTest::addColumn<bool>("message_box");
        QTest::newRow("settings window") << false;
        QTest::newRow("message box") << true;
    }

    // Fixed in size, the window offers no maximize button, and a maximize that comes anyway
    // (from Qt's own title bar on Wayland) is taken back, for the window and its boxes alike.
    void windows_stay_unmaximized() {
        QFETCH(bool, message_box);
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowTitleHint);
        QWidget* target = window;
        if (message_box) {
            QTest::mouseClick(window->save_button(), Qt::LeftButton);
            const auto boxes = window->findChildren<QMessageBox*>();
            QCOMPARE(boxes.size(), 1);
            target = boxes.first();
        }
        const QSize size = target->size();
        QWindow* handle = target->windowHandle();
        QVERIFY(handle != nullptr);
        // As the title bar's button asks: on the window, not on the widget.
        handle->setWindowStates(Qt::WindowMaximized);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(handle->windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(target->windowState(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(target->size(), size);
        QVERIFY(target->isVisible());
    }

    void quit_destroys_an_open_window() {
        QPointer<SettingsWindow> window = open();
        access().quit();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }

    void posting_without_a_window_does_nothing() {
        bool ran = false;
        access().post_to_settings_window([&ran] { ran = true; });
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    // The meeting link block.

    void pasting_an_invitation_leaves_its_link_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");
        for (const auto& invitation : varnolt::test::INVITATIONS) {
            QTest::newRow(std::string(invitation.name).c_str())
                << QString::fromUtf8(invitation.text.data(), static_cast<qsizetype>(invitation.text.size()))
                << QString::fromUtf8(invitation.link.data(), static_cast<qsizetype>(invitation.link.size()));
        }
        // Each meeting service's invitation, as the calendars' link finder reads it too.
        int row = 0;
        for (const auto& invitation : varnolt::test::SERVICE_INVITATIONS) {
            QTest::newRow(
                ("service " + std::to_string(row++) + " " + std::string(invitation.service)).c_str())
                << QString::fromUtf8(invitation.text.data(), static_cast<qsizetype>(invitation.text.size()))
                << QString::fromUtf8(invitation.link.data(), static_cast<qsizetype>(invitation.link.size()));
        }
    }

    // What a user meets: the whole invitation pasted with Ctrl+V, the link in the field
    // before any Save.
    void pasting_an_invitation_leaves_its_link() {
        QFETCH(QString, text);
        QFETCH(QString, link);
        SettingsWindow* window = open();
        paste_into(window->link_field(), text);
        QCOMPARE(window->link_field()->text(), link);
        QVERIFY(!fs::exists(config_path()));
    }

    // A link typed a character at a time is no link until it is whole: nothing is cut
    // while typing, and leaving the field reduces what is there.
    void typing_a_link_is_left_alone_until_the_field_is_left() {
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        QLineEdit* field = window->link_field();
        field->setFocus();
        QTest::keyClicks(field, "https://zoom.us/j/123?p");
        QCOMPARE(field->text(), QString("https://zoom.us/j/123?p"));
        QTest::keyClicks(field, "wd=x&from=addon");
        QCOMPARE(field->text(), QString("https://zoom.us/j/123?pwd=x&from=addon"));
        // What leaving the field (Tab, a click elsewhere) emits.
        emit field->editingFinished();
        QCOMPARE(field->text(), QString("https://zoom.us/j/123?pwd=x"));
    }

    // A blank typed in the field stays: only a paste is reduced, and leaving the field
    // trims no more than the ends.
    void typed_blanks_stay_in_the_link_field() {
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        QLineEdit* field = window->link_field();
        field->setFocus();
        QTest::keyClicks(field, "Room 4.12, 2nd floor ");
        QCOMPARE(field->text(), QString("Room 4.12, 2nd floor "));
        emit field->editingFinished();
        QCOMPARE(field->text(), QString("Room 4.12, 2nd floor"));
    }

    // A pasted link longer than the field shows from its start, where its service is.
    void a_pasted_link_shows_its_start() {
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        QLineEdit* field = window->link_field();
        const QString link = "https://zoom.us/j/81234567890?pwd=" + QString(200, 'a');
        paste_into(field, "Join Zoom Meeting\n" + link + "\n");
        QCOMPARE(field->text(), link);
        QCOMPARE(field->cursorPosition(), 0);
        paste_into(field, link);
        QCOMPARE(field->cursorPosition(), 0);
    }

    void link_block_starts_from_the_stored_settings() {
        restart_with_config("{\"meeting_link\": \"https://meet.jit.si/Room\", \"join_automatically\": true}");
        SettingsWindow* window = open();
        QCOMPARE(window->link_field()->text(), QString("https://meet.jit.si/Room"));
        QVERIFY(window->join_box()->isChecked());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window->link_field());
        QCOMPARE(accessible->text(QAccessible::Name), QString("Meeting link"));
        // Under the days, above the label.
        QVERIFY(window->link_field()->mapTo(window, QPoint()).y() >
                window->day_box(0)->mapTo(window, QPoint()).y());
        QVERIFY(window->join_box()->mapTo(window, QPoint()).y() <
                window->next_label()->mapTo(window, QPoint()).y());
        window->join_box()->setChecked(false);
    }

    // Save writes the two keys after the others and takes them out again; without them the
    // file is the default file to the byte.
    void save_writes_and_removes_the_link_keys() {
        SettingsWindow* window = open();
        paste_into(window->link_field(),
                   "Join Zoom Meeting\nhttps://zoom.us/j/81234567890?pwd=abc&from=addon\n");
        QTest::mouseClick(window->join_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()),
                 std::string("{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
                             "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
                             "  \"meeting_link\": \"https://zoom.us/j/81234567890?pwd=abc\",\n"
                             "  \"join_automatically\": true\n}\n"));
        QCOMPARE(access().live_settings().meeting_link,
                 std::optional<SettingValue>("https://zoom.us/j/81234567890?pwd=abc"));
        QCOMPARE(access().live_settings().join_automatically, std::optional<SettingValue>(true));

        type_into(window->link_field(), "");
        QTest::mouseClick(window->join_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()), format_settings_text(Settings{}));
        QVERIFY(access().live_settings() == Settings{});
    }

    void refused_link_leaves_file_record_and_status_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("file scheme") << "file:///etc/passwd"
                                     << "Meeting link must be a web address (https://\u2026), not \"file:\"";
        QTest::newRow("script") << "javascript:alert(document.cookie)"
                                << "Meeting link must be a web address (https://\u2026), not \"javascript:\"";
        QTest::newRow("no scheme")
            << "zoom.us/j/81234567890"
            << "Meeting link must be a web address (https://\u2026), not text without a scheme";
        QTest::newRow("too long") << "https://zoom.us/j/" + QString(2100, '1')
                                  << "Meeting link is longer than 2048 characters";
        QTest::newRow("leading dash") << "--no-sandbox"
                                      << "Meeting link must not begin with \"-\"";
    }

    void refused_link_leaves_file_record_and_status() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        restart_with_config(HAND_WRITTEN_SETTINGS);
        SettingsWindow* window = open();
        access().refresh_status();
        const std::string status_before = access().status_text();
        const QString label_before = window->next_label()->text();
        paste_into(window->link_field(), text);
        QTest::mouseClick(window->join_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        QCOMPARE(take_message(window), message);
        QCOMPARE(read_file(config_path()), std::string(HAND_WRITTEN_SETTINGS));
        QVERIFY(access().live_settings() == Settings{});
        QCOMPARE(access().status_text(), status_before);
        QCOMPARE(window->next_label()->text(), label_before);
        QCOMPARE(window->link_field()->text(), text);
    }

    // The calendars block.

    void calendar_block_starts_from_the_stored_settings_data() {
        QTest::addColumn<QString>("stored");  // the calendar keys as config.json holds them
        QTest::addColumn<QString>("lines");   // the field's text
        QTest::addColumn<bool>("daily");      // the box
        QTest::addColumn<QString>("label");   // a pattern for the label

        const QString next = R"(Next trigger: \S+ 12:59:02\nMeeting at: \S+ 13:00:00)";
        const QString none = exactly("Next trigger: none in the next 8 days");
        QTest::newRow("no keys") << ""
                                 << "" << true << next;
        QTest::newRow("two calendars") << "\"calendars\": [\"~/work.ics\", \"webcal://example.com/team.ics\"]"
                                       << "~/work.ics\nwebcal://example.com/team.ics" << true << next;
        QTest::newRow("daily meeting true") << R"("daily_meeting": true)"
                                            << "" << true << next;
        QTest::newRow("daily meeting false") << R"("daily_meeting": false)"
                                             << "" << false << none;
        // Values that do not read: the default shows, the label tells why, a Save repairs.
        QTest::newRow("daily meeting as text")
            << R"("daily_meeting": "no")"
            << "" << true << exactly("Error: daily_meeting must be true or false, not text");
        QTest::newRow("calendars as text")
            << R"("calendars": "~/work.ics")"
            << "~/work.ics" << true
            << exactly(R"(Error: calendars must be a list of calendars such as ["~/calendar.ics", )"
                       "\"https://example.com/cal.ics\"], not text");
        QTest::newRow("a relative path")
            << R"("calendars": ["work.ics", 7])"
            << "work.ics\n7" << true
            << exactly(R"(Error: calendars: "work.ics" is not an absolute path; begin it with / or ~/, )"
                       "or give an https:// address");
        // A subscription address written wrong: the field holds it as written, the label
        // names no more of it than its host.
        QTest::newRow("an address written wrong")
            << R"("calendars": ["https:/calendar.example.com/private-s3cr3t/team.ics"])"
            << "https:/calendar.example.com/private-s3cr3t/team.ics" << true
            << exactly(
                   "Error: calendars: \"https:/calendar.example.com/\u2026\" is not an absolute path; begin "
                   "it with / or ~/, or give an https:// address");
    }

    void calendar_block_starts_from_the_stored_settings() {
        QFETCH(QString, stored);
        QFETCH(QString, lines);
        QFETCH(bool, daily);
        QFETCH(QString, label);

        restart_with_config(("{" + stored + "}\n").toStdString());
        SettingsWindow* window = open();
        QCOMPARE(window->calendars_field()->toPlainText(), lines);
        QCOMPARE(window->daily_box()->isChecked(), daily);
        QCOMPARE(window->daily_box()->text(), QString("Ring for the fixed daily meeting"));
        QVERIFY2(matches(label, window->next_label()->text()), qPrintable(window->next_label()->text()));
    }

    // Under the meeting link and its box, above the label; named "Calendars" for screen
    // readers; a few lines high; Tab leaves the field instead of typing a tab.
    void calendar_block_lies_under_the_meeting_link() {
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        QPlainTextEdit* field = window->calendars_field();
        const auto top = [window](QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).y(); };
        QVERIFY(top(field) >= top(window->join_box()) + window->join_box()->height());
        QVERIFY(top(window->daily_box()) >= top(field) + field->height());
        QVERIFY(top(window->next_label()) >= top(window->daily_box()) + window->daily_box()->height());
        QVERIFY(field->isVisible());
        QVERIFY(field->height() >= 3 * field->fontMetrics().lineSpacing());
        QVERIFY(field->width() >= field->fontMetrics().averageCharWidth() * 12);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), QString("Calendars"));

        window->activateWindow();
        field->setFocus();
        QTest::keyClicks(field, "~/a.ics");
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(field->toPlainText(), QString("~/a.ics"));
        QVERIFY(!field->hasFocus());
    }

    // Three sources fit without a scroll bar, at the font the window has; a fourth scrolls.
    void three_calendars_fit_the_field_data() {
        QTest::addColumn<int>("point_size");  // 0: the default font
        QTest::newRow("default font") << 0;
        QTest::newRow("large font") << 20;
    }

    void three_calendars_fit_the_field() {
        QFETCH(int, point_size);
        if (point_size > 0) {
            QFont font = QApplication::font();
            font.setPointSize(point_size);
            QApplication::setFont(font);
        }
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QPlainTextEdit* field = window->calendars_field();
        type_lines(field, {"~/work.ics", "~/home.ics", "https://example.com/team.ics"});
        QCoreApplication::processEvents();
        QCOMPARE(field->verticalScrollBar()->maximum(), 0);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "~/more.ics");
        QCoreApplication::processEvents();
        QVERIFY(field->verticalScrollBar()->maximum() > 0);
    }

    // The desktop's box stands for "desktop" in the calendars: checked when the file has it,
    // which the field then leaves out; a Save adds it after the field's sources or takes it out.
    void desktop_box_adds_and_removes_the_desktop_source() {
        restart_with_config(
            R"({"calendars": ["desktop", "https://example.com/team.ics"], "daily_meeting": false})"
            "\n");
        SettingsWindow* window = open();
        QCOMPARE(window->desktop_box()->text(), QString("Calendars of this desktop (Evolution Data Server)"));
        QVERIFY(window->desktop_box()->isChecked());
        QCOMPARE(window->calendars_field()->toPlainText(), QString("https://example.com/team.ics"));
        const auto top = [window](QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).y(); };
        QVERIFY(top(window->desktop_box()) >=
                top(window->calendars_field()) + window->calendars_field()->height());
        QVERIFY(top(window->daily_box()) >= top(window->desktop_box()) + window->desktop_box()->height());

        const auto saved_calendars = [&] {
            QTest::mouseClick(window->save_button(), Qt::LeftButton);
            [&] { QCOMPARE(take_message(window), QString("Settings saved.")); }();
            return access().live_settings().calendars;
        };
        QTest::mouseClick(window->desktop_box(), Qt::LeftButton);
        QCOMPARE(saved_calendars(),
                 std::optional<SettingValue>(SettingValue::array({"https://example.com/team.ics"})));

        // "desktop" typed in the field counts only through the box.
        window->calendars_field()->setPlainText("desktop\nhttps://example.com/team.ics");
        QCOMPARE(saved_calendars(),
                 std::optional<SettingValue>(SettingValue::array({"https://example.com/team.ics"})));
        QTest::mouseClick(window->desktop_box(), Qt::LeftButton);
        window->calendars_field()->setPlainText("");
        QCOMPARE(saved_calendars(), std::optional<SettingValue>(SettingValue::array({"desktop"})));
    }

    // The ring's two boxes under the calendars: they start from the file, and a Save writes
    // each key last and only while its box is checked; unchecked, the file is the default
    // file to the byte.
    void ring_boxes_write_their_keys_only_when_checked() {
        restart_with_config("{\"repeat_ring\": true, \"reminder_window\": false}\n");
        SettingsWindow* window = open();
        QCOMPARE(window->reminder_box()->text(), QString("Show a reminder over all windows"));
        QCOMPARE(window->repeat_box()->text(), QString("Ring until I answer"));
        QVERIFY(!window->reminder_box()->isChecked());
        QVERIFY(window->repeat_box()->isChecked());
        const auto top = [window](QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).y(); };
        QVERIFY(top(window->reminder_box()) >= top(window->daily_box()) + window->daily_box()->height());
        QVERIFY(top(window->repeat_box()) >= top(window->reminder_box()) + window->reminder_box()->height());

        QTest::mouseClick(window->reminder_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()),
                 "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
                 "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
                 "  \"reminder_window\": true,\n  \"repeat_ring\": true\n}\n");
        const Settings live = access().live_settings();
        QCOMPARE(live.reminder_window, std::optional<SettingValue>(true));
        QCOMPARE(live.repeat_ring, std::optional<SettingValue>(true));

        QTest::mouseClick(window->reminder_box(), Qt::LeftButton);
        QTest::mouseClick(window->repeat_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()), std::string(testing::DEFAULT_SETTINGS_TEXT));
        QVERIFY(access().live_settings() == Settings{});
    }

    // The box for the events' own alarms, under the daily meeting's: it starts from the file,
    // and a Save writes the key only while it is checked, after the calendar keys and before
    // the ring's; unchecked, the file is the default file to the byte.
    void event_alarms_box_writes_its_key_only_when_checked() {
        restart_with_config("{\"calendar_event_alarms\": true, \"repeat_ring\": true}\n");
        SettingsWindow* window = open();
        QCOMPARE(window->event_alarms_box()->text(), QString("Also ring at the alarms set in the calendar"));
        QVERIFY(window->event_alarms_box()->isChecked());
        const auto top = [window](QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).y(); };
        QVERIFY(top(window->event_alarms_box()) >= top(window->daily_box()) + window->daily_box()->height());
        QVERIFY(top(window->reminder_box()) >=
                top(window->event_alarms_box()) + window->event_alarms_box()->height());
        QTest::mouseClick(window->event_alarms_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()),
                 "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
                 "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
                 "  \"repeat_ring\": true\n}\n");
        QVERIFY(!access().live_settings().calendar_event_alarms);

        QTest::mouseClick(window->event_alarms_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()),
                 "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
                 "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
                 "  \"calendar_event_alarms\": true,\n  \"repeat_ring\": true\n}\n");
        QCOMPARE(access().live_settings().calendar_event_alarms, std::optional<SettingValue>(true));

        QTest::mouseClick(window->event_alarms_box(), Qt::LeftButton);
        QTest::mouseClick(window->repeat_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()), std::string(testing::DEFAULT_SETTINGS_TEXT));
        QVERIFY(access().live_settings() == Settings{});
    }

    // Save writes the two keys after the others, the sources as typed without the blanks
    // around them, and takes them out again; without them the file is the default file to
    // the byte. The keys the window does not show stay as the file has them.
    void save_writes_and_removes_the_calendar_keys() {
        const EnvGuard home("HOME", home_->path().string());
        write_file(home_->path() / "work.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        fs::create_directories(home_->path() / "calendars");
        const QString folder = QString::fromStdString((home_->path() / "calendars").string());
        SettingsWindow* window = open();
        type_lines(window->calendars_field(),
                   QStringList{"  ~/work.ics ", "", folder, "\t",
                               " https://calendar.example.com/u/team.ics?token=s3cret"});
        QTest::mouseClick(window->daily_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        const std::string folder_json = SettingValue(folder.toStdString()).dump();
        QCOMPARE(read_file(config_path()),
                 "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
                 "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
                 "  \"calendars\": [\n    \"~/work.ics\",\n    " +
                     folder_json +
                     ",\n    \"https://calendar.example.com/u/team.ics?token=s3cret\"\n  ],\n"
                     "  \"daily_meeting\": false\n}\n");
        const Settings live = access().live_settings();
        QVERIFY(live.calendars == SettingValue::parse(read_file(config_path()))["calendars"]);
        QCOMPARE(live.daily_meeting, std::optional<SettingValue>(false));

        type_lines(window->calendars_field(), {" ", ""});
        QTest::mouseClick(window->daily_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()), std::string(testing::DEFAULT_SETTINGS_TEXT));
        QVERIFY(access().live_settings() == Settings{});

        // Written by hand, kept by a Save, in their place after the window's keys.
        app_.reset();
        write_file(config_path(),
                   R"({"calendar_address": "me@example.com", "calendar_rings_only_with_link": true})");
        app_ = std::make_unique<VarnoltApp>(false, Platform::other, out_, err_);
        window = open();
        type_lines(window->calendars_field(), {"~/work.ics"});
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QCOMPARE(read_file(config_path()),
                 std::string("{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
                             "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
                             "  \"calendars\": [\n    \"~/work.ics\"\n  ],\n"
                             "  \"calendar_rings_only_with_link\": true,\n"
                             "  \"calendar_address\": \"me@example.com\"\n}\n"));
    }

    void refused_calendars_leave_file_record_and_status_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("message");  // %1 is the home directory

        QTest::newRow("relative path") << QStringList{"work.ics"}
                                       << "Calendars: \"work.ics\" is not an absolute path; begin it with / "
                                          "or ~/, or give an https:// address";
        QTest::newRow("plain http to another host")
            << QStringList{"http://calendar.example.com/team.ics"}
            << "Calendars: \"http://calendar.example.com/…\" would be fetched unencrypted; write https:// "
               "(http:// is only for this machine's own addresses)";
        QTest::newRow("ftp") << QStringList{"ftp://example.com/cal.ics"}
                             << "Calendars: \"ftp://example.com/…\" is not read: an address must begin with "
                                "https:// or webcal://";
        QTest::newRow("given twice") << QStringList{"~/work.ics", "%1/work.ics"}
                                     << R"(Calendars: "%1/work.ics" is given twice)";
        // Every source reads before any file is looked at.
        QTest::newRow("form before files")
            << QStringList{"~/missing.ics", "work.ics"}
            << R"(Calendars: "work.ics" is not an absolute path; begin it with )"
               "/ or ~/, or give an https:// address";
    }

    // A source that does not read, or a file that is not there, is refused like a wrong
    // field: the file's bytes, the live record, the status line and the label stay, and the
    // field keeps the text as typed.
    void refused_calendars_leave_file_record_and_status() {
        QFETCH(QStringList, lines);
        QFETCH(QString, message);
        const QString home_dir = QString::fromStdString(home_->path().string());
        const EnvGuard home("HOME", home_->path().string());
        write_file(home_->path() / "work.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        restart_with_config(HAND_WRITTEN_SETTINGS);
        SettingsWindow* window = open();
        access().refresh_status();
        const std::string status_before = access().status_text();
        const QString label_before = window->next_label()->text();
        QStringList typed;
        for (const QString& line : lines) {
            typed << line.arg(home_dir);
        }
        type_lines(window->calendars_field(), typed);
        QTest::mouseClick(window->daily_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        QString title;
        QCOMPARE(take_message(window, &title), message.arg(home_dir));
        QCOMPARE(title, BOX_TITLE);
        QCOMPARE(read_file(config_path()), std::string(HAND_WRITTEN_SETTINGS));
        QVERIFY(access().live_settings() == Settings{});
        QCOMPARE(access().status_text(), status_before);
        QCOMPARE(window->next_label()->text(), label_before);
        QCOMPARE(window->calendars_field()->toPlainText(), typed.join('\n'));
        QVERIFY(!window->daily_box()->isChecked());
    }

    void a_missing_calendar_asks_to_save_anyway_data() {
        QTest::addColumn<QStringList>("lines");  // %1 is the home directory
        QTest::addColumn<QString>("missing");
        QTest::newRow("missing file") << QStringList{"~/work.ics", "~/missing.ics"} << "%1/missing.ics";
        QTest::newRow("missing folder") << QStringList{"%1/gone/"} << "%1/gone/";
    }

    // A local calendar that is not there holds back no other change: the window asks, Cancel
    // leaves everything as it was, Save anyway stores the changes and the calendars as typed.
    void a_missing_calendar_asks_to_save_anyway() {
        QFETCH(QStringList, lines);
        QFETCH(QString, missing);
        const QString home_dir = QString::fromStdString(home_->path().string());
        const EnvGuard home("HOME", home_->path().string());
        write_file(home_->path() / "work.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        restart_with_config(HAND_WRITTEN_SETTINGS);
        SettingsWindow* window = open();
        QVERIFY(window != nullptr);
        const QString label_before = window->next_label()->text();
        QStringList typed;
        for (const QString& line : lines) {
            typed << line.arg(home_dir);
        }
        type_into(window->meeting_field(), "09:30");
        type_lines(window->calendars_field(), typed);
        const QString question = R"(Calendars: "%1" does not exist)"
                                 "\n\nSave anyway? Until it is there, the calendar shows why in the menu.";

        for (const bool save_anyway : {false, true}) {
            QTest::mouseClick(window->save_button(), Qt::LeftButton);
            QMessageBox* box = shown_box(window);
            QVERIFY(box != nullptr);
            QCOMPARE(box->text(), question.arg(missing.arg(home_dir)));
            QCOMPARE(box->windowTitle(), BOX_TITLE);
            QCOMPARE(box->icon(), QMessageBox::Question);
            QAbstractButton* save = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == "Save anyway") {
                    save = button;
                }
            }
            QVERIFY(save != nullptr);
            QCOMPARE(box->defaultButton(), save);
            QTest::mouseClick(save_anyway ? save : box->button(QMessageBox::Cancel), Qt::LeftButton);
            if (!save_anyway) {
                QVERIFY(QTest::qWaitFor([&] { return shown_box(window) == nullptr; }));
                QCOMPARE(read_file(config_path()), std::string(HAND_WRITTEN_SETTINGS));
                QVERIFY(access().live_settings() == Settings{});
                QCOMPARE(window->next_label()->text(), label_before);
            }
        }
        // qWaitFor, not QTRY_*: those give a long to int conversion on Qt 6.8.
        QVERIFY(QTest::qWaitFor([&] {
            return shown_box(window) != nullptr && shown_box(window)->icon() == QMessageBox::Information;
        }));
        QCOMPARE(take_message(window), QString("Settings saved."));
        const auto file = SettingValue::parse(read_file(config_path()));
        QVERIFY(file["meeting_time"] == SettingValue("09:30"));
        SettingValue expected = SettingValue::array();
        for (const QString& line : typed) {
            expected.push_back(line.toStdString());
        }
        QVERIFY(file["calendars"] == expected);
        QVERIFY(access().live_settings().calendars == expected);
        QVERIFY2(matches(LABEL_0930, window->next_label()->text()), qPrintable(window->next_label()->text()));
    }

    // A calendar key the window does not show, hand-edited into something that does not read:
    // the label says why, and Save refuses with the same words rather than write a file the
    // scheduler cannot use.
    void unusable_hidden_calendar_key_refuses_the_save() {
        const std::string stored = "{\"calendar_address\": \"nobody\"}\n";
        restart_with_config(stored);
        SettingsWindow* window = open();
        const QString message = R"(calendar_address must be an e-mail address such as "name@example.com")";
        QCOMPARE(window->next_label()->text(), "Error: " + message);
        type_into(window->meeting_field(), "09:30");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), message);
        QCOMPARE(read_file(config_path()), stored);
        QCOMPARE(window->next_label()->text(), "Error: " + message);
        QVERIFY(access().live_settings().meeting_time == SettingValue("13:00"));
    }

    // The box off: no fixed meeting rings, and the label and the status line say so at once
    // (no calendar is set, so nothing rings); on again, they show its trigger again.
    void unchecking_the_daily_meeting_moves_label_and_status() {
        SettingsWindow* window = open();
        QTest::mouseClick(window->daily_box(), Qt::LeftButton);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QVERIFY(SettingValue::parse(read_file(config_path()))["daily_meeting"] == SettingValue(false));
        QCOMPARE(window->next_label()->text(), QString("Next trigger: none in the next 8 days"));
        QCOMPARE(access().status_text(), std::string("Next trigger: none in the next 8 days"));
        QCOMPARE(access().live_settings().daily_meeting, std::optional<SettingValue>(false));

        QTest::mouseClick(window->daily_box(), Qt::LeftButton);
        type_into(window->meeting_field(), "09:30");
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(take_message(window), QString("Settings saved."));
        QVERIFY2(matches(LABEL_0930, window->next_label()->text()), qPrintable(window->next_label()->text()));
        const std::regex status("Next trigger: \\d{4}-\\d\\d-\\d\\d 09:29:02");
        QVERIFY2(std::regex_match(access().status_text(), status), access().status_text().c_str());
        QVERIFY(!SettingValue::parse(read_file(config_path())).contains("daily_meeting"));
        QVERIFY(!access().live_settings().daily_meeting);
    }

private:
    [[nodiscard]] VarnoltAppTestAccess access() const { return VarnoltAppTestAccess(*app_); }

    // Lines typed into the calendars field after clearing it, Return between them.
    static void type_lines(QPlainTextEdit* field, const QStringList& lines) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        for (qsizetype at = 0; at < lines.size(); ++at) {
            if (at > 0) {
                QTest::keyClick(field, Qt::Key_Return);
            }
            QTest::keyClicks(field, lines[at]);
        }
    }

    SettingsWindow* open() {
        access().open_settings();
        SettingsWindow* window = access().settings_window();
        if (window == nullptr) {
            QTest::qFail("no settings window opened", __FILE__, __LINE__);
        }
        return window;
    }

    // Text pasted with Ctrl+V, as from a mail or a calendar.
    static void paste_into(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }

    // A fresh application that loads `text` from config.json, as a tray start would.
    void restart_with_config(const std::string& text) {
        app_.reset();
        write_file(config_path(), text);
        app_ = std::make_unique<VarnoltApp>(false, Platform::other, out_, err_);
    }

    std::unique_ptr<TempDir> home_;
    std::unique_ptr<EnvGuard> config_home_;
    std::unique_ptr<EnvGuard> path_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::unique_ptr<VarnoltApp> app_;
    const QFont default_font_ = QApplication::font();
};

}  // namespace varnolt::tray

QTEST_MAIN(varnolt::tray::TestSettingsWindow)
#include "test_settings_window.moc"
