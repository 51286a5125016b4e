// The real varnolt binary started the way hostile launchers start it: with standard
// streams closed or pointing at a full device, with a broken settings file and no display,
// and at clock readings far in the future.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/process/spawn.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TempDir;

class HostileStart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_ / "bin");
        options_.env["XDG_CONFIG_HOME"] = (home_ / "config").string();
        options_.env["HOME"] = (home_ / "home").string();
        options_.env["PATH"] = (home_ / "bin").string() + ":/usr/bin:/bin";
    }

    // Runs varnolt with `args` through /bin/sh, with `redirections` applied by the shell.
    ProcessResult run_redirected(const std::string& args, const std::string& redirections) {
        return testing::run_process(
            {"/bin/sh", "-c", "exec \"$0\" " + args + " " + redirections, VARNOLT_BINARY}, options_);
    }

    [[nodiscard]] fs::path app_dir() const { return home_ / "config" / "varnolt"; }

    TempDir home_;
    ProcessOptions options_;
};

// A report that never reached standard output is no success.
TEST_F(HostileStart, OutputThatCannotBeWrittenFailsWithOneLine) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::string args : {"--self-test", "--init-config", "--help"}) {
        SCOPED_TRACE(args);
        const auto result = run_redirected(args, ">/dev/full");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "varnolt: error: cannot write to standard output: No space left on device\n");
    }
}

// A closed pipe on standard output is a write failure, not a death by SIGPIPE. The reader
// (":") is gone before the program starts, so its first write meets the closed pipe.
TEST_F(HostileStart, ClosedPipeOnStandardOutputIsReportedNotFatal) {
    const auto result = testing::run_process(
        {"/bin/sh", "-c", "{ sleep 0.3; \"$0\" --self-test; echo \"status $?\" >&2; } | :", VARNOLT_BINARY},
        options_);
    EXPECT_EQ(result.err, "varnolt: error: cannot write to standard output: Broken pipe\nstatus 1\n");
}

// Closed standard streams are replaced by /dev/null: the modes run as usual and a
// failure still ends with status 1.
TEST_F(HostileStart, ClosedStandardStreamsAreHarmless) {
    const struct {
        std::string args;
        std::string redirections;
        int status;
    } cases[] = {
        {"--self-test", ">&- <&-", 0},
        {"--init-config", ">&- 2>&-", 0},
        {"--self-test", "2>&-", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.redirections);
        const auto result = run_redirected(c.args, c.redirections);
        EXPECT_EQ(result.exit_status, c.status) << result.err;
    }
    EXPECT_EQ(testing::read_file(app_dir() / "config.json"), testing::DEFAULT_SETTINGS_TEXT);

    testing::write_file(app_dir() / "config.json", "{");
    const auto result = run_redirected("--self-test", ">&-");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("config.json"), std::string::npos) << result.err;
}

#ifdef VARNOLT_HAVE_TRAY
// The settings are loaded before the display is looked for: a broken file is reported as
// such without a display, and the configuration directory is made.
TEST_F(HostileStart, TrayReportsABrokenSettingsFileBeforeAMissingDisplay) {
    fs::create_directories(app_dir());
    testing::write_file(app_dir() / "config.json", R"({"meeting_time": "13:00",})");
    options_.env["DISPLAY"] = std::nullopt;
    options_.env["WAYLAND_DISPLAY"] = std::nullopt;
    const auto result = testing::run_varnolt({}, options_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(
        result.err.starts_with("varnolt: error: " + (app_dir() / "config.json").string() + ": parse error"))
        << result.err;
    EXPECT_TRUE(fs::exists(app_dir() / "README.txt"));
}
#endif

// The local clock is read whole past 2262-04-11, where a nanosecond count wraps.
TEST_F(HostileStart, SelfTestHoldsClockReadingsPast2262) {
    if (!find_program_on_path("faketime")) {
        GTEST_SKIP() << "faketime is not installed";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faketime preloads a library, which the sanitizer runtimes refuse";
#endif
    for (const auto& [when, date] :
         {std::pair{"2300-06-01 10:15:00", "2300-06-01"}, std::pair{"9999-12-30 10:15:00", "9999-12-30"}}) {
        SCOPED_TRACE(when);
        const auto result = testing::run_process({"faketime", when, VARNOLT_BINARY, "--self-test"}, options_);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("\nnext trigger: ") + date + "T12:59:02\nmeeting at: " + date +
                                  "T13:00:00\n"),
                  std::string::npos)
            << result.out;
    }
}

}  // namespace
}  // namespace varnolt
