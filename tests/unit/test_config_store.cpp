#include "core/config/config_store.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/settings_file.h"
#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::list_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string DEFAULT_FILE = testing::DEFAULT_SETTINGS_TEXT;

std::string line_of(const std::string& text, int number) {
    std::istringstream lines(text);
    std::string line;
    for (int i = 0; i < number && std::getline(lines, line); ++i) {
    }
    return line;
}

std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& failure) {
        return std::string(error_kind_name(failure.kind())) + ": " + failure.what();
    }
    return "<no failure>";
}

std::optional<std::string> home_in_user_database(const char* user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1 << 16);
    if (::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

class CurrentDirectoryGuard {
public:
    explicit CurrentDirectoryGuard(const fs::path& directory) : previous_(fs::current_path()) {
        fs::current_path(directory);
    }
    ~CurrentDirectoryGuard() { fs::current_path(previous_); }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    fs::path previous_;
};

// Every test runs with HOME and XDG_CONFIG_HOME inside a fresh temporary directory.
class ConfigStore : public ::testing::Test {
protected:
    TempDir tmp;
    EnvGuard home_guard{"HOME", (tmp / "home").string()};
    EnvGuard xdg_guard{"XDG_CONFIG_HOME", (tmp / "xdg").string()};
    const fs::path dir = tmp / "xdg" / "varnolt";
};

TEST_F(ConfigStore, ConfigDirComesFromTheEnvironmentInNormalForm) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const std::string home_dir = (tmp / "home").string();
    const Case cases[] = {
        {home_dir, std::nullopt, home_dir + "/.config/varnolt"},
        {home_dir, "", home_dir + "/.config/varnolt"},
        {"/h//", std::nullopt, "/h/.config/varnolt"},
        {home_dir, "/x/y/", "/x/y/varnolt"},
        {home_dir, "cfg", "cfg/varnolt"},
        {home_dir, "a//b/./c/", "a/b/c/varnolt"},
        {home_dir, "/a/../b/..", "/a/../b/../varnolt"},
        {home_dir, "  ", "  /varnolt"},
        {home_dir, "~", home_dir + "/varnolt"},
        {home_dir, "~/cfg", home_dir + "/cfg/varnolt"},
        {"/", "~//cfg", "/cfg/varnolt"},
        {home_dir, "$HOME/cfg", "$HOME/cfg/varnolt"},
        {home_dir, "x/~/y", "x/~/y/varnolt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("HOME=" + c.home.value_or("<unset>") + " XDG_CONFIG_HOME=" + c.xdg.value_or("<unset>"));
        const EnvGuard home_value("HOME", c.home);
        const EnvGuard xdg_value("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(config_dir().string(), c.expected);
        EXPECT_EQ(config_path().string(), c.expected + "/config.json");
        EXPECT_EQ(override_ring_path().string(), c.expected + "/ring.mp3");
        EXPECT_EQ(config_readme_path().string(), c.expected + "/README.txt");
    }
    EXPECT_TRUE(list_tree(tmp.path()).empty()) << "computing the directory created something";
}

TEST_F(ConfigStore, HomeFallsBackToTheUserDatabase) {
    const std::optional<std::string> own_home = home_in_user_database(::getpwuid(::getuid())->pw_name);
    ASSERT_TRUE(own_home.has_value());
    for (const auto& home : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
        const EnvGuard home_value("HOME", home);
        const EnvGuard xdg_value("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(config_dir(), fs::path(*own_home) / ".config" / "varnolt");
    }
}

TEST_F(ConfigStore, TildeWithAUserNameUsesThatUsersHome) {
    const std::optional<std::string> root_home = home_in_user_database("root");
    ASSERT_TRUE(root_home.has_value());
    {
        const EnvGuard xdg_value("XDG_CONFIG_HOME", "~root/cfg");
        EXPECT_EQ(config_dir(), fs::path(*root_home) / "cfg" / "varnolt");
    }
    const EnvGuard xdg_value("XDG_CONFIG_HOME", "~no-such-user-here/cfg");
    EXPECT_EQ(failure_of([] { (void)config_dir(); }),
              "configuration error: cannot determine the home directory of \"~no-such-user-here\" in "
              "XDG_CONFIG_HOME: no such user");
    EXPECT_EQ(failure_of([] { (void)load_settings(); }), failure_of([] { (void)config_dir(); }));
}

TEST_F(ConfigStore, ReadmeTextNamesTheCurrentOverridePath) {
    {
        const EnvGuard xdg_value("XDG_CONFIG_HOME", "/x/y/");
        EXPECT_EQ(config_readme_contents(),
                  "Varnolt config directory\n"
                  "\n"
                  "Files you may see here:\n"
                  "- config.json  -> app settings\n"
                  "- ring.mp3 -> optional custom sound override\n"
                  "- README.txt -> this file\n"
                  "\n"
                  "Custom sound override:\n"
                  "- To use your own sound, place a file named `ring.mp3` in this directory.\n"
                  "- Recommended format: mp3\n"
                  "- If `ring.mp3` is missing, Varnolt uses its bundled default sound.\n"
                  "\n"
                  "Current override path:\n"
                  "- /x/y/varnolt/ring.mp3\n"
                  "\n"
                  "Notes:\n"
                  "- Replace the file if you want a different sound.\n"
                  "- Restart the app if your platform does not pick up the new file "
                  "immediately.\n");
    }
    const EnvGuard xdg_value("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(line_of(config_readme_contents(), 14), "- cfg/varnolt/ring.mp3");
}

TEST_F(ConfigStore, FirstLoadCreatesTheDirectoryAndReadmeOnly) {
    struct Case {
        std::string xdg;
        std::vector<std::string> tree;  // below the temporary directory
        std::string line_14;
    };
    const Case cases[] = {
        {(tmp / "a" / "b").string(),
         {"a", "a/b", "a/b/varnolt", "a/b/varnolt/README.txt"},
         "- " + (tmp / "a" / "b" / "varnolt" / "ring.mp3").string()},
        {"cfg", {"cfg", "cfg/varnolt", "cfg/varnolt/README.txt"}, "- cfg/varnolt/ring.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg);
        const TempDir work;
        const CurrentDirectoryGuard cwd(work.path());
        const EnvGuard xdg_value("XDG_CONFIG_HOME", c.xdg);
        const fs::path root = c.xdg == "cfg" ? work.path() : tmp.path();

        EXPECT_EQ(load_settings(), Settings{});
        EXPECT_EQ(list_tree(root), c.tree);
        const std::string readme = read_file(root / c.tree.back());
        EXPECT_EQ(readme, config_readme_contents());
        EXPECT_EQ(line_of(readme, 14), c.line_14);
        fs::remove_all(tmp / "a");
    }
}

TEST_F(ConfigStore, SaveWritesAllFourKeysInRecordOrder) {
    save_settings(Settings{});
    EXPECT_EQ(read_file(dir / "config.json"), DEFAULT_FILE);
    EXPECT_EQ(list_tree(dir), (std::vector<std::string>{"README.txt", "config.json"}));

    struct Case {
        std::string file;
        std::string saved;  // the lines between the braces
    };
    const Case cases[] = {
        {"{}",
         "  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false\n"},
        {R"({"offset_seconds": 120})",
         "  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 120,\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false\n"},
        {R"({"verbose":true,"launch_on_login":true,"meeting_time":"09:30"})",
         "  \"meeting_time\": \"09:30\",\n  \"offset_seconds\": 58,\n"
         "  \"launch_on_login\": true,\n  \"verbose\": true\n"},
        {"{\n    \"offset_seconds\": \"58\"\n}",
         "  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": \"58\",\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false\n"},
        {R"({"meeting_time": "caf\u00e9", "offset_seconds": 58.0})",
         "  \"meeting_time\": \"caf\\u00e9\",\n  \"offset_seconds\": 58.0,\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false\n"},

        // The days stay where the file names them, after the four keys, as they stand.
        {R"({"weekdays": ["mon", "fri"], "meeting_time": "09:30"})",
         "  \"meeting_time\": \"09:30\",\n  \"offset_seconds\": 58,\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
         "  \"weekdays\": [\n    \"mon\",\n    \"fri\"\n  ]\n"},
        {R"({"weekdays": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]})",
         "  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false,\n"
         "  \"weekdays\": [\n    \"mon\",\n    \"tue\",\n    \"wed\",\n    \"thu\",\n"
         "    \"fri\",\n    \"sat\",\n    \"sun\"\n  ]\n"},
        {R"({"weekdays": "Mon"})",
         "  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n"
         "  \"launch_on_login\": false,\n  \"verbose\": false,\n  \"weekdays\": \"Mon\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(dir / "config.json", c.file);
        save_settings(load_settings());
        EXPECT_EQ(read_file(dir / "config.json"), "{\n" + c.saved + "}\n");
    }
}

TEST_F(ConfigStore, ReadmeIsWrittenOnlyWhenMissing) {
    ensure_config_support_files();
    write_file(dir / "README.txt", "my own notes\n");
    (void)load_settings();
    save_settings(Settings{});
    (void)load_settings();
    EXPECT_EQ(read_file(dir / "README.txt"), "my own notes\n");

    fs::remove(dir / "README.txt");
    (void)load_settings();
    EXPECT_EQ(read_file(dir / "README.txt"), config_readme_contents());

    fs::remove(dir / "README.txt");
    save_settings(Settings{});
    EXPECT_EQ(read_file(dir / "README.txt"), config_readme_contents());

    // Any entry counts as the README, a directory too.
    fs::remove(dir / "README.txt");
    fs::create_directory(dir / "README.txt");
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_TRUE(fs::is_directory(dir / "README.txt"));
}

TEST_F(ConfigStore, FailuresNameTheFileAndTheReason) {
    const std::string config = (dir / "config.json").string();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string load_failure;
        std::string save_failure;  // empty: the same as load_failure
    };
    const Case cases[] = {
        {"a file in the directory's place",
         [&] {
             fs::create_directories(tmp / "xdg");
             write_file(dir, "");
         },
         "configuration error: cannot create the configuration directory " + dir.string() +
             ": something that is not a directory is in its place",
         ""},
        {"a file in a parent's place", [&] { write_file(tmp / "xdg", ""); },
         "configuration error: cannot create the configuration directory " + dir.string() + ": " +
             (tmp / "xdg").string() + " is not a directory",
         ""},
        {"a directory in the settings file's place", [&] { fs::create_directories(dir / "config.json"); },
         "settings error: cannot read " + config + ": Is a directory",
         "settings error: cannot write " + config + ": Is a directory"},
        {"invalid JSON",
         [&] {
             fs::create_directories(dir);
             write_file(dir / "config.json", "{\"verbose\": true,}");
         },
         "settings error: " + config +
             ": parse error at line 1, column 18: syntax error while parsing object key - "
             "unexpected '}'; expected string literal",
         "<no failure>"},
        {"unknown key",
         [&] {
             fs::create_directories(dir);
             write_file(dir / "config.json", R"({"Verbose": true})");
         },
         "settings error: " + config +
             ": unknown setting \"Verbose\" (the settings are meeting_time, offset_seconds, "
             "launch_on_login, verbose, weekdays, meeting_link, join_automatically, "
             "calendars, daily_meeting, calendar_rings_only_with_link, calendar_address, "
             "calendar_event_alarms, reminder_window, repeat_ring, ring_command and pause_media_at_ring)",
         "<no failure>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "xdg");
        c.prepare();
        EXPECT_EQ(failure_of([] { (void)load_settings(); }), c.load_failure);
        if (c.load_failure.starts_with("settings error")) {
            // What the load did before it failed stays done.
            EXPECT_TRUE(fs::is_regular_file(dir / "README.txt"));
        }
        EXPECT_EQ(failure_of([] { save_settings(Settings{}); }),
                  c.save_failure.empty() ? c.load_failure : c.save_failure);
    }
}

// Permissions do not restrict root, so these checks run in a child as an unprivileged user.
TEST_F(ConfigStore, PermissionFailuresNameTheFile) {
    fs::create_directories(dir);
    write_file(dir / "config.json", DEFAULT_FILE);
    fs::permissions(dir / "config.json", fs::perms::none);
    testing::give_to_unprivileged_user(tmp.path());
    EXPECT_EQ(testing::run_in_child([] { return failure_of([] { (void)load_settings(); }); },
                                    {.unprivileged = true}),
              "settings error: cannot read " + (dir / "config.json").string() + ": Permission denied");

    // A read-only directory without README.txt still loads, and says why the README is
    // missing; a save there fails on the settings file it cannot make, not on the README.
    fs::remove(dir / "config.json");
    fs::remove(dir / "README.txt");
    fs::permissions(dir, static_cast<fs::perms>(0555));
    const std::string readme_failure =
        "cannot write " + (dir / "README.txt").string() + ": Permission denied";
    const std::string seen = testing::run_in_child(
        [] {
            std::vector<std::string> problems;
            const Settings settings =
                load_settings([&](const std::string& problem) { problems.push_back(problem); });
            std::string report = settings == Settings{} ? "defaults" : "other settings";
            for (const auto& problem : problems) {
                report += "\n" + problem;
            }
            // Without a handler the problem is passed over quietly.
            report += "\n" + failure_of([] { (void)load_settings(); });
            return report + "\n" + failure_of([] { save_settings(Settings{}); });
        },
        {.unprivileged = true});
    EXPECT_EQ(seen, "defaults\n" + readme_failure + "\n<no failure>\nsettings error: cannot write " +
                        (dir / "config.json").string() + ": Permission denied");
    EXPECT_TRUE(list_tree(dir).empty());

    // With a writable config.json there, the save rewrites it in place and the directory
    // still holds nothing else.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    write_file(dir / "config.json", "{}");
    testing::give_to_unprivileged_user(tmp.path());
    fs::permissions(dir, static_cast<fs::perms>(0555));
    Settings changed;
    changed.offset_seconds = 120;
    EXPECT_EQ(testing::run_in_child([&changed] { return failure_of([&changed] { save_settings(changed); }); },
                                    {.unprivileged = true}),
              "<no failure>");
    EXPECT_EQ(read_file(dir / "config.json"), format_settings_text(changed));
    EXPECT_EQ(list_tree(dir), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, LoadReportsNoProblemWhenTheReadmeIsThereOrWritten) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "README.txt written" : "README.txt already there");
        std::vector<std::string> problems;
        EXPECT_EQ(load_settings([&](const std::string& problem) { problems.push_back(problem); }),
                  Settings{});
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(read_file(dir / "README.txt"), config_readme_contents());
    }
}

// A FIFO blocks its reader, a device never ends; the settings file must be a regular file
// (links followed). Each load runs in a child with a time-out, so a load that blocks
// fails instead of hanging the suite.
TEST_F(ConfigStore, SettingsFileThatIsNotARegularFileFailsAtOnce) {
    const fs::path config = dir / "config.json";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    const auto make_fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); };
    const Case cases[] = {
        {"a FIFO", [&] { make_fifo(config); }, "not a regular file"},
        {"a link to a FIFO",
         [&] {
             make_fifo(dir / "pipe");
             fs::create_symlink("pipe", config);
         },
         "not a regular file"},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", config); },
         "not a regular file"},
        {"a link to a directory",
         [&] {
             fs::create_directory(dir / "sub");
             fs::create_symlink("sub", config);
         },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.prepare();
        const fs::file_type type = fs::symlink_status(config).type();

        EXPECT_EQ(testing::run_in_child([] { return failure_of([] { (void)load_settings(); }); },
                                        {.timeout_seconds = 10}),
                  "settings error: cannot read " + config.string() + ": " + c.reason);
        const auto before = list_tree(dir);
        // Saving never replaces it either, nor what a link points to.
        const std::string save_failure = failure_of([] { save_settings(Settings{}); });
        EXPECT_TRUE(save_failure.starts_with("settings error: cannot write " + config.string()))
            << save_failure;
        EXPECT_TRUE(save_failure.ends_with(": " + c.reason)) << save_failure;
        EXPECT_EQ(fs::symlink_status(config).type(), type);
        EXPECT_EQ(list_tree(dir), before);
    }
}

TEST_F(ConfigStore, LoadReadsOnlyTheSettingsFile) {
    // A temporary file left by an interrupted save is not the settings file.
    fs::create_directories(dir);
    write_file(dir / ".config.json.Ab12Cd", "{\"offset_seconds\": ");
    EXPECT_EQ(load_settings(), Settings{});

    write_file(dir / "config.json", R"({"offset_seconds": 120})");
    EXPECT_EQ(load_settings().offset_seconds, 120);
    EXPECT_EQ(read_file(dir / ".config.json.Ab12Cd"), "{\"offset_seconds\": ");
}

}  // namespace
}  // namespace varnolt
