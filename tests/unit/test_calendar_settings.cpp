// The four calendar keys of the settings, read and checked: what each good value gives, and
// each bad value's message, which begins with its key and shows an address by its scheme
// and host only.
#include "core/calendar/calendar_settings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/error.h"
#include "core/runtime/settings_reading.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

using testing::EnvGuard;

// The calendar keys of a settings file's text, as the settings record holds them.
Settings settings_of(const std::string& keys) {
    Settings settings;
    const SettingValue parsed = SettingValue::parse(keys);
    if (parsed.contains("calendars")) {
        settings.calendars = parsed.at("calendars");
    }
    if (parsed.contains("daily_meeting")) {
        settings.daily_meeting = parsed.at("daily_meeting");
    }
    if (parsed.contains("calendar_rings_only_with_link")) {
        settings.calendar_rings_only_with_link = parsed.at("calendar_rings_only_with_link");
    }
    if (parsed.contains("calendar_address")) {
        settings.calendar_address = parsed.at("calendar_address");
    }
    if (parsed.contains("calendar_event_alarms")) {
        settings.calendar_event_alarms = parsed.at("calendar_event_alarms");
    }
    return settings;
}

// What the keys gave, in one line.
std::string text_of(const CalendarSettings& read) {
    std::string text = "sources:";
    for (const CalendarAddress& source : read.sources) {
        text += source.kind == CalendarAddress::Kind::link ? " link " + source.url
                                                           : " path " + source.path.string();
    }
    text += std::string(" daily:") + (read.daily_meeting ? "yes" : "no");
    text += std::string(" only-with-link:") + (read.rings_only_with_link ? "yes" : "no");
    text += " owner:";
    for (const std::string& address : read.owner_addresses) {
        text += " " + address;
    }
    if (read.event_alarms) {
        text += " (and the events' own alarms)";
    }
    return text;
}

struct KeysCase {
    const char* name;
    const char* keys;      // JSON
    std::string expected;  // text_of what they give, or the message of their failure
};

void PrintTo(const KeysCase& c, std::ostream* out) {
    *out << c.name;
}

class CalendarKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(CalendarKeys, GiveTheirValuesOrTheMessageOfTheKey) {
    const EnvGuard home("HOME", "/home/alex");
    const Settings settings = settings_of(GetParam().keys);
    std::string result;
    try {
        result = text_of(calendar_settings_of(settings));
    } catch (const Error& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::invalid_value);
        result = failure.what();
    }
    EXPECT_EQ(result, GetParam().expected);
    // The schedule is read from the same record and fails with the same message.
    if (!result.starts_with("sources:")) {
        try {
            (void)schedule_from_settings(settings);
            ADD_FAILURE() << "the schedule was read";
        } catch (const Error& failure) {
            EXPECT_EQ(std::string(failure.what()), result);
        }
    } else {
        EXPECT_EQ(schedule_from_settings(settings).daily, result.find("daily:yes") != std::string::npos);
    }
}

const std::string NO_CALENDARS = "sources: daily:yes only-with-link:no owner:";
const std::string LIST_MESSAGE =
    "calendars must be a list of calendars such as [\"~/calendar.ics\", \"https://example.com/cal.ics\"], "
    "not ";

