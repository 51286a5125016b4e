// The calendar book: the sources of the settings and what their reads last gave. Sources
// that stay across a Save keep their copies, a link's failure stays until a fetch succeeds,
// and the agenda changes (and says so) only when what rings changes.
#include "core/calendar/calendar_book.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/calendar/calendar_settings.h"
#include "core/scheduler/local_datetime.h"
#include "support/calendar_server.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::TempDir;

const std::string TEAM_DAY = std::string(VARNOLT_SOURCE_DIR) + "/tests/fixtures/calendars/team-day.ics";
const std::string SECRET = "token-s3cr3t";

// 09:00 on the day of team-day.ics, whose times follow the local clock: Design review
// 10:00, Hiring sync and Standup 11:00, Lunch talk 13:00, Retro 15:00.
const chr::sys_seconds NINE = LocalDateTime::from_fields(2025, 3, 4, 9, 0).unix_instant();

std::string calendar_with(const std::string& summary, const std::string& start = "20250305T090000") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + summary + "\r\nDTSTART:" + start +
           "\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Rewrites a file with a modification time set apart from the old one, so a reader sees the
// change within the file system's time resolution.
void rewrite(const fs::path& path, const std::string& text, int minutes_later) {
    testing::write_file(path, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() + chr::minutes{minutes_later});
}

// Calendar settings as a settings file gives them.
CalendarSettings settings_of(const std::vector<std::string>& sources, const std::string& more_keys = "") {
    Settings settings;
    SettingValue list = SettingValue::array();
    for (const std::string& source : sources) {
        list.push_back(source);
    }
    settings.calendars = list;
    const SettingValue more = SettingValue::parse("{" + more_keys + "}");
    if (more.contains("calendar_rings_only_with_link")) {
        settings.calendar_rings_only_with_link = more.at("calendar_rings_only_with_link");
    }
    if (more.contains("calendar_address")) {
        settings.calendar_address = more.at("calendar_address");
    }
    return calendar_settings_of(settings);
}

std::vector<std::string> summaries(const CalendarAgenda& agenda) {
    std::vector<std::string> names;
    names.reserve(agenda.meetings.size());
    for (const CalendarMeeting& meeting : agenda.meetings) {
        names.push_back(meeting.summary);
    }
    return names;
}

// Each source's line: its name, its count of meetings that ring and its failure line.
std::vector<std::string> source_lines(const CalendarAgenda& agenda) {
    std::vector<std::string> lines;
    lines.reserve(agenda.sources.size());
    for (const CalendarAgenda::Source& source : agenda.sources) {
        lines.push_back(source.name + " " + std::to_string(source.meetings) +
                        (source.failure_line.empty() ? "" : " | " + source.failure_line));
    }
    return lines;
}

const std::vector<std::string> TEAM_DAY_MEETINGS = {"Design review", "Hiring sync", "Standup", "Lunch talk",
                                                    "Retro"};

class CalendarBookTest : public ::testing::Test {
protected:
    CalendarBookTest() {
        fs::copy_file(TEAM_DAY, team());
        testing::write_file(other(), calendar_with("Planning"));
    }

    [[nodiscard]] fs::path team() const { return dir_ / "team.ics"; }
    [[nodiscard]] fs::path other() const { return dir_ / "other.ics"; }

    [[nodiscard]] SourceOptions options() const {
        SourceOptions options;
        options.cache_directory = dir_ / "cache";
        options.fetch.timeout = chr::seconds{5};
        return options;
    }

    TempDir dir_;
};

// A Save that keeps a source keeps what it read: the file is gone meanwhile, yet its
// meetings ring on from the copy, with the failure said. A source no longer set goes with
// its meetings at the next read.
TEST_F(CalendarBookTest, ASourceThatStaysKeepsItsCopy) {
    CalendarBook book(options());
    book.configure(settings_of({team().string()}));
    book.refresh(NINE, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), TEAM_DAY_MEETINGS);

    fs::remove(team());
    book.configure(settings_of({team().string(), other().string()}));
    book.refresh(NINE + chr::minutes{1}, Fetch::always);
    std::vector<std::string> with_other = TEAM_DAY_MEETINGS;
    with_other.emplace_back("Planning");
    EXPECT_EQ(summaries(*book.agenda()), with_other);
    EXPECT_EQ(
        source_lines(*book.agenda()),
        (std::vector<std::string>{
            "team.ics 5 | Calendar team.ics: cannot read it (No such file or directory), using the copy "
            "from 09:00",
            "other.ics 1"}));

    book.configure(settings_of({other().string()}));
    book.refresh(NINE + chr::minutes{2}, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), std::vector<std::string>{"Planning"});
    EXPECT_EQ(source_lines(*book.agenda()), std::vector<std::string>{"other.ics 1"});
}

