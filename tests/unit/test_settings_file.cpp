#include "core/config/settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

const std::string SOURCE = "cfg/config.json";

const std::string DEFAULT_FILE = testing::DEFAULT_SETTINGS_TEXT;

Settings parse(const std::string& text) {
    return parse_settings_text(text, SOURCE);
}

// The failure's message, or a note that there was none.
std::string parse_failure(const std::string& text) {
    try {
        (void)parse(text);
    } catch (const Error& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::settings);
        return failure.what();
    }
    return "<parsed without failure>";
}

// Arrays nested `depth` levels deep (`[[[...]]]`), built without recursion.
SettingValue nested_arrays(int depth) {
    SettingValue root = SettingValue::array();
    SettingValue* innermost = &root;
    for (int level = 1; level < depth; ++level) {
        innermost->push_back(SettingValue::array());
        innermost = &innermost->back();
    }
    return root;
}

TEST(SettingsFileFormat, DefaultsGiveTheSixLineFile) {
    const std::string text = format_settings_text(Settings{});
    EXPECT_EQ(text, DEFAULT_FILE);
    EXPECT_EQ(text.size(), 102U);

    // The optional keys leave no trace once removed: the file is the default one again.
    Settings emptied = parse(
        R"({"weekdays": ["mon"], "meeting_link": "https://meet.jit.si/a",)"
        R"( "join_automatically": true, "calendars": ["~/work.ics"], "daily_meeting": false,)"
        R"( "calendar_rings_only_with_link": true, "calendar_address": "alex@example.com",)"
        R"( "calendar_event_alarms": true, "reminder_window": true, "repeat_ring": true, "ring_command": ["logger", "Meeting"],)"
        R"( "pause_media_at_ring": true})");
    EXPECT_NE(format_settings_text(emptied), DEFAULT_FILE);
    emptied.weekdays = emptied.meeting_link = emptied.join_automatically = std::nullopt;
    emptied.calendars = emptied.daily_meeting = std::nullopt;
    emptied.calendar_rings_only_with_link = emptied.calendar_address = emptied.calendar_event_alarms =
        std::nullopt;
    emptied.reminder_window = emptied.repeat_ring = std::nullopt;
    emptied.ring_command = emptied.pause_media_at_ring = std::nullopt;
    EXPECT_EQ(format_settings_text(emptied), DEFAULT_FILE);
}

TEST(SettingsFileFormat, EscapesTextAsAscii) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"\xC3\xA9", R"("\u00e9")"},                // é
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},  // U+1F600, a surrogate pair
        {"\xEF\xBF\xBF", R"("\uffff")"},            // U+FFFF
        {"\x7F", R"("\u007f")"},
        {std::string("\x01\x1F\0", 3), R"("\u0001\u001f\u0000")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"say \"hi\" \\ a/b", R"("say \"hi\" \\ a/b")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Settings settings;
        settings.meeting_time = c.value;
        const std::string text = format_settings_text(settings);
        EXPECT_NE(text.find("\n  \"meeting_time\": " + c.written + ",\n"), std::string::npos) << text;
        EXPECT_EQ(parse(text), settings);
    }
}

TEST(SettingsFileFormat, HandEditedValuesAreWrittenBackInTheSameLayout) {
    const Settings settings =
        parse(R"({"verbose": {"x": {"y": "z"}, "e": {}}, "meeting_time": null,)"
              R"( "offset_seconds": 58.0, "launch_on_login": [1, [2.5, {"a": []}], -3, true]})");
    EXPECT_EQ(format_settings_text(settings),
              "{\n"
              "  \"meeting_time\": null,\n"
              "  \"offset_seconds\": 58.0,\n"
              "  \"launch_on_login\": [\n"
              "    1,\n"
              "    [\n"
              "      2.5,\n"
              "      {\n"
              "        \"a\": []\n"
              "      }\n"
              "    ],\n"
              "    -3,\n"
              "    true\n"
              "  ],\n"
              "  \"verbose\": {\n"
              "    \"x\": {\n"
              "      \"y\": \"z\"\n"
              "    },\n"
              "    \"e\": {}\n"
              "  }\n"
              "}\n");
}

// `weekdays` is the one optional key: after the four when the record holds it, and not in
// the file at all when it does not, so a file without it keeps its six lines.
TEST(SettingsFileFormat, WeekdaysIsWrittenLastOnlyWhenPresent) {
    struct Case {
        const char* name;
        std::optional<SettingValue> weekdays;
        std::string last_lines;  // what follows the meeting time, lead time and login lines
    };
    const Case cases[] = {
        {"absent", std::nullopt, "  \"verbose\": false\n}\n"},
        {"two days", SettingValue::parse(R"(["mon", "fri"])"),
         "  \"verbose\": false,\n  \"weekdays\": [\n    \"mon\",\n    \"fri\"\n  ]\n}\n"},
        // A hand-edited value is carried and written back as it stands.
        {"unusable text", SettingValue("Mon"), "  \"verbose\": false,\n  \"weekdays\": \"Mon\"\n}\n"},
        {"empty list", SettingValue::array(), "  \"verbose\": false,\n  \"weekdays\": []\n}\n"},
        {"null", SettingValue(nullptr), "  \"verbose\": false,\n  \"weekdays\": null\n}\n"},
    };
    const std::string first_lines =
        "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n  \"launch_on_login\": false,\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.weekdays = c.weekdays;
        const std::string text = format_settings_text(settings);
        EXPECT_EQ(text, first_lines + c.last_lines);
        EXPECT_EQ(parse(text), settings);
    }
}

// The link and its flag follow the days, each only when the record holds it, so a file
// without them keeps its lines; a value of any kind is carried back as it stands.
TEST(SettingsFileFormat, MeetingLinkAndJoinFlagAreWrittenAfterTheDaysOnlyWhenPresent) {
    struct Case {
        const char* name;
        std::optional<SettingValue> weekdays;
        std::optional<SettingValue> meeting_link;
        std::optional<SettingValue> join_automatically;
        std::string last_lines;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt, "  \"verbose\": false\n}\n"},
        {"the link", std::nullopt, SettingValue("https://zoom.us/j/1?pwd=a"), std::nullopt,
         "  \"verbose\": false,\n  \"meeting_link\": \"https://zoom.us/j/1?pwd=a\"\n}\n"},
        {"the flag alone", std::nullopt, std::nullopt, SettingValue(true),
         "  \"verbose\": false,\n  \"join_automatically\": true\n}\n"},
        {"days, link and flag", SettingValue::parse(R"(["mon"])"), SettingValue("msteams:/l/x"),
         SettingValue(false),
         "  \"verbose\": false,\n  \"weekdays\": [\n    \"mon\"\n  ],\n  \"meeting_link\": "
         "\"msteams:/l/x\",\n"
         "  \"join_automatically\": false\n}\n"},
        {"values of the wrong kind", std::nullopt, SettingValue(42), SettingValue("yes"),
         "  \"verbose\": false,\n  \"meeting_link\": 42,\n  \"join_automatically\": \"yes\"\n}\n"},
    };
    const std::string first_lines =
        "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n  \"launch_on_login\": false,\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.weekdays = c.weekdays;
        settings.meeting_link = c.meeting_link;
        settings.join_automatically = c.join_automatically;
        const std::string text = format_settings_text(settings);
        EXPECT_EQ(text, first_lines + c.last_lines);
        EXPECT_EQ(parse(text), settings);
    }
    // Read in any order, written in the record's.
    Settings reordered =
        parse(R"({"join_automatically": true, "meeting_link": "https://meet.jit.si/a", "verbose": true})");
    EXPECT_EQ(format_settings_text(reordered),
              "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n  \"launch_on_login\": false,\n"
              "  \"verbose\": true,\n  \"meeting_link\": \"https://meet.jit.si/a\",\n  "
              "\"join_automatically\": true\n}\n");
}

