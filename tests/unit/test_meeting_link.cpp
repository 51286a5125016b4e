#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_book.h"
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

class ServiceInvitations : public ::testing::TestWithParam<test::ServiceInvitation> {};

TEST_P(ServiceInvitations, LeaveTheServicesLinkWhereverTheyArePasted) {
    const test::ServiceInvitation& invitation = GetParam();
    const std::optional<FoundMeeting> found = find_meeting(invitation.text);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->link, invitation.link);
    EXPECT_EQ(found->service, invitation.service);
    // The settings window's paste and a calendar event's description keep the same link.
    EXPECT_EQ(find_meeting_link(invitation.text), invitation.link);
    EXPECT_EQ(calendar_meeting_link(invitation.text), std::optional<std::string>(invitation.link));
    EXPECT_EQ(find_meeting_link(invitation.link), invitation.link);
    EXPECT_EQ(failure_of([&] { check_meeting_link(invitation.link); }), "<no failure>");
}

std::string invitation_name(const ::testing::TestParamInfo<test::ServiceInvitation>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char c : info.param.service) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryService, ServiceInvitations, ::testing::ValuesIn(test::SERVICE_INVITATIONS),
                         invitation_name);

TEST(ServiceInvitationsTable, HoldsAnInvitationOfEachOfAtLeastSixtyServices) {
    const std::vector<std::string_view> names = meeting_service_names();
    EXPECT_GE(names.size(), 60U);
    for (const std::string_view name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::any_of(test::SERVICE_INVITATIONS.begin(), test::SERVICE_INVITATIONS.end(),
                                [name](const auto& invitation) { return invitation.service == name; }));
    }
}

TEST(SelfHostedJitsi, OnlyTheInvitationsWordsRightBeforeTheLinkMakeItAMeeting) {
    // The bare link, or the words elsewhere in the text, say nothing of the host.
    EXPECT_EQ(meeting_service_of("https://jitsi.example.org/AcmeWeeklySync"), std::nullopt);
    EXPECT_EQ(find_meeting("https://jitsi.example.org/AcmeWeeklySync"), std::nullopt);
    EXPECT_EQ(find_meeting("Join the meeting:\nsee the agenda first, https://wiki.example.org/Agenda"),
              std::nullopt);
    // A room name is the whole path: a page deeper down is no room.
    EXPECT_EQ(find_meeting("Join the meeting: https://wiki.example.org/teams/agenda"), std::nullopt);
    // A known service's link found later still wins over an agenda page that came first.
    EXPECT_EQ(find_meeting_link("Join the meeting: https://wiki.example.org/teams/agenda\n"
                                "https://meet.google.com/abc-defg-hij"),
              "https://meet.google.com/abc-defg-hij");
    // Case and line breaks around the words do not matter.
    EXPECT_EQ(find_meeting_link("JOIN THE MEETING:\r\n\r\n https://jitsi.example.org/Room1"),
              "https://jitsi.example.org/Room1");
}

struct LookAlike {
    const char* name;
    std::string_view link;
};

class LookAlikes : public ::testing::TestWithParam<LookAlike> {};

