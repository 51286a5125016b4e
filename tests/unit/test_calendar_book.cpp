// The calendar book: the sources of the settings and what their reads last gave. Sources
// that stay across a Save keep their copies, a link's failure stays until a fetch succeeds,
// and the agenda changes (and says so) only when what rings changes.
#include "core/calendar/calendar_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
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
    if (more.contains("calendar_event_alarms")) {
        settings.calendar_event_alarms = more.at("calendar_event_alarms");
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

// The events' own alarms are read only with the key; turning it on or off reads the
// unchanged file again, so the lunch talk gains its alarm half an hour before it and loses it.
TEST_F(CalendarBookTest, EventAlarmsAreReadOnlyWhenAsked) {
    const auto lunch_alarms = [](const CalendarAgenda& agenda) {
        const auto lunch =
            std::find_if(agenda.meetings.begin(), agenda.meetings.end(),
                         [](const CalendarMeeting& meeting) { return meeting.summary == "Lunch talk"; });
        return lunch == agenda.meetings.end() ? std::vector<chr::sys_seconds>{} : lunch->alarm_instants;
    };
    const chr::sys_seconds half_past_twelve = LocalDateTime::from_fields(2025, 3, 4, 12, 30).unix_instant();
    CalendarBook book(options());
    book.configure(settings_of({team().string()}));
    book.refresh(NINE, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), TEAM_DAY_MEETINGS);
    EXPECT_TRUE(lunch_alarms(*book.agenda()).empty());

    book.configure(settings_of({team().string()}, R"("calendar_event_alarms": true)"));
    book.refresh(NINE + chr::minutes{1}, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), TEAM_DAY_MEETINGS);
    EXPECT_EQ(lunch_alarms(*book.agenda()), std::vector<chr::sys_seconds>{half_past_twelve});

    book.configure(settings_of({team().string()}));
    book.refresh(NINE + chr::minutes{2}, Fetch::always);
    EXPECT_TRUE(lunch_alarms(*book.agenda()).empty());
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

    const std::string name = server.url("");
    const std::string failed =
        name + " 5 | Calendar " + name + ": the server answered 503, using the copy from 09:00";
    struct Step {
        int minutes;
        Fetch fetch;
        std::string line;
    };
    const std::vector<Step> steps = {
        {0, Fetch::always, name + " 5"},
        {15, Fetch::always, failed},
        {16, Fetch::when_no_copy, failed},
        {17, Fetch::when_no_copy, failed},
        {30, Fetch::always, failed},
        {45, Fetch::always, name + " 5"},
        {46, Fetch::when_no_copy, name + " 5"},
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

// Waits until `done` holds, each change of the agenda a chance; false past HANG_LIMIT.
bool wait_for_change(CalendarBook& book, const std::function<bool(const CalendarAgenda&)>& done);

// Once told how often, the book reads its files again where they changed on its own, with
// no refresh asked for: a file that breaks shows its failure, and one mended loses it.
TEST_F(CalendarBookTest, TheBookChecksItsFilesOnItsOwn) {
    CalendarBook book(options());
    book.configure(settings_of({team().string(), other().string()}));
    book.check_files_every(chr::milliseconds{50});
    book.refresh(NINE, Fetch::always);
    const auto failure_of_other = [](const CalendarAgenda& agenda) { return agenda.sources.at(1).failure; };
    ASSERT_EQ(failure_of_other(*book.agenda()), "");

    rewrite(other(), "<html>oops</html>\n", 5);
    EXPECT_TRUE(wait_for_change(book, [&](const auto& agenda) { return !failure_of_other(agenda).empty(); }))
        << "the broken file is not read again";
    rewrite(other(), calendar_with("Planning"), 10);
    EXPECT_TRUE(wait_for_change(book, [&](const auto& agenda) { return failure_of_other(agenda).empty(); }))
        << "the mended file is not read again";
}

// --- Slow and failing sources.

// Failure bound only: a call that should return at once and does not within it hangs.
constexpr chr::seconds HANG_LIMIT{20};

// Holds its callers until opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void wait_until_someone_waits() {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, HANG_LIMIT, [this] { return waiting_; })) << "nobody came";
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

// A source of one meeting, or one that throws, and that waits at its gate, when given one,
// as a path on a hung mount or a silent server makes a real source wait.
class ScriptedSource final : public CalendarSource {
public:
    ScriptedSource(std::string name, std::shared_ptr<Gate> gate, bool throws)
        : CalendarSource(std::move(name)), gate_(std::move(gate)), throws_(throws) {}

    SourceReading read(chr::sys_seconds now, Fetch /*fetch*/) override {
        if (gate_) {
            gate_->wait();
        }
        if (throws_) {
            throw std::out_of_range("a time beyond the calendar's range");
        }
        SourceReading reading;
        CalendarMeeting meeting;
        meeting.summary = name();
        meeting.uid = name();
        meeting.start_instant = now + chr::hours{1};
        reading.meetings.push_back(meeting);
        reading.copy_time = now;
        return reading;
    }

private:
    std::shared_ptr<Gate> gate_;
    bool throws_;
};

// Makes ScriptedSources: a path's last part names it; "slow" waits at the read gate, "throws"
// throws; making "hung" waits at the make gate.
struct ScriptedSources {
    std::shared_ptr<Gate> make_gate = std::make_shared<Gate>();
    std::shared_ptr<Gate> read_gate = std::make_shared<Gate>();

    CalendarBook::MakeSource factory() const {
        return [make_gate = make_gate, read_gate = read_gate](const CalendarAddress& address,
                                                              const SourceOptions& /*options*/) {
            const std::string name = address.path.filename().string();
            if (name.starts_with("hung")) {
                make_gate->wait();
            }
            return std::make_unique<ScriptedSource>(name, name.starts_with("slow") ? read_gate : nullptr,
                                                    name.starts_with("throws"));
        };
    }
};

bool wait_for_change(CalendarBook& book, const std::function<bool(const CalendarAgenda&)>& done) {
    std::mutex mutex;
    std::condition_variable changed;
    book.set_on_change([&] {
        const std::lock_guard lock(mutex);
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    const bool held = changed.wait_for(lock, HANG_LIMIT, [&] { return done(*book.agenda()); });
    lock.unlock();
    book.set_on_change(nullptr);
    return held;
}

template <typename Result>
Result within_hang_limit(std::future<Result> result, const char* what) {
    if (result.wait_for(HANG_LIMIT) != std::future_status::ready) {
        ADD_FAILURE() << what << " hangs";
        std::abort();  // the test cannot end cleanly with the call still blocked
    }
    return result.get();
}

// A source whose making or reading does not return (a path on a hung mount, a server that
// never answers) holds up neither the agenda, which the scheduler and the menu read, nor
// another source, whose meetings join the agenda as soon as it is read.
TEST_F(CalendarBookTest, ASlowSourceHoldsUpNeitherTheAgendaNorAnotherSource) {
    const ScriptedSources sources;
    CalendarBook book(options(), sources.factory());
    book.configure(settings_of({"/calendars/fast.ics"}));
    book.refresh(NINE, Fetch::always);
    ASSERT_EQ(summaries(*book.agenda()), std::vector<std::string>{"fast.ics"});

    // A Save that adds a source on a hung mount: the Save waits, nothing else does.
    auto saving = std::async(std::launch::async, [&] {
        book.configure(settings_of({"/calendars/fast.ics", "/mnt/hung.ics", "/calendars/slow.ics"}));
    });
    sources.make_gate->wait_until_someone_waits();
    EXPECT_EQ(within_hang_limit(std::async(std::launch::async, [&] { return summaries(*book.agenda()); }),
                                "agenda() during a configure()"),
              std::vector<std::string>{"fast.ics"});
    EXPECT_TRUE(within_hang_limit(std::async(std::launch::async, [&] { return book.has_sources(); }),
                                  "has_sources() during a configure()"));
    sources.make_gate->open();
    within_hang_limit(std::move(saving), "configure()");

    // The slow source's read waits; the others are read and published meanwhile.
    book.start_refresh(NINE + chr::minutes{1}, Fetch::always);
    sources.read_gate->wait_until_someone_waits();
    std::shared_ptr<const CalendarAgenda> agenda = book.agenda();
    for (int i = 0; i < 2000 && agenda->meetings.size() < 2; ++i) {
        std::this_thread::sleep_for(chr::milliseconds{10});
        agenda = book.agenda();
    }
    EXPECT_EQ(summaries(*agenda), (std::vector<std::string>{"fast.ics", "hung.ics"}));
    EXPECT_FALSE(agenda->read) << "the slow source is still to come";
    EXPECT_TRUE(book.reading());
    EXPECT_FALSE(book.fetching()) << "a slow path holds up no fetch's schedule";

    // A file saved while the slow read still runs is read at once, not after it.
    book.configure(
        settings_of({"/calendars/fast.ics", "/mnt/hung.ics", "/calendars/slow.ics", "/calendars/added.ics"}));
    book.start_refresh(NINE + chr::minutes{2}, Fetch::never);
    for (int i = 0; i < 2000 && book.agenda()->meetings.size() < 3; ++i) {
        std::this_thread::sleep_for(chr::milliseconds{10});
    }
    EXPECT_EQ(summaries(*book.agenda()), (std::vector<std::string>{"added.ics", "fast.ics", "hung.ics"}));

    sources.read_gate->open();
    within_hang_limit(
        std::async(std::launch::async, [&] { book.refresh(NINE + chr::minutes{3}, Fetch::never); }),
        "refresh() once the gate is open");
    EXPECT_EQ(summaries(*book.agenda()),
              (std::vector<std::string>{"added.ics", "fast.ics", "hung.ics", "slow.ics"}));
    EXPECT_TRUE(book.agenda()->read);
}

// A file whose read hangs (a path on a hung mount) holds up no check of the other files:
// their reads go on, each giving the meeting of its time.
TEST_F(CalendarBookTest, AHungFileHoldsUpNoCheckOfTheOthers) {
    const ScriptedSources sources;
    CalendarBook book(options(), sources.factory());
    book.configure(settings_of({"/calendars/fast.ics", "/mnt/slow.ics"}));
    book.check_files_every(chr::milliseconds{50});
    book.start_refresh(NINE, Fetch::never);
    sources.read_gate->wait_until_someone_waits();
    // Read by the book's checks, not at NINE: the meeting an hour after the wall clock.
    const auto checked_since = [](chr::sys_seconds since) {
        return [since](const CalendarAgenda& agenda) {
            return agenda.meetings.size() == 1 && agenda.meetings[0].start_instant > since + chr::hours{1};
        };
    };
    const chr::sys_seconds now = chr::floor<chr::seconds>(chr::system_clock::now());
    EXPECT_TRUE(wait_for_change(book, checked_since(now))) << "no check while a file hangs";
    EXPECT_TRUE(wait_for_change(book, checked_since(now + chr::seconds{1}))) << "the checks stopped";
    sources.read_gate->open();
}

// A source whose read throws (a time out of range in its kept state, say) fails alone, with
// its line; the other sources' meetings ring on.
TEST_F(CalendarBookTest, ASourceThatThrowsFailsAlone) {
    const ScriptedSources sources;
    CalendarBook book(options(), sources.factory());
    book.configure(settings_of({"/calendars/one.ics", "/calendars/throws.ics", "/calendars/two.ics"}));
    book.refresh(NINE, Fetch::always);
    EXPECT_EQ(summaries(*book.agenda()), (std::vector<std::string>{"one.ics", "two.ics"}));
    EXPECT_EQ(source_lines(*book.agenda()),
              (std::vector<std::string>{
                  "one.ics 1", "throws.ics 0 | Calendar throws.ics: a time beyond the calendar's range",
                  "two.ics 1"}));
    EXPECT_TRUE(book.agenda()->read);
}

// A source of several calendars (the desktop's), told by the test what each holds, and that
// says when it changed as the desktop's does.
class PartsSource final : public CalendarSource {
public:
    struct Script {
        std::mutex mutex;
        std::optional<std::string> failure;
        std::vector<CalendarPart> parts;
        std::function<void()> changed;
        int reads = 0;
    };

    explicit PartsSource(std::shared_ptr<Script> script)
        : CalendarSource("Calendars of this desktop"), script_(std::move(script)) {}

    SourceReading read(chr::sys_seconds /*now*/, Fetch /*fetch*/) override {
        const std::lock_guard lock(script_->mutex);
        ++script_->reads;
        SourceReading reading;
        reading.failure = script_->failure;
        reading.parts = script_->parts;
        return reading;
    }
    void watch(const std::function<void()>& changed) override {
        const std::lock_guard lock(script_->mutex);
        script_->changed = changed;
    }

private:
    std::shared_ptr<Script> script_;
};

CalendarPart part_of(std::string name, const std::vector<std::string>& summaries, chr::sys_seconds start) {
    CalendarPart part;
    part.name = std::move(name);
    for (const std::string& summary : summaries) {
        CalendarMeeting meeting;
        meeting.summary = summary;
        meeting.uid = summary;
        meeting.start_instant = start;
        part.meetings.push_back(meeting);
    }
    return part;
}

// Each of the desktop's calendars is a source of the agenda with its own name and line, the
// desktop's own failure one line of its own; a change the source tells of reaches the agenda
// without a refresh, and none after the source is taken out of the settings.
TEST_F(CalendarBookTest, TheDesktopsCalendarsAreSourcesEachAndTheirChangesComeLive) {
    auto script = std::make_shared<PartsSource::Script>();
    script->parts = {part_of("Team (Nextcloud)", {}, NINE), part_of("Work (Google)", {"Standup"}, NINE)};
    script->parts[0].failure = "Evolution Data Server cannot read it";
    const auto factory = [script, files = make_calendar_source](const CalendarAddress& address,
                                                                SourceOptions options) {
        return address.kind == CalendarAddress::Kind::desktop
                   ? std::unique_ptr<CalendarSource>(std::make_unique<PartsSource>(script))
                   : files(address, std::move(options));
    };
    CalendarBook book(options(), factory);
    std::atomic<int> changes{0};
    book.set_on_change([&changes] { ++changes; });
    book.configure(settings_of({"desktop", other().string()}));
    book.refresh(NINE - chr::hours{1}, Fetch::never);
    EXPECT_EQ(source_lines(*book.agenda()),
              (std::vector<std::string>{
                  "Team (Nextcloud) 0 | Calendar Team (Nextcloud): Evolution Data Server cannot read it",
                  "Work (Google) 1", "other.ics 1"}));
    // By start: the desktop's at nine, the file's later.
    EXPECT_EQ(summaries(*book.agenda()), (std::vector<std::string>{"Standup", "Planning"}));

    const auto told = [&](const std::function<void(PartsSource::Script&)>& change) {
        std::function<void()> changed;
        {
            const std::lock_guard lock(script->mutex);
            change(*script);
            changed = script->changed;
        }
        ASSERT_TRUE(changed);
        const int before = changes;
        changed();
        for (int i = 0; i < 2000 && changes == before; ++i) {
            std::this_thread::sleep_for(chr::milliseconds{5});
        }
    };
    told([](PartsSource::Script& s) { s.parts = {part_of("Work (Google)", {"Standup", "Review"}, NINE)}; });
    EXPECT_EQ(source_lines(*book.agenda()), (std::vector<std::string>{"Work (Google) 2", "other.ics 1"}));
    EXPECT_EQ(summaries(*book.agenda()), (std::vector<std::string>{"Review", "Standup", "Planning"}));

    told([](PartsSource::Script& s) {
        s.parts.clear();
        s.failure = "Evolution Data Server is not installed";
    });
    EXPECT_EQ(
        source_lines(*book.agenda()),
        (std::vector<std::string>{
            "Calendars of this desktop 0 | Calendars of this desktop: Evolution Data Server is not installed",
            "other.ics 1"}));

    book.configure(settings_of({other().string()}));
    std::function<void()> changed;
    int reads = 0;
    {
        const std::lock_guard lock(script->mutex);
        changed = script->changed;
        reads = script->reads;
    }
    changed();
    std::this_thread::sleep_for(chr::milliseconds{100});
    const std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->reads, reads) << "a source taken out is read no more";
    EXPECT_EQ(source_lines(*book.agenda()), std::vector<std::string>{"other.ics 1"});
}

// Links are fetched side by side: three that never answer hold up neither a fast one,
// whose meetings are in the agenda while they hang, nor one added while they hang, nor the
// book's end, which cancels them.
TEST_F(CalendarBookTest, AFastLinkIsReadWhileSlowLinksHang) {
    LoopbackServer server(TEAM_DAY);
    std::vector<std::string> links;
    links.reserve(5);
    for (int i = 0; i < 3; ++i) {
        links.push_back(server.url("/slow/600/private-" + SECRET + "/hanging-" + std::to_string(i) + ".ics"));
    }
    links.push_back(server.url("/cal/private-" + SECRET + "/team.ics"));
    SourceOptions slow = options();
    slow.fetch.timeout = chr::seconds{600};
    auto book = std::make_unique<CalendarBook>(slow);
    book->configure(settings_of(links));
    book->start_refresh(NINE, Fetch::always);

    std::shared_ptr<const CalendarAgenda> agenda = book->agenda();
    for (int i = 0; i < 2000 && agenda->meetings.empty(); ++i) {
        std::this_thread::sleep_for(chr::milliseconds{10});
        agenda = book->agenda();
    }
    EXPECT_EQ(summaries(*agenda), TEAM_DAY_MEETINGS);
    EXPECT_FALSE(agenda->read) << "three links still to come";
    EXPECT_TRUE(book->fetching());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(server.log().find("/hanging-" + std::to_string(i) + ".ics"), std::string::npos)
            << "the slow link " << i << " was asked at the same time";
    }
    EXPECT_TRUE(book->reading());

    // A link added meanwhile is fetched at once, beside those that hang.
    links.push_back(server.url("/cal/private-" + SECRET + "/added.ics"));
    book->configure(settings_of(links));
    book->start_refresh(NINE + chr::minutes{1}, Fetch::when_no_copy);
    for (int i = 0; i < 2000 && book->agenda()->meetings.size() < 2 * TEAM_DAY_MEETINGS.size(); ++i) {
        std::this_thread::sleep_for(chr::milliseconds{10});
    }
    EXPECT_EQ(book->agenda()->meetings.size(), 2 * TEAM_DAY_MEETINGS.size());
    EXPECT_TRUE(book->reading());
    within_hang_limit(std::async(std::launch::async, [&] { book.reset(); }), "the book's end");
}

// Two sources shown alike (two links of one server, two files of one name) are told apart
// by their calendars' own names, in the agenda and in their failure lines; a source whose
// name is its own shows no more.
TEST_F(CalendarBookTest, SourcesShownAlikeShowTheirCalendarsNames) {
    const auto named = [](const std::string& name, const std::string& summary) {
        std::string text = calendar_with(summary);
        return text.insert(text.find("BEGIN:VEVENT"), "X-WR-CALNAME:" + name + "\r\n");
    };
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "home");
    testing::write_file(dir_ / "work" / "calendar.ics", named("Work", "Planning"));
    testing::write_file(dir_ / "home" / "calendar.ics", named("Home", "Dentist"));
    testing::write_file(other(), named("Other", "Retro"));
    CalendarBook book(options());
    book.configure(settings_of({(dir_ / "work" / "calendar.ics").string(),
                                (dir_ / "home" / "calendar.ics").string(), other().string()}));
    book.refresh(NINE, Fetch::always);
    EXPECT_EQ(source_lines(*book.agenda()),
              (std::vector<std::string>{"calendar.ics (Work) 1", "calendar.ics (Home) 1", "other.ics 1"}));

    rewrite(dir_ / "home" / "calendar.ics", "<html>oops</html>\n", 5);
    book.refresh(NINE + chr::minutes{1}, Fetch::always);
    EXPECT_EQ(
        source_lines(*book.agenda())[1],
        "calendar.ics (Home) 1 | Calendar calendar.ics (Home): not an iCalendar file (it does not begin "
        "with BEGIN:VCALENDAR), using the copy from 09:00");
}

