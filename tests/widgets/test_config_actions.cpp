// Config help and the macOS settings entry, both branches run here through a fake opener,
// and what becomes of an opener that fails.
#include <QApplication>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/config/config_store.h"
#include "support/test_support.h"
#include "tray/config_help.h"
#include "tray/settings_window.h"
#include "tray/wayland_activation.h"
#include "varnolt_app_test_access.h"

namespace varnolt::tray {

namespace fs = std::filesystem;
using varnolt::testing::EnvGuard;
using varnolt::testing::read_file;
using varnolt::testing::TempDir;
using varnolt::testing::write_file;

class TestConfigActions final : public QObject {
    Q_OBJECT

private slots:
    void init() {
        home_ = std::make_unique<TempDir>();
        // A configuration directory with a space in its path.
        config_home_ = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", (home_->path() / "my config").string());
        path_ = std::make_unique<EnvGuard>("PATH", bin().string());
        fs::create_directories(bin());
    }

    void cleanup() {
        path_.reset();
        config_home_.reset();
        home_.reset();
    }

    void config_help_opens_the_directory_or_the_readme_data() {
        QTest::addColumn<bool>("macos");
        QTest::newRow("linux: the directory through xdg-open") << false;
        QTest::newRow("macos: README.txt through open") << true;
    }

    void config_help_opens_the_directory_or_the_readme() {
        QFETCH(bool, macos);
        const fs::path record = install_opener(macos ? "open" : "xdg-open");
        auto app = make_app(macos ? Platform::macos : Platform::other);
        VarnoltAppTestAccess(*app).open_config_help();

        QVERIFY(varnolt::testing::wait_for_file(record));
        const fs::path expected = macos ? config_readme_path() : config_dir();
        QCOMPARE(read_file(record), expected.string() + "\n");
        QVERIFY(!fs::exists(config_path()));
    }

    void config_help_never_rewrites_the_readme() {
        install_opener("xdg-open");
        auto app = make_app(Platform::other);
        write_file(config_readme_path(), "my own notes\n");
        VarnoltAppTestAccess(*app).open_config_help();
        VarnoltAppTestAccess(*app).open_config_help();
        QCOMPARE(read_file(config_readme_path()), std::string("my own notes\n"));
    }

    void missing_opener_fails_after_making_the_directory() {
        auto app = make_app(Platform::other);
        fs::remove_all(config_dir());
        try {
            VarnoltAppTestAccess(*app).open_config_help();
            QFAIL("expected a failure");
        } catch (const std::exception& failure) {
            QCOMPARE(QString(failure.what()), QString("failed to open path: No such file or directory"));
        }
        QVERIFY(fs::exists(config_readme_path()));
    }

    void macos_settings_entry_writes_a_missing_file_from_the_live_record() {
        const fs::path record = install_opener("open");
        auto app = make_app(Platform::macos, true);
        QCOMPARE(VarnoltAppTestAccess(*app).settings_menu_label(), QString("Open config"));
        VarnoltAppTestAccess(*app).open_settings();

        QVERIFY(varnolt::testing::wait_for_file(record));
        QCOMPARE(read_file(record), config_dir().string() + "\n");
        QVERIFY(!VarnoltAppTestAccess(*app).settings_window());
        const auto written = SettingValue::parse(read_file(config_path()));
        QVERIFY(written["verbose"] == SettingValue(true));
    }

    void macos_settings_entry_leaves_an_existing_file_alone() {
        install_opener("open");
        auto app = make_app(Platform::macos, true);
        write_file(config_path(), "{\"meeting_time\": \"9:00\"}");
        VarnoltAppTestAccess(*app).open_settings();
        QCOMPARE(read_file(config_path()), std::string("{\"meeting_time\": \"9:00\"}"));
    }

    void linux_label_is_open_settings() {
        auto app = make_app(Platform::other);
        QCOMPARE(VarnoltAppTestAccess(*app).settings_menu_label(), QString("Open settings"));
    }

    // An opener that starts but cannot open the folder (xdg-open on a desktop with no file
    // manager) is reported with the folder's path, so the user can open it by hand.
    void an_opener_that_fails_is_reported_with_the_path_data() {
        QTest::addColumn<QString>("opener_does");
        QTest::addColumn<QString>("reported");
        QTest::newRow("exits 3, no method available") << "exit 3"
                                                      << "(xdg-open ended with status 3)";
        QTest::newRow("killed") << "kill -KILL $$"
                                << "(xdg-open ended by signal 9)";
        QTest::newRow("opens the folder") << "exit 0"
                                          << "";
    }

    void an_opener_that_fails_is_reported_with_the_path() {
        QFETCH(QString, opener_does);
        QFETCH(QString, reported);
        const fs::path record = install_opener("xdg-open", opener_does.toStdString());
        Reports reports;
        DesktopOpener opener(Platform::other, reports.callback());
        ConfigHelp help(opener, [] { return Settings{}; });
        help.open_help();
        QVERIFY(varnolt::testing::wait_for_file(record));
        if (reported.isEmpty()) {
            QVERIFY(!reports.wait(500));
            return;
        }
        QVERIFY(reports.wait(5000));
        QCOMPARE(reports.summary(), std::string("Could not open the configuration folder"));
        QCOMPARE(reports.message(),
                 "Open it by hand: " + config_dir().string() + "\n" + reported.toStdString());
    }

    // A Wayland panel's activation token goes to the next opener's environment, once.
    void the_activation_token_goes_to_the_next_opener_only() {
        const fs::path record = home_->path() / "token";
        varnolt::testing::write_script(
            bin() / "xdg-open",
            "printf '%s\\n' \"${XDG_ACTIVATION_TOKEN-unset}\" >> '" + record.string() + "'");
        DesktopOpener opener(Platform::other, nullptr);
        ConfigHelp help(opener, [] { return Settings{}; });
        ClickActivationToken::keep("token-from-the-panel");
        help.open_help();
        QVERIFY(varnolt::testing::wait_for_file(record));
        help.open_help();
        // QTRY_* gives a long to int conversion on Qt 6.8; qWaitFor says the same.
        QVERIFY(QTest::qWaitFor([&] { return read_file(record) == "token-from-the-panel\nunset\n"; }));
        QCOMPARE(read_file(record), std::string("token-from-the-panel\nunset\n"));
        QVERIFY(qgetenv("XDG_ACTIVATION_TOKEN").isEmpty());
    }

private:
    [[nodiscard]] fs::path bin() const { return home_->path() / "bin"; }

    // A fake opener that records each argument on a line of its own, then does `then`.
    fs::path install_opener(const std::string& name, const std::string& then = "") {
        fs::path record = home_->path() / (name + ".args");
        varnolt::testing::write_script(bin() / name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                         record.string() + ".tmp' && /bin/mv '" +
                                                         record.string() + ".tmp' '" + record.string() +
                                                         "'\n" + then);
        return record;
    }

    // What a DesktopOpener reported, from the thread that collects openers.
    class Reports {
    public:
        DesktopOpener::FailureReport callback() {
            return [state = state_](const std::string& summary, const std::string& message) {
                const std::lock_guard lock(state->mutex);
                state->summary = summary;
                state->message = message;
                state->heard = true;
                state->changed.notify_all();
            };
        }
        bool wait(int ms) {
            std::unique_lock lock(state_->mutex);
            return state_->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                            [this] { return state_->heard; });
        }
        std::string summary() {
            const std::lock_guard lock(state_->mutex);
            return state_->summary;
        }
        std::string message() {
            const std::lock_guard lock(state_->mutex);
            return state_->message;
        }

    private:
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            bool heard = false;
            std::string summary;
            std::string message;
        };
        std::shared_ptr<State> state_ = std::make_shared<State>();
    };

    std::unique_ptr<VarnoltApp> make_app(Platform platform, bool verbose = false) {
        return std::make_unique<VarnoltApp>(verbose, platform, out_, err_);
    }

    std::unique_ptr<TempDir> home_;
    std::unique_ptr<EnvGuard> config_home_;
    std::unique_ptr<EnvGuard> path_;
    std::ostringstream out_;
    std::ostringstream err_;
};

}  // namespace varnolt::tray

QTEST_MAIN(varnolt::tray::TestConfigActions)
#include "test_config_actions.moc"
