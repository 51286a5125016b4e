// Reading iCalendar text: which events ring within the window, and when, from exports
// written as Google, Outlook, CalDAV servers and desktop clients write them; and the bounds
// that keep a hostile calendar from hanging the reader or eating memory.
#include "core/calendar/calendar_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/scheduler/local_datetime.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;
using testing::EnvGuard;

const std::string FIXTURES = std::string(VARNOLT_SOURCE_DIR) + "/tests/fixtures/calendars/";

chr::sys_seconds utc(int year, int month, int day, int hour = 0, int minute = 0) {
    return chr::sys_days{chr::year{year} / month / day} + chr::hours{hour} + chr::minutes{minute};
}

std::string fixture(const std::string& name) {
    return testing::read_file(FIXTURES + name);
}

// The local zone for one test; TZ is read again on the way in and out.
class LocalZone {
public:
    explicit LocalZone(const std::string& zone) : guard_("TZ", zone) { ::tzset(); }
    ~LocalZone() { ::tzset(); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    EnvGuard guard_;
};

// A stand-in for the meeting link finder: the first https:// word, and a record of the texts
// it was shown.
struct FirstHttpsWord {
    std::vector<std::string>* seen;
    std::optional<std::string> operator()(std::string_view text) const {
        seen->emplace_back(text);
        const std::size_t start = text.find("https://");
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t end = text.find_first_of(" \n>", start);
        return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
    }
};

CalendarReadOptions owned_by(const std::string& address) {
    CalendarReadOptions options;
    options.owner_addresses = {address};
    return options;
}

CalendarReadOptions with_finder(std::vector<std::string>& texts) {
    CalendarReadOptions options;
    options.find_link = FirstHttpsWord{&texts};
    return options;
}

struct Seen {
    std::string summary;
    std::string local_start;
    std::chrono::sys_seconds instant;
    std::string recurrence_id;
};

std::vector<Seen> seen_of(const CalendarReading& reading) {
    std::vector<Seen> seen;
    seen.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        seen.push_back({meeting.summary, LocalDateTime::from_system_time(meeting.start_instant).iso_form(),
                        meeting.start_instant, meeting.recurrence_id});
    }
    return seen;
}

void expect_meetings(const CalendarReading& reading, const std::vector<Seen>& expected) {
    const std::vector<Seen> seen = seen_of(reading);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].summary, expected[i].summary) << i;
        EXPECT_EQ(seen[i].local_start, expected[i].local_start) << i << " " << seen[i].summary;
        EXPECT_EQ(seen[i].instant, expected[i].instant) << i << " " << seen[i].summary;
        EXPECT_EQ(seen[i].recurrence_id, expected[i].recurrence_id) << i << " " << seen[i].summary;
    }
}

const TimeWindow MARCH_WINDOW = calendar_window(utc(2026, 3, 25));

// Google: its VTIMEZONE, a weekday series with an excluded day and a moved occurrence, the
// Berlin DST change of 29 March inside the window (New York changed on 8 March), a meeting
// declined by the owner, one marked free, one cancelled and an all-day event.
TEST(CalendarReader, GoogleExportRingsTheRightOccurrencesAtTheRightLocalTimes) {
    const LocalZone zone("America/New_York");
    const CalendarReading reading =
        read_calendar(fixture("google.ics"), MARCH_WINDOW, owned_by("Alex@Example.com"));
    EXPECT_FALSE(reading.truncated);
    expect_meetings(reading,
                    {
                        {"Standup", "2026-03-25T04:30:00", utc(2026, 3, 25, 8, 30), "20260325T083000Z"},
                        {"Standup", "2026-03-26T04:30:00", utc(2026, 3, 26, 8, 30), "20260326T083000Z"},
                        // 27 March is excluded; from the 30th Berlin is on summer time.
                        {"Standup", "2026-03-30T03:30:00", utc(2026, 3, 30, 7, 30), "20260330T073000Z"},
                        {"Standup (moved)", "2026-03-31T05:00:00", utc(2026, 3, 31, 9), "20260331T073000Z"},
                        {"Standup", "2026-04-01T03:30:00", utc(2026, 4, 1, 7, 30), "20260401T073000Z"},
                    });
    for (const CalendarMeeting& meeting : reading.meetings) {
        EXPECT_EQ(meeting.uid, "7kukuqrfedlm2f9t0vr42q2ptl@google.com");
        EXPECT_EQ(meeting.link, "https://meet.google.com/abc-defg-hij") << meeting.recurrence_id;
    }
}

