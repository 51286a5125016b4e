// Calendar sources: a file, a folder of one-event files and a link fetched from a loopback
// HTTP server (tests/unit/calendar_http_server.py); each keeps its last good copy when a read
// fails, and no failure shows a link's secret part.
#include "core/calendar/calendar_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/scheduler/local_datetime.h"
#include "support/calendar_server.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::LoopbackServer;
using testing::TempDir;

// The trailing slash lets a test append a fixture's name directly, as in FIXTURES + "google.ics".
const std::string FIXTURES = std::string(VARNOLT_SOURCE_DIR) + "/tests/fixtures/calendars/";
// Goes into the path of the calendar links below. The tests then search failure texts and cache
// file names for it.
const std::string SECRET = "token-s3cr3t";

// Adds the hours and minutes to midnight UTC of the day, so values past 23 or 59 carry over. The
// date itself is not checked.
chr::sys_seconds utc(int year, int month, int day, int hour = 0, int minute = 0) {
    return chr::sys_days{chr::year{year} / month / day} + chr::hours{hour} + chr::minutes{minute};
}

// The local times below are New York's, whatever zone the test is started in.
class NewYorkTime final : public ::testing::Environment {
public:
    // TZ must be set before tzset() runs, because the C library keeps the zone it last read.
    // Without the call, local times could still follow the zone the run started in.
    void SetUp() override {
        zone_.emplace("TZ", "America/New_York");
        ::tzset();
    }
    // The old TZ has to be back before tzset() reads it, so the guard is dropped first.
    void TearDown() override {
        zone_.reset();
        ::tzset();
    }

private:
    // Optional, so that TZ is changed in SetUp() and restored in TearDown() rather than for the
    // whole life of this object.
    std::optional<EnvGuard> zone_;
};
// Registered while globals are initialised, hence before the tests run. GoogleTest owns the object
// from then on, so it is not deleted here, and the pointer exists just to make the call happen.
[[maybe_unused]] ::testing::Environment* const NEW_YORK_TIME =
    ::testing::AddGlobalTestEnvironment(new NewYorkTime);

// 09:05 in New York.
const chr::sys_seconds NOW = utc(2026, 3, 25, 13, 5);

std::vector<std::string> summaries(const SourceReading& reading) {
    std::vector<std::string> names;
    names.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        names.push_back(meeting.summary + " " +
                        LocalDateTime::from_system_time(meeting.start_instant).iso_form());
    }
    return names;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The address alone decides which kind of source comes back, so the file, folder and link tests
// share this helper. Without options the defaults of SourceOptions apply.
std::unique_ptr<CalendarSource> source_for(const std::string& element, SourceOptions options = {}) {
    return make_calendar_source(parse_calendar_address(element), std::move(options));
}

// Builds a calendar of one event. The summary doubles as the UID, so calendars with different
// summaries hold different events, and the default start is 11:00 in New York. The text goes in
// unescaped, so a summary must not need iCalendar escaping.
std::string calendar_with(const std::string& summary, const std::string& start = "20260326T150000Z") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + summary + "\r\nDTSTART:" + start +
           "\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Rewrites a file so that a reader sees the change even within the file system's time
// resolution: the modification time is set apart from the old one.
void rewrite(const fs::path& path, const std::string& text, int minutes_later) {
    // The text goes first, because writing sets the modification time to the present and would
    // undo the stamp.
    testing::write_file(path, text);
    // Counted from the present, not from the file's old time, so successive rewrites of one file
    // need different values of minutes_later.
    const auto stamp = fs::file_time_type::clock::now() + chr::minutes{minutes_later};
    fs::last_write_time(path, stamp);
}