INSTANTIATE_TEST_SUITE_P(
    Good, CalendarKeys,
    ::testing::Values(
        KeysCase{"NoKeys", "{}", NO_CALENDARS}, KeysCase{"AnEmptyList", R"({"calendars": []})", NO_CALENDARS},
        KeysCase{"EveryKindOfSource",
                 R"({"calendars": ["~/work.ics", "/srv/calendars/", "webcal://example.com/private-abc/a.ics",
                                   "https://calendar.example.com/b.ics", "http://localhost:8080/c.ics"]})",
                 "sources: path /home/alex/work.ics path /srv/calendars/ link "
                 "https://example.com/private-abc/a.ics "
                 "link https://calendar.example.com/b.ics link http://localhost:8080/c.ics daily:yes "
                 "only-with-link:no owner:"},
        KeysCase{"TheDailyMeetingOff", R"({"daily_meeting": false})",
                 "sources: daily:no only-with-link:no owner:"},
        KeysCase{"TheDailyMeetingOnByName", R"({"daily_meeting": true})", NO_CALENDARS},
        KeysCase{"OnlyWithALink", R"({"calendar_rings_only_with_link": true})",
                 "sources: daily:yes only-with-link:yes owner:"},
        KeysCase{"OnlyWithALinkOff", R"({"calendar_rings_only_with_link": false})", NO_CALENDARS},
        KeysCase{"AnAddress", R"({"calendar_address": "alex@example.com"})",
                 "sources: daily:yes only-with-link:no owner: alex@example.com"},
        KeysCase{"AnAddressAsCalendarsWriteIt",
                 R"({"calendar_address": "mailto:Alex.Example+work@example.com"})",
                 "sources: daily:yes only-with-link:no owner: mailto:Alex.Example+work@example.com"},
        KeysCase{"EventAlarms", R"({"calendar_event_alarms": true})",
                 "sources: daily:yes only-with-link:no owner: (and the events' own alarms)"},
        KeysCase{"EventAlarmsOff", R"({"calendar_event_alarms": false})", NO_CALENDARS},
        KeysCase{"AllFour",
                 R"({"calendars": ["/home/alex/team.ics"], "daily_meeting": false,
                     "calendar_rings_only_with_link": true, "calendar_address": "alex@example.com"})",
                 "sources: path /home/alex/team.ics daily:no only-with-link:yes owner: alex@example.com"}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Bad, CalendarKeys,
    ::testing::Values(
        KeysCase{"CalendarsAsText", R"({"calendars": "x"})", LIST_MESSAGE + "text"},
        KeysCase{"CalendarsAsNull", R"({"calendars": null})", LIST_MESSAGE + "null"},
        KeysCase{"CalendarsAsAnObject", R"({"calendars": {"work": "/a.ics"}})", LIST_MESSAGE + "object"},
        KeysCase{"ARelativePath", R"({"calendars": ["calendars/work.ics"]})",
                 "calendars: \"calendar\u2026\" is not an absolute path; begin it with / or ~/, or give an "
                 "https:// address"},
        KeysCase{
            "AnFtpAddressShowsOnlySchemeAndHost",
            R"({"calendars": ["ftp://files.example.com/private-0123abcd/cal.ics"]})",
            "calendars: \"ftp://files.example.com/\u2026\" is not read: an address must begin with https:// "
            "or webcal://"},
        KeysCase{
            "ARemoteHttpAddressShowsOnlySchemeAndHost",
            R"({"calendars": ["http://calendar.example.com/private-0123abcd/basic.ics?token=s3cr3t"]})",
            "calendars: \"http://calendar.example.com/\u2026\" would be fetched unencrypted; write https:// "
            "(http:// is only for this machine's own addresses)"},
        KeysCase{"TheSameLinkTwice",
                 R"({"calendars": ["https://example.com/a?t=s3cr3t", "webcal://example.com/a?t=s3cr3t"]})",
                 "calendars: \"webcal://example.com/\u2026\" is given twice"},
        KeysCase{"DailyMeetingAsText", R"({"daily_meeting": "no"})",
                 "daily_meeting must be true or false, not text"},
        KeysCase{"DailyMeetingAsANumber", R"({"daily_meeting": 0})",
                 "daily_meeting must be true or false, not number"},
        KeysCase{"DailyMeetingAsNull", R"({"daily_meeting": null})",
                 "daily_meeting must be true or false, not null"},
        KeysCase{"OnlyWithALinkAsText", R"({"calendar_rings_only_with_link": "true"})",
                 "calendar_rings_only_with_link must be true or false, not text"},
        KeysCase{"OnlyWithALinkAsAList", R"({"calendar_rings_only_with_link": [true]})",
                 "calendar_rings_only_with_link must be true or false, not array"},
        KeysCase{"EventAlarmsAsText", R"({"calendar_event_alarms": "yes"})",
                 "calendar_event_alarms must be true or false, not text"},
        KeysCase{"EventAlarmsAsANumber", R"({"calendar_event_alarms": 1})",
                 "calendar_event_alarms must be true or false, not number"},
        KeysCase{"AnAddressAsANumber", R"({"calendar_address": 42})",
                 "calendar_address must be an e-mail address as text, not number"},
        KeysCase{"AnAddressAsAList", R"({"calendar_address": ["alex@example.com"]})",
                 "calendar_address must be an e-mail address as text, not array"},
        KeysCase{"AnAddressWithoutAt", R"({"calendar_address": "alex"})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""},
        KeysCase{"AnAddressWithNothingBeforeTheAt", R"({"calendar_address": "@example.com"})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""},
        KeysCase{"AnAddressWithNothingAfterTheAt", R"({"calendar_address": "alex@"})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""},
        KeysCase{"AnAddressWithTwoAts", R"({"calendar_address": "alex@home@example.com"})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""},
        KeysCase{"AnAddressWithABlank", R"({"calendar_address": "alex example@example.com"})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""},
        KeysCase{"AnAddressWithALineFeed", R"({"calendar_address": "alex@example.com\n"})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""},
        KeysCase{"AnEmptyAddress", R"({"calendar_address": ""})",
                 "calendar_address must be an e-mail address such as \"name@example.com\""}),
    [](const auto& row) { return std::string(row.param.name); });

// An address longer than any mailbox may be is refused; one at the bound is taken.
TEST(CalendarKeysBounds, AnAddressOfAtMost320Characters) {
    Settings settings;
    settings.calendar_address = std::string(308, 'a') + "@example.com";
    ASSERT_EQ(settings.calendar_address->get<std::string>().size(), 320U);
    EXPECT_EQ(calendar_settings_of(settings).owner_addresses.size(), 1U);
    settings.calendar_address = std::string(309, 'a') + "@example.com";
    EXPECT_THROW((void)calendar_settings_of(settings), Error);
}

}  // namespace
}  // namespace varnolt