TEST(CalendarReader, DeclinedOnlyCountsForTheOwner) {
    const LocalZone zone("America/New_York");
    // Without the owner's address only the organizer's own answer counts, and Robin accepted.
    const CalendarReading reading = read_calendar(fixture("google.ics"), MARCH_WINDOW);
    std::vector<std::string> summaries;
    summaries.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        summaries.push_back(meeting.summary);
    }
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "Vendor pitch"), 1);
    EXPECT_EQ(summaries.size(), 6U);
    // Robin as the owner declined nothing; Alex as the organizer of the standup did not either.
    const CalendarReading robin =
        read_calendar(fixture("google.ics"), MARCH_WINDOW, owned_by("mailto:robin@example.org"));
    EXPECT_EQ(robin.meetings.size(), 6U);
}

// Outlook: Windows zone names, one with the file's VTIMEZONE and one without (mapped to
// America/Los_Angeles, on summer time since 8 March), a zone of the file's own that no system
// knows, a free slot, and the Teams link in a SafeLinks wrapper inside the description.
TEST(CalendarReader, OutlookExportWithWindowsZoneNames) {
    const LocalZone zone("America/New_York");
    std::vector<std::string> texts;
    const CalendarReading reading = read_calendar(fixture("outlook.ics"), MARCH_WINDOW, with_finder(texts));
    expect_meetings(reading, {
                                 {"Quarterly review", "2026-03-26T09:00:00", utc(2026, 3, 26, 13), ""},
                                 {"West coast sync", "2026-03-27T12:00:00", utc(2026, 3, 27, 16), ""},
                                 // In the file's own zone, on its summer time (+04:00) since the 29th.
                                 {"Board call", "2026-03-30T02:00:00", utc(2026, 3, 30, 6), ""},
                             });
    ASSERT_TRUE(reading.meetings[0].link);
    EXPECT_TRUE(reading.meetings[0].link->starts_with("https://eur02.safelinks.protection.outlook.com/?url="))
        << *reading.meetings[0].link;
    EXPECT_EQ(reading.meetings[1].link, std::nullopt);
    // The finder is shown the location first, then the description, unescaped.
    ASSERT_GE(texts.size(), 2U);
    EXPECT_EQ(texts[0], "Microsoft Teams Meeting");
    EXPECT_NE(texts[1].find("Join on your computer, mobile app or room device\nClick here"),
              std::string::npos)
        << texts[1];
}

// A floating time is the local clock's reading wherever the machine is.
TEST(CalendarReader, FloatingTimesFollowTheLocalZone) {
    for (const std::string name : {"America/New_York", "Europe/Berlin", "Asia/Kolkata"}) {
        const LocalZone zone(name);
        const CalendarReading reading = read_calendar(fixture("floating.ics"), MARCH_WINDOW);
        ASSERT_EQ(reading.meetings.size(), 1U) << name;
        EXPECT_EQ(LocalDateTime::from_system_time(reading.meetings[0].start_instant).iso_form(),
                  "2026-03-26T18:30:00")
            << name;
        std::tm fields{};
        const std::time_t instant = reading.meetings[0].start_instant.time_since_epoch().count();
        localtime_r(&instant, &fields);
        EXPECT_EQ(fields.tm_hour, 18) << name;
    }
}

// A weekly series in Los Angeles across its DST change (8 March 2026), read in Berlin, which
// changes three weeks later: the meeting stays at 09:00 in Los Angeles, so it moves by an
// hour on the Berlin clock. The excluded Saturday is left out.
TEST(CalendarReader, WeeklySeriesWithExcludedDateAcrossDaylightSavingChange) {
    const LocalZone zone("Europe/Berlin");
    const CalendarReading reading =
        read_calendar(fixture("weekly-exdate-dst.ics"), calendar_window(utc(2026, 3, 5)));
    expect_meetings(reading,
                    {
                        {"Support rota", "2026-03-06T18:00:00", utc(2026, 3, 6, 17), "20260306T170000Z"},
                        {"Support rota", "2026-03-08T17:00:00", utc(2026, 3, 8, 16), "20260308T160000Z"},
                        {"Support rota", "2026-03-09T17:00:00", utc(2026, 3, 9, 16), "20260309T160000Z"},
                    });
    EXPECT_EQ(reading.meetings[0].link, "https://meet.example.org/support-rota");
}

