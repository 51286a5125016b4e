#include "core/scheduler/meeting_time.h"
#include "core/scheduler/whole_number.h"
#include "core/text/quoting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varnolt {
namespace {

struct GoodCase {
    std::string text;
    std::int64_t hour;
    std::int64_t minute;
};

class MeetingTimeReads : public ::testing::TestWithParam<GoodCase> {};

TEST_P(MeetingTimeReads, HourAndMinute) {
    const GoodCase& c = GetParam();
    const HourMinute time = parse_meeting_time(c.text);
    EXPECT_EQ(time.hour, c.hour);
    EXPECT_EQ(time.minute, c.minute);
}

INSTANTIATE_TEST_SUITE_P(MeetingTime, MeetingTimeReads,
                         ::testing::Values(GoodCase{" 9 : 05 ", 9, 5}, GoodCase{"9:5", 9, 5},
                                           GoodCase{"09:05", 9, 5}, GoodCase{"+9:05", 9, 5},
                                           GoodCase{"\t9\n:\r05\f", 9, 5}, GoodCase{"0009:-0", 9, 0},
                                           GoodCase{"1_3:3_0", 13, 30}, GoodCase{"1_2_3:4_5_6", 123, 456},
                                           // No range check here: that is the trigger's.
                                           GoodCase{"-1:00", -1, 0}, GoodCase{"24:00", 24, 0},
                                           GoodCase{"12:99", 12, 99}));

struct BadCase {
    std::string text;
    std::string message;
};

class MeetingTimeFails : public ::testing::TestWithParam<BadCase> {};

TEST_P(MeetingTimeFails, WithAMessageQuotingTheBadText) {
    const BadCase& c = GetParam();
    try {
        const HourMinute time = parse_meeting_time(c.text);
        FAIL() << "read as " << time.hour << ":" << time.minute;
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MeetingTime, MeetingTimeFails,
    ::testing::Values(
        BadCase{"13", R"(meeting time must be HH:MM with one ":", got "13")"},
        BadCase{"13:00:00", R"(meeting time must be HH:MM with one ":", got "13:00:00")"},
        BadCase{"13 00", R"(meeting time must be HH:MM with one ":", got "13 00")"},
        BadCase{"", R"(meeting time must be HH:MM with one ":", got "")"},
        BadCase{"13:", R"(not a whole number: "")"}, BadCase{":00", R"(not a whole number: "")"},
        BadCase{" :00", R"(not a whole number: " ")"}, BadCase{"ab:cd", R"(not a whole number: "ab")"},
        BadCase{"12:3x", R"(not a whole number: "3x")"}, BadCase{"13.5:00", R"(not a whole number: "13.5")"},
        BadCase{"1__3:00", R"(not a whole number: "1__3")"},
        BadCase{"_13:00", R"(not a whole number: "_13")"}, BadCase{"13_:00", R"(not a whole number: "13_")"},
        BadCase{"+_9:00", R"(not a whole number: "+_9")"}, BadCase{"1 3:00", R"(not a whole number: "1 3")"},
        BadCase{"+ 9:00", R"(not a whole number: "+ 9")"}, BadCase{"+-9:00", R"(not a whole number: "+-9")"},
        BadCase{"-:00", R"(not a whole number: "-")"}, BadCase{"\"9\":00", R"(not a whole number: "\"9\"")"},
        BadCase{"12:9223372036854775808",
                R"(whole number too large: "9223372036854775808" does not fit in 64 bits)"}));

// Characters that show nothing in a message, or turn the text after them around, are
// escaped as control characters are: a right-to-left mark after "13" would show the message
// as not a whole number: "13", hiding what is wrong.
struct HiddenCase {
    const char* name;
    std::string character;  // UTF-8
    std::string escape;
};

void PrintTo(const HiddenCase& c, std::ostream* out) {
    *out << c.name;
}

class HiddenCharacterInMessage : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenCharacterInMessage, IsEscapedInTheMeetingTimesMessage) {
    const HiddenCase& c = GetParam();
    try {
        (void)parse_meeting_time("13" + c.character + ":00");
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "not a whole number: \"13" + c.escape + "\"");
    }
    EXPECT_EQ(quoted_for_message("a" + c.character + "b"), "\"a" + c.escape + "b\"");
}

