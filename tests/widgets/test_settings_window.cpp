// The settings window driven through its real widgets on the offscreen platform.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>

#include "core/config/config_store.h"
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
            << "offset_seconds is out of range: 9999999999999 seconds"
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
        QCOMPARE(title, QString("Varnolt"));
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
            << "9999999999999" << exactly("offset_seconds is out of range: 9999999999999 seconds");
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

    void quit_destroys_an_open_window() {
        QPointer<SettingsWindow> window = open();
        access().quit();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }

    void posting_without_a_window_does_nothing() {
        bool ran = false;
        access().run_on_tk_thread([&ran] { ran = true; });
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

private:
    [[nodiscard]] VarnoltAppTestAccess access() const { return VarnoltAppTestAccess(*app_); }

    SettingsWindow* open() {
        access().open_settings();
        SettingsWindow* window = access().settings_window();
        if (window == nullptr) {
            QTest::qFail("no settings window opened", __FILE__, __LINE__);
        }
        return window;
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
};

}  // namespace varnolt::tray

QTEST_MAIN(varnolt::tray::TestSettingsWindow)
#include "test_settings_window.moc"
