// The real varnolt binary, run as a subprocess for every headless mode and error path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "core/cli/command_line.h"
#include "core/config/settings.h"
#include "core/process/spawn.h"
#include "support/calendar_server.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::DEFAULT_SETTINGS_TEXT;
using testing::EnvGuard;

constexpr const char* USAGE_TEXT =
    "usage: varnolt [-h] [--self-test] [--test-sound] [--init-config] [--next] [--watch] [--json]\n"
    "               [--join-next] [--verbose]\n";

fs::path default_ring() {
    return fs::path(VARNOLT_BUILD_DIR) / "assets" / "default-ring.mp3";
}

// Each test gets its own configuration home, HOME and a PATH that holds only fake players.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_dir());
        options_.env["XDG_CONFIG_HOME"] = (home_ / "config").string();
        options_.env["HOME"] = (home_ / "home").string();
        options_.env["PATH"] = bin_dir().string();
    }

    ProcessResult run(const std::vector<std::string>& args) { return testing::run_varnolt(args, options_); }

    [[nodiscard]] fs::path config_home() const { return home_ / "config"; }
    [[nodiscard]] fs::path app_dir() const { return config_home() / "varnolt"; }
    [[nodiscard]] fs::path config_file() const { return app_dir() / "config.json"; }
    [[nodiscard]] fs::path bin_dir() const { return home_ / "bin"; }

    void write_config(const std::string& text) {
        fs::create_directories(app_dir());
        write_file(config_file(), text);
    }

    // A fake player that records its arguments, one per line.
    fs::path install_fake_player(const std::string& name) {
        fs::path record = home_ / (name + ".args");
        testing::write_script(bin_dir() / name,
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'");
        return record;
    }

    TempDir home_;
    ProcessOptions options_;
};

TEST_F(CommandLine, HelpListsTheOptionsAndTouchesNothing) {
    for (const std::string flag : {"-h", "--help", "--he"}) {
        SCOPED_TRACE(flag);
        const auto result = run({flag});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.out.starts_with(USAGE_TEXT));
        for (const char* line :
             {"  --self-test    run headless config/scheduler checks\n",
              "  --test-sound   play the configured ring once\n",
              "  --init-config  create default config if missing\n",
              "  --next         print the meeting under way or the next one and exit\n",
              "  --watch        print that line again whenever it changes and each minute\n",
              "  --json         with --next or --watch: a JSON object for waybar and polybar\n",
              "  --join-next    open the link of the meeting under way or the next one\n", "  --verbose\n"}) {
            EXPECT_NE(result.out.find(line), std::string::npos) << line;
        }
        // The version text is the program's own constant; no output shows it.
        EXPECT_EQ(result.out.find(VERSION), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(fs::exists(config_home()));
}

TEST_F(CommandLine, BadArgumentsPrintUsageAndTheErrorWithStatusTwo) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "varnolt: error: unrecognized arguments: --bogus\n"},
        {{"extra"}, "varnolt: error: unrecognized arguments: extra\n"},
        {{"--self-test", "a", "b"}, "varnolt: error: unrecognized arguments: a b\n"},
        {{"-x"}, "varnolt: error: unrecognized arguments: -x\n"},
        {{"--self-test=yes"}, "varnolt: error: argument --self-test: ignored explicit argument 'yes'\n"},
        {{"--init=1"}, "varnolt: error: argument --init-config: ignored explicit argument '1'\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.front());
        const auto result = run(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(USAGE_TEXT) + message);
    }
    EXPECT_FALSE(fs::exists(config_home()));
}

TEST_F(CommandLine, InitConfigWritesTheDefaultFileOnAFirstRun) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--init-config"}, {"--init"}, {"--init-config", "--verbose"}}) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        fs::remove_all(config_home());
        const auto result = run(args);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, "initialized config\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(config_file()), DEFAULT_SETTINGS_TEXT);
        EXPECT_EQ(testing::list_tree(config_home()),
                  (std::vector<std::string>{"varnolt", "varnolt/README.txt", "varnolt/config.json"}));
    }
}

