// Reading iCalendar text: which events ring within the window, and when, from exports
// written as Google, Outlook, CalDAV servers and desktop clients write them; and the bounds
// that keep a hostile calendar from hanging the reader or eating memory.
#include "core/calendar/calendar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <ostream>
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

// Outlook's own copy of the New York rules under a name no system knows.
const std::string CUSTOM_NEW_YORK =
    "BEGIN:VTIMEZONE\r\nTZID:Customized Time Zone\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

struct WallTimeCase {
    const char* name;
    const char* machine_zone;
    std::string lines;
    chr::sys_seconds expected;
};

class SkippedOrRepeatedHour : public ::testing::TestWithParam<WallTimeCase> {};

// A time in a spring gap takes the offset from before the gap (02:30 is 03:30 EDT), a
// repeated time of an autumn change is its first occurrence (01:30 EDT), whether the zone
// is the system's, the calendar's own or the machine's (floating), and in a rule's
// occurrences as in a single start.
TEST_P(SkippedOrRepeatedHour, IsReadAsTheRfcSays) {
    const LocalZone zone(GetParam().machine_zone);
    const chr::sys_seconds expected = GetParam().expected;
    const CalendarReading reading = read_calendar(calendar_of(CUSTOM_NEW_YORK + event("e", GetParam().lines)),
                                                  calendar_window(expected - chr::hours{30}));
    ASSERT_FALSE(reading.meetings.empty());
    EXPECT_EQ(reading.meetings.back().start_instant, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, SkippedOrRepeatedHour,
    ::testing::Values(
        WallTimeCase{"system_zone_gap", "Asia/Tokyo", "DTSTART;TZID=America/New_York:20070311T023000\r\n",
                     utc(2007, 3, 11, 7, 30)},
        WallTimeCase{"system_zone_repeated", "Asia/Tokyo",
                     "DTSTART;TZID=America/New_York:20071104T013000\r\n", utc(2007, 11, 4, 5, 30)},
        WallTimeCase{"own_zone_gap", "Europe/Berlin", "DTSTART;TZID=Customized Time Zone:20070311T023000\r\n",
                     utc(2007, 3, 11, 7, 30)},
        WallTimeCase{"own_zone_repeated", "Europe/Berlin",
                     "DTSTART;TZID=Customized Time Zone:20071104T013000\r\n", utc(2007, 11, 4, 5, 30)},
        WallTimeCase{"floating_gap", "America/New_York", "DTSTART:20070311T023000\r\n",
                     utc(2007, 3, 11, 7, 30)},
        WallTimeCase{"floating_repeated", "America/New_York", "DTSTART:20071104T013000\r\n",
                     utc(2007, 11, 4, 5, 30)},
        WallTimeCase{"rule_gap", "UTC",
                     "DTSTART;TZID=America/New_York:20070310T023000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n",
                     utc(2007, 3, 11, 7, 30)},
        WallTimeCase{"rule_repeated", "UTC",
                     "DTSTART;TZID=Customized Time Zone:20071103T013000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n",
                     utc(2007, 11, 4, 5, 30)}),
    [](const auto& row) { return std::string(row.param.name); });

std::vector<chr::sys_seconds> instants_of(const CalendarReading& reading) {
    std::vector<chr::sys_seconds> instants;
    instants.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        instants.push_back(meeting.start_instant);
    }
    return instants;
}

// 09:00 in Berlin on each of these days of March 2026 (or 1 April as day 32): on winter
// time (08:00Z) before the 29th, on summer time (07:00Z) from then on.
std::vector<chr::sys_seconds> berlin_nine(const std::vector<int>& days) {
    std::vector<chr::sys_seconds> instants;
    instants.reserve(days.size());
    for (const int day : days) {
        instants.push_back(utc(2026, 3, 1, day < 29 ? 8 : 7) + chr::days{day - 1});
    }
    return instants;
}

const std::string BERLIN_DAILY = "DTSTART;TZID=Europe/Berlin:20260320T090000\r\nRRULE:FREQ=DAILY\r\n";

struct ExclusionCase {
    const char* name;
    const char* machine_zone;
    std::string lines;
    std::vector<chr::sys_seconds> expected;
};

class ExcludedAndAddedDates : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(ExcludedAndAddedDates, AreReadInTheSeriesZone) {
    const LocalZone zone(GetParam().machine_zone);
    const CalendarReading reading = read_calendar(calendar_of(event("e", GetParam().lines)), MARCH_WINDOW);
    EXPECT_EQ(instants_of(reading), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ExcludedAndAddedDates,
    ::testing::Values(
        // Without TZID, an excluded time is the series' wall time, not New York's.
        ExclusionCase{"floating_exdate_in_series_zone", "America/New_York",
                      BERLIN_DAILY + "EXDATE:20260326T090000\r\n", berlin_nine({25, 27, 28, 29, 30, 31, 32})},
        // Every value of a line counts, and every line.
        ExclusionCase{"several_values_and_lines", "America/New_York",
                      BERLIN_DAILY + "EXDATE;TZID=Europe/Berlin:20260326T090000,20260327T090000\r\n"
                                     "EXDATE;TZID=Europe/Berlin:20260330T090000\r\n",
                      berlin_nine({25, 28, 29, 31, 32})},
        // A time in UTC is that instant: 08:00Z is the 26th's occurrence, 09:00Z on the 27th
        // none.
        ExclusionCase{"utc_exdate", "America/New_York",
                      BERLIN_DAILY + "EXDATE:20260326T080000Z,20260327T090000Z\r\n",
                      berlin_nine({25, 27, 28, 29, 30, 31, 32})},
        // A date is the series' own date: 00:30 in Berlin on the 26th is 23:30Z on the 25th.
        ExclusionCase{"date_exdate_on_the_series_date",
                      "America/New_York",
                      "DTSTART;TZID=Europe/Berlin:20260320T003000\r\nRRULE:FREQ=DAILY;COUNT=9\r\n"
                      "EXDATE;VALUE=DATE:20260326\r\n",
                      {utc(2026, 3, 26, 23, 30), utc(2026, 3, 27, 23, 30)}},
        // An added date without a time never rings; the added time does.
        ExclusionCase{"all_day_rdate",
                      "UTC",
                      "DTSTART:20260326T100000Z\r\nRDATE;VALUE=DATE:20260331\r\nRDATE:20260330T100000Z\r\n",
                      {utc(2026, 3, 26, 10), utc(2026, 3, 30, 10)}},
        // A New York evening is the next UTC day, within the window: the events passed over
        // unread, days away, must not take it along, wherever the machine is.
        ExclusionCase{"evening_before_the_window_day",
                      "Asia/Tokyo",
                      "DTSTART;TZID=America/New_York:20260324T220000\r\n",
                      {utc(2026, 3, 25, 2)}},
        ExclusionCase{"floating_evening_before_the_window_day",
                      "America/New_York",
                      "DTSTART:20260324T220000\r\n",
                      {utc(2026, 3, 25, 2)}}),
    [](const auto& row) { return std::string(row.param.name); });

struct UntilCase {
    const char* name;
    std::string lines;
    std::vector<chr::sys_seconds> expected;
};

class RuleUntil : public ::testing::TestWithParam<UntilCase> {};

// UNTIL is inclusive and compared between instants: Thunderbird, Nextcloud and Outlook
// write the last start's instant in UTC, which east of UTC is earlier on the clock than the
// wall time and west of it later. The machine's own zone changes nothing.
TEST_P(RuleUntil, EndsAtTheLastStartItNames) {
    for (const char* machine : {"Europe/Berlin", "America/Los_Angeles"}) {
        const LocalZone zone(machine);
        const CalendarReading reading =
            read_calendar(calendar_of(event("e", GetParam().lines)), MARCH_WINDOW);
        EXPECT_EQ(instants_of(reading), GetParam().expected) << machine;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleUntil,
    ::testing::Values(
        UntilCase{"east_utc_until",
                  "DTSTART;TZID=Europe/Berlin:20260320T090000\r\nRRULE:FREQ=DAILY;UNTIL=20260327T080000Z\r\n",
                  berlin_nine({25, 26, 27})},
        UntilCase{"west_utc_until",
                  "DTSTART;TZID=America/Los_Angeles:20260320T090000\r\n"
                  "RRULE:FREQ=DAILY;UNTIL=20260327T160000Z\r\n",
                  {utc(2026, 3, 25, 16), utc(2026, 3, 26, 16), utc(2026, 3, 27, 16)}},
        // Midnight of the 27th in Los Angeles: its 05:00 meeting (12:00Z) is after it.
        UntilCase{"west_utc_until_before_the_last_wall_time",
                  "DTSTART;TZID=America/Los_Angeles:20260320T050000\r\n"
                  "RRULE:FREQ=DAILY;UNTIL=20260327T070000Z\r\n",
                  {utc(2026, 3, 25, 12), utc(2026, 3, 26, 12)}},
        // A second before the last start: that one is left out.
        UntilCase{"east_utc_until_just_before",
                  "DTSTART;TZID=Europe/Berlin:20260320T090000\r\nRRULE:FREQ=DAILY;UNTIL=20260327T075959Z\r\n",
                  berlin_nine({25, 26})},
        // Without a zone, UNTIL is the start's wall time; a date takes the whole day.
        UntilCase{"floating_until_in_the_start_zone",
                  "DTSTART;TZID=Europe/Berlin:20260320T090000\r\nRRULE:FREQ=DAILY;UNTIL=20260330T090000\r\n",
                  berlin_nine({25, 26, 27, 28, 29, 30})},
        UntilCase{"date_until",
                  "DTSTART;TZID=America/Los_Angeles:20260320T090000\r\nRRULE:FREQ=WEEKLY;BYDAY=TH,FR;"
                  "UNTIL=20260327\r\n",
                  {utc(2026, 3, 26, 16), utc(2026, 3, 27, 16)}}),
    [](const auto& row) { return std::string(row.param.name); });

std::string component(const std::string& lines) {
    return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
}

struct Shown {
    std::string summary;
    chr::sys_seconds instant;
    std::string recurrence_id;
    std::optional<std::string> link;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Shown& shown) {
        return out << shown.summary << " at " << shown.instant.time_since_epoch().count() << " for "
                   << shown.recurrence_id << " " << shown.link.value_or("-");
    }
};

std::vector<Shown> shown_of(const CalendarReading& reading) {
    std::vector<Shown> shown;
    shown.reserve(reading.meetings.size());
    for (const CalendarMeeting& meeting : reading.meetings) {
        shown.push_back({meeting.summary, meeting.start_instant, meeting.recurrence_id, meeting.link});
    }
    return shown;
}

const std::string DAILY_AT_NINE =
    "UID:daily\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Standup\r\nURL:https://meet.example/standup\r\n"
    "DTSTART:20260320T090000Z\r\nRRULE:FREQ=DAILY\r\n";

// RECURRENCE-ID;RANGE=THISANDFUTURE moves that occurrence and every later one by the same
// time and gives them its details; an occurrence replaced on its own stays as it was moved.
TEST(CalendarReader, ThisAndFutureMovesTheLaterOccurrencesToo) {
    const LocalZone zone("Europe/Berlin");
    const std::string text = calendar_of(
        component("UID:daily\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Standup (later)\r\n"
                  "URL:https://meet.example/later\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20260327T090000Z\r\n"
                  "DTSTART:20260327T100000Z\r\n") +
        component(DAILY_AT_NINE) +
        component("UID:daily\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Planning\r\n"
                  "RECURRENCE-ID:20260330T090000Z\r\nDTSTART:20260330T140000Z\r\n") +
        component("UID:daily\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Standup (later)\r\nSTATUS:CANCELLED\r\n"
                  "RECURRENCE-ID;RANGE=THISANDFUTURE:20260401T090000Z\r\nDTSTART:20260401T100000Z\r\n"));
    const std::optional<std::string> standup = "https://meet.example/standup";
    const std::optional<std::string> later = "https://meet.example/later";
    EXPECT_EQ(shown_of(read_calendar(text, MARCH_WINDOW)),
              (std::vector<Shown>{
                  {"Standup", utc(2026, 3, 25, 9), "20260325T090000Z", standup},
                  {"Standup", utc(2026, 3, 26, 9), "20260326T090000Z", standup},
                  {"Standup (later)", utc(2026, 3, 27, 10), "20260327T090000Z", later},
                  {"Standup (later)", utc(2026, 3, 28, 10), "20260328T090000Z", later},
                  {"Standup (later)", utc(2026, 3, 29, 10), "20260329T090000Z", later},
                  {"Planning", utc(2026, 3, 30, 14), "20260330T090000Z", std::nullopt},
                  {"Standup (later)", utc(2026, 3, 31, 10), "20260331T090000Z", later},
              }));
}

// Moved five days later from before the window: the occurrences that move into it come
// from before it. (Parameter values are read in any case.)
TEST(CalendarReader, ThisAndFutureReachesOccurrencesFromBeforeTheWindow) {
    const LocalZone zone("America/New_York");
    const std::string text = calendar_of(
        component(DAILY_AT_NINE) +
        component(
            "UID:daily\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Standup\r\nURL:https://meet.example/standup\r\n"
            "RECURRENCE-ID;RANGE=ThisAndFuture:20260320T090000Z\r\nDTSTART:20260325T090000Z\r\n"));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW);
    std::vector<std::string> ids;
    for (const CalendarMeeting& meeting : reading.meetings) {
        ids.push_back(meeting.recurrence_id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"20260320T090000Z", "20260321T090000Z", "20260322T090000Z",
                                             "20260323T090000Z", "20260324T090000Z", "20260325T090000Z",
                                             "20260326T090000Z", "20260327T090000Z"}));
    EXPECT_EQ(instants_of(reading).front(), utc(2026, 3, 25, 9));
    EXPECT_EQ(instants_of(reading).back(), utc(2026, 4, 1, 9));
}

struct RevisionCase {
    const char* name;
    std::string components;
    std::vector<Shown> expected;
};

class TwoRevisions : public ::testing::TestWithParam<RevisionCase> {};

// Nextcloud keeps old revisions of an event beside the new: only the newest of one UID and
// RECURRENCE-ID rings, whatever comes first in the file.
TEST_P(TwoRevisions, OnlyTheNewestRings) {
    const LocalZone zone("UTC");
    const CalendarReading reading =
        read_calendar(calendar_of(GetParam().components), calendar_window(utc(2026, 3, 25)));
    std::vector<Shown> shown = shown_of(reading);
    for (Shown& meeting : shown) {
        meeting.link.reset();
    }
    EXPECT_EQ(shown, GetParam().expected);
}

const std::string OLD_SERIES = component(
    "UID:team\r\nSEQUENCE:0\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Old title\r\n"
    "DTSTART:20260320T090000Z\r\nRRULE:FREQ=DAILY;COUNT=9\r\n");
const std::string NEW_SERIES = component(
    "UID:team\r\nSEQUENCE:1\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:New title\r\n"
    "DTSTART:20260320T090000Z\r\nRRULE:FREQ=DAILY;COUNT=9\r\nEXDATE:20260326T090000Z\r\n");
const std::vector<Shown> NEW_SERIES_MEETINGS{{"New title", utc(2026, 3, 25, 9), "20260325T090000Z", {}},
                                             {"New title", utc(2026, 3, 27, 9), "20260327T090000Z", {}},
                                             {"New title", utc(2026, 3, 28, 9), "20260328T090000Z", {}}};

INSTANTIATE_TEST_SUITE_P(
    Revisions, TwoRevisions,
    ::testing::Values(
        RevisionCase{"higher_sequence_after", OLD_SERIES + NEW_SERIES, NEW_SERIES_MEETINGS},
        RevisionCase{"higher_sequence_before", NEW_SERIES + OLD_SERIES, NEW_SERIES_MEETINGS},
        // The same SEQUENCE: the later DTSTAMP, then the later LAST-MODIFIED.
        RevisionCase{
            "later_stamp",
            component("UID:one\r\nDTSTAMP:20260310T000000Z\r\nSUMMARY:New\r\nDTSTART:20260326T100000Z\r\n") +
                component(
                    "UID:one\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Old\r\nDTSTART:20260326T090000Z\r\n"),
            {{"New", utc(2026, 3, 26, 10), "", {}}}},
        RevisionCase{"later_modified",
                     component("UID:one\r\nDTSTAMP:20260310T000000Z\r\nLAST-MODIFIED:20260302T000000Z\r\n"
                               "SUMMARY:New\r\nDTSTART:20260326T100000Z\r\n") +
                         component("UID:one\r\nDTSTAMP:20260310T000000Z\r\nLAST-MODIFIED:20260301T000000Z\r\n"
                                   "SUMMARY:Old\r\nDTSTART:20260326T090000Z\r\n"),
                     {{"New", utc(2026, 3, 26, 10), "", {}}}},
        // A newer revision that is cancelled silences the older.
        RevisionCase{
            "newer_cancelled",
            OLD_SERIES +
                component("UID:team\r\nSEQUENCE:2\r\nDTSTAMP:20260301T000000Z\r\nSTATUS:CANCELLED\r\n"
                          "DTSTART:20260320T090000Z\r\nRRULE:FREQ=DAILY;COUNT=9\r\n"),
            {}},
        // Two revisions of one moved occurrence; the series itself is untouched.
        RevisionCase{
            "moved_occurrence",
            OLD_SERIES +
                component("UID:team\r\nSEQUENCE:3\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Moved again\r\n"
                          "RECURRENCE-ID:20260326T090000Z\r\nDTSTART:20260326T150000Z\r\n") +
                component("UID:team\r\nSEQUENCE:2\r\nDTSTAMP:20260301T000000Z\r\nSUMMARY:Moved\r\n"
                          "RECURRENCE-ID:20260326T090000Z\r\nDTSTART:20260326T120000Z\r\n"),
            {{"Old title", utc(2026, 3, 25, 9), "20260325T090000Z", {}},
             {"Moved again", utc(2026, 3, 26, 15), "20260326T090000Z", {}},
             {"Old title", utc(2026, 3, 27, 9), "20260327T090000Z", {}},
             {"Old title", utc(2026, 3, 28, 9), "20260328T090000Z", {}}}},
        // Events without UID are each their own.
        RevisionCase{"no_uid",
                     component("SUMMARY:A\r\nDTSTART:20260326T100000Z\r\n") +
                         component("SUMMARY:B\r\nDTSTART:20260326T110000Z\r\n"),
                     {{"A", utc(2026, 3, 26, 10), "", {}}, {"B", utc(2026, 3, 26, 11), "", {}}}}),
    [](const auto& row) { return std::string(row.param.name); });

