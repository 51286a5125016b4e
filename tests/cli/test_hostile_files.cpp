// The real varnolt binary against configuration directories that fight back: entries that are
// not regular files, read-only directories, and runs killed in the middle of a save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/config/config_store.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::DEFAULT_SETTINGS_TEXT;
using testing::list_tree;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Each test gets its own configuration home and HOME, and a PATH without players.
class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_dir());
        options_.env["XDG_CONFIG_HOME"] = config_home().string();
        options_.env["HOME"] = (home_ / "home").string();
        options_.env["PATH"] = (home_ / "bin").string();
        // A run that blocks must fail the test, not hang it.
        options_.timeout_seconds = 10;
    }

    ProcessResult run(const std::vector<std::string>& args) { return testing::run_varnolt(args, options_); }

    [[nodiscard]] fs::path config_home() const { return home_ / "config"; }
    [[nodiscard]] fs::path app_dir() const { return config_home() / "varnolt"; }
    [[nodiscard]] fs::path config_file() const { return app_dir() / "config.json"; }
    [[nodiscard]] fs::path readme_file() const { return app_dir() / "README.txt"; }

    // The README as the program writes it for this configuration home.
    [[nodiscard]] std::string expected_readme() const {
        const testing::EnvGuard xdg("XDG_CONFIG_HOME", config_home().string());
        return config_readme_contents();
    }

    // Makes the configuration directory read-only for the user the program runs as: with
    // `unprivileged`, root's runs drop to an ordinary user, who owns the files.
    void make_config_directory_read_only() {
        testing::give_to_unprivileged_user(home_.path());
        fs::permissions(app_dir(), static_cast<fs::perms>(0555));
        options_.unprivileged = true;
    }

    TempDir home_;
    ProcessOptions options_;
};