// An event left out for its text shows on its calendar's line, which goes once the file is
// mended; the calendar's other meetings ring meanwhile.
TEST_F(CalendarBookTest, AnEventLeftOutForItsTextShowsOnItsLine) {
    std::string text = calendar_with("Planning");
    text.insert(text.find("END:VCALENDAR"),
                std::string("BEGIN:VEVENT\r\nUID:nul\r\nDTSTART:20250305T100000\r\nSUMMARY:a") + '\0' +
                    "b\r\nEND:VEVENT\r\n");
    testing::write_file(other(), text);
    CalendarBook book(options());
    book.configure(settings_of({other().string()}));
    book.refresh(NINE, Fetch::always);
    EXPECT_EQ(
        source_lines(*book.agenda()),
        std::vector<std::string>{
            "other.ics 1 | Calendar other.ics: 1 event left out (a NUL byte or text that is not UTF-8)"});
    EXPECT_TRUE(book.agenda()->sources[0].failure.empty()) << "the calendar itself reads";
    rewrite(other(), calendar_with("Planning"), 5);
    book.refresh(NINE + chr::minutes{1}, Fetch::always);
    EXPECT_EQ(source_lines(*book.agenda()), std::vector<std::string>{"other.ics 1"});
}

// A link taken out of the settings leaves no copy of its calendar in the cache.
TEST_F(CalendarBookTest, ACopyOfALinkNoLongerSetIsDeleted) {
    LoopbackServer server(TEAM_DAY);
    const std::string kept = server.url("/cal/private-" + SECRET + "/kept.ics");
    const std::string removed = server.url("/cal/private-" + SECRET + "/removed.ics");
    const fs::path cache = options().cache_directory;
    fs::create_directories(cache);
    testing::write_file(cache / "notes.txt", "not a copy\n");
    CalendarBook book(options());
    book.configure(settings_of({kept, removed}));
    book.refresh(NINE, Fetch::always);
    const auto copies = [&] {
        std::vector<std::string> names = testing::list_tree(cache);
        std::erase(names, "notes.txt");
        return names;
    };
    ASSERT_EQ(copies().size(), 4U) << "a calendar and its state for each link";

    book.configure(settings_of({kept, team().string()}));
    book.refresh(NINE + chr::minutes{1}, Fetch::never);
    const std::vector<std::string> left = copies();
    ASSERT_EQ(left.size(), 2U);
    // What is left serves the kept link after a restart, without the network.
    server.stop();
    CalendarBook restarted(options());
    restarted.configure(settings_of({kept}));
    restarted.refresh(NINE + chr::minutes{2}, Fetch::when_no_copy);
    EXPECT_EQ(summaries(*restarted.agenda()), TEAM_DAY_MEETINGS);
    EXPECT_TRUE(fs::exists(cache / "notes.txt")) << "only copies go";
}

}  // namespace
}  // namespace varnolt
