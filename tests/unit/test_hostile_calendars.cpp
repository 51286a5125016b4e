// Calendars written to crash, hang or starve the reader: deep nesting, time zones with rules
// libical cannot finish, huge lines and components. Each is read in a child process with a
// time-out, so that a crash or a hang fails its case instead of the suite; each ends with a
// calendar error or with bounded meetings. And a read that is asked to stop, stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/calendar/calendar_reader.h"
#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

const chr::sys_seconds NOW = chr::sys_days{chr::year{2026} / 12 / 21} + chr::hours{8};

std::string calendar_of(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// An event at 10:00 on 22 December 2026, in UTC or in the zone named.
std::string event_of(const std::string& uid, const std::string& lines, const std::string& tzid = "") {
    const std::string start = tzid.empty() ? ":20261222T100000Z" : ";TZID=" + tzid + ":20261222T100000";
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART" + start +
           "\r\nSUMMARY:" + uid + "\r\n" + lines + "END:VEVENT\r\n";
}

// A zone two hours east of UTC since 1970, with `rule` in its STANDARD part.
std::string zone_of(const std::string& tzid, const std::string& rule) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0200\r\n" +
           rule + "END:STANDARD\r\nEND:VTIMEZONE\r\n";
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// What a read gives, as text: "refused: <message>", or each meeting's UID and UTC start.
std::string outcome_of(const std::string& text) {
    try {
        const CalendarReading reading = read_calendar(text, calendar_window(NOW));
        std::string result;
        for (const CalendarMeeting& meeting : reading.meetings) {
            result +=
                meeting.uid + " " + std::to_string(meeting.start_instant.time_since_epoch().count()) + "\n";
        }
        return result;
    } catch (const Error& refusal) {
        return std::string(refusal.kind() == ErrorKind::calendar ? "refused: " : "refused otherwise: ") +
               refusal.what();
    }
}

std::string utc_seconds_of_22_december(int hour) {
    const chr::sys_seconds instant = chr::sys_days{chr::year{2026} / 12 / 22} + chr::hours{hour};
    return std::to_string(instant.time_since_epoch().count());
}

const std::string AT_10_UTC = utc_seconds_of_22_december(10);
const std::string AT_8_UTC = utc_seconds_of_22_december(8);

struct HostileCase {
    const char* name;
    std::function<std::string()> text;
    std::string outcome;
};

class HostileCalendar : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCalendar, EndsWithACalendarErrorOrBoundedMeetings) {
    const std::string text = GetParam().text();
    ASSERT_LE(text.size(), MAX_CALENDAR_BYTES);
    // The bound is a hang guard only: each case takes well under a second. The child's local
    // time is UTC, which a TZID the reader does not take reads in.
    const auto read_in_utc = [&] {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        return outcome_of(text);
    };
    EXPECT_EQ(testing::run_in_child(read_in_utc, testing::ChildOptions{false, 10}), GetParam().outcome);
}

const std::string NESTED = "refused: components nested more than 8 deep";

INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileCalendar,
    ::testing::Values(
        // libical frees nested components recursively: 300,000 levels overflowed the stack.
        HostileCase{"nested_300000_deep",
                    [] {
                        return calendar_of("BEGIN:VEVENT\r\n" + repeated("BEGIN:VALARM\r\n", 300'000) +
                                           repeated("END:VALARM\r\n", 300'000) + "END:VEVENT\r\n");
                    },
                    NESTED},
        // Nesting as libical counts it: folded, with parameters, in lower case, never closed.
        HostileCase{"nested_in_folded_lines",
                    [] { return calendar_of("BEGIN:VEVENT\r\n" + repeated("BEG\r\n IN:X\r\n", 300'000)); },
                    NESTED},
        HostileCase{
            "nested_with_parameters",
            [] { return calendar_of("BEGIN:VEVENT\r\n" + repeated("begin;x=\"a:b\":X\r\n", 300'000)); },
            NESTED},
        HostileCase{"nested_nine_deep",
                    [] {
                        return calendar_of("BEGIN:VEVENT\r\n" + repeated("BEGIN:X\r\n", 7) +
                                           repeated("END:X\r\n", 7) + "END:VEVENT\r\n");
                    },
                    NESTED},
        // Eight deep is still read: VCALENDAR, VEVENT and six more.
        HostileCase{"nested_eight_deep",
                    [] {
                        return calendar_of(
                            event_of("deep", repeated("BEGIN:X\r\n", 6) + repeated("END:X\r\n", 6)));
                    },
                    "deep " + AT_10_UTC + "\n"},
        // libical expanded these zone rules second by second until memory ran out; the rule
        // is ignored and the zone's offset from its start still counts.
        HostileCase{"zone_rule_secondly",
                    [] {
                        return calendar_of(zone_of("Own", "RRULE:FREQ=SECONDLY\r\n") +
                                           event_of("secondly", "", "Own"));
                    },
                    "secondly " + AT_8_UTC + "\n"},
        HostileCase{"zone_rule_minutely",
                    [] {
                        return calendar_of(zone_of("Own", "RRULE:FREQ=MINUTELY;BYMONTHDAY=30\r\n") +
                                           event_of("minutely", "", "Own"));
                    },
                    "minutely " + AT_8_UTC + "\n"},
        HostileCase{"zone_rule_yearly_every_second",
                    [] {
                        return calendar_of(
                            zone_of("Own", "RRULE:FREQ=YEARLY;BYHOUR=0,6,12,18;BYMINUTE=0,30\r\n") +
                            event_of("hours", "", "Own"));
                    },
                    "hours " + AT_8_UTC + "\n"},
        // A zone of 10,000 added dates is no zone: the TZID reads as local time (UTC here).
        HostileCase{"zone_of_10000_dates",
                    [] {
                        return calendar_of(zone_of("Own", repeated("RDATE:19800101T000000\r\n", 10'000)) +
                                           event_of("dates", "", "Own"));
                    },
                    "dates " + AT_10_UTC + "\n"},
        // Rules that never match ("30 February") make libical search to the year 2582 for
        // each; a hundred zones of them all in use stop at the time bound.
        HostileCase{"zones_whose_rules_never_match",
                    [] {
                        std::string body;
                        for (int i = 0; i < 100; ++i) {
                            const std::string tzid = "Zone" + std::to_string(i);
                            body += "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n" +
                                    repeated(
                                        "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0200\r\n"
                                        "TZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n"
                                        "END:STANDARD\r\n",
                                        8) +
                                    "END:VTIMEZONE\r\n" + event_of(tzid, "", tzid);
                        }
                        return calendar_of(body);
                    },
                    "refused: its time zones take too long to expand"},
        HostileCase{"zones_100000",
                    [] {
                        std::string body;
                        for (int i = 0; i < 100'000; ++i) {
                            body += zone_of("Zone" + std::to_string(i),
                                            "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n");
                        }
                        return calendar_of(body + event_of("zones", "", "Zone99999"));
                    },
                    "refused: more than 100 time zones (VTIMEZONE)"},
        HostileCase{"zones_100",
                    [] {
                        std::string body;
                        for (int i = 0; i < 100; ++i) {
                            body += zone_of("Zone" + std::to_string(i),
                                            "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n");
                        }
                        return calendar_of(body + event_of("zones", "", "Zone99"));
                    },
                    "zones " + AT_8_UTC + "\n"},
        // libical reads a physical line in time that grows with the square of its length
        // (8 MB: four seconds): the line is left out, the event still rings. Folded, the same
        // text is read whole.
        HostileCase{"line_of_8_megabytes",
                    [] {
                        return calendar_of(
                            event_of("long", "DESCRIPTION:" + std::string(8'000'000, 'a') + "\r\n"));
                    },
                    "long " + AT_10_UTC + "\n"},
        HostileCase{"line_of_8_megabytes_folded",
                    [] {
                        return calendar_of(event_of(
                            "folded",
                            "DESCRIPTION:" + repeated(std::string(72, 'a') + "\r\n ", 110'000) + "end\r\n"));
                    },
                    "folded " + AT_10_UTC + "\n"},
        HostileCase{
            "parameters_100000",
            [] { return calendar_of(event_of("parameters", "X-A" + repeated(";P=v", 100'000) + ":x\r\n")); },
            "parameters " + AT_10_UTC + "\n"},
        // An event of more lines than any real one is left out; the calendar's other
        // events ring.
        HostileCase{"properties_1000000",
                    [] {
                        return calendar_of(event_of("huge", repeated("X-P:1\r\n", 1'000'000)) +
                                           event_of("next", ""));
                    },
                    "next " + AT_10_UTC + "\n"},
        HostileCase{"alarms_100000",
                    [] {
                        return calendar_of(
                            event_of("alarms",
                                     repeated("BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n", 100'000)) +
                            event_of("next", ""));
                    },
                    "next " + AT_10_UTC + "\n"},
        HostileCase{"attendees_10000",
                    [] {
                        return calendar_of(event_of(
                            "attendees",
                            repeated("ATTENDEE;CN=Someone;PARTSTAT=ACCEPTED:mailto:a@example.com\r\n",
                                     10'000)));
                    },
                    "attendees " + AT_10_UTC + "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A read asked to stop throws CalendarReadStopped, a calendar error, whatever it is doing:
// at its start, within a large calendar's events, within its zones' expansion.
TEST(CalendarReadStop, StopsAtTheNextComponentWhenAsked) {
    std::string events;
    for (int i = 0; i < 20'000; ++i) {
        events += event_of("e" + std::to_string(i), "RRULE:FREQ=DAILY\r\n");
    }
    const std::string large = calendar_of(events);
    for (const int calls_before_stop : {0, 1, 3, 100}) {
        SCOPED_TRACE(calls_before_stop);
        int calls = 0;
        CalendarReadOptions options;
        options.stop_requested = [&] { return calls++ >= calls_before_stop; };
        try {
            static_cast<void>(read_calendar(large, calendar_window(NOW), options));
            ADD_FAILURE() << "the read ran to its end";
        } catch (const CalendarReadStopped& stopped) {
            EXPECT_EQ(stopped.kind(), ErrorKind::calendar);
            EXPECT_STREQ(stopped.what(), "reading was stopped");
        }
        EXPECT_EQ(calls, calls_before_stop + 1) << "no question after the answer to stop";
    }
}

TEST(CalendarReadStop, AFlagRaisedFromAnotherThreadEndsTheRead) {
    std::string events;
    for (int i = 0; i < 20'000; ++i) {
        events += event_of("e" + std::to_string(i), "RRULE:FREQ=MINUTELY;INTERVAL=7\r\n");
    }
    const std::string large = calendar_of(events);
    std::atomic<bool> stop{false};
    CalendarReadOptions options;
    options.stop_requested = [&stop] { return stop.load(); };
    bool stopped = false;
    std::thread reader([&] {
        try {
            static_cast<void>(read_calendar(large, calendar_window(NOW), options));
        } catch (const CalendarReadStopped&) {
            stopped = true;
        }
    });
    std::this_thread::sleep_for(chr::milliseconds{20});
    stop = true;
    const auto raised = chr::steady_clock::now();
    reader.join();
    EXPECT_TRUE(stopped);
    // What the tray's Quit waits for at most.
    EXPECT_LT(chr::steady_clock::now() - raised, chr::seconds{1});
}

TEST(CalendarReadStop, StopsWhileItsTimeZonesAreRead) {
    std::string body;
    for (int i = 0; i < 20; ++i) {
        const std::string tzid = "Zone" + std::to_string(i);
        body += zone_of(tzid, "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n") + event_of(tzid, "", tzid);
    }
    const std::string text = calendar_of(body);
    int calls = 0;
    CalendarReadOptions options;
    options.stop_requested = [&calls] { return ++calls > 3; };
    EXPECT_THROW(static_cast<void>(read_calendar(text, calendar_window(NOW), options)), CalendarReadStopped);
    options.stop_requested = [] { return false; };
    EXPECT_EQ(read_calendar(text, calendar_window(NOW), options).meetings.size(), 20U);
}

}  // namespace
}  // namespace varnolt
