#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cli/settings_text_form.h"

namespace varnolt {
namespace {

struct TextFormCase {
    const char* name;
    SettingValue value;
    const char* shown;
};

class SettingsTextForm : public ::testing::TestWithParam<TextFormCase> {};

// Each value goes into meeting_time; the other three fields keep their defaults.
TEST_P(SettingsTextForm, ShowsTheValue) {
    Settings settings;
    settings.meeting_time = GetParam().value;
    EXPECT_EQ(settings_text_form(settings), std::string("Settings(meeting_time=") + GetParam().shown +
                                                ", offset_seconds=58, launch_on_login=False, verbose=False)");
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsTextForm,
    ::testing::Values(TextFormCase{"plain_text", "13:00", "'13:00'"},
                      TextFormCase{"single_quote_switches_to_double", "it's", "\"it's\""},
                      TextFormCase{"both_quotes_keep_single_and_escape", "it's \"x\"", "'it\\'s \"x\"'"},
                      TextFormCase{"backslash_and_controls", "a\\b\n\t\r\x01\x7f",
                                   "'a\\\\b\\n\\t\\r\\x01\\x7f'"},
                      TextFormCase{"non_ascii_as_is", "caf\xc3\xa9", "'caf\xc3\xa9'"},
                      // U+0080 and U+009F, the ends of the C1 controls; U+00A0 is past them.
                      TextFormCase{"c1_controls_escaped",
                                   "a\xc2\x80"
                                   "b\xc2\x9f"
                                   "c\xc2\xa0",
                                   "'a\\x80b\\x9fc\xc2\xa0'"},
                      TextFormCase{"whole_number", 58, "58"}, TextFormCase{"negative_number", -60, "-60"},
                      TextFormCase{"huge_unsigned", 18446744073709551615ULL, "18446744073709551615"},
                      TextFormCase{"fraction", 58.5, "58.5"},
                      TextFormCase{"whole_valued_float", 58.0, "58.0"},
                      TextFormCase{"true_flag", true, "True"}, TextFormCase{"null", nullptr, "None"},
                      TextFormCase{"array", SettingValue::array({1, "a"}), "[1,\"a\"]"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The days show only when the record holds them, as a list of the line's quoted texts.
TEST(SettingsTextFormRecord, WeekdaysShowBeforeTheCloseOnlyWhenPresent) {
    struct Case {
        const char* name;
        SettingValue weekdays;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"two days", SettingValue::parse(R"(["mon", "fri"])"), "['mon', 'fri']"},
        {"one day", SettingValue::parse(R"(["sun"])"), "['sun']"},
        {"all seven", SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri", "sat", "sun"])"),
         "['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun']"},
        // Hand-edited values that no schedule reads are still shown as they stand.
        {"empty list", SettingValue::array(), "[]"},
        {"mixed elements", SettingValue::parse(R"(["it's", 3, null, true])"), "[\"it's\", 3, None, True]"},
        {"text", SettingValue("mon"), "'mon'"},
        {"null", SettingValue(nullptr), "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.weekdays = c.weekdays;
        EXPECT_EQ(settings_text_form(settings),
                  std::string("Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, "
                              "verbose=False, weekdays=") +
                      c.shown + ")");
    }
}

// The link and the flag follow the days, each only when the record holds it.
TEST(SettingsTextFormRecord, MeetingLinkAndJoinFlagShowAfterTheDaysOnlyWhenPresent) {
    const std::string head =
        "Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False";
    Settings settings;
    settings.meeting_link = "https://zoom.us/j/1?pwd=it's";
    EXPECT_EQ(settings_text_form(settings), head + ", meeting_link=\"https://zoom.us/j/1?pwd=it's\")");
    settings.join_automatically = true;
    EXPECT_EQ(settings_text_form(settings),
              head + ", meeting_link=\"https://zoom.us/j/1?pwd=it's\", join_automatically=True)");
    settings.weekdays = SettingValue::parse(R"(["fri"])");
    settings.meeting_link.reset();
    settings.join_automatically = false;
    EXPECT_EQ(settings_text_form(settings), head + ", weekdays=['fri'], join_automatically=False)");
}

// The calendar keys follow the link's, each only when the record holds it; a calendar's
// address shows its scheme and host only, since the rest of a subscription link is its secret,
// in a list or written as a single text.
TEST(SettingsTextFormRecord, CalendarKeysShowLastWithAddressesCutToTheirHost) {
    const std::string head =
        "Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False";
    Settings settings;
    settings.calendars = SettingValue::parse(
        R"(["~/work.ics", "https://calendar.example.com/calendar/ical/alex%40example.com/private-0123abcd/basic.ics",)"
        R"( "webcal://p42-caldav.example.com/published/2/s3cr3t", "https://example.com", 5,)"
        R"( " https://calendar.example.com/s3cr3t", "https:/calendar.example.com/s3cr3t", "s3cr3t-token"])");
    EXPECT_EQ(settings_text_form(settings),
              head +
                  ", calendars=['~/work.ics', 'https://calendar.example.com/\u2026', "
                  "'webcal://p42-caldav.example.com/\u2026', 'https://example.com', 5, "
                  "' https://calendar.example.com/\u2026', 'https:/calendar.example.com/\u2026', "
                  "'s3cr3t-t\u2026'])");
    settings.join_automatically = true;
    settings.calendars = SettingValue("https://example.com/private-0123abcd");
    settings.daily_meeting = false;
    settings.calendar_rings_only_with_link = true;
    settings.calendar_address = "alex@example.com";
    EXPECT_EQ(settings_text_form(settings),
              head +
                  ", join_automatically=True, calendars='https://example.com/\u2026', "
                  "daily_meeting=False, calendar_rings_only_with_link=True, "
                  "calendar_address='alex@example.com')");
    settings.calendar_event_alarms = true;
    settings.repeat_ring = false;
    EXPECT_EQ(settings_text_form(settings),
              head +
                  ", join_automatically=True, calendars='https://example.com/\u2026', "
                  "daily_meeting=False, calendar_rings_only_with_link=True, "
                  "calendar_address='alex@example.com', calendar_event_alarms=True, repeat_ring=False)");
}

// The ring's two options show after every other key, each only when the file holds it.
TEST(SettingsTextFormRecord, RingOptionsShowLastOnlyWhenPresent) {
    const std::string head =
        "Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False";
    Settings settings;
    settings.repeat_ring = true;
    EXPECT_EQ(settings_text_form(settings), head + ", repeat_ring=True)");
    settings.reminder_window = false;
    settings.calendar_address = "alex@example.com";
    EXPECT_EQ(settings_text_form(settings),
              head + ", calendar_address='alex@example.com', reminder_window=False, repeat_ring=True)");
    settings.repeat_ring = std::nullopt;
    settings.reminder_window = "yes";
    EXPECT_EQ(settings_text_form(settings),
              head + ", calendar_address='alex@example.com', reminder_window='yes')");
}

// The ring's hooks show after its options, the command as a list whatever it holds.
TEST(SettingsTextFormRecord, RingHooksShowLastOnlyWhenPresent) {
    const std::string head =
        "Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False";
    Settings settings;
    settings.pause_media_at_ring = true;
    EXPECT_EQ(settings_text_form(settings), head + ", pause_media_at_ring=True)");
    settings.ring_command = SettingValue::parse(R"(["/usr/bin/logger", "it's \"now\"", 3])");
    settings.repeat_ring = false;
    EXPECT_EQ(settings_text_form(settings), head +
                                                ", repeat_ring=False, ring_command=['/usr/bin/logger', "
                                                "'it\\'s \"now\"', 3], pause_media_at_ring=True)");
    settings.pause_media_at_ring = std::nullopt;
    settings.ring_command = "logger";
    EXPECT_EQ(settings_text_form(settings), head + ", repeat_ring=False, ring_command='logger')");
}

TEST(SettingsTextFormRecord, DefaultsReadAsTheSelfTestShowsThem) {
    EXPECT_EQ(settings_text_form(Settings{}),
              "Settings(meeting_time='13:00', offset_seconds=58, launch_on_login=False, verbose=False)");
}

}  // namespace
}  // namespace varnolt