std::string calendar_of(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:" + uid + "\r\n" + lines +
           "END:VEVENT\r\n";
}

TEST(CalendarReader, AddedDatesCancelledOccurrencesAndTheWindowEdges) {
    const LocalZone zone("UTC");
    const std::string text = calendar_of(
        event("daily",
              "DTSTART:20260320T090000Z\r\nRRULE:FREQ=DAILY;UNTIL=20260328T090000Z\r\n"
              "RDATE:20260325T170000Z,20260401T120000Z\r\nEXDATE:20260326T090000Z\r\n") +
        event("daily", "RECURRENCE-ID:20260327T090000Z\r\nDTSTART:20260327T090000Z\r\nSTATUS:CANCELLED\r\n") +
        // Starts exactly at the window's end: outside; exactly at its beginning: inside.
        event("at-end", "DTSTART:20260402T000000Z\r\n") + event("at-begin", "DTSTART:20260325T000000Z\r\n") +
        event("no-start", "SUMMARY:nothing\r\n") + event("all-day", "DTSTART;VALUE=DATE:20260326\r\n"));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
    expect_meetings(reading, {
                                 {"at-begin", "2026-03-25T00:00:00", utc(2026, 3, 25), ""},
                                 {"daily", "2026-03-25T09:00:00", utc(2026, 3, 25, 9), "20260325T090000Z"},
                                 {"daily", "2026-03-25T17:00:00", utc(2026, 3, 25, 17), "20260325T170000Z"},
                                 {"daily", "2026-03-28T09:00:00", utc(2026, 3, 28, 9), "20260328T090000Z"},
                                 {"daily", "2026-04-01T12:00:00", utc(2026, 4, 1, 12), "20260401T120000Z"},
                             });
}

TEST(CalendarReader, AnOccurrenceMovedIntoOrOutOfTheWindow) {
    const LocalZone zone("UTC");
    const std::string text =
        calendar_of(event("weekly", "DTSTART:20260304T100000Z\r\nRRULE:FREQ=WEEKLY\r\n") +
                    // The 25th moves out of the window, the 8th of April into it.
                    event("weekly", "RECURRENCE-ID:20260325T100000Z\r\nDTSTART:20260420T100000Z\r\n") +
                    event("weekly", "RECURRENCE-ID:20260408T100000Z\r\nDTSTART:20260331T150000Z\r\n"));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
    expect_meetings(reading, {
                                 {"weekly", "2026-03-31T15:00:00", utc(2026, 3, 31, 15), "20260408T100000Z"},
                                 {"weekly", "2026-04-01T10:00:00", utc(2026, 4, 1, 10), "20260401T100000Z"},
                             });
}

// A meeting's end: DTEND in a zone of its own, DTSTART and DURATION (each occurrence of a
// series as long as the first), or the start itself when the event has neither.
TEST(CalendarReader, EachOccurrenceEndsAsItsEventSays) {
    const LocalZone zone("UTC");
    const std::string text = calendar_of(
        event("end-in-zone", "DTSTART:20260326T090000Z\r\nDTEND;TZID=Europe/Berlin:20260326T104500\r\n") +
        event("duration", "DTSTART:20260325T120000Z\r\nDURATION:PT1H30M\r\nRRULE:FREQ=DAILY;COUNT=2\r\n") +
        event("no-end", "DTSTART:20260326T150000Z\r\n") +
        event("end-before-start", "DTSTART:20260327T150000Z\r\nDTEND:20260327T140000Z\r\n"));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
    std::vector<std::pair<std::string, chr::sys_seconds>> ends;
    for (const CalendarMeeting& meeting : reading.meetings) {
        ends.emplace_back(meeting.summary, meeting.end_instant);
    }
    const std::vector<std::pair<std::string, chr::sys_seconds>> expected = {
        {"duration", utc(2026, 3, 25, 13, 30)},     {"end-in-zone", utc(2026, 3, 26, 9, 45)},
        {"duration", utc(2026, 3, 26, 13, 30)},     {"no-end", utc(2026, 3, 26, 15)},
        {"end-before-start", utc(2026, 3, 27, 15)},
    };
    EXPECT_EQ(ends, expected);
}