TEST_P(LookAlikes, AreNoMeetingOfAnyService) {
    EXPECT_EQ(meeting_service_of(GetParam().link), std::nullopt);
    // In an invitation the real link after it is the one kept.
    const std::string text = "Join: " + std::string(GetParam().link) + " or https://meet.jit.si/RealRoom";
    EXPECT_EQ(find_meeting_link(text), "https://meet.jit.si/RealRoom");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LookAlikes,
    ::testing::Values(
        // The service's domain followed by another, glued to another, or elsewhere in the link.
        LookAlike{"zoom_followed", "https://zoom.us.evil.example/j/123"},
        LookAlike{"zoom_glued", "https://evilzoom.us/j/123"},
        LookAlike{"zoom_dashed", "https://zoom-us.example/j/123"},
        LookAlike{"zoomgov_followed", "https://agency.zoomgov.com.evil.example/j/1612345678"},
        LookAlike{"meet_followed", "https://meet.google.com.evil.example/abc-defg-hij"},
        LookAlike{"meet_other_subdomain", "https://meet.google.co/abc-defg-hij"},
        LookAlike{"g_co_glued", "https://evilg.co/meet/acme"},
        LookAlike{"teams_followed", "https://teams.microsoft.com.evil.example/l/meetup-join/19%3a/0"},
        LookAlike{"teams_glued", "https://eviltAms.microsoft.com/l/meetup-join/19%3a/0"},
        LookAlike{"teams_live_followed", "https://teams.live.com.evil.example/meet/9876543210123"},
        LookAlike{"webex_glued", "https://acme.evilwebex.com/meet/ana"},
        LookAlike{"webex_followed", "https://acme.webex.com.evil.example/meet/ana"},
        LookAlike{"jitsi_followed", "https://meet.jit.si.evil.example/Room"},
        LookAlike{"jitsi_subdomain", "https://evil.meet.jit.si/Room"},
        LookAlike{"eight_by_eight_glued", "https://x8x8.vc/Room"},
        LookAlike{"goto_glued", "https://evilgotomeeting.com/join/987654321"},
        LookAlike{"whereby_followed", "https://whereby.com.evil.example/acme"},
        LookAlike{"chime_followed", "https://chime.aws.evil.example/1234567890"},
        LookAlike{"slack_followed", "https://app.slack.com.evil.example/huddle/T1/C2"},
        LookAlike{"discord_followed", "https://discord.gg.evil.example/aBcD3fG"},
        LookAlike{"discord_subdomain", "https://evil.discord.gg/aBcD3fG"},
        LookAlike{"ringcentral_glued", "https://v.evilringcentral.com/join/287745643"},
        LookAlike{"skype_followed", "https://join.skype.com.evil.example/aBcDeFgHiJkL"},
        LookAlike{"lark_glued", "https://vc.evillarksuite.com/j/123456789"},
        LookAlike{"voov_glued", "https://evilvoovmeeting.com/dm/aBcD3fGhIjK"},
        LookAlike{"element_followed", "https://call.element.io.evil.example/room/#/x"},
        LookAlike{"matrix_followed", "https://matrix.to.evil.example/#/#room:matrix.org"},
        LookAlike{"proton_followed", "https://meet.proton.me.evil.example/join/id-AbCdEf1234"},
        LookAlike{"as_user_name", "https://zoom.us@evil.example/j/123"},
        LookAlike{"in_the_path", "https://evil.example/zoom.us/j/123"},
        LookAlike{"in_the_query", "https://evil.example/?next=https://zoom.us/j/123"},
        // Any-host forms refuse the ordinary pages that share their first words.
        LookAlike{"talk_word", "https://shop.example.com/call/us"},
        LookAlike{"talk_deeper_page", "https://shop.example.com/call/ab3xk9pq/details"},
        LookAlike{"talk_punctuated_token", "https://shop.example.com/call/call-back"},
        LookAlike{"bbb_board", "https://board.example.com/b/random"},
        LookAlike{"bbb_long_slug", "https://blog.example.com/b/the-first-post"},
        LookAlike{"bbb_upper_code", "https://bbb.example.edu/b/ANA-X7K-2P3"},
        LookAlike{"bbb_room_page", "https://hotel.example.com/rooms/deluxe/join"},
        LookAlike{"bbb_api_other_call", "https://bbb.example.org/bigbluebutton/api/create?name=x"},
        LookAlike{"opentalk_not_a_uuid", "https://shop.example.com/room/living-room"},
        LookAlike{"lync_lower_id", "https://meet.example.com/ana.ruiz/notes123"},
        LookAlike{"lync_not_meet_host", "https://wiki.example.com/ana.ruiz/RH2QS8YZ"},
        // A service's own pages that are no meeting.
        LookAlike{"zoom_pricing", "https://zoom.us/pricing"},
        LookAlike{"meet_root", "https://meet.google.com/"},
        LookAlike{"teams_download", "https://teams.microsoft.com/downloads"},
        LookAlike{"webex_home", "https://www.webex.com/pricing/index.html"},
        LookAlike{"discord_download", "https://discord.com/download"},
        LookAlike{"element_home", "https://call.element.io/"},
        LookAlike{"element_page", "https://call.element.io/privacy"},
        LookAlike{"whereby_docs", "https://whereby.com/information/pricing"},
        LookAlike{"matrix_home", "https://matrix.to/"},
        LookAlike{"streamyard_page", "https://streamyard.com/resources/docs"},
        LookAlike{"signal_home", "https://signal.link/"},
        LookAlike{"facetime_page", "https://facetime.apple.com/"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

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
}

struct ServiceCase {
    const char* name;
    std::string link;
    std::optional<std::string_view> service;
};

class MeetingServiceOf : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(MeetingServiceOf, MatchesTheWholeHostOrASubdomainOfIt) {
    EXPECT_EQ(meeting_service_of(GetParam().link), GetParam().service);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MeetingServiceOf,
    ::testing::Values(ServiceCase{"glued_before", "https://evilzoom.us/j/123", std::nullopt},
                      ServiceCase{"glued_subdomain", "https://us02web.evilzoom.us/j/123", std::nullopt},
                      ServiceCase{"followed_by_a_domain", "https://zoom.us.evil.example/j/123", std::nullopt},
                      ServiceCase{"subdomain_followed_by_a_domain",
                                  "https://us02web.zoom.us.evil.example/j/123", std::nullopt},
                      ServiceCase{"in_the_path", "https://evil.example/zoom.us/j/123", std::nullopt},
                      ServiceCase{"as_user_name", "https://zoom.us@evil.example/j/123", std::nullopt},
                      ServiceCase{"exact_host_without_subdomain_pattern",
                                  "https://meet.google.com.evil.example/abc", std::nullopt},
                      ServiceCase{"not_a_meeting_path", "https://zoom.us/pricing", std::nullopt},
                      ServiceCase{"no_meeting_in_the_path", "https://meet.google.com/", std::nullopt},
                      ServiceCase{"bare_domain_of_a_subdomain_pattern", "https://zoom.us/j/123", "Zoom"},
                      ServiceCase{"subdomain_any_case", "https://US02WEB.ZOOM.US/J/123", "Zoom"},
                      ServiceCase{"deep_subdomain", "https://a.b.zoom.us/j/123", "Zoom"},
                      ServiceCase{"exact_host", "https://meet.google.com/abc-defg-hij", "Google Meet"},
                      ServiceCase{"user_and_port", "https://user@acme.webex.com:443/meet/ana", "Webex"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct FoundCase {
    const char* name;
    std::string text;
    std::string link;
};

class FindMeetingLinkUnwraps : public ::testing::TestWithParam<FoundCase> {};

TEST_P(FindMeetingLinkUnwraps, TheRedirectWrappersOfMailAndCalendars) {
    EXPECT_EQ(find_meeting_link(GetParam().text), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, FindMeetingLinkUnwraps,
    ::testing::Values(
        // The wrapped address ends in punctuation of the mail around it, outside and inside.
        FoundCase{"safelinks_inner_punctuation",
                  "See https://nam12.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwiki.example.com"
                  "%2Fnotes%29.&data=05 for notes",
                  "https://wiki.example.com/notes"},
        FoundCase{"safelinks_inner_punctuation_last",
                  "(https://nam12.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwiki.example.com"
                  "%2Fnotes%22%3E)",
                  "https://wiki.example.com/notes"},
        // An escape that ends the text is decoded as well.
        FoundCase{"escape_at_the_very_end",
                  "https://www.google.com/url?q=https%3A%2F%2Fwiki.example.com%2Froom%31",
                  "https://wiki.example.com/room1"},
        FoundCase{"escape_one_before_the_end",
                  "https://www.google.com/url?q=https%3A%2F%2Fwiki.example.com%2Froom%31x",
                  "https://wiki.example.com/room1x"},
        FoundCase{"cut_escape_at_the_end_kept",
                  "https://www.google.com/url?q=https%3A%2F%2Fwiki.example.com%2Froom%3",
                  "https://wiki.example.com/room%3"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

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
        RefusedLink{"bidi_isolate_first", "https://zoom.us/\u2066x", "must not hold control characters"},
        RefusedLink{"bidi_isolate_last", "https://zoom.us/x\u2069", "must not hold control characters"},
        RefusedLink{"bidi_embedding", "https://zoom.us/\u202ax", "must not hold control characters"},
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