// A calendar's own name, as its header gives it: unfolded, unescaped, without control
// characters, cut short at 40 bytes on a character's edge; an event's X-WR-CALNAME is none.
TEST(CalendarName, IsReadFromTheCalendarsHeader) {
    const std::string event =
        "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260326T150000Z\r\nSUMMARY:A\r\nEND:VEVENT\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X-WR-CALNAME:Team\r\n", "Team"},
        {"x-wr-calname:Team\n", "Team"},
        {"X-WR-CALNAME:Sales\\, EMEA\r\n", "Sales, EMEA"},
        {"X-WR-CALNAME:Release \r\n planning\r\n", "Release planning"},
        {"X-WR-CALNAME:Bell\aand\x1b[31mred\r\n", "Belland[31mred"},
        {"X-WR-CALNAME:" + std::string(39, 'x') + "\xc3\xa9\r\n", std::string(39, 'x')},
        {"X-WR-CALNAME:" + std::string(38, 'x') + "\xc3\xa9\r\n", std::string(38, 'x') + "\xc3\xa9"},
        {"", ""},
    };
    const TempDir dir;
    for (const auto& [header, name] : cases) {
        SCOPED_TRACE(header);
        const fs::path path = dir / "named.ics";
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + header;
        text += event;
        text += "END:VCALENDAR\r\n";
        testing::write_file(path, text);
        EXPECT_EQ(source_for(path.string())->read(NOW, Fetch::never).calendar_name, name);
    }
    const fs::path inner = dir / "inner.ics";
    testing::write_file(inner,
                        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nX-WR-CALNAME:Not this\r\nUID:a\r\n"
                        "DTSTART:20260326T150000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(source_for(inner.string())->read(NOW, Fetch::never).calendar_name, "");
}

// A read that left events out says so on its line; a read that failed tells of its failure.
TEST(FailureLine, TellsOfEventsLeftOut) {
    SourceReading reading;
    reading.unreadable_events = 1;
    EXPECT_EQ(failure_line("work.ics", reading, NOW),
              "Calendar work.ics: 1 event left out (a NUL byte or text that is not UTF-8)");
    reading.unreadable_events = 3;
    EXPECT_EQ(failure_line("work.ics", reading, NOW),
              "Calendar work.ics: 3 events left out (a NUL byte or text that is not UTF-8)");
    reading.failure = "cannot read it (Permission denied)";
    reading.copy_time = NOW - chr::minutes{5};
    EXPECT_EQ(failure_line("work.ics", reading, NOW),
              "Calendar work.ics: cannot read it (Permission denied), using the copy from 09:00");
}

// A copy of today shows its time; one of another day its date as well.
TEST(FailureLine, DatesACopyOfAnotherDay) {
    const std::vector<std::pair<chr::sys_seconds, std::string>> cases = {
        {NOW - chr::minutes{5}, "using the copy from 09:00"},
        // 00:05 in New York of the same day.
        {utc(2026, 3, 25, 4, 5), "using the copy from 00:05"},
        {utc(2026, 3, 25, 3, 55), "using the copy from 2026-03-24 23:55"},
        {NOW - chr::days{3}, "using the copy from 2026-03-22 09:05"},
        {NOW + chr::days{1}, "using the copy from 2026-03-26 09:05"},
    };
    for (const auto& [copy_time, ending] : cases) {
        SourceReading reading;
        reading.failure = "the server answered 503";
        reading.copy_time = copy_time;
        EXPECT_EQ(failure_line("calendar.example.com", reading, NOW),
                  "Calendar calendar.example.com: the server answered 503, " + ending);
    }
}

// --- A file.

TEST(FileSource, ReadsChangesAndKeepsTheLastGoodCopyWhenAReadFails) {
    const TempDir dir;
    const fs::path path = dir / "work.ics";
    fs::copy_file(FIXTURES + "google.ics", path);
    const auto source = source_for(path.string());
    EXPECT_EQ(source->name(), "work.ics");

    const SourceReading first = source->read(NOW, Fetch::always);
    EXPECT_EQ(first.failure, std::nullopt);
    EXPECT_EQ(failure_line(source->name(), first, NOW), "");
    EXPECT_EQ(first.copy_time, NOW);
    // The standup of 25 March at 04:30 has begun; that of 2 April at 03:30 is in the window.
    EXPECT_EQ(first.meetings.size(), 6U);

    rewrite(path, calendar_with("Retro"), 1);
    EXPECT_EQ(summaries(source->read(NOW + chr::minutes{1}, Fetch::always)),
              std::vector<std::string>{"Retro 2026-03-26T11:00:00"});

    // A half-saved or replaced file: the last good events stay, with the failure.
    rewrite(path, "<html>oops</html>\n", 2);
    const SourceReading broken = source->read(NOW + chr::minutes{2}, Fetch::always);
    EXPECT_EQ(summaries(broken), std::vector<std::string>{"Retro 2026-03-26T11:00:00"});
    EXPECT_EQ(broken.copy_time, NOW + chr::minutes{1});
    EXPECT_EQ(failure_line(source->name(), broken, NOW + chr::minutes{2}),
              "Calendar work.ics: not an iCalendar file (it does not begin with BEGIN:VCALENDAR), using the "
              "copy from 09:06");

    fs::remove(path);
    const SourceReading gone = source->read(NOW + chr::minutes{3}, Fetch::always);
    EXPECT_EQ(summaries(gone), std::vector<std::string>{"Retro 2026-03-26T11:00:00"});
    EXPECT_EQ(gone.failure, "cannot read it (No such file or directory)");

    testing::write_file(path, calendar_with("Back"));
    const SourceReading back = source->read(NOW + chr::minutes{4}, Fetch::always);
    EXPECT_EQ(back.failure, std::nullopt);
    EXPECT_EQ(summaries(back), std::vector<std::string>{"Back 2026-03-26T11:00:00"});
}