TEST(CalendarReader, LinkPropertiesComeBeforeTextAndNeedAWebAddress) {
    const LocalZone zone("UTC");
    std::vector<std::string> texts;
    const std::string start = "DTSTART:20260326T100000Z\r\nLOCATION:https://in.location.example/x\r\n";
    const std::string text = calendar_of(
        event("conference-tel",
              start +
                  "CONFERENCE;VALUE=URI:tel:+1-555-0100\r\nCONFERENCE;VALUE=URI:https://conf.example/a\r\n"
                  "URL:https://url.example/b\r\n") +
        event(
            "url",
            start + "URL;VALUE=URI:https://url.example/b\r\nX-GOOGLE-CONFERENCE:https://meet.example/c\r\n") +
        event("google", start + "X-GOOGLE-CONFERENCE:https://meet.example/c\r\n") + event("location", start));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW, with_finder(texts));
    ASSERT_EQ(reading.meetings.size(), 4U);
    EXPECT_EQ(reading.meetings[0].link, "https://conf.example/a");
    EXPECT_EQ(reading.meetings[1].link, "https://meet.example/c");
    EXPECT_EQ(reading.meetings[2].link, "https://in.location.example/x");
    // A conference property outranks the event's own address.
    EXPECT_EQ(reading.meetings[3].link, "https://meet.example/c");
    // The free text is searched only where no conference property gave a link.
    EXPECT_EQ(texts, (std::vector<std::string>{"https://in.location.example/x"}));
    // Without a finder the free text is not searched.
    const CalendarReading without = read_calendar(text, MARCH_WINDOW);
    EXPECT_EQ(without.meetings[2].link, std::nullopt);
}

struct MalformedCase {
    const char* name;
    std::string text;
    const char* message;
};

class MalformedCalendar : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCalendar, IsRefusedWithWhatIsWrong) {
    try {
        static_cast<void>(read_calendar(GetParam().text, MARCH_WINDOW));
        FAIL() << "read";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::calendar);
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedCalendar,
    ::testing::Values(MalformedCase{"empty", "", "not an iCalendar file (it is empty)"},
                      MalformedCase{"html", "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n",
                                    "not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"},
                      MalformedCase{"cut_short", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260326T10",
                                    "the calendar is cut short (END:VEVENT is missing)"},
                      MalformedCase{"no_end", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n",
                                    "the calendar is cut short (END:VCALENDAR is missing)"},
                      MalformedCase{"crossed", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n",
                                    "line 3: END:VCALENDAR where END:VEVENT belongs"},
                      MalformedCase{"trailing", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\ngarbage\r\n",
                                    "line 3: text after END:VCALENDAR"},
                      MalformedCase{"too_large", "BEGIN:VCALENDAR\r\n" + std::string(MAX_CALENDAR_BYTES, 'x'),
                                    "the calendar is larger than 20 MB"}),
    [](const auto& row) { return std::string(row.param.name); });

// Real exports carry empty properties and the odd unreadable event; the rest still rings.
TEST(CalendarReader, AnUnreadableEventIsLeftOutAndTheRestRings) {
    const LocalZone zone("UTC");
    const std::string text =
        "\xEF\xBB\xBF" + calendar_of(event("bad-start", "DTSTART:garbage\r\nLOCATION:\r\n") +
                                     event("good", "DTSTART:20260326T100000Z\r\nDESCRIPTION:\r\n"));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
    ASSERT_EQ(reading.meetings.size(), 1U);
    EXPECT_EQ(reading.meetings[0].uid, "good");
}

// An event whose text holds a NUL byte or bytes that are not UTF-8 is left out and counted,
// so that its calendar can say so; UTF-8 of every length reads.
TEST(CalendarReader, EventsThatAreNotTextAreLeftOutAndCounted) {
    const LocalZone zone("UTC");
    const std::string start = "DTSTART:20260326T100000Z\r\n";
    const std::vector<std::pair<std::string, bool>> titles = {
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x85", true},
        {std::string("Nul ") + '\0' + " here", false},
        {"Latin-1 caf\xe9", false},
        {"Overlong \xc0\xaf", false},
        {"Surrogate \xed\xa0\x80", false},
        {"Beyond \xf4\x90\x80\x80", false},
        {"Cut \xe2\x82", false},
    };
    for (const auto& [title, readable] : titles) {
        SCOPED_TRACE(title);
        std::string events = event("good", start);
        events += "BEGIN:VEVENT\r\nUID:odd\r\n";
        events += start;
        events += "SUMMARY:" + title;
        events += "\r\nEND:VEVENT\r\n";
        const std::string text = calendar_of(events);
        const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
        EXPECT_EQ(reading.meetings.size(), readable ? 2U : 1U);
        EXPECT_EQ(reading.unreadable_events, readable ? 0U : 1U);
    }
}