// The four calendar keys follow the link and its flag, in this order, each only when the
// record holds it; any value is carried back as it stands and read again the same.
TEST(SettingsFileFormat, CalendarKeysAreWrittenAfterTheOthersOnlyWhenPresent) {
    struct Case {
        const char* name;
        std::string file;        // what is read
        std::string last_lines;  // what follows the meeting time, lead time and login lines
    };
    const Case cases[] = {
        {"none", "{}", "  \"verbose\": false\n}\n"},
        {"the calendars alone", R"({"calendars": ["~/work.ics", "webcal://example.com/private-abc/a.ics"]})",
         "  \"verbose\": false,\n  \"calendars\": [\n    \"~/work.ics\",\n"
         "    \"webcal://example.com/private-abc/a.ics\"\n  ]\n}\n"},
        {"the daily meeting off alone", R"({"daily_meeting": false})",
         "  \"verbose\": false,\n  \"daily_meeting\": false\n}\n"},
        {"all four, read in another order",
         R"({"calendar_address": "alex@example.com", "calendar_rings_only_with_link": true,)"
         R"( "daily_meeting": true, "calendars": ["/srv/team/"]})",
         "  \"verbose\": false,\n  \"calendars\": [\n    \"/srv/team/\"\n  ],\n  \"daily_meeting\": true,\n"
         "  \"calendar_rings_only_with_link\": true,\n  \"calendar_address\": \"alex@example.com\"\n}\n"},
        {"after the days, the link and its flag",
         R"({"calendars": [], "join_automatically": false, "weekdays": ["fri"], "meeting_link": "msteams:/l/x"})",
         "  \"verbose\": false,\n  \"weekdays\": [\n    \"fri\"\n  ],\n  \"meeting_link\": "
         "\"msteams:/l/x\",\n"
         "  \"join_automatically\": false,\n  \"calendars\": []\n}\n"},
        {"values of the wrong kind",
         R"({"calendars": "x", "daily_meeting": "no", "calendar_rings_only_with_link": null,)"
         R"( "calendar_address": 42})",
         "  \"verbose\": false,\n  \"calendars\": \"x\",\n  \"daily_meeting\": \"no\",\n"
         "  \"calendar_rings_only_with_link\": null,\n  \"calendar_address\": 42\n}\n"},
        {"the event alarms after the owner's address, before the ring's options",
         R"({"reminder_window": true, "calendar_event_alarms": true, "calendar_address": "a@example.com"})",
         "  \"verbose\": false,\n  \"calendar_address\": \"a@example.com\",\n"
         "  \"calendar_event_alarms\": true,\n  \"reminder_window\": true\n}\n"},
        {"the ring's two options last, whatever order they came in",
         R"({"repeat_ring": true, "calendar_address": "alex@example.com", "reminder_window": "yes"})",
         "  \"verbose\": false,\n  \"calendar_address\": \"alex@example.com\",\n"
         "  \"reminder_window\": \"yes\",\n  \"repeat_ring\": true\n}\n"},
        {"the ring's hooks after its options, a bad command kept as it was",
         R"({"pause_media_at_ring": false, "ring_command": ["hook", 3], "repeat_ring": true})",
         "  \"verbose\": false,\n  \"repeat_ring\": true,\n  \"ring_command\": [\n    \"hook\",\n    3\n  "
         "],\n"
         "  \"pause_media_at_ring\": false\n}\n"},
    };
    const std::string first_lines =
        "{\n  \"meeting_time\": \"13:00\",\n  \"offset_seconds\": 58,\n  \"launch_on_login\": false,\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings settings = parse(c.file);
        const std::string text = format_settings_text(settings);
        EXPECT_EQ(text, first_lines + c.last_lines);
        EXPECT_EQ(parse(text), settings);
        EXPECT_EQ(format_settings_text(parse(text)), text);
    }
}

