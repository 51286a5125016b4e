// Which link a calendar meeting joins: the conference properties, then a meeting service's
// link anywhere in the event, then the event's own web address; and no link from a calendar
// that the rules for a link the user sets would refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "core/calendar/calendar_book.h"
#include "core/calendar/calendar_reader.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

const TimeWindow WINDOW = calendar_window(chr::sys_days{chr::year{2026} / 3 / 25});

const std::string MEET = "https://meet.google.com/abc-defg-hij";
const std::string AGENDA = "https://events.example.com/agenda/42";

std::string calendar_of(const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:link-1\r\n"
           "DTSTAMP:20260301T000000Z\r\nDTSTART:20260326T100000Z\r\nSUMMARY:Review\r\n" +
           lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct LinkCase {
    const char* name;
    std::string lines;
    std::optional<std::string> with_finder;
    std::optional<std::string> without_finder;
};

void PrintTo(const LinkCase& row, std::ostream* out) {
    *out << row.name;
}

class CalendarLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CalendarLink, IsTheBestCandidateThatPassesTheLinkRules) {
    const std::string text = calendar_of(GetParam().lines);
    CalendarReadOptions options;
    options.find_link = calendar_meeting_link;
    const CalendarReading found = read_calendar(text, WINDOW, options);
    ASSERT_EQ(found.meetings.size(), 1U);
    EXPECT_EQ(found.meetings[0].link, GetParam().with_finder);
    // Without a finder the free text is not searched; the properties still obey the rules.
    const CalendarReading plain = read_calendar(text, WINDOW);
    ASSERT_EQ(plain.meetings.size(), 1U);
    EXPECT_EQ(plain.meetings[0].link, GetParam().without_finder);
}

INSTANTIATE_TEST_SUITE_P(
    Events, CalendarLink,
    ::testing::Values(
        LinkCase{"agenda_url_gives_way_to_a_meeting_in_the_location",
                 "URL:" + AGENDA + "\r\nLOCATION:" + MEET + "\r\n", MEET, AGENDA},
        LinkCase{"agenda_url_gives_way_to_a_meeting_in_the_description",
                 "URL;VALUE=URI:" + AGENDA + "\r\nLOCATION:Room 4.12\r\nDESCRIPTION:Join: " + MEET +
                     "\\nAgenda: " + AGENDA + "\r\n",
                 MEET, AGENDA},
        LinkCase{"a_meeting_in_url_comes_before_one_in_the_location",
                 "URL:https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2&uname=x\r\nLOCATION:" + MEET + "\r\n",
                 "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2",
                 "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2&uname=x"},
        LinkCase{"conference_first_a_phone_number_skipped",
                 "CONFERENCE;VALUE=URI:tel:+1-555-0100\r\nCONFERENCE;VALUE=URI:https://conf.example/a\r\n"
                 "URL:https://us02web.zoom.us/j/85212345678\r\nLOCATION:" +
                     MEET + "\r\n",
                 "https://conf.example/a", "https://conf.example/a"},
        LinkCase{"google_conference_before_url_and_location",
                 "URL:" + AGENDA + "\r\nLOCATION:https://meet.jit.si/standup\r\nX-GOOGLE-CONFERENCE:" + MEET +
                     "\r\n",
                 MEET, MEET},
        LinkCase{
            "conference_with_a_control_character_is_skipped",
            "CONFERENCE;VALUE=URI:https://conf.example/a\x01\x1b[2J\r\nX-GOOGLE-CONFERENCE:" + MEET + "\r\n",
            MEET, MEET},
        LinkCase{"conference_with_a_right_to_left_override_is_skipped",
                 "CONFERENCE;VALUE=URI:https://conf.example/\u202egpj.exe\r\nURL:" + AGENDA + "\r\n", AGENDA,
                 AGENDA},
        LinkCase{"url_with_spaces_and_arguments_is_no_link",
                 "URL:https://events.example.com/a --new-window file:///etc/passwd\r\n", std::nullopt,
                 std::nullopt},
        LinkCase{"url_of_5000_bytes_is_no_link_and_the_location_still_counts",
                 "URL:https://events.example.com/" + std::string(5000, 'a') + "\r\nLOCATION:" + MEET + "\r\n",
                 MEET, std::nullopt},
        LinkCase{"url_of_65560_characters_is_no_link",
                 "URL:https://events.example.com/" + std::string(65'560, 'a') + "\r\n", std::nullopt,
                 std::nullopt},
        LinkCase{"url_of_another_scheme_is_no_link", "URL:javascript:alert(1)\r\n", std::nullopt,
                 std::nullopt},
        LinkCase{"url_alone_is_the_link", "URL:" + AGENDA + "\r\nLOCATION:Room 4.12\r\n", AGENDA, AGENDA},
        LinkCase{"nothing_but_a_room", "LOCATION:Room 4.12\r\n", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<LinkCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnolt
