#include "core/scheduler/meeting_time.h"
#include "core/scheduler/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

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
        EXPECT_EQ(error.kind(), "ValueError");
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
            EXPECT_EQ(error.kind(), "ValueError");
            EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace varnolt