// A FIFO hung every mode, /dev/zero ate memory: anything but a regular file (links
// followed) fails at once with one line that names the file, and stays as it was.
TEST_F(HostileFiles, SettingsEntryThatIsNotARegularFileFailsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& config)> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& config) { ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0); },
         "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& config) { fs::create_symlink("/dev/zero", config); },
         "not a regular file"},
        {"a directory", [](const fs::path& config) { fs::create_directory(config); }, "Is a directory"},
    };
    for (const auto& c : cases) {
        for (const std::string mode : {"--self-test", "--init-config"}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            fs::remove_all(app_dir());
            fs::create_directories(app_dir());
            c.prepare(config_file());
            const fs::file_type type = fs::symlink_status(config_file()).type();

            const auto result = run({mode});

            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      "varnolt: error: cannot read " + config_file().string() + ": " + c.reason + "\n");
            EXPECT_EQ(fs::symlink_status(config_file()).type(), type);
            EXPECT_EQ(read_file(readme_file()), expected_readme());
        }
    }
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// A managed or read-only configuration directory without README.txt: reading goes on, and
// so does writing where config.json is there to be rewritten in place; without one, the
// settings file is what cannot be written.
TEST_F(HostileFiles, ReadOnlyDirectoryWithoutReadmeStillLoads) {
    struct Case {
        const char* name;
        std::string config;  // empty: no settings file
        std::string settings_line;
        int init_status;
        std::string init_out;
        std::string init_err;
    };
    const Case cases[] = {
        {"no settings file", "",
         "settings: Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False)",
         1, "", "varnolt: error: cannot write " + config_file().string() + ": Permission denied\n"},
        {"a settings file", R"({"offset_seconds": 120})",
         "settings: Settings(meeting_time='13:00', offset_seconds=120, launch_on_login=False, "
         "verbose=False)",
         0, "initialized config\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(app_dir(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(app_dir());
        fs::create_directories(app_dir());
        if (!c.config.empty()) {
            write_file(config_file(), c.config);
        }
        const auto before = list_tree(app_dir());
        make_config_directory_read_only();

        auto result = run({"--self-test"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const auto lines = testing::lines_of(result.out);
        ASSERT_EQ(lines.size(), 4U) << result.out;
        EXPECT_EQ(lines[0], c.settings_line);
        EXPECT_TRUE(lines[1].starts_with("ring: ")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("next trigger: ")) << lines[2];
        EXPECT_TRUE(lines[3].starts_with("meeting at: ")) << lines[3];

        result = run({"--init-config"});
        EXPECT_EQ(result.exit_status, c.init_status);
        EXPECT_EQ(result.out, c.init_out);
        EXPECT_EQ(result.err, c.init_err);
        EXPECT_EQ(list_tree(app_dir()), before);
        if (!c.config.empty()) {
            EXPECT_NE(read_file(config_file()).find("\"offset_seconds\": 120,\n"), std::string::npos);
        }
    }
}

// The directory refuses the temporary file; a settings file that its user may write is
// rewritten in place instead, one that it may not write stays as it is.
TEST_F(HostileFiles, InitConfigInAReadOnlyDirectoryRewritesAWritableFileInPlace) {
    const std::string old_text =
        "{\"offset_seconds\": 120,\n\n\n" + std::string(400, ' ') + "\"meeting_time\": \"09:30\"}\n";
    const std::string new_text =
        "{\n  \"meeting_time\": \"09:30\",\n  \"offset_seconds\": 120,\n"
        "  \"launch_on_login\": false,\n  \"verbose\": false\n}\n";
    struct Case {
        const char* name;
        fs::perms mode;
        int exit_status;
        std::string out;
        std::string err;
        std::string content;
    };
    const Case cases[] = {
        {"writable", static_cast<fs::perms>(0644), 0, "initialized config\n", "", new_text},
        {"read-only", static_cast<fs::perms>(0444), 1, "",
         "varnolt: error: cannot write " + config_file().string() + ": Permission denied\n", old_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(app_dir(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(app_dir());
        fs::create_directories(app_dir());
        write_file(readme_file(), "my notes\n");
        write_file(config_file(), old_text);
        fs::permissions(config_file(), c.mode);
        const ino_t inode = inode_of(config_file());
        const auto before = list_tree(app_dir());
        make_config_directory_read_only();

        const auto result = run({"--init-config"});

        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(read_file(config_file()), c.content);
        EXPECT_EQ(inode_of(config_file()), inode);
        EXPECT_EQ(read_file(readme_file()), "my notes\n");
        EXPECT_EQ(list_tree(app_dir()), before);
    }
}

// Runs of --init-config killed at random moments, half of them with the files removed first
// so that the kill can land in either write, never leave a partial config.json or README.txt;
// the next complete run leaves exactly those two files.
TEST_F(HostileFiles, KilledSavesLeaveNothingTheNextSaveKeeps) {
    // Kills spread over the time a whole run takes on this machine.
    auto longest = std::chrono::microseconds(0);
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run({"--init-config"}).exit_status, 0);
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a run takes up to " + std::to_string(longest.count()) +
                 " us");
    std::mt19937 generator(seed);
    std::uniform_int_distribution<long> delay_us(0, longest.count() * 3 / 2);
    std::bernoulli_distribution remove_file(0.5);

    // A temporary of the old naming, left long ago by an older version.
    write_file(app_dir() / ".config.json.Ab12Cd", "{\"offset_");
    fs::last_write_time(app_dir() / ".config.json.Ab12Cd",
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));

    const std::string readme = expected_readme();
    const std::vector<std::string> args = {VARNOLT_BINARY, "--init-config"};
    int killed = 0;
    for (int round = 0; round < 300; ++round) {
        for (const auto& file : {config_file(), readme_file()}) {
            if (remove_file(generator)) {
                fs::remove(file);
            }
        }
        const int status =
            testing::run_process_killed_after(args, std::chrono::microseconds(delay_us(generator)), options_);
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "round " << round << ": status " << status;
        killed += status != 0 ? 1 : 0;
        if (fs::exists(config_file())) {
            ASSERT_EQ(read_file(config_file()), DEFAULT_SETTINGS_TEXT) << "round " << round;
        }
        if (fs::exists(readme_file())) {
            ASSERT_EQ(read_file(readme_file()), readme) << "round " << round;
        }
    }
    EXPECT_GT(killed, 0) << "no run was killed before its end";

    const auto result = run({"--init-config"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "initialized config\n");
    EXPECT_EQ(list_tree(app_dir()), (std::vector<std::string>{"README.txt", "config.json"}));
    EXPECT_EQ(read_file(config_file()), DEFAULT_SETTINGS_TEXT);
    EXPECT_EQ(read_file(readme_file()), readme);
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Calendar files written to crash or hang the reader: the self-test gives each its failure
// line and status 1, as any calendar that does not read, or reads it within the bounds; it
// never crashes (300,000 nested components did, in libical) and never hangs (a time zone
// rule of every second did).
TEST_F(HostileFiles, HostileCalendarFilesGiveAFailureLineAndNeverACrash) {
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\n";
    const std::string tail = "END:VCALENDAR\r\n";
    const std::string daily_in_own_zone =
        "BEGIN:VEVENT\r\nUID:daily\r\nDTSTART;TZID=Own:20200101T100000\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Daily"
        "\r\nEND:VEVENT\r\n";
    const auto zone = [](const std::string& tzid, const std::string& rule) {
        return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
               "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n" +
               rule + "END:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    struct Case {
        const char* file;
        std::string text;
        int status;
        std::string line;
    };
    std::string zones;
    for (int i = 0; i < 100'000; ++i) {
        zones += zone("Zone" + std::to_string(i), "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n");
    }
    const std::vector<Case> cases = {
        {"nested.ics",
         head + "BEGIN:VEVENT\r\n" + repeated("BEGIN:VALARM\r\n", 300'000) +
             repeated("END:VALARM\r\n", 300'000) + "END:VEVENT\r\n" + tail,
         1, "calendar: nested.ics: components nested more than 8 deep"},
        {"zones.ics", head + zones + tail, 1, "calendar: zones.ics: more than 100 time zones (VTIMEZONE)"},
        {"every-second.ics", head + zone("Own", "RRULE:FREQ=SECONDLY\r\n") + daily_in_own_zone + tail, 0,
         "calendar: every-second.ics: 8 meetings in the next 8 days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path calendar = home_ / c.file;
        write_file(calendar, c.text);
        write_file(config_file(), "{\"calendars\": [\"" + calendar.string() + "\"]}");

        const auto result = run({"--self-test"});

        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_EQ(result.err, "");
        const auto lines = testing::lines_of(result.out);
        ASSERT_EQ(lines.size(), 6U) << result.out;
        EXPECT_EQ(lines[4], c.line);
    }
}

}  // namespace
}  // namespace varnolt