// The file is the same for the three reads and just the time passed in moves, so a source that
// reused its earlier list of meetings for an unchanged file would fail here.
TEST(FileSource, TheWindowMovesOnWithoutAChangeToTheFile) {
    const auto source = source_for(FIXTURES + "floating.ics");
    // Midnight UTC on 25 March is 20:00 on the 24th in New York. The Thursday session of 26 March
    // is ahead, and that of 2 April is still beyond the window.
    EXPECT_EQ(summaries(source->read(utc(2026, 3, 25), Fetch::always)),
              std::vector<std::string>{"Gym 2026-03-26T18:30:00"});
    // This is 20:00 on Thursday 26 March in New York, after that day's 18:30 session, so the next
    // one is a week later.
    EXPECT_EQ(summaries(source->read(utc(2026, 3, 27), Fetch::always)),
              std::vector<std::string>{"Gym 2026-04-02T18:30:00"});
    // The same step again: by now it is 20:00 on 2 April in New York, so the session of 9 April
    // takes over.
    EXPECT_EQ(summaries(source->read(utc(2026, 4, 3), Fetch::always)),
              (std::vector<std::string>{"Gym 2026-04-09T18:30:00"}));
}

TEST(FileSource, FailsWithoutACopyAndRefusesWhatIsNoCalendarFile) {
    const TempDir dir;
    const auto missing = source_for((dir / "missing.ics").string());
    const SourceReading reading = missing->read(NOW, Fetch::always);
    EXPECT_TRUE(reading.meetings.empty());
    EXPECT_EQ(reading.copy_time, std::nullopt);
    EXPECT_EQ(failure_line(missing->name(), reading, NOW),
              "Calendar missing.ics: cannot read it (No such file or directory)");

    // Larger than a calendar may be: refused before it is read.
    const fs::path huge = dir / "huge.ics";
    testing::write_file(huge, "BEGIN:VCALENDAR\r\n");
    fs::resize_file(huge, MAX_CALENDAR_BYTES + 1);
    EXPECT_EQ(source_for(huge.string())->read(NOW, Fetch::always).failure,
              "the calendar is larger than 20 MB");

    // A FIFO would block a plain open until a writer comes; it is refused at once.
    const fs::path fifo = dir / "fifo.ics";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(
        testing::run_in_child([&] { return *source_for(fifo.string())->read(NOW, Fetch::always).failure; },
                              testing::ChildOptions{false, 10}),
        "it is not a regular file");
}

// --- A folder.

