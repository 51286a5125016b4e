// The settings window driven through its real widgets on the offscreen platform.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>

#include "core/config/config_store.h"
#include "support/test_support.h"
#include "tray/settings_window.h"
#include "tray/varnolt_app.h"

namespace varnolt::tray {

namespace fs = std::filesystem;
using varnolt::testing::EnvGuard;
using varnolt::testing::read_file;
using varnolt::testing::TempDir;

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
    }

    void save() {
        QFETCH(QString, meeting);
        QFETCH(QString, offset);
        QFETCH(QString, message);
        QFETCH(QString, stored_meeting);
        QFETCH(qint64, stored_offset);

        SettingsWindow* window = open();
        const QString label_before = window->next_label()->text();
        const std::string status_before = app_->next_status_text.text();
        type_into(window->meeting_field(), meeting);
        type_into(window->offset_field(), offset);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);

        QString title;
        QCOMPARE(take_message(window, &title), message);
        QCOMPARE(title, QString("Varnolt"));
        const Settings live = app_->settings.snapshot();
        if (stored_meeting.isEmpty()) {
            QVERIFY(live == Settings{});
            QVERIFY(!fs::exists(config_path()));
            QCOMPARE(app_->next_status_text.text(), status_before);
            QCOMPARE(window->next_label()->text(), label_before);
        } else {
            QCOMPARE(QString::fromStdString(live.meeting_time.get<std::string>()), stored_meeting);
            QCOMPARE(live.offset_seconds.get<qint64>(), stored_offset);
            const auto file = SettingValue::parse(read_file(config_path()));
            QVERIFY(file["meeting_time"] == live.meeting_time);
            QVERIFY(file["offset_seconds"] == live.offset_seconds);
            QVERIFY(file["verbose"] == SettingValue(false));
            QVERIFY(app_->next_status_text.text().starts_with("Next trigger: "));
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
        QVERIFY2(std::regex_match(app_->next_status_text.text(), status),
                 app_->next_status_text.text().c_str());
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
        app_->_on_open_settings();
        QCoreApplication::processEvents();
        QCOMPARE(app_->settings_window.data(), first);
        QCOMPARE(count_windows(true), 1);
    }

    void reopened_window_starts_from_the_live_record() {
        SettingsWindow* window = open();
        type_into(window->meeting_field(), "08:15");
        QTest::mouseClick(window->close_button(), Qt::LeftButton);
        QVERIFY(!app_->settings_window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        window = open();
        QCOMPARE(window->meeting_field()->text(), QString("13:00"));
        window->close();  // the title bar's close button
        QVERIFY(!app_->settings_window);
    }

    void test_sound_without_a_ring_shows_the_missing_path() {
        SettingsWindow* window = open();
        QTest::mouseClick(window->test_sound_button(), Qt::LeftButton);
        const QString message = take_message(window);
        QVERIFY2(message.startsWith("ring file not found: ") && message.endsWith("default-ring.mp3"),
                 qPrintable(message));
    }

    void unusable_settings_open_no_window() {
        app_->settings.set_schedule("25:00", 58);
        QVERIFY_THROWS_EXCEPTION(std::exception, app_->_on_open_settings());
        QVERIFY(!app_->settings_window);
        QCOMPARE(count_windows(false), 0);
    }

    void quit_destroys_an_open_window() {
        QPointer<SettingsWindow> window = open();
        app_->_on_quit();
        QCoreApplication::sendPostedEvents();
        QVERIFY(window.isNull());
    }

    void posting_without_a_window_does_nothing() {
        bool ran = false;
        app_->_run_on_tk_thread([&ran] { ran = true; });
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

private:
    SettingsWindow* open() {
        app_->_on_open_settings();
        SettingsWindow* window = app_->settings_window.data();
        if (window == nullptr) {
            QTest::qFail("no settings window opened", __FILE__, __LINE__);
        }
        return window;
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