TEST_F(CommandLine, InitConfigFillsInMissingKeysAndKeepsValues) {
    write_config(R"({"meeting_time": "9:30", "offset_seconds": "58"})");
    const std::string expected =
        "{\n  \"meeting_time\": \"9:30\",\n  \"offset_seconds\": \"58\",\n"
        "  \"launch_on_login\": false,\n  \"verbose\": false\n}\n";
    for (int round = 0; round < 2; ++round) {
        const auto result = run({"--init-config"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(read_file(config_file()), expected);
    }
}

// --init-config writes `weekdays` only for a file that has it and names fewer than all seven
// days, after the four keys and as it stands; a file in the standard form keeps every byte.
TEST_F(CommandLine, InitConfigKeepsTheDaysAsTheFileHasThem) {
    const std::string four =
        "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
        "  \"launch_on_login\": false,\n  \"verbose\": false";
    struct Case {
        const char* what;
        std::string config;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"the default file", DEFAULT_SETTINGS_TEXT, DEFAULT_SETTINGS_TEXT},
        {"no key, one line", R"({"verbose": false})", DEFAULT_SETTINGS_TEXT},
        {"standard form with days", four + ",\n  \"weekdays\": [\n    \"mon\",\n    \"fri\"\n  ]\n}\n",
         four + ",\n  \"weekdays\": [\n    \"mon\",\n    \"fri\"\n  ]\n}\n"},
        {"days first, one line", R"({"weekdays": ["sat"], "meeting_time": "13:00"})",
         four + ",\n  \"weekdays\": [\n    \"sat\"\n  ]\n}\n"},
        // Every day is what no key means: the standard form leaves it out.
        {"all seven days", R"({"weekdays": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]})",
         DEFAULT_SETTINGS_TEXT},
        // Not a value the schedule can use, yet the file's own: written back unchanged.
        {"unusable days", R"({"weekdays": "Mon"})", four + ",\n  \"weekdays\": \"Mon\"\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(c.config);
        for (int round = 0; round < 2; ++round) {
            const auto result = run({"--init-config"});
            EXPECT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(result.out, "initialized config\n");
            EXPECT_EQ(read_file(config_file()), c.written);
        }
    }
}

// The meeting link and its flag, the ring's two options and its hooks: the real binary's two reading modes
// with the keys present, absent and wrong. --init-config writes each key back as the file has it (after the
// days), and only when the file has it; --self-test shows each on its line only when present, and refuses a
// wrong one with one line and status 1, as a bad meeting time is refused.
TEST_F(CommandLine, MeetingLinkKeysInTheHeadlessModes) {
    const std::string four_keys =
        "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
        "  \"launch_on_login\": false,\n  \"verbose\": false";
    const std::string four_fields =
        "meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False";
    struct Case {
        const char* what;
        std::string config;
        std::string written;        // by --init-config
        std::string settings_line;  // of --self-test; empty: it fails
        std::string failure;        // what its one line of failure holds
    };
    const std::vector<Case> cases = {
        {"absent", "{}", DEFAULT_SETTINGS_TEXT, "settings: Settings(" + four_fields + ")\n", ""},
        {"a link", R"({"meeting_link": "https://meet.google.com/abc-defg-hij"})",
         four_keys + ",\n  \"meeting_link\": \"https://meet.google.com/abc-defg-hij\"\n}\n",
         "settings: Settings(" + four_fields + ", meeting_link='https://meet.google.com/abc-defg-hij')\n",
         ""},
        {"link, days and flag",
         R"({"join_automatically": true, "weekdays": ["mon"], "meeting_link": "msteams:/l/x"})",
         four_keys + ",\n  \"weekdays\": [\n    \"mon\"\n  ],\n  \"meeting_link\": \"msteams:/l/x\",\n"
                     "  \"join_automatically\": true\n}\n",
         "settings: Settings(" + four_fields +
             ", weekdays=['mon'], meeting_link='msteams:/l/x', join_automatically=True)\n",
         ""},
        {"flag false", R"({"join_automatically": false})",
         four_keys + ",\n  \"join_automatically\": false\n}\n",
         "settings: Settings(" + four_fields + ", join_automatically=False)\n", ""},
        {"file scheme", R"({"meeting_link": "file:///etc/passwd"})",
         four_keys + ",\n  \"meeting_link\": \"file:///etc/passwd\"\n}\n", "",
         "meeting_link must be a web address (https://\u2026), not \"file:\""},
        {"a control character", R"({"meeting_link": "https://zoom.us/j/1\nx"})",
         four_keys + ",\n  \"meeting_link\": \"https://zoom.us/j/1\\nx\"\n}\n", "",
         "meeting_link must not hold control characters"},
        {"a space", R"({"meeting_link": "https://zoom.us/j/1 x"})",
         four_keys + ",\n  \"meeting_link\": \"https://zoom.us/j/1 x\"\n}\n", "",
         "meeting_link must not hold spaces"},
        {"a leading dash", R"({"meeting_link": "--help"})",
         four_keys + ",\n  \"meeting_link\": \"--help\"\n}\n", "", "meeting_link must not begin with \"-\""},
        {"too long", "{\"meeting_link\": \"https://zoom.us/j/" + std::string(2031, '1') + "\"}",
         four_keys + ",\n  \"meeting_link\": \"https://zoom.us/j/" + std::string(2031, '1') + "\"\n}\n", "",
         "meeting_link is longer than 2048 characters"},
        {"a number", R"({"meeting_link": 42})", four_keys + ",\n  \"meeting_link\": 42\n}\n", "",
         "meeting_link must be text, not number"},
        {"the flag as text", R"({"join_automatically": "yes"})",
         four_keys + ",\n  \"join_automatically\": \"yes\"\n}\n", "",
         "join_automatically must be true or false, not text"},
        {"the ring's two options, last", R"({"repeat_ring": true, "reminder_window": false})",
         four_keys + ",\n  \"reminder_window\": false,\n  \"repeat_ring\": true\n}\n",
         "settings: Settings(" + four_fields + ", reminder_window=False, repeat_ring=True)\n", ""},
        {"the window's option as text", R"({"reminder_window": "yes"})",
         four_keys + ",\n  \"reminder_window\": \"yes\"\n}\n", "",
         "reminder_window must be true or false, not text"},
        {"the repeat as a number", R"({"reminder_window": true, "repeat_ring": 1})",
         four_keys + ",\n  \"reminder_window\": true,\n  \"repeat_ring\": 1\n}\n", "",
         "repeat_ring must be true or false, not number"},
        {"the ring's hooks, after its options",
         R"({"pause_media_at_ring": true, "ring_command": ["logger", "-t", "varnolt"], "repeat_ring": false})",
         four_keys + ",\n  \"repeat_ring\": false,\n  \"ring_command\": [\n    \"logger\",\n    \"-t\",\n"
                     "    \"varnolt\"\n  ],\n  \"pause_media_at_ring\": true\n}\n",
         "settings: Settings(" + four_fields +
             ", repeat_ring=False, ring_command=['logger', '-t', 'varnolt'], pause_media_at_ring=True)\n",
         ""},
        {"a command as one text", R"({"ring_command": "logger -t varnolt"})",
         four_keys + ",\n  \"ring_command\": \"logger -t varnolt\"\n}\n", "",
         "ring_command must be a list of texts: the command and its arguments, such as [\"logger\", "
         "\"Meeting "
         "soon\"], not text"},
        {"the pause as text", R"({"pause_media_at_ring": "yes"})",
         four_keys + ",\n  \"pause_media_at_ring\": \"yes\"\n}\n", "",
         "pause_media_at_ring must be true or false, not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(c.config);
        const auto self_test = run({"--self-test"});
        if (c.settings_line.empty()) {
            EXPECT_EQ(self_test.exit_status, 1);
            EXPECT_EQ(self_test.out, "");
            EXPECT_EQ(self_test.err, "varnolt: error: " + c.failure + "\n");
        } else {
            EXPECT_EQ(self_test.exit_status, 0) << self_test.err;
            EXPECT_TRUE(self_test.out.starts_with(c.settings_line)) << self_test.out;
        }
        EXPECT_EQ(read_file(config_file()), c.config) << "the self-test writes no settings";
        const auto init = run({"--init-config"});
        EXPECT_EQ(init.exit_status, 0) << init.err;
        EXPECT_EQ(read_file(config_file()), c.written);
    }
}

TEST_F(CommandLine, InitConfigRunsAloneWhenOtherModesAreGiven) {
    const auto result = run({"--self-test", "--test-sound", "--init-config"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "initialized config\n");
}

TEST_F(CommandLine, SelfTestOnAFirstRunShowsTheDefaults) {
    const auto result = run({"--self-test", "--test-sound"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::regex expected(
        "settings: Settings\\(meeting_time='13:00', offset_seconds=58, launch_on_login=False, "
        "verbose=False\\)\n"
        "ring: " +
        std::regex_replace(default_ring().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "\n"
        "next trigger: \\d{4}-\\d\\d-\\d\\dT12:59:02\n"
        "meeting at: \\d{4}-\\d\\d-\\d\\dT13:00:00\n");
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
    // Loading made the directory and README, but no settings file, and nothing played.
    EXPECT_EQ(testing::list_tree(config_home()), (std::vector<std::string>{"varnolt", "varnolt/README.txt"}));
}

TEST_F(CommandLine, SelfTestAtAFixedTimePrintsTheFiveLines) {
    if (!find_program_on_path("faketime")) {
        GTEST_SKIP() << "faketime is not installed";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faketime preloads a library, which the sanitizer runtimes refuse";
#endif
    options_.env["PATH"] = bin_dir().string() + ":/usr/bin:/bin";
    options_.env["DISPLAY"] = ":0";
    const auto result = testing::run_process(
        {"faketime", "2025-03-04 10:15:00", VARNOLT_BINARY, "--self-test", "--verbose"}, options_);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(
        result.out,
        "settings: Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False)\n"
        "ring: " +
            default_ring().string() +
            "\n"
            "next trigger: 2025-03-04T12:59:02\n"
            "meeting at: 2025-03-04T13:00:00\n"
            "display: :0\n");
}

// A Saturday: with the key, the settings line shows the days and the trigger moves on to
// the first named day; without it, the line and the trigger are as they always were.
TEST_F(CommandLine, SelfTestOnASaturdayFollowsTheNamedDays) {
    if (!find_program_on_path("faketime")) {
        GTEST_SKIP() << "faketime is not installed";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faketime preloads a library, which the sanitizer runtimes refuse";
#endif
    struct Case {
        const char* what;
        std::string config;
        std::string settings_line;
        std::string trigger_line;
        std::string meeting_line;
    };
    const std::string four = "meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False";
    const std::vector<Case> cases = {
        {"no key", "{}", "settings: Settings(" + four + ")\n", "next trigger: 2026-12-19T12:59:02\n",
         "meeting at: 2026-12-19T13:00:00\n"},
        {"Monday and Friday", R"({"weekdays": ["mon", "fri"]})",
         "settings: Settings(" + four + ", weekdays=['mon', 'fri'])\n", "next trigger: 2026-12-21T12:59:02\n",
         "meeting at: 2026-12-21T13:00:00\n"},
        {"Saturday itself", R"({"weekdays": ["sat"]})",
         "settings: Settings(" + four + ", weekdays=['sat'])\n", "next trigger: 2026-12-19T12:59:02\n",
         "meeting at: 2026-12-19T13:00:00\n"},
        // Sunday's midnight meeting: its trigger lies on Saturday evening.
        {"Sunday at midnight", R"({"meeting_time": "00:00", "offset_seconds": 60, "weekdays": ["sun"]})",
         "settings: Settings(meeting_time='00:00', offset_seconds=60, launch_on_login=False, verbose=False, "
         "weekdays=['sun'])\n",
         "next trigger: 2026-12-19T23:59:00\n", "meeting at: 2026-12-20T00:00:00\n"},
    };
    options_.env["PATH"] = bin_dir().string() + ":/usr/bin:/bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(c.config);
        const auto result = testing::run_process(
            {"faketime", "2026-12-19 12:00:00", VARNOLT_BINARY, "--self-test"}, options_);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, c.settings_line + "ring: " + default_ring().string() + "\n" + c.trigger_line +
                                  c.meeting_line);
        EXPECT_EQ(read_file(config_file()), c.config) << "the self-test writes no settings";
    }
}

// The same run inside this process with a fixed clock in place of faketime, so that it runs
// under the sanitizers too; the clock alone decides which day's trigger is shown.
TEST_F(CommandLine, SelfTestInProcessReadsTheGivenClock) {
    const EnvGuard config_home_guard("XDG_CONFIG_HOME", config_home().string());
    const EnvGuard home_guard("HOME", (home_ / "home").string());
    const EnvGuard display_guard("DISPLAY", ":0");
    struct Case {
        LocalDateTime now;
        const char* trigger_line;
        const char* meeting_line;
    };
    const std::vector<Case> cases = {
        {LocalDateTime::from_fields(2025, 3, 4, 10, 15), "next trigger: 2025-03-04T12:59:02\n",
         "meeting at: 2025-03-04T13:00:00\n"},
        {LocalDateTime::from_fields(2025, 3, 4, 12, 59, 2), "next trigger: 2025-03-05T12:59:02\n",
         "meeting at: 2025-03-05T13:00:00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.iso_form());
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<const char*> args = {"--self-test", "--verbose"};
        const int status = varnolt::main(args, out, err, nullptr, [&c] { return c.now; });
        EXPECT_EQ(status, 0) << err.str();
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(out.str(),
                  "settings: Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, "
                  "verbose=False)\n"
                  "ring: " +
                      default_ring().string() + "\n" + c.trigger_line + c.meeting_line + "display: :0\n");
    }
}

// The Saturday run with named days inside this process, so that the sanitizers see it too.
TEST_F(CommandLine, SelfTestInProcessMovesToTheFirstNamedDay) {
    const EnvGuard config_home_guard("XDG_CONFIG_HOME", config_home().string());
    const EnvGuard home_guard("HOME", (home_ / "home").string());
    write_config(R"({"weekdays": ["mon", "fri"]})");
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<const char*> args = {"--self-test"};
    const int status =
        varnolt::main(args, out, err, nullptr, [] { return LocalDateTime::from_fields(2026, 12, 19, 12); });
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(),
              "settings: Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, "
              "verbose=False, weekdays=['mon', 'fri'])\n"
              "ring: " +
                  default_ring().string() +
                  "\nnext trigger: 2026-12-21T12:59:02\n"
                  "meeting at: 2026-12-21T13:00:00\n");
}

// --- Calendars in the self-test.

const std::string TEAM_DAY = std::string(VARNOLT_SOURCE_DIR) + "/tests/fixtures/calendars/team-day.ics";
const std::string SECRET = "token-s3cr3t";

// One event, at a local time written as iCalendar writes it ("20250305T090000").
std::string one_event(const std::string& uid, const std::string& start) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTART:" + start + "\r\nSUMMARY:" + uid + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The self-test of the real binary at a local time faked for it (the calendars' times
// follow the local clock), with its own configuration, cache and HOME.
class CalendarSelfTest : public CommandLine {
protected:
    void SetUp() override {
        CommandLine::SetUp();
        if (!find_program_on_path("faketime")) {
            GTEST_SKIP() << "faketime is not installed";
        }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "faketime preloads a library, which the sanitizer runtimes refuse";
#endif
        options_.env["PATH"] = bin_dir().string() + ":/usr/bin:/bin";
        options_.env["XDG_CACHE_HOME"] = (home_ / "cache").string();
    }

    ProcessResult self_test_at(const std::string& local_time) {
        return testing::run_process({"faketime", local_time, VARNOLT_BINARY, "--self-test"}, options_);
    }

    // The settings with `calendars` and the other keys given (JSON members after it).
    void write_calendars(const std::vector<std::string>& sources, const std::string& more = "") {
        SettingValue settings = SettingValue::object();
        settings["calendars"] = sources;
        std::string text = settings.dump();
        if (!more.empty()) {
            text.insert(text.size() - 1, ", " + more);
        }
        write_config(text);
    }

    // The report's first four lines for a trigger and meeting, with the settings' extra part.
    std::string four_lines(const std::string& settings_tail, const std::string& trigger,
                           const std::string& meeting) const {
        return "settings: Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, "
               "verbose=False" +
               settings_tail + ")\nring: " + default_ring().string() + "\nnext trigger: " + trigger +
               "\nmeeting at: " + meeting + "\n";
    }
};

// Files and folders, as a user sets them: each source's line with its count of the meetings
// that ring in the next 8 days, then the next calendar meeting; the first four lines give the
// earliest trigger of all meetings. A source that cannot be read has its line and status 1.
TEST_F(CalendarSelfTest, FilesAndFoldersHaveALineEach) {
    const fs::path folder = home_ / "home" / "calendars" / "team";
    fs::create_directories(folder);
    fs::copy_file(TEAM_DAY, folder / "team-day.ics");
    write_file(folder / "planning.ics", one_event("Planning", "20250305T090000"));
    write_file(folder / "notes.txt", "not a calendar");
    const std::string team = "'" + TEAM_DAY + "'";
    const std::string missing = (home_ / "home" / "missing.ics").string();
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::string more;
        std::string time;
        int status;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"a file: a calendar meeting before the daily one",
         {TEAM_DAY},
         "",
         "2025-03-04 09:00:00",
         0,
         four_lines(", calendars=[" + team + "]", "2025-03-04T09:59:02", "2025-03-04T10:00:00") +
             "calendar: team-day.ics: 5 meetings in the next 8 days\n"
             "next calendar meeting: 2025-03-04T10:00:00 Design review\n"},
        {"a file: a calendar meeting with the daily one",
         {TEAM_DAY},
         "",
         "2025-03-04 12:00:00",
         0,
         four_lines(", calendars=[" + team + "]", "2025-03-04T12:59:02", "2025-03-04T13:00:00") +
             "calendar: team-day.ics: 2 meetings in the next 8 days\n"
             "next calendar meeting: 2025-03-04T13:00:00 Lunch talk\n"},
        {"the events' own alarms: the lunch talk's, half an hour before it",
         {TEAM_DAY},
         R"("calendar_event_alarms": true)",
         "2025-03-04 12:00:00",
         0,
         four_lines(", calendars=[" + team + "], calendar_event_alarms=True", "2025-03-04T12:30:00",
                    "2025-03-04T13:00:00") +
             "calendar: team-day.ics: 2 meetings in the next 8 days\n"
             "next calendar meeting: 2025-03-04T13:00:00 Lunch talk\n"},
        {"the daily meeting off, nothing left ahead",
         {TEAM_DAY},
         R"("daily_meeting": false)",
         "2025-03-04 15:30:00",
         0,
         four_lines(", calendars=[" + team + "], daily_meeting=False", "none in the next 8 days",
                    "none in the next 8 days") +
             "calendar: team-day.ics: 0 meetings in the next 8 days\n"
             "next calendar meeting: none in the next 8 days\n"},
        {"only meetings with a link, and the owner's declines left out",
         {TEAM_DAY},
         R"("calendar_rings_only_with_link": true, "calendar_address": "alex@example.com")",
         "2025-03-04 10:30:00",
         0,
         four_lines(", calendars=[" + team +
                        "], calendar_rings_only_with_link=True, calendar_address='alex@example.com'",
                    "2025-03-04T10:59:02", "2025-03-04T11:00:00") +
             "calendar: team-day.ics: 1 meeting in the next 8 days\n"
             "next calendar meeting: 2025-03-04T11:00:00 Hiring sync\n"},
        {"a folder, written with ~/ and a slash",
         {"~/calendars/team/"},
         "",
         "2025-03-04 09:00:00",
         0,
         four_lines(", calendars=['~/calendars/team/']", "2025-03-04T09:59:02", "2025-03-04T10:00:00") +
             "calendar: team: 6 meetings in the next 8 days\n"
             "next calendar meeting: 2025-03-04T10:00:00 Design review\n"},
        {"a missing file beside a good one",
         {missing, TEAM_DAY},
         "",
         "2025-03-04 09:00:00",
         1,
         four_lines(", calendars=['" + missing + "', " + team + "]", "2025-03-04T09:59:02",
                    "2025-03-04T10:00:00") +
             "calendar: missing.ics: cannot read it (No such file or directory)\n"
             "calendar: team-day.ics: 5 meetings in the next 8 days\n"
             "next calendar meeting: 2025-03-04T10:00:00 Design review\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_calendars(c.sources, c.more);
        const auto result = self_test_at(c.time);
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_EQ(result.out, c.output);
        EXPECT_EQ(result.err, "");
    }
}

// A title is the calendar's text: what a terminal acts on (escapes, the bell), what reorders
// the line, and a megabyte of it (folded into lines of 75 octets, as calendars are written)
// reach the report escaped and cut.
TEST_F(CalendarSelfTest, TitlesAreShownEscapedAndCut) {
    const fs::path file = home_ / "titles.ics";
    std::string megabyte_folded;
    for (int line = 0; line < (1 << 20) / 64; ++line) {
        megabyte_folded += (line == 0 ? "" : "\r\n ") + std::string(64, 'M');
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Sync\x1b]0;owned\x07\x1b[2J\x1b[31m", "Sync\\x1b]0;owned\\x07\\x1b[2J\\x1b[31m"},
        {"Invoice \u202etxt.exe", "Invoice \\u202etxt.exe"},
        {megabyte_folded, std::string(79, 'M') + "\u2026"},
    };
    for (const auto& [summary, shown] : cases) {
        SCOPED_TRACE(shown);
        write_file(file,
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\nBEGIN:VEVENT\r\n"
                   "UID:title-1\r\nDTSTART:20250304T100000\r\nSUMMARY:" +
                       summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        write_calendars({file.string()}, R"("daily_meeting": false)");
        const auto result = self_test_at("2025-03-04 09:00:00");
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_NE(result.out.find("\ncalendar: titles.ics: 1 meeting in the next 8 days\n"
                                  "next calendar meeting: 2025-03-04T10:00:00 " +
                                  shown + "\n"),
                  std::string::npos)
            << result.out.substr(0, 2000);
        EXPECT_EQ(result.out.find_first_of("\x07\x1b"), std::string::npos);
    }
}

// Without the keys the report is the four lines it always was, at the same faked time.
// Berlin's spring-forward day, 2026-03-29, when the clock goes from 02:00 CET to 03:00
// CEST: calendar meetings at 03:00 and 03:00:30 CEST (01:00Z, 01:00:30Z) have triggers 58 s
// before their instants, read on the clock as it runs then, never a time it skips.
TEST_F(CalendarSelfTest, TriggersAcrossTheSpringChangeAreTheLeadTimeBeforeTheInstant) {
    options_.env["TZ"] = "Europe/Berlin";
    const fs::path file = home_ / "home" / "spring.ics";
    fs::create_directories(file.parent_path());
    write_file(file,
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\n"
               "BEGIN:VEVENT\r\nUID:three\r\nDTSTART:20260329T010000Z\r\nSUMMARY:At three\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:half\r\nDTSTART:20260329T010030Z\r\nSUMMARY:Half a minute on\r\n"
               "END:VEVENT\r\nEND:VCALENDAR\r\n");
    write_calendars({file.string()}, R"("daily_meeting": false)");
    const std::string settings_tail = ", calendars=['" + file.string() + "'], daily_meeting=False";
    struct Case {
        std::string time;  // faked local time
        std::string trigger;
        std::string meeting;
        std::string next_meeting;
    };
    const std::vector<Case> cases = {
        {"2026-03-29 01:30:00", "2026-03-29T01:59:02", "2026-03-29T03:00:00", "2026-03-29T03:00:00 At three"},
        {"2026-03-29 01:59:10", "2026-03-29T01:59:32", "2026-03-29T03:00:30",
         "2026-03-29T03:00:30 Half a minute on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const auto result = self_test_at(c.time);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, four_lines(settings_tail, c.trigger, c.meeting) +
                                  "calendar: spring.ics: 2 meetings in the next 8 days\n"
                                  "next calendar meeting: " +
                                  c.next_meeting + "\n");
        EXPECT_EQ(result.out.find("T02:"), std::string::npos) << "a time the clock skips";
    }
}

TEST_F(CalendarSelfTest, WithoutCalendarsTheReportIsUnchanged) {
    for (const std::string config : {"{}", R"({"calendars": []})"}) {
        SCOPED_TRACE(config);
        write_config(config);
        const auto result = self_test_at("2025-03-04 09:00:00");
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, four_lines(config == "{}" ? "" : ", calendars=[]", "2025-03-04T12:59:02",
                                         "2025-03-04T13:00:00"));
    }
}

// A link: fetched once when there is no copy, then read from the copy without the network;
// one with no copy and no server fails with its line. Nothing shows the link's secret part.
TEST_F(CalendarSelfTest, LinksAreFetchedOnlyWithoutACopy) {
    testing::LoopbackServer server(TEAM_DAY);
    const std::string path = "/cal/private-" + SECRET + "/team.ics";
    const std::string link = server.url(path);
    const std::string never_fetched = server.url("/cal/private-" + SECRET + "/other.ics");
    const std::string host = server.url("");
    const std::string shown = "'" + host + "/\u2026'";
    const auto check_secret = [](const ProcessResult& result) {
        EXPECT_EQ(result.out.find(SECRET), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(SECRET), std::string::npos) << result.err;
    };

    write_calendars({link});
    const std::string fetched =
        four_lines(", calendars=[" + shown + "]", "2025-03-04T09:59:02", "2025-03-04T10:00:00") +
        "calendar: " + host +
        ": 5 meetings in the next 8 days\n"
        "next calendar meeting: 2025-03-04T10:00:00 Design review\n";
    auto result = self_test_at("2025-03-04 09:00:00");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, fetched);
    check_secret(result);
    result = self_test_at("2025-03-04 09:05:00");
    EXPECT_EQ(result.out, fetched);
    EXPECT_EQ(server.log(), "GET " + path + " -\n") << "the second run used the copy";

    // The server is gone: the copy serves, and no fetch is tried.
    server.stop();
    result = self_test_at("2025-03-04 09:10:00");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, fetched);
    check_secret(result);

    write_calendars({link, never_fetched});
    result = self_test_at("2025-03-04 09:15:00");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, four_lines(", calendars=[" + shown + ", " + shown + "]", "2025-03-04T09:59:02",
                                     "2025-03-04T10:00:00") +
                              "calendar: " + host +
                              ": 5 meetings in the next 8 days\n"
                              "calendar: " +
                              host +
                              ": cannot fetch it (the server does not take "
                              "connections)\n"
                              "next calendar meeting: 2025-03-04T10:00:00 Design review\n");
    check_secret(result);
    // The cache holds nothing of the address either.
    for (const std::string& file : testing::list_tree(home_ / "cache")) {
        EXPECT_EQ(file.find(SECRET), std::string::npos) << file;
    }
}

// A link that does not answer holds the check up for its fetch limit of 10 s, no longer.
TEST_F(CalendarSelfTest, ALinkThatDoesNotAnswerGivesUpAfterTenSeconds) {
    testing::LoopbackServer server(TEAM_DAY);
    write_calendars({server.url("/slow/60/private-" + SECRET + "/team.ics")}, R"("daily_meeting": false)");
    options_.timeout_seconds = 40;
    const auto result = self_test_at("2025-03-04 09:00:00");
    EXPECT_EQ(result.exit_status, 1) << result.err;
    const std::string host = server.url("");
    EXPECT_EQ(result.out, four_lines(", calendars=['" + host + "/\u2026'], daily_meeting=False",
                                     "none in the next 8 days", "none in the next 8 days") +
                              "calendar: " + host +
                              ": no answer within 10 s\n"
                              "next calendar meeting: none in the next 8 days\n");
}

// Keys that break their rules fail before the report, with the key's message on one line.
TEST_F(CalendarSelfTest, WrongCalendarKeysFailWithTheirMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"calendars": "x"})",
         "calendars must be a list of calendars such as [\"~/calendar.ics\", "
         "\"https://example.com/cal.ics\"], "
         "not text"},
        {R"({"calendars": ["calendars/team.ics"]})",
         "calendars: \"calendar\u2026\" is not an absolute path; begin it with / or ~/, or give an "
         "https:// "
         "address"},
        {R"({"calendars": ["ftp://files.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \"ftp://files.example.com/\u2026\" is not read: an address must begin with https:// or "
         "webcal://"},
        {R"({"calendars": ["http://calendar.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \"http://calendar.example.com/\u2026\" would be fetched unencrypted; write https:// "
         "(http:// is only for this machine's own addresses)"},
        // Subscription addresses written wrong: their secret stays out of the message.
        {R"({"calendars": [" https://calendar.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \" https://calendar.example.com/\u2026\" is not an absolute path; begin it with / or "
         "~/, "
         "or give an https:// address"},
        {R"({"calendars": ["calendar.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \"calendar.example.com/\u2026\" is not an absolute path; begin it with / or ~/, or give "
         "an https:// address"},
        {R"({"calendars": ["https//calendar.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \"https//calendar.example.com/\u2026\" is not an absolute path; begin it with / or ~/, "
         "or give an https:// address"},
        {R"({"calendars": ["https:/calendar.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \"https:/calendar.example.com/\u2026\" is not an absolute path; begin it with / or ~/, "
         "or give an https:// address"},
        {R"({"calendars": ["<https://calendar.example.com/private-token-s3cr3t/team.ics>"]})",
         "calendars: \"<https://calendar.example.com/\u2026\" is not an absolute path; begin it with / or "
         "~/, or give an https:// address"},
        {R"({"calendars": ["webcal:/calendar.example.com/private-token-s3cr3t/team.ics"]})",
         "calendars: \"webcal:/calendar.example.com/\u2026\" is not an absolute path; begin it with / or "
         "~/, or give an https:// address"},
        {R"({"calendars": ["private-token-s3cr3t"]})",
         "calendars: \"private-\u2026\" is not an absolute path; begin it with / or ~/, or give an https:// "
         "address"},
        {R"({"daily_meeting": "no"})", "daily_meeting must be true or false, not text"},
        {R"({"calendar_rings_only_with_link": 1})",
         "calendar_rings_only_with_link must be true or false, not number"},
        {R"({"calendar_event_alarms": "yes"})", "calendar_event_alarms must be true or false, not text"},
        {R"({"calendar_address": "alex"})",
         "calendar_address must be an e-mail address such as \"name@example.com\""},
    };
    for (const auto& [config, message] : cases) {
        SCOPED_TRACE(config);
        write_config(config);
        const auto result = run({"--self-test"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "varnolt: error: " + message + "\n");
        EXPECT_EQ(result.err.find(SECRET), std::string::npos);
    }
}

// Entries that are no calendar files fail at once with their lines: a FIFO (whose plain
// open would wait for a writer), /dev/zero (endless) and a folder's link that points to itself.
TEST_F(CalendarSelfTest, EntriesThatAreNoFilesFailAtOnce) {
    const fs::path fifo = home_ / "fifo.ics";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = home_ / "folder";
    fs::create_directories(folder);
    fs::create_symlink(folder / "loop.ics", folder / "loop.ics");
    fs::copy_file(TEAM_DAY, folder / "team-day.ics");
    write_calendars({fifo.string(), "/dev/zero", folder.string()}, R"("daily_meeting": false)");
    options_.timeout_seconds = 10;
    const auto result = self_test_at("2025-03-04 09:00:00");
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(
        result.out.ends_with("next trigger: 2025-03-04T09:59:02\n"
                             "meeting at: 2025-03-04T10:00:00\n"
                             "calendar: fifo.ics: it is not a regular file\n"
                             "calendar: zero: it is not a regular file\n"
                             "calendar: folder: loop.ics: cannot read it (Too many levels of symbolic "
                             "links)\n"
                             "next calendar meeting: 2025-03-04T10:00:00 Design review\n"))
        << result.out;
}

// The same report inside this process with a fixed clock in place of faketime, so that the
// sanitizers see the calendar book's reads too.
TEST_F(CommandLine, SelfTestInProcessReadsTheCalendarsAtTheGivenClock) {
    const EnvGuard config_home_guard("XDG_CONFIG_HOME", config_home().string());
    const EnvGuard home_guard("HOME", (home_ / "home").string());
    const EnvGuard cache_home_guard("XDG_CACHE_HOME", (home_ / "cache").string());
    write_config("{\"calendars\": [\"" + TEAM_DAY + "\"], \"calendar_address\": \"alex@example.com\"}");
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<const char*> args = {"--self-test"};
    const int status =
        varnolt::main(args, out, err, nullptr, [] { return LocalDateTime::from_fields(2025, 3, 4, 10, 30); });
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(),
              "settings: Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, "
              "verbose=False, calendars=['" +
                  TEAM_DAY + "'], calendar_address='alex@example.com')\nring: " + default_ring().string() +
                  "\nnext trigger: 2025-03-04T10:59:02\n"
                  "meeting at: 2025-03-04T11:00:00\n"
                  "calendar: team-day.ics: 3 meetings in the next 8 days\n"
                  "next calendar meeting: 2025-03-04T11:00:00 Hiring sync\n");
}

// --init-config keeps the calendar keys as the file has them, after the others and in the
// standard order.
TEST_F(CommandLine, InitConfigKeepsTheCalendarKeys) {
    write_config(
        R"({"calendar_address": "alex@example.com", "daily_meeting": false, "calendars": ["~/team.ics"]})");
    for (int round = 0; round < 2; ++round) {
        const auto result = run({"--init-config"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(
            read_file(config_file()),
            "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n  \"launch_on_login\": false,\n"
            "  \"verbose\": false,\n  \"calendars\": [\n    \"~/team.ics\"\n  ],\n"
            "  \"daily_meeting\": false,\n  \"calendar_address\": \"alex@example.com\"\n}\n");
    }
}

// Calendars that fight back: a rule of a billion occurrences a second apart (no meeting), a
// rule counted from 1970 twice an hour (beyond a rule's bound) and a folder of 10,000
// one-event files. The runs end, with the bounded counts, and say what they left out.
TEST_F(CalendarSelfTest, HostileCalendarsEndWithTheirCounts) {
    const fs::path endless = home_ / "endless.ics";
    write_file(endless,
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:endless\r\nDTSTART:20250304T093000\r\n"
               "RRULE:FREQ=SECONDLY;COUNT=1000000000\r\nSUMMARY:Endless\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const fs::path costly = home_ / "costly.ics";
    write_file(costly,
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:costly\r\nDTSTART:19700101T000000\r\n"
               "RRULE:FREQ=HOURLY;BYMINUTE=0,30;COUNT=1000000000\r\nSUMMARY:Costly\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:standup\r\nDTSTART:20250303T093000\r\nRRULE:FREQ=DAILY\r\n"
               "SUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const fs::path many = home_ / "many";
    fs::create_directories(many);
    for (int i = 0; i < 10'000; ++i) {
        // One a minute from 09:31, the last on 2025-03-11 at 00:10, inside the 8 days.
        const LocalDateTime start =
            LocalDateTime::from_fields(2025, 3, 4, 9, 31).plus_microseconds(std::int64_t{i} * 60'000'000);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d00", start.year(), start.month(),
                      start.day(), start.hour(), start.minute());
        write_file(many / ("event-" + std::to_string(i) + ".ics"), one_event("e" + std::to_string(i), stamp));
    }
    options_.timeout_seconds = 120;
    write_calendars({endless.string(), costly.string(), many.string()}, R"("daily_meeting": false)");
    const auto result = self_test_at("2025-03-04 09:00:00");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(
        result.out.ends_with("next trigger: 2025-03-04T09:29:02\n"
                             "meeting at: 2025-03-04T09:30:00\n"
                             "calendar: endless.ics: 0 meetings in the next 8 days\n"
                             "calendar: endless.ics: some events repeat more often than every 5 minutes and "
                             "do not ring\n"
                             // New York moves its clocks on 9 March: the 8 days end at 10:00.
                             "calendar: costly.ics: 9 meetings in the next 8 days\n"
                             "calendar: costly.ics: some repeating events could not be expanded\n"
                             "calendar: many: 10000 meetings in the next 8 days\n"
                             "next calendar meeting: 2025-03-04T09:30:00 Standup\n"))
        << result.out;
}

// The version text is the one the build, the man page and the package metadata carry.
TEST(Version, MatchesTheProjectManPageAndMetadata) {
    const fs::path source(VARNOLT_SOURCE_DIR);
    const std::string version(VERSION);
    const std::vector<std::pair<fs::path, std::string>> carriers = {
        {source / "CMakeLists.txt", "project(varnolt VERSION " + version + " "},
        {source / "data" / "varnolt.1", "\"varnolt " + version + "\""},
        {source / "data" / "org.varnolt.Varnolt.metainfo.xml", "<release version=\"" + version + "\""},
    };
    for (const auto& [file, expected] : carriers) {
        EXPECT_NE(read_file(file).find(expected), std::string::npos) << file << " lacks " << expected;
    }
}

TEST_F(CommandLine, SelfTestDisplayLineFollowsTheFlagNotTheSetting) {
    write_config(R"({"verbose": true, "meeting_time": "7:05", "offset_seconds": 58.5})");
    options_.env["DISPLAY"] = std::nullopt;
    auto result = run({"--self-test", "--verbose"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("settings: Settings(meeting_time='7:05', offset_seconds=58.5, "
                              "launch_on_login=False, verbose=True)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("T07:04:01.500000\n"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("\ndisplay: \n")) << result.out;

    result = run({"--self-test"});
    EXPECT_EQ(result.out.find("display:"), std::string::npos);
}

TEST_F(CommandLine, SelfTestShowsTheOverrideRing) {
    write_config("{}");
    write_file(app_dir() / "ring.mp3", "");
    const auto result = run({"--self-test"});
    EXPECT_NE(result.out.find("\nring: " + (app_dir() / "ring.mp3").string() + "\n"), std::string::npos)
        << result.out;
}

TEST_F(CommandLine, FailuresPrintOneLineAndNothingOnStandardOutput) {
    struct Case {
        std::string config;
        std::vector<std::string> args;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"{\"meeting_time\": \"13:00\",}", {"--init-config"}, "line 1, column"},
        {"{\"meeting_time\": \"13:00\",}", {"--self-test"}, "line 1, column"},
        {"{\"Verbose\": true}", {"--init-config"}, "Verbose"},
        {"[1, 2]", {"--self-test"}, "config.json"},
        {"{\"meeting_time\": \"25:00\"}", {"--self-test"}, "25"},
        {"{\"meeting_time\": \"noon\"}", {"--self-test"}, "noon"},
        {"{\"offset_seconds\": \"58\"}", {"--self-test"}, "offset_seconds"},
        {"{\"weekdays\": \"mon\"}", {"--self-test"}, "weekdays must be a list of day names"},
        {"{\"weekdays\": []}", {"--self-test"}, "weekdays must name at least one day"},
        {"{\"weekdays\": [\"mon\", \"Tue\"]}",
         {"--self-test"},
         "weekdays: \"Tue\" must be written in lower case"},
        {"{\"weekdays\": [\"mon\", \"noday\"]}", {"--self-test"}, "weekdays: \"noday\" is not a day name"},
        {"{\"weekdays\": [\"fri\", 5]}", {"--self-test"}, "weekdays: 5 is not a day name"},
        {"{\"weekdays\": [\"fri\", \"fri\"]}", {"--self-test"}, "weekdays: \"fri\" is given twice"},
        {"{\"weekdays\": [\"fri\", \"mon\"]}", {"--self-test"}, "weekdays: \"mon\" comes after \"fri\""},
        {"{\"Weekdays\": [\"mon\"]}", {"--init-config"}, "Weekdays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config + " " + c.args.front());
        write_config(c.config);
        const auto result = run(c.args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("varnolt: error: ")) << result.err;
        EXPECT_NE(result.err.find(c.message_part), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.err.ends_with("\n"));
        EXPECT_EQ(read_file(config_file()), c.config) << "a file that fails to load is never rewritten";
    }
}

TEST_F(CommandLine, UnwritableConfigDirectoryFails) {
    fs::create_directories(config_home());
    write_file(app_dir(), "a file where the directory should be");
    for (const std::string mode : {"--init-config", "--self-test"}) {
        const auto result = run({mode});
        EXPECT_EQ(result.exit_status, 1) << mode;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(app_dir().string()), std::string::npos) << result.err;
    }
}

TEST_F(CommandLine, TestSoundStartsThePlayerAndCreatesNothing) {
    const fs::path record = install_fake_player("ffplay");
    install_fake_player("afplay");
    auto result = run({"--test-sound", "--verbose"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out,
              "playing with: ffplay -nodisp -autoexit -loglevel error " + default_ring().string() + "\n");
    ASSERT_TRUE(testing::wait_for_file(record));
    EXPECT_FALSE(fs::exists(config_home()));

    result = run({"--test-sound"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(config_home()));
}

TEST_F(CommandLine, TestSoundWithoutAPlayerFails) {
    const auto result = run({"--test-sound"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "varnolt: error: no supported audio player found (ffplay, paplay, aplay, afplay)\n");
}

// A copy of the program without its assets folder finds no default ring; one started
// through a symbolic link finds the ring beside the link's target.
TEST_F(CommandLine, DefaultRingIsFoundBesideTheRealProgram) {
    install_fake_player("aplay");
    const fs::path copy = home_ / "copy" / "bin" / "varnolt";
    fs::create_directories(copy.parent_path());
    fs::copy_file(VARNOLT_BINARY, copy);
    auto result = testing::run_process({copy.string(), "--test-sound"}, options_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "varnolt: error: ring file not found: " +
                              (home_ / "copy" / "assets" / "default-ring.mp3").string() + "\n");

    const fs::path link = home_ / "link" / "bin" / "varnolt";
    fs::create_directories(link.parent_path());
    fs::create_symlink(VARNOLT_BINARY, link);
    result = testing::run_process({link.string(), "--self-test"}, options_);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("\nring: " + default_ring().string() + "\n"), std::string::npos) << result.out;
}

#ifdef VARNOLT_HAVE_TRAY
// The tray needs a display; without one it says so in one line instead of aborting.
TEST_F(CommandLine, TrayModeWithoutAUsableDisplayFailsWithOneLine) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "varnolt: error: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {":", "varnolt: error: cannot connect to the display :"},
        {":97", "varnolt: error: cannot connect to the display :97"},
    };
    for (const auto& [display, message] : cases) {
        SCOPED_TRACE(display.value_or("unset"));
        options_.env["DISPLAY"] = display;
        options_.env["WAYLAND_DISPLAY"] = std::nullopt;
        const auto result = run({"--verbose"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with(message)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}
#else
TEST_F(CommandLine, WithoutTheTrayLayerNoModeFails) {
    const auto result = run({});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.err.starts_with("varnolt: error: this build has no tray mode")) << result.err;
}
#endif

}  // namespace
}  // namespace varnolt