void copy_folder(const fs::path& from, const fs::path& to) {
    // Copies what is inside the folder, not the folder itself: the target exists by then, so the
    // files land directly in it.
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

TEST(DirectorySource, ReadsEachCalendarFileWithItsMovedOccurrence) {
    const TempDir dir;
    copy_folder(FIXTURES + "caldav", dir / "personal");
    // The trailing slash must not leave the name empty: the source is still called "personal".
    const auto source = source_for((dir / "personal").string() + "/");
    EXPECT_EQ(source->name(), "personal");
    // Berlin is on winter time until 29 March 2026, so 10:00 there on the 27th is 09:00 UTC and
    // 05:00 in New York. The Planning of 30 March comes after the change to summer time.
    const SourceReading reading = source->read(utc(2026, 3, 25), Fetch::always);
    EXPECT_EQ(reading.failure, std::nullopt);
    // Planning on Thursday the 26th moved to Friday 10:00 in Berlin; the birthday is all day
    // and README.txt is no calendar.
    EXPECT_EQ(summaries(reading),
              (std::vector<std::string>{"Planning 2026-03-27T05:00:00", "Dentist 2026-03-28T05:15:00",
                                        "Planning 2026-03-30T08:00:00"}));
    // A moved occurrence keeps the identity of its old slot, 13:00 UTC on the 26th, while its
    // start shows the new time.
    EXPECT_EQ(reading.meetings[0].recurrence_id, "20260326T130000Z");
    EXPECT_EQ(reading.meetings[0].link, "https://cloud.example.net/call/k3yr00m");
}

// Files a desktop or a sync tool leaves beside the calendars: macOS's "._" companions (a
// resource fork, or here a readable calendar to show it is not read), hidden files, other
// suffixes. Only the visible .ics files count, whatever the case of the suffix.
TEST(DirectorySource, ReadsOnlyVisibleCalendarFiles) {
    const TempDir dir;
    const fs::path folder = dir / "cal";
    fs::create_directories(folder);
    testing::write_file(folder / "a.ics", calendar_with("Alpha"));
    testing::write_file(folder / "B.ICS", calendar_with("Beta", "20260326T160000Z"));
    testing::write_file(folder / "._a.ics", calendar_with("Companion"));
    testing::write_file(folder / "._b.ics", std::string("\0\x05\x16\x07\0\x02\0\0Mac OS X", 16));
    testing::write_file(folder / ".hidden.ics", calendar_with("Hidden"));
    testing::write_file(folder / "notes.ics.txt", calendar_with("Notes"));
    testing::write_file(folder / ".ics", calendar_with("Nameless"));
    const SourceReading reading = source_for(folder.string())->read(NOW, Fetch::always);
    EXPECT_EQ(reading.failure, std::nullopt);
    EXPECT_EQ(summaries(reading),
              (std::vector<std::string>{"Alpha 2026-03-26T11:00:00", "Beta 2026-03-26T12:00:00"}));
}

TEST(DirectorySource, AFileThatBreaksKeepsItsCopyAndTheOthersRingOn) {
    const TempDir dir;
    const fs::path folder = dir / "cal";
    fs::create_directories(folder);
    testing::write_file(folder / "a.ics", calendar_with("Alpha"));
    testing::write_file(folder / "b.ics", calendar_with("Beta", "20260326T160000Z"));
    const auto source = source_for(folder.string());
    EXPECT_EQ(source->read(NOW, Fetch::always).meetings.size(), 2U);

    rewrite(folder / "a.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", 1);
    testing::write_file(folder / "new.ics", "garbage\n");
    const SourceReading broken = source->read(NOW + chr::minutes{10}, Fetch::always);
    EXPECT_EQ(summaries(broken),
              (std::vector<std::string>{"Alpha 2026-03-26T11:00:00", "Beta 2026-03-26T12:00:00"}));
    EXPECT_EQ(
        failure_line(source->name(), broken, NOW + chr::minutes{10}),
        "Calendar cal: a.ics: the calendar is cut short (END:VEVENT is missing) (and 1 more files), using "
        "the copy from 09:05");

    fs::remove(folder / "a.ics");
    fs::remove(folder / "new.ics");
    const SourceReading removed = source->read(NOW + chr::minutes{20}, Fetch::always);
    EXPECT_EQ(removed.failure, std::nullopt);
    EXPECT_EQ(summaries(removed), std::vector<std::string>{"Beta 2026-03-26T12:00:00"});

    fs::remove_all(folder);
    const SourceReading gone = source->read(NOW + chr::minutes{30}, Fetch::always);
    EXPECT_EQ(summaries(gone), std::vector<std::string>{"Beta 2026-03-26T12:00:00"});
    EXPECT_EQ(gone.failure, "cannot read the folder (No such file or directory)");
}

// A read that left events out says so, for any file of a folder: a rule beyond its bound, an
// event that repeats every minute. The other meetings still ring, and nothing failed.
TEST(DirectorySource, EventsLeftOutAreSaidInTheFailureLine) {
    const TempDir dir;
    const fs::path folder = dir / "cal";
    fs::create_directories(folder);
    testing::write_file(folder / "a.ics", calendar_with("Alpha"));
    const auto source = source_for(folder.string());
    EXPECT_EQ(failure_line(source->name(), source->read(NOW, Fetch::always), NOW), "");

    const auto one_rule = [](const std::string& uid, const std::string& rule) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
               "\r\nDTSTART:19700101T000000Z\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    testing::write_file(folder / "costly.ics",
                        one_rule("costly", "FREQ=HOURLY;BYMINUTE=0,30;COUNT=100000000"));
    const SourceReading costly = source->read(NOW + chr::minutes{1}, Fetch::always);
    EXPECT_EQ(costly.failure, std::nullopt);
    EXPECT_EQ(summaries(costly), std::vector<std::string>{"Alpha 2026-03-26T11:00:00"});
    EXPECT_EQ(failure_line(source->name(), costly, NOW),
              "Calendar cal: some repeating events could not be expanded");

    testing::write_file(folder / "often.ics", one_rule("often", "FREQ=MINUTELY"));
    EXPECT_EQ(failure_line(source->name(), source->read(NOW + chr::minutes{2}, Fetch::always), NOW),
              "Calendar cal: some repeating events could not be expanded; some events repeat more often than "
              "every 5 minutes and do not ring");

    fs::remove(folder / "costly.ics");
    EXPECT_EQ(failure_line(source->name(), source->read(NOW + chr::minutes{3}, Fetch::always), NOW),
              "Calendar cal: some events repeat more often than every 5 minutes and do not ring");
}