struct DeclineCase {
    const char* name;
    std::vector<std::string> owners;
    std::string attendees;
    bool rings;
};

class DeclinedMeeting : public ::testing::TestWithParam<DeclineCase> {};

// With the owner's address known only the owner's answer counts; without it the organizer's.
TEST_P(DeclinedMeeting, RingsUnlessTheOwnerDeclined) {
    const LocalZone zone("UTC");
    CalendarReadOptions options;
    options.owner_addresses = GetParam().owners;
    const std::string text = calendar_of(event(
        "e", "DTSTART:20260326T100000Z\r\nORGANIZER:mailto:boss@example.com\r\n" + GetParam().attendees));
    EXPECT_EQ(read_calendar(text, MARCH_WINDOW, options).meetings.size(), GetParam().rings ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeclinedMeeting,
    ::testing::Values(DeclineCase{"organizer_declined_owner_accepted",
                                  {"me@example.com"},
                                  "ATTENDEE;PARTSTAT=DECLINED:mailto:boss@example.com\r\n"
                                  "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n",
                                  true},
                      DeclineCase{"owner_declined",
                                  {"Me@Example.com"},
                                  "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@example.com\r\n"
                                  "ATTENDEE;PARTSTAT=DECLINED:MAILTO:me@example.com\r\n",
                                  false},
                      DeclineCase{"no_owner_organizer_declined",
                                  {},
                                  "ATTENDEE;PARTSTAT=DECLINED:mailto:boss@example.com\r\n"
                                  "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n",
                                  false},
                      DeclineCase{"no_owner_other_declined",
                                  {},
                                  "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com\r\n",
                                  true}),
    [](const auto& row) { return std::string(row.param.name); });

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
            std::string result = std::to_string(reading.meetings.size()) +
                                 (reading.truncated ? " truncated" : "") +
                                 (reading.repeats_too_often ? " too often" : "");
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
        // An event repeating more often than every 5 minutes is no meeting: left out at once.
        EndlessCase{"secondly_since_1970", "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n",
                    "0 too often"},
        EndlessCase{"minutely_in_a_zone",
                    "DTSTART;TZID=Europe/Berlin:19700101T000000\r\nRRULE:FREQ=MINUTELY\r\n", "0 too often"},
        EndlessCase{"count_since_1970",
                    "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=1000000000\r\n", "0 too often"},
        EndlessCase{"secondly_every_seventh",
                    "DTSTART:20260105T093000Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=7\r\n", "0 too often"},
        EndlessCase{"daily_every_minute_of_an_hour",
                    "DTSTART:20260105T093000Z\r\nRRULE:FREQ=DAILY;BYHOUR=9;BYMINUTE=0,2,30\r\n",
                    "0 too often"},
        // Every 5 minutes is allowed: the earliest of the window are kept.
        EndlessCase{"every_five_minutes_since_1970",
                    "DTSTART;TZID=Europe/Berlin:19700101T000000\r\nRRULE:FREQ=MINUTELY;INTERVAL=5\r\n",
                    "2304 from 2026-12-21T00:00:00"},
        EndlessCase{"count_every_five_minutes_from_today",
                    "DTSTART:20261221T000000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=5;COUNT=1000000000\r\n",
                    "2304 from 2026-12-21T00:00:00"},
        // Sub-daily rules start near the window in their INTERVAL's phase.
        EndlessCase{"minutely_every_seventh",
                    "DTSTART:20260105T093000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=7\r\n",
                    "1646 from 2026-12-21T00:03:00"},
        EndlessCase{"hourly_every_fifth", "DTSTART:20260105T093000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
                    "38 from 2026-12-21T04:30:00"},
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
        // Every hour from 2005: 186,065 of them end on 25 March at 01:00, the periods before
        // the window skipped, not stepped through (that would take more than a rule's bound).
        CountedCase{"hourly_from_2005",
                    "DTSTART:20050101T090000Z\r\nRRULE:FREQ=HOURLY;COUNT=186065\r\n",
                    {"2026-03-25T00:00:00", "2026-03-25T01:00:00"}},
        // Every half hour from 2005 at :15 and :45: the 372,145th and last is 25 March at 00:15.
        CountedCase{"half_hourly_from_2005",
                    "DTSTART:20050101T001500Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=30;COUNT=372145\r\n",
                    {"2026-03-25T00:15:00"}},
        // Monthly on the 26th from January 2000: the 315th is March 2026.
        CountedCase{"monthly_from_2000",
                    "DTSTART:20000126T090000Z\r\nRRULE:FREQ=MONTHLY;COUNT=315\r\n",
                    {"2026-03-26T09:00:00"}},
        CountedCase{"monthly_ended_before",
                    "DTSTART:20000126T090000Z\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=26;COUNT=314\r\n",
                    {}},
        // Yearly on 27 March from 1900: the 127th is 2026.
        CountedCase{"yearly_from_1900",
                    "DTSTART:19000327T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=3;COUNT=127\r\n",
                    {"2026-03-27T09:00:00"}},
        // Twice a day is stepped through from its start: the 49th and 50th fall on 25 March.
        CountedCase{"twice_a_day",
                    "DTSTART:20260301T090000Z\r\nRRULE:FREQ=DAILY;BYHOUR=9,17;COUNT=50\r\n",
                    {"2026-03-25T09:00:00", "2026-03-25T17:00:00"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Each such rule would cost libical half a second; none of the window's days can be one of
// theirs, so they cost nothing.
TEST(CalendarReader, ManyRulesThatNeverMatchCostNothing) {
    const LocalZone zone("UTC");
    std::string events;
    for (int i = 0; i < 200; ++i) {
        events += event("never-" + std::to_string(i),
                        "DTSTART:20260101T090000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\r\n");
    }
    events += event("real", "DTSTART:20261222T090000Z\r\n");
    EXPECT_EQ(count_in_child(calendar_of(events)), "1 from 2026-12-22T09:00:00");
}

// Rules that each take their whole bound (a COUNT stepped from 1970, twice an hour) cost only
// themselves: the standup after them still rings every day, and the reading says it is cut
// short.
TEST(CalendarReader, CostlyRulesLeaveTheOthersTheirMeetings) {
    const LocalZone zone("UTC");
    std::string events;
    for (int i = 0; i < 40; ++i) {
        events += event("costly-" + std::to_string(i),
                        "DTSTART:19700101T000000Z\r\nRRULE:FREQ=HOURLY;BYMINUTE=0,30;COUNT=100000000\r\n");
    }
    events += event("standup", "DTSTART:20260105T090000Z\r\nRRULE:FREQ=DAILY\r\n");
    EXPECT_EQ(count_in_child(calendar_of(events)), "8 truncated from 2026-12-21T09:00:00");
}

struct HostileCase {
    const char* name;
    std::string lines;
    // How many such events, and other components after them.
    int copies = 1;
    std::string more;
};

HostileCase hostile(const char* name, std::string lines, int copies = 1, std::string more = "") {
    return {name, std::move(lines), copies, std::move(more)};
}

class HostileRule : public ::testing::TestWithParam<HostileCase> {};

// A rule that never meets the window, repeats every second or counts from long ago is read
// in well under two seconds (a hang guard, not a speed target), and the daily standup in the
// same calendar keeps its meetings.
TEST_P(HostileRule, EndsSoonAndLeavesTheStandupItsMeetings) {
    const LocalZone zone("Europe/Berlin");
    std::string events;
    for (int i = 0; i < GetParam().copies; ++i) {
        events += event("hostile-" + std::to_string(i), GetParam().lines);
    }
    const std::string text = calendar_of(
        events + GetParam().more + event("standup", "DTSTART:20260105T090000Z\r\nRRULE:FREQ=DAILY\r\n"));
    const std::string result = testing::run_in_child(
        [&] {
            const auto began = chr::steady_clock::now();
            const CalendarReading reading = read_calendar(text, calendar_window(utc(2026, 12, 21)));
            const auto took = chr::duration_cast<chr::milliseconds>(chr::steady_clock::now() - began);
            const auto standups =
                std::count_if(reading.meetings.begin(), reading.meetings.end(),
                              [](const CalendarMeeting& meeting) { return meeting.uid == "standup"; });
            return std::to_string(standups) + " standups" +
                   (took < chr::seconds{2} ? "" : " after " + std::to_string(took.count()) + " ms");
        },
        testing::ChildOptions{false, 30});
    EXPECT_EQ(result, "8 standups");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HostileRule,
    ::testing::Values(
        hostile("february_30_hourly",
                "DTSTART:20260101T090000Z\r\nRRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30\r\n"),
        hostile("february_30_daily",
                "DTSTART:20260101T090000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\r\n"),
        hostile("february_30_yearly",
                "DTSTART:20260101T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n"),
        hostile("february_30_hourly_count",
                "DTSTART:20260101T090000Z\r\nRRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30;COUNT=5\r\n"),
        hostile("week_20_in_december_hourly",
                "DTSTART:20260101T090000Z\r\nRRULE:FREQ=HOURLY;BYWEEKNO=20;BYMONTH=12\r\n"),
        hostile("secondly_from_1970", "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n"),
        hostile("minutely_february_31",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=MINUTELY;BYMONTHDAY=31;BYMONTH=2\r\n"),
        hostile("every_quarter_hour_february_31",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=15;BYMONTHDAY=31;BYMONTH=2\r\n"),
        hostile("secondly_count_from_1970",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=2000000000\r\n"),
        hostile("minutely_count_from_1970",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=5;COUNT=2000000000\r\n"),
        hostile("hourly_count_from_1970",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=HOURLY;COUNT=2000000000\r\n"),
        hostile("half_hourly_count_from_1970",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=HOURLY;BYMINUTE=0,30;COUNT=2000000000\r\n"),
        hostile("daily_count_from_1970",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=DAILY;BYHOUR=9,17;COUNT=2000000000\r\n"),
        hostile("weekly_count_from_1970",
                "DTSTART:19700101T000000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=1MO;COUNT=2000000000\r\n"),
        hostile("monthly_count_from_1970",
                "DTSTART:19700131T000000Z\r\nRRULE:FREQ=MONTHLY;COUNT=2000000000\r\n"),
        // Times centuries away in a zone, which libical would expand all its changes for at
        // every look.
        hostile("many_starts_in_the_year_3000",
                "DTSTART;TZID=America/New_York:30000101T090000\r\nRRULE:FREQ=DAILY\r\n", 2000),
        hostile("series_moved_from_the_year_1013",
                "DTSTART;TZID=America/New_York:20260101T090000\r\nRRULE:FREQ=DAILY\r\n", 1,
                "BEGIN:VEVENT\r\nUID:hostile-0\r\nRECURRENCE-ID;RANGE=THISANDFUTURE;TZID=America/New_York:"
                "10130101T090000\r\nDTSTART;TZID=America/New_York:20260101T090000\r\nEND:VEVENT\r\n"),
        hostile(
            "yearly_count_from_1970",
            "DTSTART:19700101T000000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;COUNT=2000000000\r\n")),
    [](const auto& row) { return std::string(row.param.name); });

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

// --- The event's own alarms.

std::string alarm(const std::string& lines) {
    return "BEGIN:VALARM\r\n" + lines + "END:VALARM\r\n";
}

// Each meeting as "26 09:00 <- 08:45 08:50": its start's day and time in UTC, then its alarms.
std::vector<std::string> alarms_shown(const CalendarReading& reading) {
    const auto text = [](chr::sys_seconds instant, bool with_day) {
        const chr::sys_days day = chr::floor<chr::days>(instant);
        const chr::hh_mm_ss time{instant - day};
        char shown[16];
        std::snprintf(shown, sizeof shown, "%02u %02d:%02d",
                      static_cast<unsigned>(chr::year_month_day{day}.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
        return std::string(with_day ? shown : shown + 3);
    };
    std::vector<std::string> shown;
    for (const CalendarMeeting& meeting : reading.meetings) {
        std::string line = text(meeting.start_instant, true) + " <-";
        for (const chr::sys_seconds instant : meeting.alarm_instants) {
            line += " " + text(instant, false);
        }
        shown.push_back(line);
    }
    return shown;
}

struct AlarmCase {
    const char* name;
    std::string events;
    std::vector<std::string> expected;
    bool alarms_asked = true;
};

class EventAlarms : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(EventAlarms, RingAtTheInstantsTheyName) {
    const LocalZone zone("Asia/Kolkata");
    CalendarReadOptions options;
    options.event_alarms = GetParam().alarms_asked;
    EXPECT_EQ(alarms_shown(read_calendar(calendar_of(GetParam().events), MARCH_WINDOW, options)),
              GetParam().expected);
}

const std::string NINE_TO_TEN = "DTSTART:20260326T090000Z\r\nDTEND:20260326T100000Z\r\n";

INSTANTIATE_TEST_SUITE_P(
    CalendarReader, EventAlarms,
    ::testing::Values(
        AlarmCase{"BeforeTheStart",
                  event("e", NINE_TO_TEN + alarm("ACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT15M\r\n")),
                  {"26 09:00 <- 08:45"}},
        // RELATED=END counts from DTEND, or from DTSTART plus DURATION; a positive
        // offset from the start falls within the meeting.
        AlarmCase{"RelatedToTheEnd",
                  event("e", NINE_TO_TEN + alarm("ACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT5M\r\n")) +
                      event("f", "DTSTART:20260327T090000Z\r\nDURATION:PT30M\r\n" +
                                     alarm("ACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT10M\r\n") +
                                     alarm("ACTION:AUDIO\r\nTRIGGER;RELATED=START:PT2M\r\n")),
                  {"26 09:00 <- 09:55", "27 09:00 <- 09:02 09:20"}},
        // An end in another zone than the start is still an hour after it.
        AlarmCase{"RelatedToAnEndInAnotherZone",
                  event("e", "DTSTART:20260326T090000Z\r\nDTEND;TZID=Europe/Berlin:20260326T110000\r\n" +
                                 alarm("ACTION:DISPLAY\r\nTRIGGER;RELATED=END:PT0S\r\n")),
                  {"26 09:00 <- 10:00"}},
        AlarmCase{
            "Absolute",
            event("e", NINE_TO_TEN + alarm("ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20260326T073000Z\r\n")),
            {"26 09:00 <- 07:30"}},
        AlarmCase{"RepeatedDurationApart",
                  event("e", NINE_TO_TEN +
                                 alarm("ACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nREPEAT:2\r\nDURATION:PT10M\r\n")),
                  {"26 09:00 <- 08:30 08:40 08:50"}},
        // A repeat without a DURATION to space it rings once.
        AlarmCase{"RepeatWithoutDuration",
                  event("e", NINE_TO_TEN + alarm("ACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nREPEAT:3\r\n")),
                  {"26 09:00 <- 08:30"}},
        AlarmCase{"EmailAndOthersIgnored",
                  event("e", NINE_TO_TEN + alarm("ACTION:EMAIL\r\nTRIGGER:-PT10M\r\nSUMMARY:x\r\n") +
                                 alarm("ACTION:PROCEDURE\r\nTRIGGER:-PT20M\r\n") +
                                 alarm("ACTION:X-SPEAK\r\nTRIGGER:-PT25M\r\n") + alarm("TRIGGER:-PT30M\r\n") +
                                 alarm("ACTION:AUDIO\r\nTRIGGER:-PT1M\r\n")),
                  {"26 09:00 <- 08:59"}},
        // Each occurrence of a series has the series' alarm; a moved occurrence has its own
        // event's alarms, or none when it has none.
        AlarmCase{"AnOverrideHasItsOwn",
                  event("d", "DTSTART:20260326T090000Z\r\nRRULE:FREQ=DAILY;COUNT=4\r\n" +
                                 alarm("ACTION:DISPLAY\r\nTRIGGER:-PT10M\r\n")) +
                      event("d", "RECURRENCE-ID:20260327T090000Z\r\nDTSTART:20260327T120000Z\r\n" +
                                     alarm("ACTION:DISPLAY\r\nTRIGGER:-PT1H\r\n")) +
                      event("d", "RECURRENCE-ID:20260328T090000Z\r\nDTSTART:20260328T090000Z\r\n"),
                  {"26 09:00 <- 08:50", "27 12:00 <- 11:00", "28 09:00 <-", "29 09:00 <- 08:50"}},
        // Occurrences from a RANGE=THISANDFUTURE event on take its alarms with its details.
        AlarmCase{"ThisAndFutureHasItsOwn",
                  event("d", "DTSTART:20260326T090000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n" +
                                 alarm("ACTION:DISPLAY\r\nTRIGGER:-PT10M\r\n")) +
                      event("d",
                            "RECURRENCE-ID;RANGE=THISANDFUTURE:20260327T090000Z\r\n"
                            "DTSTART:20260327T100000Z\r\n" +
                                alarm("ACTION:DISPLAY\r\nTRIGGER:-PT5M\r\n")),
                  {"26 09:00 <- 08:50", "27 10:00 <- 09:55", "28 10:00 <- 09:55"}},
        // An absolute alarm of a series rings once, for the first occurrence after it.
        AlarmCase{"AbsoluteInASeries",
                  event("d", "DTSTART:20260326T090000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n" +
                                 alarm("ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20260326T200000Z\r\n")),
                  {"26 09:00 <-", "27 09:00 <- 20:00", "28 09:00 <-"}},
        AlarmCase{"NotAsked",
                  event("e", NINE_TO_TEN + alarm("ACTION:DISPLAY\r\nTRIGGER:-PT15M\r\n") +
                                 alarm("ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20260326T073000Z\r\n")),
                  {"26 09:00 <-"},
                  false}),
    [](const auto& row) { return std::string(row.param.name); });

// A REPEAT of millions is bounded: the event keeps MAX_EVENT_ALARM_RINGS rings in all.
TEST(CalendarReader, AnEventsAlarmRingsAreBounded) {
    const LocalZone zone("UTC");
    CalendarReadOptions options;
    options.event_alarms = true;
    const std::string text = calendar_of(event(
        "e", NINE_TO_TEN + alarm("ACTION:DISPLAY\r\nTRIGGER:-P1D\r\nREPEAT:2000000000\r\nDURATION:PT1M\r\n") +
                 alarm("ACTION:DISPLAY\r\nTRIGGER:-PT1M\r\n")));
    const CalendarReading reading = read_calendar(text, MARCH_WINDOW, options);
    ASSERT_EQ(reading.meetings.size(), 1U);
    EXPECT_EQ(reading.meetings.front().alarm_instants.size(), MAX_EVENT_ALARM_RINGS);
}

}  // namespace
}  // namespace varnolt