// Events far from the window are passed over before libical reads them; that must not pass
// over one whose start is folded onto the next line or written in lower case.
TEST(CalendarReader, FoldedAndLowerCaseStartsAreRead) {
    const LocalZone zone("UTC");
    const std::string text = calendar_of(
        "BEGIN:VEVENT\r\nUID:folded\r\nDTSTART:2026\r\n 0326T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:lower\r\ndtstart:20260327T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:far\r\nDTSTART:20250327T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:far-series\r\nDTSTART:20250327T100000Z\r\nrrule:FREQ=YEARLY;BYMONTH=3;"
        "BYMONTHDAY=28\r\n"
        "END:VEVENT\r\n");
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
    std::vector<std::string> uids;
    uids.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        uids.push_back(meeting.uid + " " + LocalDateTime::from_system_time(meeting.start_instant).iso_form());
    }
    EXPECT_EQ(uids, (std::vector<std::string>{"folded 2026-03-26T10:00:00", "lower 2026-03-27T10:00:00",
                                              "far-series 2026-03-28T10:00:00"}));
}

// The hostile rules run in a child with a timeout, so that a hang fails the test instead of
// stalling the suite.
std::string count_in_child(const std::string& text, std::size_t max_occurrences = MAX_CALENDAR_OCCURRENCES) {
    return testing::run_in_child(
        [&] {
            CalendarReadOptions options;
            options.max_occurrences = max_occurrences;
            const CalendarReading reading = read_calendar(text, calendar_window(utc(2026, 12, 21)), options);
            std::string result =
                std::to_string(reading.meetings.size()) + (reading.truncated ? " truncated" : "");
            if (!reading.meetings.empty()) {
                result += " from " +
                          LocalDateTime::from_system_time(reading.meetings.front().start_instant).iso_form();
            }
            return result;
        },
        testing::ChildOptions{false, 60});
}

struct EndlessCase {
    const char* name;
    std::string lines;
    const char* expected;
};