TEST(DirectorySource, TenThousandFilesAreReadAndBounded) {
    const TempDir dir;
    const fs::path folder = dir / "many";
    fs::create_directories(folder);
    // Gives the start of event i, i minutes after midnight UTC on 26 March 2026. Distinct starts
    // fix the order: event 0 is at 20260326T000000Z and event 9999 at 20260401T223900Z.
    const auto start_of = [](int i) {
        const std::time_t instant = utc(2026, 3, 26).time_since_epoch().count() + std::time_t{60} * i;
        std::tm fields{};
        gmtime_r(&instant, &fields);
        // The text takes 16 characters and its terminator, so 32 bytes are enough.
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
        return std::string(text);
    };
    // Exactly as many events as a reading may hold, so the first read must report nothing cut off.
    for (int i = 0; i < 10'000; ++i) {
        testing::write_file(folder / ("event-" + std::to_string(i) + ".ics"),
                            calendar_with("e" + std::to_string(i), start_of(i)));
    }
    const auto source = source_for(folder.string());
    const SourceReading all = source->read(NOW, Fetch::always);
    EXPECT_EQ(all.meetings.size(), 10'000U);
    EXPECT_FALSE(all.truncated);

    // One more (the earliest) is one too many: the latest goes.
    testing::write_file(folder / "event-early.ics", calendar_with("early", "20260325T230000Z"));
    // Changes one of the files read before and keeps its start, so the second read has to notice
    // the change among thousands of unchanged files while its place in the order stays the same.
    rewrite(folder / "event-5.ics", calendar_with("changed", start_of(5)), 1);
    // The early event takes index 0 and pushes event i to index i + 1, so event 5 is found at 6.
    // Event 9999 is the one dropped, which leaves e9998 last.
    const SourceReading more = source->read(NOW + chr::minutes{1}, Fetch::always);
    ASSERT_EQ(more.meetings.size(), 10'000U);
    EXPECT_TRUE(more.truncated);
    EXPECT_EQ(more.meetings.front().summary, "early");
    EXPECT_EQ(more.meetings[6].summary, "changed");
    EXPECT_EQ(more.meetings.back().summary, "e9998");
}

// --- A link.

class LinkSourceTest : public ::testing::Test {
protected:
    // Sends the cache to a fresh directory, so a test neither finds copies from earlier runs nor
    // touches the user's own cache.
    LinkSourceTest() : cache_home_("XDG_CACHE_HOME", cache_.path().string()) {}

    SourceOptions options() const {
        SourceOptions options;
        // Bounds how long a fetch from a silent server can hold up a test.
        options.fetch.timeout = chr::seconds{3};
        return options;
    }

    // The order matters: the environment guard takes its value from this directory, so the
    // directory must be made first. Destruction runs backwards: server, variable, directory.
    TempDir cache_;
    EnvGuard cache_home_;
    LoopbackServer server_{FIXTURES + "google.ics"};
};

TEST_F(LinkSourceTest, FetchesAsksAgainWithItsETagAndKeepsACopyInTheCache) {
    const std::string url = server_.url("/cal/private-" + SECRET + "/basic.ics");
    const auto source = source_for(url, options());
    EXPECT_EQ(source->name(), server_.url(""));
    const SourceReading first = source->read(NOW, Fetch::always);
    EXPECT_EQ(first.failure, std::nullopt);
    EXPECT_EQ(first.meetings.size(), 6U);
    EXPECT_EQ(first.copy_time, NOW);

    const SourceReading second = source->read(NOW + chr::minutes{15}, Fetch::always);
    EXPECT_EQ(second.failure, std::nullopt);
    EXPECT_EQ(second.meetings.size(), 6U);
    EXPECT_EQ(second.copy_time, NOW + chr::minutes{15});
    // `when_no_copy` does not fetch while a copy is there.
    static_cast<void>(source->read(NOW + chr::minutes{20}, Fetch::when_no_copy));
    EXPECT_EQ(server_.log(), "GET /cal/private-" + SECRET + "/basic.ics -\nGET /cal/private-" + SECRET +
                                 "/basic.ics \"v1-calendar\"\n");

    // The copy is in $XDG_CACHE_HOME/varnolt, under names that show nothing of the address.
    const std::vector<std::string> files = testing::list_tree(cache_.path());
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(files[0], "varnolt");
    for (const std::string& file : files) {
        EXPECT_EQ(file.find(SECRET), std::string::npos) << file;
        EXPECT_EQ(file.find("127.0.0.1"), std::string::npos) << file;
    }
    EXPECT_EQ(testing::read_file(cache_.path() / files[1]), testing::read_file(FIXTURES + "google.ics"));
    EXPECT_EQ(fs::status(cache_.path() / "varnolt").permissions(), fs::perms::owner_all);

    // Offline: the server is gone. The source keeps its copy; a new one (the next start)
    // reads the cache and rings from it.
    server_.stop();
    const SourceReading offline = source->read(NOW + chr::minutes{30}, Fetch::always);
    EXPECT_EQ(offline.meetings.size(), 6U);
    EXPECT_EQ(failure_line(source->name(), offline, NOW + chr::minutes{30}),
              "Calendar " + server_.url("") +
                  ": cannot fetch it (the server does not take connections), using the "
                  "copy from 09:20");
    const auto restarted = source_for(url, options());
    const SourceReading from_cache = restarted->read(NOW + chr::hours{1}, Fetch::always);
    EXPECT_EQ(from_cache.meetings.size(), 6U);
    EXPECT_EQ(failure_line(restarted->name(), from_cache, NOW + chr::hours{1}),
              "Calendar " + server_.url("") +
                  ": cannot fetch it (the server does not take connections), using the "
                  "copy from 09:20");
    // A start that may not wait for the network uses the cache without trying.
    const SourceReading quick = source_for(url, options())->read(NOW + chr::hours{1}, Fetch::when_no_copy);
    EXPECT_EQ(quick.failure, std::nullopt);
    EXPECT_EQ(quick.meetings.size(), 6U);
}

// A disk that fills while a fetched calendar is stored: the state keeps the ETag of the copy
// still on disk, so the next start fetches the calendar again instead of being told that its
// older copy is current.
TEST_F(LinkSourceTest, ACopyThatCannotBeStoredLeavesTheETagOfTheCopyOnDisk) {
    const std::string url = server_.url("/cal/basic.ics");
    static_cast<void>(source_for(url, options())->read(NOW, Fetch::always));
    // The cache as an earlier fetch left it: an older calendar under an older ETag.
    const fs::path cache = cache_.path() / "varnolt";
    for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
        testing::write_file(entry.path(),
                            entry.path().extension() == ".ics"
                                ? calendar_with("older copy")
                                : std::string("{\"etag\": \"\\\"v0\\\"\", \"fetched_at\": 0}\n"));
    }
    // This start's disk takes the small state file but not the calendar. A day on, the
    // source neither asks for a 304 nor reads the older copy on disk again.
    const std::string fetched = testing::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto source = source_for(url, options());
        const std::string first = joined(summaries(source->read(NOW, Fetch::always)));
        return first + "--\n" + joined(summaries(source->read(NOW + chr::hours{25}, Fetch::always)));
    });
    EXPECT_EQ(fetched.find("older copy"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("Standup"), std::string::npos) << fetched;

    const SourceReading next = source_for(url, options())->read(NOW, Fetch::always);
    EXPECT_EQ(next.meetings.size(), 6U) << joined(summaries(next));
    EXPECT_EQ(server_.log(),
              "GET /cal/basic.ics -\nGET /cal/basic.ics \"v0\"\nGET /cal/basic.ics -\n"
              "GET /cal/basic.ics \"v0\"\n");
}

