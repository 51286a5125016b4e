// The status bar's modes of the real binary: --next and --next --json at fixed moments
// (faketime), --watch read line by line as a bar reads it, and --join-next with a fake
// desktop opener.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/process/spawn.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::LineProcess;
using testing::ProcessOptions;
using testing::TempDir;
using testing::write_file;

constexpr const char* MEET_LINK = "https://meet.google.com/abc-defg-hij";
constexpr const char* ZOOM_LINK = "https://us02web.zoom.us/j/85512345678";
// The moment the one-shot cases are read at, in the tests' zone (New York): a Saturday noon.
constexpr const char* NOON = "2026-12-19 12:00:00";
constexpr const char* NO_LINK_MESSAGE = "varnolt: no meeting with a link in the next 8 days\n";
// The watch reads files again this often (the tray's CALENDAR_FILE_CHECK), with room.
constexpr double FILE_CHECK_LIMIT = 30;

// An event for the calendar file: floating local start ("20261219T123000") or UTC ("...Z").
struct Event {
    std::string start;
    std::string summary;
    std::string location = {};
};

std::string calendar_text(const std::vector<Event>& events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    int uid = 0;
    for (const Event& e : events) {
        text +=
            "BEGIN:VEVENT\r\nUID:e" + std::to_string(++uid) + "@example.com\r\nDTSTAMP:20260101T000000Z\r\n";
        text += "DTSTART:" + e.start + "\r\nSUMMARY:" + e.summary + "\r\n";
        if (!e.location.empty()) {
            text += "LOCATION:" + e.location + "\r\n";
        }
        text += "END:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

// A UTC stamp `offset` from now, to the minute.
std::string utc_from_now(std::chrono::minutes offset) {
    const auto moment = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + offset;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_dir());
        fs::create_directories(app_dir());
        options_.env["XDG_CONFIG_HOME"] = (home_ / "config").string();
        options_.env["HOME"] = (home_ / "home").string();
        options_.env["PATH"] = bin_dir().string() + ":/usr/bin:/bin";
        // No running tray of this machine's session answers for these directories.
        options_.env["XDG_RUNTIME_DIR"] = std::nullopt;
    }

    [[nodiscard]] fs::path app_dir() const { return home_ / "config" / "varnolt"; }
    [[nodiscard]] fs::path bin_dir() const { return home_ / "bin"; }
    [[nodiscard]] fs::path calendar() const { return home_ / "meetings.ics"; }

    // The settings with the calendar file and, unless `daily`, no fixed meeting.
    void set_up(const std::vector<Event>& events, bool daily = false, const std::string& extra = "") {
        write_file(calendar(), calendar_text(events));
        write_file(app_dir() / "config.json",
                   "{\"calendars\": [" + nlohmann::json(calendar().string()).dump() +
                       "], \"daily_meeting\": " + (daily ? "true" : "false") + extra + "}");
    }

    testing::ProcessResult run_at(const char* moment, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"faketime", moment, VARNOLT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_process(argv, options_);
    }

    // A fake desktop opener that writes its arguments, one a line, to the returned file.
    fs::path install_fake_opener() {
        fs::path record = home_ / "opened";
        testing::write_script(bin_dir() / "xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                                          testing::quoted_for_sh(record.string()));
        return record;
    }

    static bool faketime_unusable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return true;
#else
        return !find_program_on_path("faketime");
#endif
    }

    TempDir home_;
    ProcessOptions options_;
};

#define SKIP_WITHOUT_FAKETIME()                                                     \
    if (faketime_unusable()) {                                                      \
        GTEST_SKIP() << "faketime is missing or refused by the sanitizer runtimes"; \
    }

struct NextCase {
    const char* name;
    std::vector<Event> events;
    bool daily;
    std::string extra;
    std::string text;
    std::string json;
};

class NextAtNoon : public StatusBar, public ::testing::WithParamInterface<NextCase> {};