INSTANTIATE_TEST_SUITE_P(QuotedForMessage, HiddenCharacterInMessage,
                         ::testing::Values(HiddenCase{"LeftToRightMark", "\u200e", "\\u200e"},
                                           HiddenCase{"RightToLeftMark", "\u200f", "\\u200f"},
                                           HiddenCase{"LeftToRightEmbedding", "\u202a", "\\u202a"},
                                           HiddenCase{"RightToLeftEmbedding", "\u202b", "\\u202b"},
                                           HiddenCase{"PopDirectionalFormatting", "\u202c", "\\u202c"},
                                           HiddenCase{"LeftToRightOverride", "\u202d", "\\u202d"},
                                           HiddenCase{"RightToLeftOverride", "\u202e", "\\u202e"},
                                           HiddenCase{"LeftToRightIsolate", "\u2066", "\\u2066"},
                                           HiddenCase{"RightToLeftIsolate", "\u2067", "\\u2067"},
                                           HiddenCase{"FirstStrongIsolate", "\u2068", "\\u2068"},
                                           HiddenCase{"PopDirectionalIsolate", "\u2069", "\\u2069"},
                                           HiddenCase{"ArabicLetterMark", "\u061c", "\\u061c"},
                                           HiddenCase{"ZeroWidthSpace", "\u200b", "\\u200b"},
                                           HiddenCase{"ZeroWidthNonJoiner", "\u200c", "\\u200c"},
                                           HiddenCase{"ZeroWidthJoiner", "\u200d", "\\u200d"},
                                           HiddenCase{"WordJoiner", "\u2060", "\\u2060"},
                                           HiddenCase{"ByteOrderMark", "\ufeff", "\\ufeff"},
                                           HiddenCase{"SoftHyphen", "\u00ad", "\\xad"},
                                           HiddenCase{"LineSeparator", "\u2028", "\\u2028"},
                                           HiddenCase{"C1Control", "\u0085", "\\x85"},
                                           HiddenCase{"TagLatinSmallA", "\U000e0061", "\\U000e0061"},
                                           HiddenCase{"ControlCharacter", "\x01", "\\x01"},
                                           HiddenCase{"Delete", "\x7f", "\\x7f"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Visible text outside ASCII stays as it is, and so does each byte that is not UTF-8 (a
// stray continuation byte, a cut sequence, an overlong or surrogate form) while the
// characters around it are still read and escaped.
TEST(QuotedForMessage, KeepsVisibleTextAndBytesThatAreNotUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u00e9t\u00e9 \u65e5 \U0001f514 \u00a0", "\"\u00e9t\u00e9 \u65e5 \U0001f514 \u00a0\""},
        {"\xff", "\"\xff\""},
        {"\x80\n", "\"\x80\\x0a\""},
        {"\xe2\x80", "\"\xe2\x80\""},
        {"\xe2\x80\u200f", "\"\xe2\x80\\u200f\""},
        {"\xc0\xaf", "\"\xc0\xaf\""},                  // overlong "/"
        {"\xed\xa0\x80", "\"\xed\xa0\x80\""},          // a surrogate
        {"\xf4\x90\x80\x80", "\"\xf4\x90\x80\x80\""},  // above U+10FFFF
        {"q\"b\\", "\"q\\\"b\\\\\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(quoted_for_message(text), quoted);
    }
}

// The boundaries of the 64-bit reading, which the settings window's lead time also uses.
TEST(WholeNumber, ReadsTheFull64BitRange) {
    EXPECT_EQ(parse_whole_number("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_whole_number(" -9_223_372_036_854_775_808 "), std::numeric_limits<std::int64_t>::min());
    for (const char* text : {"-9223372036854775809", "99999999999999999999999"}) {
        SCOPED_TRACE(text);
        try {
            (void)parse_whole_number(text);
            FAIL() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
            EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace varnolt