TEST(SettingsFileParse, ReadsOverTheDefaults) {
    struct Case {
        const char* name;
        std::string text;
        Settings expected;
    };
    Settings lead_120;
    lead_120.offset_seconds = 120;
    Settings all_changed;
    all_changed.meeting_time = "09:30";
    all_changed.offset_seconds = 5;
    all_changed.launch_on_login = true;
    all_changed.verbose = true;
    Settings text_lead;
    text_lead.offset_seconds = "58";
    Settings weekend;
    weekend.weekdays = SettingValue::parse(R"(["sat", "sun"])");
    Settings null_days;
    null_days.weekdays = SettingValue(nullptr);

    const Case cases[] = {
        {"empty object", "{}", Settings{}},
        {"only the lead time", R"({"offset_seconds": 120})", lead_120},
        {"written file", DEFAULT_FILE, Settings{}},
        {"other order, one line",
         R"({"verbose":true,"launch_on_login":true,"offset_seconds":5,"meeting_time":"09:30"})", all_changed},
        {"spread over lines",
         "\n\t{ \"meeting_time\"\n:\r\n\"09:30\" , \"offset_seconds\":5,\n\"launch_on_login\""
         ":true,\"verbose\" :true }\n\n",
         all_changed},
        {"last duplicate counts", R"({"offset_seconds": 1, "offset_seconds": 120})", lead_120},
        {"text lead time kept as text", R"({"offset_seconds": "58"})", text_lead},
        {"the days", R"({"weekdays": ["sat", "sun"]})", weekend},
        {"the days first, before the four", R"({"weekdays": ["sat", "sun"], "offset_seconds": 58})", weekend},
        {"last duplicate of the days counts", R"({"weekdays": ["mon"], "weekdays": ["sat", "sun"]})",
         weekend},
        // null is a value: the key stays in the record and in the file.
        {"days as null", R"({"weekdays": null})", null_days},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(SettingsFileParse, RejectsTextThatIsNotAnObjectOfKnownKeys) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // the whole message after the source name
    };
    const Case cases[] = {
        {"empty file", "",
         "parse error at line 1, column 1: the file is empty; write the settings as a JSON object, or "
         "delete the file for the defaults"},
        {"only white space", " \n\t",
         "parse error at line 2, column 2: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {"byte-order mark", "\xEF\xBB\xBF{}",
         "the file begins with a UTF-8 byte-order mark; save it without one"},
        {"array", "[]", "the settings must be a JSON object, not an array"},
        {"string", R"("13:00")", "the settings must be a JSON object, not a string"},
        {"number", "58", "the settings must be a JSON object, not a number"},
        {"null", "null", "the settings must be a JSON object, not null"},
        {"true", "true", "the settings must be a JSON object, not true"},
        {"false", " false ", "the settings must be a JSON object, not false"},
        {"key of another case beside valid ones", R"({"meeting_time": "13:00", "Verbose": true, "extra": 1})",
         "unknown setting \"Verbose\" (the settings are meeting_time, offset_seconds, "
         "launch_on_login, verbose, weekdays, meeting_link, join_automatically, "
         "calendars, daily_meeting, calendar_rings_only_with_link, calendar_address, calendar_event_alarms, "
         "reminder_window, repeat_ring, ring_command and pause_media_at_ring)"},
        {"the days' key in another case", R"({"Weekdays": ["mon"]})",
         "unknown setting \"Weekdays\" (the settings are meeting_time, offset_seconds, "
         "launch_on_login, verbose, weekdays, meeting_link, join_automatically, "
         "calendars, daily_meeting, calendar_rings_only_with_link, calendar_address, calendar_event_alarms, "
         "reminder_window, repeat_ring, ring_command and pause_media_at_ring)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_failure(c.text), SOURCE + ": " + c.message);
    }
}

TEST(SettingsFileParse, SyntaxErrorsNameTheFileLineAndColumn) {
    struct Case {
        const char* name;
        std::string text;
        std::string position;
    };
    const Case cases[] = {
        {"comment", "{\n  // the lead time\n  \"offset_seconds\": 5\n}", "line 2, column 3"},
        {"block comment", "{ /* x */ }", "line 1, column 3"},
        {"trailing comma", "{\n  \"verbose\": true,\n}", "line 3, column 1"},
        {"text after the object", "{} {}", "line 1, column 4"},
        {"not UTF-8", "{\"meeting_time\": \"\xFF\"}", "line 1, column 19"},
        {"unquoted key", "{verbose: true}", "line 1, column 2"},
        {"NUL after the object", std::string("{}\0junk", 7), "line 1, column 3"},
        {"NUL alone after the object", std::string("{\n}\0", 4), "line 2, column 2"},
        {"NUL inside a string", std::string("{\"meeting_time\": \"1\0\"}", 22), "line 1, column 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = parse_failure(c.text);
        EXPECT_EQ(message.rfind(SOURCE + ": parse error at " + c.position + ": ", 0), 0U) << message;
        EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    }
}

TEST(SettingsFileParse, NumberOutOfRangeFailsWithoutTheReadersPrefix) {
    EXPECT_EQ(parse_failure(R"({"offset_seconds": 1e400})"), SOURCE + ": number overflow parsing '1e400'");
}

TEST(SettingsFileNesting, LimitIsSixtyFourLevels) {
    const std::string at_limit = nested_arrays(MAX_SETTING_DEPTH).dump();
    const Settings settings = parse(R"({"verbose": )" + at_limit + "}");
    EXPECT_EQ(parse(format_settings_text(settings)), settings);

    const std::string too_deep = nested_arrays(MAX_SETTING_DEPTH).dump();
    EXPECT_EQ(parse_failure(R"({"launch_on_login": {"a": )" + too_deep + "}}"),
              SOURCE + ": the value of \"launch_on_login\" is nested more than 64 levels deep");
}

TEST(SettingsFileNesting, HostileNestingFailsCleanly) {
    const std::string open(100000, '[');
    const std::string close(100000, ']');
    EXPECT_EQ(parse_failure(R"({"meeting_time": 1, "verbose": )" + open + close + "}"),
              SOURCE + ": the value of \"verbose\" is nested more than 64 levels deep");
    EXPECT_EQ(parse_failure(open + close), SOURCE + ": the settings must be a JSON object, not an array");

    Settings settings;
    settings.offset_seconds = nested_arrays(100000);
    try {
        (void)format_settings_text(settings);
        ADD_FAILURE() << "a value nested 100000 levels deep was written";
    } catch (const Error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "cannot write the setting offset_seconds: its value is nested more than 64 "
                  "levels deep");
    }

    EXPECT_EQ(parse_failure(R"({"weekdays": )" + open + close + "}"),
              SOURCE + ": the value of \"weekdays\" is nested more than 64 levels deep");
    Settings deep_days;
    deep_days.weekdays = nested_arrays(100000);
    try {
        (void)format_settings_text(deep_days);
        ADD_FAILURE() << "days nested 100000 levels deep were written";
    } catch (const Error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "cannot write the setting weekdays: its value is nested more than 64 levels deep");
    }
}

TEST(SettingsFileFormat, TextThatIsNotUtf8FailsWithAMessage) {
    Settings settings;
    settings.meeting_time = "13\xFF";
    try {
        (void)format_settings_text(settings);
        ADD_FAILURE() << "invalid UTF-8 was written";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::settings);
        EXPECT_EQ(std::string(failure.what()).rfind("cannot write the settings: invalid UTF-8", 0), 0U)
            << failure.what();
    }
}

}  // namespace
}  // namespace varnolt