struct FailingLinkCase {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    // Goes in front of the secret part of the link and selects how the server answers.
    std::string path;
    // The reason alone; the test puts the source's name in front to get the full line.
    const char* failure;
};

class FailingLink : public LinkSourceTest, public ::testing::WithParamInterface<FailingLinkCase> {};

TEST_P(FailingLink, SaysWhatFailedAndNothingOfTheSecret) {
    SourceOptions limits = options();
    limits.fetch.timeout = chr::seconds{1};
    const auto source =
        source_for(server_.url(GetParam().path + "/private-" + SECRET + "/basic.ics"), limits);
    // In a child with a timeout, so that a fetch that hangs fails the test.
    const std::string result = testing::run_in_child(
        [&] {
            const SourceReading reading = source->read(NOW, Fetch::always);
            return reading.failure.value_or("(none)") + "\n" + failure_line(source->name(), reading, NOW) +
                   "\n" + std::to_string(reading.meetings.size());
        },
        testing::ChildOptions{false, 20});
    EXPECT_EQ(result, std::string(GetParam().failure) + "\nCalendar " + server_.url("") + ": " +
                          GetParam().failure + "\n0");
    EXPECT_EQ(result.find(SECRET), std::string::npos) << result;
    EXPECT_EQ(testing::list_tree(cache_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FailingLink,
    ::testing::Values(FailingLinkCase{"not_found", "/status/404", "the server answered 404"},
                      FailingLinkCase{"server_error", "/status/503", "the server answered 503"},
                      FailingLinkCase{"sign_in_page", "/html",
                                      "not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"},
                      FailingLinkCase{"slow", "/slow/10", "no answer within 1 s"},
                      FailingLinkCase{"five_gigabytes", "/huge", "the calendar is larger than 20 MB"},
                      FailingLinkCase{"long_header", "/longheader",
                                      "cannot fetch it (the server sent a header line that is too long)"},
                      FailingLinkCase{"endless", "/endless", "the calendar is larger than 20 MB"},
                      FailingLinkCase{"six_redirects", "/redirect/6", "more than 5 redirects"},
                      FailingLinkCase{"to_remote_http", "/to/http/calendar.example.com",
                                      "redirected to an unencrypted http address, which is refused"},
                      FailingLinkCase{"to_ftp", "/to/ftp/127.0.0.1", "cannot fetch ftp:// addresses"},
                      // The test server speaks no TLS.
                      FailingLinkCase{"to_https_without_tls", "/to/https/127.0.0.1",
                                      "cannot fetch it (the secure connection failed)"}),
    [](const auto& row) { return std::string(row.param.name); });

// The cache is the user's alone: its directory becomes 0700 and each copy 0600, whatever
// was there before.
TEST_F(LinkSourceTest, TheCacheIsPrivateWhateverWasThere) {
    const fs::path cache = cache_.path() / "varnolt";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const auto source = source_for(server_.url("/cal/private-" + SECRET + "/basic.ics"), options());
    ASSERT_EQ(source->read(NOW, Fetch::always).failure, std::nullopt);
    EXPECT_EQ(fs::status(cache).permissions(), fs::perms::owner_all);
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path().filename();
        // A copy left readable by an earlier version is made private at the next store.
        fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
        ++files;
    }
    EXPECT_EQ(files, 2U);
    ASSERT_EQ(source->read(NOW + chr::hours{1}, Fetch::always).failure, std::nullopt);
    for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path().filename();
    }
}

