#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/meeting/meeting_link.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/schedule.h"
#include "support/meeting_invitations.h"

namespace varnolt {
namespace {

std::string failure_of(const auto& action) {
    try {
        action();
    } catch (const Error& failure) {
        return std::string(error_kind_name(failure.kind())) + ": " + failure.what();
    }
    return "<no failure>";
}

class FindMeetingLink : public ::testing::TestWithParam<test::Invitation> {};

TEST_P(FindMeetingLink, LeavesTheMeetingLinkOfTheInvitation) {
    EXPECT_EQ(find_meeting_link(GetParam().text), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(Invitations, FindMeetingLink, ::testing::ValuesIn(test::INVITATIONS),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(FindMeetingLinkTable, HoldsAtLeastFortyInvitationsAndEachLinkIsAccepted) {
    EXPECT_GE(test::INVITATIONS.size(), 40U);
    for (const auto& invitation : test::INVITATIONS) {
        SCOPED_TRACE(invitation.name);
        // What a paste leaves is its own result: a second paste of it changes nothing.
        EXPECT_EQ(find_meeting_link(invitation.link), invitation.link);
        if (invitation.name != "nothing_found_kept") {
            EXPECT_EQ(failure_of([&] { check_meeting_link(invitation.link); }), "<no failure>");
        }
    }
}

TEST(FindMeetingLinkEdges, TextWithoutAnyLinkComesBackTrimmed) {
    EXPECT_EQ(find_meeting_link(""), "");
    EXPECT_EQ(find_meeting_link(" \n\t"), "");
    EXPECT_EQ(find_meeting_link("  Meeting ID 812 3456 7890 \n"), "Meeting ID 812 3456 7890");
    // A scheme glued to a word is no link; a bare scheme is nothing to keep.
    EXPECT_EQ(find_meeting_link("xhttps://zoom.us/j/1"), "xhttps://zoom.us/j/1");
    EXPECT_EQ(find_meeting_link("see https:// and https://meet.jit.si/Room"), "https://meet.jit.si/Room");
}

TEST(FindMeetingLinkEdges, AHostThatOnlyEndsLikeAServiceIsNoMeeting) {
    EXPECT_EQ(find_meeting_link("https://evilzoom.us/j/123 https://example.com/x"),
              "https://evilzoom.us/j/123");
    EXPECT_EQ(meeting_service_of("https://evilzoom.us/j/123"), std::nullopt);
    EXPECT_EQ(meeting_service_of("https://zoom.us.example.com/j/123"), std::nullopt);
    EXPECT_EQ(meeting_service_of("https://zoom.us/pricing"), std::nullopt);
    EXPECT_EQ(meeting_service_of("https://meet.google.com/"), std::nullopt);
    EXPECT_EQ(meeting_service_of("https://US02WEB.ZOOM.US/J/123"), "Zoom");
    EXPECT_EQ(meeting_service_of("https://meet.google.com/abc-defg-hij"), "Google Meet");
    EXPECT_EQ(meeting_service_of("https://user@acme.webex.com:443/meet/ana"), "Webex");
}

TEST(FindMeetingLinkEdges, HostileInputEndsAndStaysBounded) {
    // A megabyte of schemes and wrappers inside wrappers: each is looked at once.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text +=
            "https://x.safelinks.protection.outlook.com/"
            "?url=https%3A%2F%2Fx.safelinks.protection.outlook.com ";
    }
    text += "https://meet.jit.si/Found";
    EXPECT_EQ(find_meeting_link(text), "https://meet.jit.si/Found");
    EXPECT_EQ(find_meeting_link(std::string(100000, '%')), std::string(100000, '%'));
}

struct RefusedLink {
    const char* name;
    std::string link;
    const char* message;
};

class CheckMeetingLinkRefuses : public ::testing::TestWithParam<RefusedLink> {};

TEST_P(CheckMeetingLinkRefuses, NamingTheKeyAndTheFault) {
    EXPECT_EQ(failure_of([&] { check_meeting_link(GetParam().link); }),
              std::string("invalid value: meeting_link ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CheckMeetingLinkRefuses,
    ::testing::Values(
        RefusedLink{"file_scheme", "file:///etc/passwd",
                    "must be a web address (https://\u2026), not \"file:\""},
        RefusedLink{"javascript", "javascript:alert(1)",
                    "must be a web address (https://\u2026), not \"javascript:\""},
        RefusedLink{"ftp", "ftp://files.example.com/x",
                    "must be a web address (https://\u2026), not \"ftp:\""},
        RefusedLink{"no_scheme", "zoom.us/j/123?pwd=secret",
                    "must be a web address (https://\u2026), not text without a scheme"},
        RefusedLink{"empty", "", "must be a web address (https://\u2026), not empty text"},
        RefusedLink{"no_host", "https:///path", "must name a host after \"https://\""},
        RefusedLink{"bare_app_scheme",
                    "msteams:", "must be a web address (https://\u2026), not \"msteams:\""},
        RefusedLink{"space", "https://zoom.us/j/1 2", "must not hold spaces"},
        RefusedLink{"no_break_space", "https://zoom.us/j/1\u00a0", "must not hold spaces"},
        RefusedLink{"tab", "https://zoom.us/j/1\t", "must not hold control characters"},
        RefusedLink{"newline", "https://zoom.us/j/1\nrm -rf", "must not hold control characters"},
        RefusedLink{"delete", "https://zoom.us/\x7f", "must not hold control characters"},
        RefusedLink{"c1_control", "https://zoom.us/\xc2\x85", "must not hold control characters"},
        RefusedLink{"bidi_override", "https://zoom.us/\u202egpj.exe", "must not hold control characters"},
        RefusedLink{"leading_dash", "--help", "must not begin with \"-\""},
        RefusedLink{"too_long", "https://zoom.us/j/" + std::string(2048, '1'),
                    "is longer than 2048 characters"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CheckMeetingLink, AcceptsWebAddressesAndTheMeetingAppsSchemes) {
    for (const std::string& link : std::vector<std::string>{
             "https://zoom.us/j/1", "HTTP://intranet.example/call", "zoommtg://zoom.us/join?confno=1",
             "zoomus://zoom.us/join?confno=1", "msteams:/l/meetup-join/x",
             "https://zoom.us/j/" + std::string(2048 - 18, '1'), "https://[::1]:8443/room"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(failure_of([&] { check_meeting_link(link); }), "<no failure>");
    }
}

TEST(MeetingLinkSettings, KindsOfTheTwoKeys) {
    Settings settings;
    EXPECT_EQ(meeting_link_of(settings), std::nullopt);
    EXPECT_FALSE(join_automatically_of(settings));
    settings.meeting_link = "https://meet.jit.si/Room";
    settings.join_automatically = true;
    EXPECT_EQ(meeting_link_of(settings), "https://meet.jit.si/Room");
    EXPECT_TRUE(join_automatically_of(settings));

    const struct {
        const char* name;
        std::optional<SettingValue> link;
        std::optional<SettingValue> join;
        const char* failure;
    } cases[] = {
        {"link as a number", SettingValue(42), std::nullopt,
         "invalid value: meeting_link must be text, not number"},
        {"link as null", SettingValue(nullptr), std::nullopt,
         "invalid value: meeting_link must be text, not null"},
        {"link as a list", SettingValue::array({"https://zoom.us/j/1"}), std::nullopt,
         "invalid value: meeting_link must be text, not array"},
        {"join as text", std::nullopt, SettingValue("yes"),
         "invalid value: join_automatically must be true or false, not text"},
        {"join as a number", std::nullopt, SettingValue(1),
         "invalid value: join_automatically must be true or false, not number"},
        {"join as null", std::nullopt, SettingValue(nullptr),
         "invalid value: join_automatically must be true or false, not null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings bad;
        bad.meeting_link = c.link;
        bad.join_automatically = c.join;
        const std::string failure = failure_of([&] {
            (void)meeting_link_of(bad);
            (void)join_automatically_of(bad);
        });
        EXPECT_EQ(failure, c.failure);
        // The schedule is built only from settings that hold no such fault.
        EXPECT_EQ(failure_of([&] { (void)schedule_from_settings(bad); }), c.failure);
    }
}

TEST(MeetingLinkSettings, ABadLinkFailsTheScheduleAfterABadTime) {
    Settings settings;
    settings.meeting_link = "file:///x";
    EXPECT_EQ(failure_of([&] { (void)schedule_from_settings(settings); }),
              "invalid value: meeting_link must be a web address (https://\u2026), not \"file:\"");
    settings.meeting_time = "25:00";
    EXPECT_EQ(failure_of([&] { (void)schedule_from_settings(settings); }),
              "invalid value: hour must be in 0..23, got 25");
}

}  // namespace
}  // namespace varnolt