// The owner's address leaves out the meetings they declined: Retro, which Alex declined.
TEST_F(CalendarBookTest, TheOwnersAddressLeavesOutWhatTheyDeclined) {
    CalendarBook book(options());
    book.configure(settings_of({team().string()}));
    book.refresh(NINE, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), TEAM_DAY_MEETINGS);

    for (const char* address : {"alex@example.com", "mailto:alex@example.com"}) {
        SCOPED_TRACE(address);
        book.configure(
            settings_of({team().string()}, std::string(R"("calendar_address": ")") + address + "\""));
        book.refresh(NINE + chr::minutes{1}, Fetch::always);
        EXPECT_EQ(summaries(*book.agenda()),
                  (std::vector<std::string>{"Design review", "Hiring sync", "Standup", "Lunch talk"}));
    }
    book.configure(settings_of({team().string()}, R"("calendar_address": "kai@example.com")"));
    book.refresh(NINE + chr::minutes{2}, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), TEAM_DAY_MEETINGS);
}

// Only a meeting service's address counts as a link: a wiki page in the location does not,
// nor a room; a Zoom address in the description does.
TEST_F(CalendarBookTest, OnlyMeetingsWithALinkRingWhenAsked) {
    CalendarBook book(options());
    book.configure(settings_of({team().string()}, R"("calendar_rings_only_with_link": true)"));
    book.refresh(NINE, Fetch::always);
    const auto agenda = book.agenda();
    EXPECT_EQ(summaries(*agenda), (std::vector<std::string>{"Design review", "Hiring sync"}));
    ASSERT_EQ(agenda->meetings.size(), 2U);
    EXPECT_EQ(agenda->meetings[0].link, "https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(agenda->meetings[1].link, "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2");
    EXPECT_EQ(source_lines(*agenda), std::vector<std::string>{"team.ics 2"});

    book.configure(settings_of({team().string()}, R"("calendar_rings_only_with_link": false)"));
    book.refresh(NINE + chr::minutes{1}, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), TEAM_DAY_MEETINGS);
}

TEST(CalendarMeetingLink, OnlyAKnownMeetingServiceCounts) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
        {"Join Zoom Meeting\nhttps://us02web.zoom.us/j/85212345678?pwd=Qk1xT2&uname=x",
         "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2"},
        {"Room 4.12", std::nullopt},
        {"https://wiki.example.com/lunch-talks/march", std::nullopt},
        {"Agenda: https://docs.google.com/document/d/1x/edit", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, link] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(calendar_meeting_link(text), link);
    }
}

// A link's fetch failure stays on its line through the reads that do not fetch (a copy is
// there, so they do not ask the server), and through failing fetches, until a fetch works.
TEST_F(CalendarBookTest, ALinksFetchFailureStaysUntilAGoodFetch) {
    LoopbackServer server(TEAM_DAY);
    const std::string path = "/turns/200-503-503-200/private-" + SECRET + "/team.ics";
    CalendarBook book(options());
    book.configure(settings_of({server.url(path)}));

    const std::string failed =
        "http://127.0.0.1 5 | Calendar http://127.0.0.1: the server answered 503, using the copy from 09:00";
    struct Step {
        int minutes;
        Fetch fetch;
        std::string line;
    };
    const std::vector<Step> steps = {
        {0, Fetch::always, "http://127.0.0.1 5"},
        {15, Fetch::always, failed},
        {16, Fetch::when_no_copy, failed},
        {17, Fetch::when_no_copy, failed},
        {30, Fetch::always, failed},
        {45, Fetch::always, "http://127.0.0.1 5"},
        {46, Fetch::when_no_copy, "http://127.0.0.1 5"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.minutes);
        book.refresh(NINE + chr::minutes{step.minutes}, step.fetch);
        const auto agenda = book.agenda();
        EXPECT_EQ(source_lines(*agenda), std::vector<std::string>{step.line});
        EXPECT_EQ(summaries(*agenda), TEAM_DAY_MEETINGS);
        ASSERT_EQ(agenda->sources.size(), 1U);
        EXPECT_EQ(agenda->sources[0].failure.empty(), step.line.find("503") == std::string::npos);
        EXPECT_EQ(agenda->sources[0].failure_line.find(SECRET), std::string::npos);
    }
    const std::string request = "GET " + path + " -\n";
    EXPECT_EQ(server.log(), request + request + request + request) << "only the four fetches asked";
}