// A kept state whose fetch time is out of any range (a hand edit, another program) costs
// only that time: the copy serves, dated by the file.
TEST_F(LinkSourceTest, AStateTimeOutOfRangeLeavesTheCopyServing) {
    const std::string url = server_.url("/cal/private-" + SECRET + "/basic.ics");
    ASSERT_EQ(source_for(url, options())->read(NOW, Fetch::always).failure, std::nullopt);
    const fs::path cache = cache_.path() / "varnolt";
    for (const char* fetched_at : {"9223372036854775807", "-9223372036854775807", "99999999999999"}) {
        SCOPED_TRACE(fetched_at);
        for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
            if (entry.path().extension() == ".json") {
                testing::write_file(entry.path(), std::string("{\"fetched_at\": ") + fetched_at + "}\n");
            }
        }
        const auto source = source_for(url, options());
        SourceReading reading = source->read(NOW, Fetch::never);
        EXPECT_EQ(reading.meetings.size(), 6U);
        ASSERT_TRUE(reading.copy_time.has_value());
        reading.failure = "the server answered 503";
        EXPECT_TRUE(failure_line(source->name(), reading, NOW)
                        .starts_with("Calendar " + server_.url("") +
                                     ": the server answered 503, using the copy from "))
            << failure_line(source->name(), reading, NOW);
    }
}