class EndlessRule : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessRule, StaysWithinTheBounds) {
    const LocalZone zone("UTC");
    EXPECT_EQ(count_in_child(calendar_of(event("endless", GetParam().lines))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EndlessRule,
    ::testing::Values(
        // Every second since 1970: the earliest 10,000 of the window are kept.
        EndlessCase{"secondly_since_1970", "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n",
                    "10000 truncated from 2026-12-21T00:00:00"},
        EndlessCase{"minutely_in_a_zone",
                    "DTSTART;TZID=Europe/Berlin:19700101T000000\r\nRRULE:FREQ=MINUTELY\r\n",
                    "10000 truncated from 2026-12-21T00:00:00"},
        // A count that cannot be skipped: giving up is bounded too.
        EndlessCase{"count_since_1970",
                    "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=1000000000\r\n", "0 truncated"},
        EndlessCase{"count_from_today",
                    "DTSTART:20261221T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=1000000000\r\n",
                    "10000 truncated from 2026-12-21T00:00:00"},
        // Sub-daily rules start near the window in their INTERVAL's phase.
        EndlessCase{"secondly_every_seventh",
                    "DTSTART:20260105T093000Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=7\r\n",
                    "10000 truncated from 2026-12-21T00:00:05"},
        EndlessCase{"hourly_every_fifth", "DTSTART:20260105T093000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
                    "38 from 2026-12-21T04:30:00"},
        // A second on a day that never comes: libical would search it until 2582.
        EndlessCase{"secondly_never",
                    "DTSTART:20260101T090000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n",
                    "0 truncated"},
        // A day that never comes.
        EndlessCase{"never", "DTSTART:20260101T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n",
                    "0"},
        EndlessCase{"daily_since_1900", "DTSTART:19000101T090000Z\r\nRRULE:FREQ=DAILY\r\n",
                    "8 from 2026-12-21T09:00:00"},
        EndlessCase{"daily_count_since_1990", "DTSTART:19900101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=20000\r\n",
                    "8 from 2026-12-21T09:00:00"}),
    [](const auto& row) { return std::string(row.param.name); });

struct CountedCase {
    const char* name;
    std::string lines;
    std::vector<std::string> starts;
};

class CountedRule : public ::testing::TestWithParam<CountedCase> {};

// A COUNT that began long before the window ends where its count says, whether the rule's
// earlier periods are skipped or stepped through.
TEST_P(CountedRule, EndsWhereItsCountSays) {
    const LocalZone zone("UTC");
    const CalendarReading reading =
        read_calendar(calendar_of(event("counted", GetParam().lines)), MARCH_WINDOW);
    std::vector<std::string> starts;
    starts.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        starts.push_back(LocalDateTime::from_system_time(meeting.start_instant).iso_form());
    }
    EXPECT_EQ(starts, GetParam().starts);
    EXPECT_FALSE(reading.truncated);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CountedRule,
    ::testing::Values(
        // 1 to 25 March: the last one is the window's first day.
        CountedCase{"daily_last_in_window",
                    "DTSTART:20260301T090000Z\r\nRRULE:FREQ=DAILY;COUNT=25\r\n",
                    {"2026-03-25T09:00:00"}},
        CountedCase{
            "daily_ended_the_day_before", "DTSTART:20260301T090000Z\r\nRRULE:FREQ=DAILY;COUNT=24\r\n", {}},
        // Every third day from 1 February: the 19th and 20th are 27 and 30 March.
        CountedCase{"every_third_day",
                    "DTSTART:20260201T090000Z\r\nRRULE:FREQ=DAILY;INTERVAL=3;COUNT=20\r\n",
                    {"2026-03-27T09:00:00", "2026-03-30T09:00:00"}},
        // Three a week from Monday 5 January: 33 in the eleven weeks before 23 March.
        CountedCase{"three_weekdays",
                    "DTSTART:20260105T090000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=37\r\n",
                    {"2026-03-25T09:00:00", "2026-03-27T09:00:00", "2026-03-30T09:00:00"}},
        // Tuesday and Thursday every other week from 6 January: the 13th is 31 March.
        CountedCase{"every_other_week",
                    "DTSTART:20260106T090000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=13\r\n",
                    {"2026-03-31T09:00:00"}},
        // Weekly at 10:00 in Berlin from 7 January: the 12th before its DST change, the 13th after.
        CountedCase{"weekly_in_a_zone_across_dst",
                    "DTSTART;TZID=Europe/Berlin:20260107T100000\r\nRRULE:FREQ=WEEKLY;COUNT=13\r\n",
                    {"2026-03-25T09:00:00", "2026-04-01T08:00:00"}},
        // Twice a day is stepped through from its start: the 49th and 50th fall on 25 March.
        CountedCase{"twice_a_day",
                    "DTSTART:20260301T090000Z\r\nRRULE:FREQ=DAILY;BYHOUR=9,17;COUNT=50\r\n",
                    {"2026-03-25T09:00:00", "2026-03-25T17:00:00"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Each such rule costs libical half a second; the calendar as a whole stops at its time bound.
TEST(CalendarReader, ManyRulesThatNeverMatchStopAtTheTimeBound) {
    const LocalZone zone("UTC");
    std::string events;
    for (int i = 0; i < 200; ++i) {
        events += event("never-" + std::to_string(i),
                        "DTSTART:20260101T090000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\r\n");
    }
    events += event("real", "DTSTART:20261222T090000Z\r\n");
    EXPECT_EQ(count_in_child(calendar_of(events)), "1 truncated from 2026-12-22T09:00:00");
}

TEST(CalendarReader, ManyEventsAreCutToTheEarliestOccurrences) {
    const LocalZone zone("UTC");
    std::string events;
    // 100,000 events, one a minute from the window's start backwards in file order.
    for (int i = 99'999; i >= 0; --i) {
        char start[32];
        const std::time_t instant = utc(2026, 12, 21).time_since_epoch().count() + std::time_t{60} * i;
        std::tm fields{};
        gmtime_r(&instant, &fields);
        std::strftime(start, sizeof start, "%Y%m%dT%H%M%SZ", &fields);
        events += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) + "\r\nDTSTART:" + start + "\r\nEND:VEVENT\r\n";
    }
    const std::string text = calendar_of(events);
    ASSERT_LT(text.size(), MAX_CALENDAR_BYTES);
    EXPECT_EQ(count_in_child(text), "10000 truncated from 2026-12-21T00:00:00");
    EXPECT_EQ(count_in_child(text, 3), "3 truncated from 2026-12-21T00:00:00");
}

}  // namespace
}  // namespace varnolt