// A Save that removes every source takes their meetings away at once, without a read, even
// when a read of the removed sources is under way and ends after it.
TEST_F(CalendarBookTest, RemovingEverySourceEmptiesTheAgendaAtOnce) {
    CalendarBook book(options());
    book.configure(settings_of({team().string()}));
    EXPECT_TRUE(book.has_sources());
    EXPECT_FALSE(book.agenda()->read) << "unknown until read";
    book.refresh(NINE, Fetch::always);
    ASSERT_EQ(book.agenda()->meetings.size(), 5U);

    book.configure(CalendarSettings{});
    EXPECT_FALSE(book.has_sources());
    EXPECT_TRUE(book.agenda()->read);
    EXPECT_TRUE(book.agenda()->meetings.empty());
    EXPECT_TRUE(book.agenda()->sources.empty());

    // A slow link: the Save comes while the server holds its answer back.
    LoopbackServer server(TEAM_DAY);
    const std::string path = "/slow/2/private-" + SECRET + "/team.ics";
    book.configure(settings_of({team().string(), server.url(path)}));
    std::thread refreshing([&] { book.refresh(NINE + chr::minutes{1}, Fetch::always); });
    for (int i = 0; i < 400 && server.log().find(path) == std::string::npos; ++i) {
        std::this_thread::sleep_for(chr::milliseconds{10});
    }
    book.configure(CalendarSettings{});
    refreshing.join();
    EXPECT_TRUE(book.agenda()->meetings.empty()) << summaries(*book.agenda()).size() << " meetings";
    EXPECT_TRUE(book.agenda()->sources.empty());
}

// The callback hears of each change of what rings or what a source says, and of nothing else.
TEST_F(CalendarBookTest, OnChangeFiresOnlyOnAChange) {
    CalendarBook book(options());
    std::atomic<int> changes = 0;
    book.set_on_change([&] { ++changes; });
    book.configure(settings_of({team().string()}));
    const auto refresh_after = [&](int minutes) {
        book.refresh(NINE + chr::minutes{minutes}, Fetch::always);
        return changes.load();
    };
    EXPECT_EQ(refresh_after(0), 1) << "the first read";
    EXPECT_EQ(refresh_after(1), 1) << "nothing changed";
    book.configure(settings_of({team().string()}));
    EXPECT_EQ(refresh_after(2), 1) << "the same settings saved again";

    rewrite(team(), calendar_with("Planning"), 5);
    EXPECT_EQ(refresh_after(3), 2) << "the file changed";
    EXPECT_EQ(refresh_after(4), 2);
    rewrite(team(), "<html>oops</html>\n", 10);
    EXPECT_EQ(refresh_after(5), 3) << "the same meetings, with a failure";
    EXPECT_EQ(refresh_after(6), 3);
    rewrite(team(), calendar_with("Planning"), 15);
    EXPECT_EQ(refresh_after(7), 4) << "the failure went";

    // Planning begins at 09:00 the next day: once it has begun it leaves the window.
    EXPECT_EQ(refresh_after(24 * 60 - 1), 4);
    EXPECT_EQ(refresh_after(24 * 60 + 1), 5) << "the window moved past a meeting";

    book.set_on_change(nullptr);
    book.configure(settings_of({other().string()}));
    EXPECT_EQ(refresh_after(24 * 60 + 2), 5) << "cleared";
}

}  // namespace
}  // namespace varnolt