TEST_F(LinkSourceTest, FollowsUpToFiveRedirects) {
    // The second path redirects to plain http on localhost, which is allowed, while the same
    // redirect to calendar.example.com is refused in the table above.
    for (const std::string path : {"/redirect/5", "/to/http/localhost"}) {
        const std::string url = server_.url(path) + "/private-" + SECRET + "/basic.ics";
        const SourceReading reading = source_for(url, options())->read(NOW, Fetch::always);
        EXPECT_EQ(reading.failure, std::nullopt) << path;
        EXPECT_EQ(reading.meetings.size(), 6U) << path;
    }
}

// A fetched calendar that does not read is never kept: the copy on disk and its ETag stay
// the last good ones, and a later start reads them. (A fetched calendar of 300,000 nested
// components crashed the program, and then every start that read it from the cache.)
TEST(LinkSourceKeeping, AFetchedCalendarThatDoesNotReadNeverReplacesTheCopy) {
    TempDir cache;
    const EnvGuard cache_home("XDG_CACHE_HOME", cache.path().string());
    TempDir served;
    const fs::path calendar = served.path() / "served.ics";
    testing::write_file(calendar, calendar_with("Good"));
    LoopbackServer server(calendar.string());
    const std::string url = server.url("/cal/private-" + SECRET + "/team.ics");
    SourceOptions options;
    options.fetch.timeout = chr::seconds{3};
    const auto source = source_for(url, options);
    ASSERT_EQ(joined(summaries(source->read(NOW, Fetch::always))), "Good 2026-03-26T11:00:00\n");
    const auto kept = [&] {
        std::string files;
        for (const std::string& file : testing::list_tree(cache.path())) {
            const fs::path path = cache.path() / file;
            files += file + (fs::is_regular_file(path) ? ": " + testing::read_file(path) : "") + "\n";
        }
        return files;
    };
    const std::string good_copy = kept();
    ASSERT_NE(good_copy.find("SUMMARY:Good"), std::string::npos) << good_copy;

    std::string deep = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n";
    for (int i = 0; i < 300'000; ++i) {
        deep += "BEGIN:VALARM\r\n";
    }
    const std::pair<std::string, std::string> bad_calendars[] = {
        {deep + "END:VCALENDAR\r\n", "components nested more than 8 deep"},
        {"<html>sign in</html>\n", "not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"}};
    for (const auto& [bad, failure] : bad_calendars) {
        SCOPED_TRACE(failure);
        testing::write_file(calendar, bad);
        const SourceReading reading = source->read(NOW + chr::minutes{10}, Fetch::always);
        EXPECT_EQ(reading.failure, failure);
        EXPECT_EQ(joined(summaries(reading)), "Good 2026-03-26T11:00:00\n");
        EXPECT_EQ(reading.copy_time, NOW);
        EXPECT_EQ(kept(), good_copy);
        // A new start reads the good copy.
        const SourceReading restarted = source_for(url, options)->read(NOW + chr::minutes{20}, Fetch::never);
        EXPECT_EQ(restarted.failure, std::nullopt);
        EXPECT_EQ(joined(summaries(restarted)), "Good 2026-03-26T11:00:00\n");
    }
}

}  // namespace
}  // namespace varnolt