// The line and the object at Saturday noon, for each class, with and without a link.
TEST_P(NextAtNoon, PrintsTheLineAndTheObject) {
    SKIP_WITHOUT_FAKETIME();
    const NextCase& c = GetParam();
    set_up(c.events, c.daily, c.extra);
    const auto text = run_at(NOON, {"--next"});
    EXPECT_EQ(text.exit_status, 0) << text.err;
    EXPECT_EQ(text.out, c.text + "\n");
    const auto json = run_at(NOON, {"--next", "--json"});
    EXPECT_EQ(json.exit_status, 0) << json.err;
    EXPECT_EQ(json.out, c.json + "\n");
    EXPECT_EQ(json.err, "");
    // One object that a JSON reader takes, whose text is the line's.
    EXPECT_EQ(nlohmann::json::parse(json.out).at("text"), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, NextAtNoon,
    ::testing::Values(
        NextCase{"none",
                 {},
                 false,
                 "",
                 "No meeting in the next 8 days",
                 R"({"text":"No meeting in the next 8 days","tooltip":"","class":"none","title":""})"},
        NextCase{"later_with_link",
                 {{"20261219T123000", "Planning", MEET_LINK}, {"20261219T160000", "Review"}},
                 false,
                 "",
                 "12:30 Planning",
                 R"({"text":"12:30 Planning","tooltip":"12:30 Planning\n16:00 Review","class":"later",)"
                 R"("start":"2026-12-19T12:30:00","link":"https://meet.google.com/abc-defg-hij",)"
                 R"("title":"Planning"})"},
        NextCase{"soon_without_link",
                 {{"20261219T121000", "Standup"}},
                 false,
                 "",
                 "12:10 Standup",
                 R"({"text":"12:10 Standup","tooltip":"12:10 Standup","class":"soon",)"
                 R"("start":"2026-12-19T12:10:00","title":"Standup"})"},
        // Begun four minutes ago: under way, ahead of one that starts in two.
        NextCase{"now",
                 {{"20261219T115600", "Call", ZOOM_LINK}, {"20261219T120200", "Next"}},
                 false,
                 "",
                 "11:56 Call",
                 R"({"text":"11:56 Call","tooltip":"11:56 Call\n12:02 Next","class":"now",)"
                 R"("start":"2026-12-19T11:56:00","link":"https://us02web.zoom.us/j/85512345678",)"
                 R"("title":"Call"})"},
        // Begun six minutes ago: over, so the next one counts.
        NextCase{"over",
                 {{"20261219T115400", "Gone"}, {"20261219T133000", "After"}},
                 false,
                 "",
                 "13:30 After",
                 R"({"text":"13:30 After","tooltip":"13:30 After","class":"later",)"
                 R"("start":"2026-12-19T13:30:00","title":"After"})"},
        // Nothing left today: tomorrow's first, with an empty list for today.
        NextCase{"tomorrow",
                 {{"20261220T090000", "Sunday"}},
                 false,
                 "",
                 "09:00 Sunday",
                 R"({"text":"09:00 Sunday","tooltip":"","class":"later",)"
                 R"("start":"2026-12-20T09:00:00","title":"Sunday"})"},
        // The fixed meeting counts, with the settings' link, among the calendar's.
        NextCase{"fixed_meeting",
                 {{"20261219T140000", "Later"}},
                 true,
                 R"(, "meeting_link": "https://meet.google.com/fix-edme-eti")",
                 "13:00 Meeting",
                 R"({"text":"13:00 Meeting","tooltip":"13:00 Meeting\n14:00 Later","class":"later",)"
                 R"("start":"2026-12-19T13:00:00","link":"https://meet.google.com/fix-edme-eti",)"
                 R"("title":"Meeting"})"},
        // Quotes and backslashes are escaped for JSON; what a terminal would act on (an
        // escape, a right-to-left override) is shown escaped; markup is left as text.
        NextCase{
            "escaped_title",
            {{"20261219T123000",
              "Say \"hi\" \\\\ <b>&amp;\xe2\x80\xae"
              "evil"}},
            false,
            "",
            "12:30 Say \"hi\" \\ <b>&amp;\\u202eevil",
            R"({"text":"12:30 Say \"hi\" \\ <b>&amp;\\u202eevil","tooltip":"12:30 Say \"hi\" \\ <b>&amp;\\u202eevil",)"
            R"("class":"later","start":"2026-12-19T12:30:00","title":"Say \"hi\" \\ <b>&amp;\\u202eevil"})"}),
    [](const ::testing::TestParamInfo<NextCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(StatusBar, JoinNextOpensTheFirstLinkAheadWithTheDesktopOpener) {
    SKIP_WITHOUT_FAKETIME();
    const fs::path opened = install_fake_opener();
    // The meeting under way has no link; the next with one is opened.
    set_up({{"20261219T115800", "No link"}, {"20261219T123000", "Planning", MEET_LINK}});
    const auto result = run_at(NOON, {"--join-next"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(testing::wait_for_file(opened));
    // The opener may still be writing: wait for its line.
    for (int i = 0; i < 100 && testing::read_file(opened).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(testing::read_file(opened), std::string(MEET_LINK) + "\n");
}

TEST_F(StatusBar, JoinNextWithoutALinkAheadSaysSoAndFails) {
    SKIP_WITHOUT_FAKETIME();
    const fs::path opened = install_fake_opener();
    for (const std::vector<Event>& events :
         {std::vector<Event>{}, std::vector<Event>{{"20261219T123000", "Planning"}},
          // A link of a meeting that is over counts for nothing.
          std::vector<Event>{{"20261219T115000", "Over", MEET_LINK}}}) {
        SCOPED_TRACE(events.size());
        set_up(events);
        const auto result = run_at(NOON, {"--join-next"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, NO_LINK_MESSAGE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(opened));
}

TEST_F(StatusBar, JsonNeedsAMode) {
    const auto result = testing::run_varnolt({"--json"}, options_);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("varnolt: error: argument --json: only with --next or --watch\n"),
              std::string::npos)
        << result.err;
}

// The watch prints the line at once, a new one when the calendar file changes, and ends
// with status 0 at SIGTERM.
TEST_F(StatusBar, WatchPrintsANewLineWhenTheCalendarChangesAndEndsOnSigterm) {
    set_up({{utc_from_now(std::chrono::minutes(90)), "First", MEET_LINK}});
    LineProcess watch({VARNOLT_BINARY, "--watch", "--json"}, options_);
    const std::optional<std::string> first = watch.read_line(10);
    ASSERT_TRUE(first);
    const auto object = nlohmann::json::parse(*first);
    EXPECT_EQ(object.at("class"), "later");
    EXPECT_EQ(object.at("title"), "First");
    EXPECT_EQ(object.at("link"), MEET_LINK);

    set_up({{utc_from_now(std::chrono::minutes(90)), "Second"}});
    // Lines at a minute boundary repeat the value; the changed one follows within the check.
    std::optional<std::string> changed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(FILE_CHECK_LIMIT);
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<std::string> line = watch.read_line(FILE_CHECK_LIMIT);
        ASSERT_TRUE(line) << "the watch ended or fell silent";
        if (*line != *first) {
            changed = line;
            break;
        }
    }
    ASSERT_TRUE(changed);
    const auto second = nlohmann::json::parse(*changed);
    EXPECT_EQ(second.at("title"), "Second");
    EXPECT_FALSE(second.contains("link"));

    ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
    EXPECT_EQ(watch.wait(5), 0);
}

// A bar that goes away closes the pipe: the watch ends quietly, without waiting for its next
// line.
TEST_F(StatusBar, WatchEndsWhenItsOutputCloses) {
    set_up({{utc_from_now(std::chrono::minutes(90)), "First"}});
    for (const char* format : {"--json", "--verbose"}) {
        SCOPED_TRACE(format);
        LineProcess watch({VARNOLT_BINARY, "--watch", format}, options_);
        const std::optional<std::string> line = watch.read_line(10);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("First"), std::string::npos) << *line;
        watch.close_output();
        EXPECT_EQ(watch.wait(5), 0);
    }
}

}  // namespace
}  // namespace varnolt
