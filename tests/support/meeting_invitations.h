// Invitation texts as mail and calendar programs produce them, plain and copied from HTML,
// each with the meeting link a paste of it must leave. Shared by the core's test and the
// settings window's.
#pragma once

#include <array>
#include <string_view>

namespace varnolt::test {

struct Invitation {
    std::string_view name;
    std::string_view text;
    std::string_view link;
};

inline constexpr std::array INVITATIONS{
    // Zoom
    Invitation{"zoom_bare", "https://us02web.zoom.us/j/85512345678?pwd=bXlQd2RzZUFaNnBnSTdoZz09",
               "https://us02web.zoom.us/j/85512345678?pwd=bXlQd2RzZUFaNnBnSTdoZz09"},
    Invitation{"zoom_plain_invitation",
               "Ana Ruiz is inviting you to a scheduled Zoom meeting.\n\n"
               "Topic: Daily stand-up\nTime: Mar 4, 2025 01:00 PM Europe/Berlin\n\n"
               "Join Zoom Meeting\nhttps://us06web.zoom.us/j/81234567890?pwd=QWErty1234uiop.1\n\n"
               "Meeting ID: 812 3456 7890\nPasscode: 482913\n\n---\n\nOne tap mobile\n"
               "+13017158592,,81234567890#,,,,*482913# US (Washington DC)\n",
               "https://us06web.zoom.us/j/81234567890?pwd=QWErty1234uiop.1"},
    Invitation{"zoom_extra_query_dropped",
               "Join: https://zoom.us/j/97712345678?pwd=abcDEF123&from=addon&uname=Ana#success",
               "https://zoom.us/j/97712345678?pwd=abcDEF123"},
    Invitation{"zoom_personal_room", "My room: https://acme.zoom.us/my/ana.ruiz?pwd=UmVhbA09.",
               "https://acme.zoom.us/my/ana.ruiz?pwd=UmVhbA09"},
    Invitation{"zoom_webinar_link",
               "Please click the link below to join the "
               "webinar:\nhttps://zoom.us/w/91234567890?tk=Xy1-AbC.DQMAAA&pwd=ZXhhbXBsZQ\n",
               "https://zoom.us/w/91234567890?tk=Xy1-AbC.DQMAAA&pwd=ZXhhbXBsZQ"},
    Invitation{"zoom_webinar_register",
               "Register in advance for this "
               "webinar:\nhttps://us02web.zoom.us/webinar/register/WN_aBcDeFgHiJkLmN\n\n"
               "After registering, you will receive a confirmation email.",
               "https://us02web.zoom.us/webinar/register/WN_aBcDeFgHiJkLmN"},
    Invitation{"zoom_dot_com", "Join Zoom Meeting https://acme.zoom.com/j/81234567890?pwd=cGFzcw.",
               "https://acme.zoom.com/j/81234567890?pwd=cGFzcw"},
    Invitation{"zoomgov", "Join ZoomGov Meeting\nhttps://agency.zoomgov.com/j/1612345678?pwd=R292LnBhc3M\n",
               "https://agency.zoomgov.com/j/1612345678?pwd=R292LnBhc3M"},
    Invitation{
        "zoom_html",
        "<p>Join Zoom Meeting<br><a href=\"https://us02web.zoom.us/j/85512345678?pwd=bXlQ&amp;from=addon\">"
        "https://us02web.zoom.us/j/85512345678?pwd=bXlQ&amp;from=addon</a></p>",
        "https://us02web.zoom.us/j/85512345678?pwd=bXlQ"},
    Invitation{"zoom_app_scheme", "Open in the app: zoommtg://zoom.us/join?confno=81234567890&pwd=abc",
               "zoommtg://zoom.us/join?confno=81234567890&pwd=abc"},
    Invitation{
        "zoom_after_google_calendar_links",
        "Invitation from Google Calendar: https://calendar.google.com/calendar/\n\n"
        "View all guest info https://calendar.google.com/calendar/event?action=VIEW&eid=NXE0&tok=MTkj\n"
        "Reply for ana@example.com https://calendar.google.com/calendar/event?action=RESPOND&eid=NXE0\n\n"
        "Description: Ana Ruiz is inviting you to a scheduled Zoom meeting.\n"
        "Join Zoom Meeting https://us06web.zoom.us/j/81234567890?pwd=QWErty.1\n",
        "https://us06web.zoom.us/j/81234567890?pwd=QWErty.1"},
    Invitation{"zoom_parenthesised", "Stand-up (https://zoom.us/j/81234567890), see you there.",
               "https://zoom.us/j/81234567890"},
    // Google Meet
    Invitation{"meet_bare",
               "meet.google.com/abc-defg-hij is not a link; https://meet.google.com/abc-defg-hij is",
               "https://meet.google.com/abc-defg-hij"},
    Invitation{"meet_google_calendar_plain",
               "Daily stand-up\nTuesday, March 4 \u00b7 1:00 \u2013 1:15pm\nTime zone: Europe/Berlin\n"
               "Google Meet joining info\nVideo call link: https://meet.google.com/abc-defg-hij\n"
               "Or dial: (US) +1 402-555-0143 PIN: 123 456 789#\n"
               "More phone numbers: https://tel.meet/abc-defg-hij?pin=1234567890123\n",
               "https://meet.google.com/abc-defg-hij"},
    Invitation{"meet_with_query",
               "Join with Google Meet \u2013 https://meet.google.com/xyz-abcd-efg?authuser=1&hs=122",
               "https://meet.google.com/xyz-abcd-efg?authuser=1"},
    Invitation{
        "meet_calendar_redirect",
        "<a href=\"https://www.google.com/url?q=https%3A%2F%2Fmeet.google.com%2Fabc-defg-hij&amp;sa=D&amp;"
        "source=calendar&amp;usg=AOvVaw1\">Join with Google Meet</a>",
        "https://meet.google.com/abc-defg-hij"},
    Invitation{"meet_after_calendar_links",
               "Invitation from Google Calendar: https://calendar.google.com/calendar/\n"
               "Join with Google Meet: https://meet.google.com/kpq-rstu-vwx\n",
               "https://meet.google.com/kpq-rstu-vwx"},
    Invitation{"meet_html_list",
               "<ul><li>Agenda: <a href=\"https://docs.google.com/document/d/1AbC/edit\">notes</a></li>"
               "<li>Join: <a "
               "href=\"https://meet.google.com/abc-defg-hij\">meet.google.com/abc-defg-hij</a></li></ul>",
               "https://meet.google.com/abc-defg-hij"},
    // Microsoft Teams
    Invitation{"teams_meetup_join",
               "________________________________________________________________________________\n"
               "Microsoft Teams meeting\nJoin on your computer, mobile app or room device\n"
               "Click here to join the meeting<https://teams.microsoft.com/l/meetup-join/"
               "19%3ameeting_N2E5ZDk0%40thread.v2/"
               "0?context=%7b%22Tid%22%3a%2272f988bf%22%2c%22Oid%22%3a%22a1b2%22%7d>\n"
               "Meeting ID: 245 123 456 789\nPasscode: aB3cD4\n"
               "Download Teams<https://www.microsoft.com/en-us/microsoft-teams/download-app> | "
               "Join on the web<https://www.microsoft.com/microsoft-teams/join-a-meeting>\n",
               "https://teams.microsoft.com/l/meetup-join/19%3ameeting_N2E5ZDk0%40thread.v2/"
               "0?context=%7b%22Tid%22%3a%"
               "2272f988bf%22%2c%22Oid%22%3a%22a1b2%22%7d"},
    Invitation{"teams_meet_short",
               "Microsoft Teams Need help?<https://aka.ms/JoinTeamsMeeting?omkt=en-US>\n"
               "Join the meeting now<https://teams.microsoft.com/meet/24512345678901?p=aBcDeFgHiJ>\n"
               "Meeting ID: 245 123 456 789 01\n",
               "https://teams.microsoft.com/meet/24512345678901?p=aBcDeFgHiJ"},
    Invitation{"teams_live", "Join: https://teams.live.com/meet/9876543210123?p=XyZ123abc",
               "https://teams.live.com/meet/9876543210123?p=XyZ123abc"},
    Invitation{
        "teams_safelinks",
        "Join the meeting "
        "now<https://nam12.safelinks.protection.outlook.com/?url=https%3A%2F%2Fteams.microsoft.com"
        "%2Fl%2Fmeetup-join%2F19%253ameeting_OTk4%2540thread.v2%2F0%3Fcontext%3D%257b%2522Tid%2522%253a%2522"
        "72f9%2522%257d&data=05%7C02%7Cana%40example.com%7C8d1e&sdata=Zm9v%3D&reserved=0>",
        "https://teams.microsoft.com/l/meetup-join/19%3ameeting_OTk4%40thread.v2/"
        "0?context=%7b%22Tid%22%3a%2272f9%"
        "22%7d"},
    Invitation{
        "teams_html",
        "<div><span><a "
        "href=\"https://teams.microsoft.com/l/meetup-join/19%3ameeting_ZmFr%40thread.v2/0?context="
        "%7b%22Tid%22%3a%22abc%22%7d\" target=\"_blank\" rel=\"noreferrer noopener\">Join the meeting now</a>"
        "</span></div><div>Meeting ID: 245 123 456 789</div>",
        "https://teams.microsoft.com/l/meetup-join/19%3ameeting_ZmFr%40thread.v2/"
        "0?context=%7b%22Tid%22%3a%22abc%"
        "22%7d"},
    Invitation{"teams_help_link_before",
               "Need help? https://aka.ms/JoinTeamsMeeting\nJoin: "
               "https://teams.microsoft.com/meet/3301234567?p=QrStUv.",
               "https://teams.microsoft.com/meet/3301234567?p=QrStUv"},
    Invitation{"teams_app_scheme", "msteams:/l/meetup-join/19%3ameeting_abc%40thread.v2/0",
               "msteams:/l/meetup-join/19%3ameeting_abc%40thread.v2/0"},
    // Webex
    Invitation{"webex_personal_room",
               "Join from the meeting link\nhttps://acme.webex.com/meet/ana.ruiz\n\nJoin by meeting number\n"
               "Meeting number (access code): 2634 123 4567",
               "https://acme.webex.com/meet/ana.ruiz"},
    Invitation{"webex_mtid",
               "When it's time, join the Webex meeting here.\n"
               "https://acme.webex.com/acme/j.php?MTID=m0123456789abcdef0123456789abcdef&from=mail\n"
               "Meeting number: 2634 123 4567 Password: Xy12Ab34",
               "https://acme.webex.com/acme/j.php?MTID=m0123456789abcdef0123456789abcdef"},
    Invitation{"webex_join", "Join: https://acme.webex.com/join/ana.ruiz.",
               "https://acme.webex.com/join/ana.ruiz"},
    Invitation{
        "webex_html",
        "<table><tr><td><a href=\"https://acme.webex.com/acme/j.php?MTID=mdeadbeef\" style=\"color:#FFFFFF\">"
        "Join meeting</a></td></tr></table>",
        "https://acme.webex.com/acme/j.php?MTID=mdeadbeef"},
    // Jitsi, Whereby, GoTo, Slack, Discord, Chime
    Invitation{"jitsi", "Join the call: https://meet.jit.si/DailyStandupAcmeTeam",
               "https://meet.jit.si/DailyStandupAcmeTeam"},
    Invitation{"jitsi_fragment", "https://meet.jit.si/AcmeRetro#config.startWithAudioMuted=true",
               "https://meet.jit.si/AcmeRetro"},
    Invitation{"whereby", "Room: https://whereby.com/acme-standup, bring coffee",
               "https://whereby.com/acme-standup"},
    Invitation{"whereby_subdomain", "<a href=\"https://acme.whereby.com/standup\">Join on Whereby</a>",
               "https://acme.whereby.com/standup"},
    Invitation{"goto_meeting",
               "Please join my meeting from your computer, tablet or smartphone.\n"
               "https://meet.goto.com/123456789\n\nYou can also dial in using your phone.\n"
               "New to GoTo Meeting? Get the app now: https://meet.goto.com/install",
               "https://meet.goto.com/123456789"},
    Invitation{"goto_global", "Join: https://global.gotomeeting.com/join/987654321",
               "https://global.gotomeeting.com/join/987654321"},
    Invitation{"goto_install_first",
               "Get the app first: https://meet.goto.com/install\nThen join: https://meet.goto.com/555666777",
               "https://meet.goto.com/555666777"},
    Invitation{"slack_huddle", "Huddle link: https://app.slack.com/huddle/T0123ABCD/C0456EFGH.",
               "https://app.slack.com/huddle/T0123ABCD/C0456EFGH"},
    Invitation{"discord_invite", "Voice channel: https://discord.gg/aBcD3fG", "https://discord.gg/aBcD3fG"},
    Invitation{"discord_channel", "\"https://discord.com/channels/123456789012345678/234567890123456789\"",
               "https://discord.com/channels/123456789012345678/234567890123456789"},
    Invitation{"chime",
               "Click to join the meeting: https://chime.aws/1234567890\nMeeting ID: 1234 56 7890\n"
               "A headset is recommended. https://aws.amazon.com/chime/",
               "https://chime.aws/1234567890"},
    Invitation{"chime_app", "<a href=\"https://app.chime.aws/meetings/1234567890\">Join</a>",
               "https://app.chime.aws/meetings/1234567890"},
    // No meeting service: the first web address stays, or the text itself.
    Invitation{"unknown_service_first_address",
               "Agenda https://wiki.example.com/standup, then call https://video.example.org/room/42",
               "https://wiki.example.com/standup"},
    Invitation{"unknown_service_html",
               "<a href=\"https://video.example.org/room/42?key=x&amp;y=1\">Join</a>.",
               "https://video.example.org/room/42?key=x&y=1"},
    Invitation{"meeting_link_wins_over_earlier_address",
               "Notes: https://docs.example.com/standup\nCall: https://meet.google.com/abc-defg-hij",
               "https://meet.google.com/abc-defg-hij"},
    Invitation{"typographic_quotes", "Link: \u201chttps://meet.google.com/abc-defg-hij\u201d",
               "https://meet.google.com/abc-defg-hij"},
    Invitation{"no_break_space", "Join:\u00a0https://zoom.us/j/81234567890\u00a0(passcode 1234)",
               "https://zoom.us/j/81234567890"},
    Invitation{"nothing_found_kept", "  file:///home/ana/meeting.html \n", "file:///home/ana/meeting.html"},
};

}  // namespace varnolt::test

namespace varnolt::test {

// One invitation of each meeting service the link finder knows (and a row for each further
// link form worth its own), with the link a paste of it must leave and the service's name.
struct ServiceInvitation {
    std::string_view service;
    std::string_view text;
    std::string_view link;
};

inline constexpr std::array SERVICE_INVITATIONS{
    ServiceInvitation{"Zoom",
                      "Ana Ruiz is inviting you to a scheduled Zoom meeting.\nJoin Zoom Meeting\n"
                      "https://us06web.zoom.us/j/81234567890?pwd=QWErty1234uiop.1&from=addon\n"
                      "Meeting ID: 812 3456 7890\nPasscode: 482913\n",
                      "https://us06web.zoom.us/j/81234567890?pwd=QWErty1234uiop.1"},
    ServiceInvitation{"Zoom", "Zoom Events: https://events.zoom.us/ev/AbCdEf123-XyZ?lang=en",
                      "https://events.zoom.us/ev/AbCdEf123-XyZ"},
    ServiceInvitation{"ZoomGov",
                      "Agency is inviting you to a scheduled ZoomGov meeting.\nJoin ZoomGov Meeting\n"
                      "https://agency.zoomgov.com/j/1612345678?pwd=R292LnBhc3M\nMeeting ID: 161 234 5678\n",
                      "https://agency.zoomgov.com/j/1612345678?pwd=R292LnBhc3M"},
    ServiceInvitation{"Google Meet",
                      "Google Meet joining info\nVideo call link: https://meet.google.com/abc-defg-hij\n"
                      "Or dial: (US) +1 402-555-0143 PIN: 123 456 789#\n",
                      "https://meet.google.com/abc-defg-hij"},
    ServiceInvitation{"Google Meet", "Our room: https://g.co/meet/acme-standup",
                      "https://g.co/meet/acme-standup"},
    ServiceInvitation{"Microsoft Teams",
                      "Microsoft Teams meeting\nJoin on your computer, mobile app or room device\n"
                      "Click here to join the meeting<https://teams.microsoft.com/l/meetup-join/"
                      "19%3ameeting_N2E5ZDk0%40thread.v2/0?context=%7b%22Tid%22%3a%2272f9%22%7d>\n"
                      "Meeting ID: 245 123 456 789\nPasscode: aB3cD4\n",
                      "https://teams.microsoft.com/l/meetup-join/19%3ameeting_N2E5ZDk0%40thread.v2/"
                      "0?context=%7b%22Tid%22%3a%2272f9%22%7d"},
    ServiceInvitation{"Microsoft Teams",
                      "Microsoft Teams Need help?\nJoin the meeting now "
                      "https://teams.cloud.microsoft/meet/24512345678901?p=aBcDeFgHiJ\n",
                      "https://teams.cloud.microsoft/meet/24512345678901?p=aBcDeFgHiJ"},
    ServiceInvitation{"Microsoft Teams",
                      "Microsoft Teams meeting (GCC High)\nJoin: "
                      "https://gov.teams.microsoft.us/l/meetup-join/19%3ameeting_Z2Nj%40thread.v2/0\n",
                      "https://gov.teams.microsoft.us/l/meetup-join/19%3ameeting_Z2Nj%40thread.v2/0"},
    ServiceInvitation{
        "Microsoft Teams (free)",
        "Join me on Microsoft Teams (free)\nhttps://teams.live.com/meet/9876543210123?p=XyZ123abc\n"
        "Meeting ID: 987 654 321 012 3\n",
        "https://teams.live.com/meet/9876543210123?p=XyZ123abc"},
    ServiceInvitation{"Webex",
                      "When it's time, join the Webex meeting here.\n"
                      "https://acme.webex.com/acme/j.php?MTID=m0123456789abcdef0123456789abcdef&from=mail\n"
                      "Meeting number: 2634 123 4567 Password: Xy12Ab34",
                      "https://acme.webex.com/acme/j.php?MTID=m0123456789abcdef0123456789abcdef"},
    ServiceInvitation{"Webex Events",
                      "You're invited to the event. Join event:\n"
                      "https://acme.webex.com/acme/onstage/g.php?MTID=e0123456789abcdef0123456789abcdef\n"
                      "Event number: 2630 987 6543",
                      "https://acme.webex.com/acme/onstage/g.php?MTID=e0123456789abcdef0123456789abcdef"},
    ServiceInvitation{"Jitsi Meet", "Join the call: https://meet.jit.si/DailyStandupAcmeTeam",
                      "https://meet.jit.si/DailyStandupAcmeTeam"},
    ServiceInvitation{"8x8 Meet",
                      "Ana is inviting you to a meeting.\n\nJoin the meeting:\n"
                      "https://8x8.vc/vpaas-magic-cookie-1a2b3c/AcmeWeekly\n",
                      "https://8x8.vc/vpaas-magic-cookie-1a2b3c/AcmeWeekly"},
    ServiceInvitation{"GoTo Meeting",
                      "Please join my meeting from your computer, tablet or smartphone.\n"
                      "https://meet.goto.com/123456789\n\nYou can also dial in using your phone.\n"
                      "New to GoTo Meeting? Get the app now: https://meet.goto.com/install",
                      "https://meet.goto.com/123456789"},
    ServiceInvitation{"GoTo Meeting", "Join my meeting room: https://gotomeet.me/AnaRuiz",
                      "https://gotomeet.me/AnaRuiz"},
    ServiceInvitation{"GoTo Webinar",
                      "Thank you for registering for \"Product update\".\nJoin webinar: "
                      "https://global.gotowebinar.com/join/4839163930929483522/123456789\n",
                      "https://global.gotowebinar.com/join/4839163930929483522/123456789"},
    ServiceInvitation{"GoTo Training",
                      "Register for the training: https://attendee.gototraining.com/r/4839163930929483522",
                      "https://attendee.gototraining.com/r/4839163930929483522"},
    ServiceInvitation{"BlueJeans",
                      "To join the meeting on a computer or mobile phone: "
                      "https://bluejeans.com/123456789/4321?src=calendarLink\n"
                      "Meeting ID: 123 456 789\nParticipant Passcode: 4321",
                      "https://bluejeans.com/123456789/4321"},
    ServiceInvitation{"Whereby", "Room: https://whereby.com/acme-standup, bring coffee",
                      "https://whereby.com/acme-standup"},
    ServiceInvitation{"Amazon Chime",
                      "Click to join the meeting: https://chime.aws/1234567890\nMeeting ID: 1234 56 7890\n"
                      "A headset is recommended. https://aws.amazon.com/chime/",
                      "https://chime.aws/1234567890"},
    ServiceInvitation{"RingCentral",
                      "Ana Ruiz is inviting you to a RingCentral Video meeting.\nJoin the meeting: "
                      "https://v.ringcentral.com/join/287745643?pw=a1b2c3d4e5f6\nMeeting ID: 287 745 643\n",
                      "https://v.ringcentral.com/join/287745643?pw=a1b2c3d4e5f6"},
    ServiceInvitation{"Skype", "Join conversation https://join.skype.com/aBcDeFgHiJkL",
                      "https://join.skype.com/aBcDeFgHiJkL"},
    ServiceInvitation{"Skype for Business",
                      "Join Skype Meeting<https://meet.contoso.com/ana.ruiz/RH2QS8YZ>\n"
                      "Trouble Joining? Try Skype Web App<https://meet.contoso.com/ana.ruiz/RH2QS8YZ?sl=1>\n"
                      "Conference ID: 81234567\n",
                      "https://meet.contoso.com/ana.ruiz/RH2QS8YZ"},
    ServiceInvitation{"Skype for Business",
                      "Join Skype Meeting https://meet.lync.com/contoso-com/ana/4F7GH2KL",
                      "https://meet.lync.com/contoso-com/ana/4F7GH2KL"},
    ServiceInvitation{
        "Skype for Business",
        "<a href=\"https://meet.lync.com/onmicrosoft/contoso/user1/45GZFH99\">Join Skype Meeting</a>",
        "https://meet.lync.com/onmicrosoft/contoso/user1/45GZFH99"},
    ServiceInvitation{"Slack huddle", "Huddle link: https://app.slack.com/huddle/T0123ABCD/C0456EFGH.",
                      "https://app.slack.com/huddle/T0123ABCD/C0456EFGH"},
    ServiceInvitation{"Discord", "Voice channel: https://discord.gg/aBcD3fG", "https://discord.gg/aBcD3fG"},
    ServiceInvitation{"Discord", "\"https://discord.com/channels/123456789012345678/234567890123456789\"",
                      "https://discord.com/channels/123456789012345678/234567890123456789"},
    ServiceInvitation{"Around", "Hop in: https://around.co/r/acme-design-review",
                      "https://around.co/r/acme-design-review"},
    ServiceInvitation{"Gather",
                      "Our office is on Gather: https://app.gather.town/app/aBcDeFgH12345678/AcmeOffice\n",
                      "https://app.gather.town/app/aBcDeFgH12345678/AcmeOffice"},
    ServiceInvitation{
        "Livestorm",
        "Your webinar starts in 15 minutes. Join the event: "
        "https://app.livestorm.co/p/7b1e2c3d-4f5a-6b7c-8d9e-0f1a2b3c4d5e/live?s=9a8b7c6d&utm_source=mail",
        "https://app.livestorm.co/p/7b1e2c3d-4f5a-6b7c-8d9e-0f1a2b3c4d5e/live?s=9a8b7c6d"},
    ServiceInvitation{"Demio", "Your unique link to join: https://event.demio.com/ref/AbC123dEf456",
                      "https://event.demio.com/ref/AbC123dEf456"},
    ServiceInvitation{"Lifesize",
                      "Join my Lifesize meeting: https://call.lifesizecloud.com/1234567\nExtension: 1234567",
                      "https://call.lifesizecloud.com/1234567"},
    ServiceInvitation{"StarLeaf", "Join the StarLeaf meeting: https://meet.starleaf.com/4012345678",
                      "https://meet.starleaf.com/4012345678"},
    ServiceInvitation{"Vonage", "Join Vonage meeting https://meetings.vonage.com/123456789",
                      "https://meetings.vonage.com/123456789"},
    ServiceInvitation{
        "Zoho Meeting",
        "Ana has invited you to a meeting.\nJoin the meeting: "
        "https://meeting.zoho.eu/meeting/join?key=1234567890&x-src=mail\nMeeting ID: 1234567890",
        "https://meeting.zoho.eu/meeting/join?key=1234567890"},
    ServiceInvitation{"Zoho Meeting", "Join the meeting from the link https://meet.zoho.in/hkvmndRwhe",
                      "https://meet.zoho.in/hkvmndRwhe"},
    ServiceInvitation{"Lark", "Lark meeting: https://vc.larksuite.com/j/123456789\nMeeting ID: 123 456 789",
                      "https://vc.larksuite.com/j/123456789"},
    ServiceInvitation{"Lark", "\u98de\u4e66\u89c6\u9891\u4f1a\u8bae https://vc.feishu.cn/j/987654321",
                      "https://vc.feishu.cn/j/987654321"},
    ServiceInvitation{
        "Tencent Meeting",
        "Ana invites you to a VooV meeting\nMeeting link: https://voovmeeting.com/dm/aBcD3fGhIjK\n"
        "Meeting ID: 123-456-789",
        "https://voovmeeting.com/dm/aBcD3fGhIjK"},
    ServiceInvitation{"Tencent Meeting",
                      "\u70b9\u51fb\u94fe\u63a5\u5165\u4f1a https://meeting.tencent.com/dm/aBcD3fGhIjK",
                      "https://meeting.tencent.com/dm/aBcD3fGhIjK"},
    ServiceInvitation{"Pop", "Pair with me: https://pop.com/j/123456789", "https://pop.com/j/123456789"},
    ServiceInvitation{"Tuple", "Join my Tuple call: https://tuple.app/c/aBcDeFgH",
                      "https://tuple.app/c/aBcDeFgH"},
    ServiceInvitation{"Cal Video",
                      "Where: Cal Video https://app.cal.com/video/aB3dE5fG7hJ9kL1mN\nNeed to reschedule? "
                      "https://app.cal.com/reschedule/aB3dE5",
                      "https://app.cal.com/video/aB3dE5fG7hJ9kL1mN"},
    ServiceInvitation{
        "Riverside",
        "You're invited to record on Riverside: https://riverside.fm/studio/acme-podcast?t=8f2a1b3c4d",
        "https://riverside.fm/studio/acme-podcast?t=8f2a1b3c4d"},
    ServiceInvitation{"StreamYard", "Join the broadcast studio as a guest: https://streamyard.com/9yrp7nbq9n",
                      "https://streamyard.com/9yrp7nbq9n"},
    ServiceInvitation{"Dialpad Meetings",
                      "Join my Dialpad meeting: https://meetings.dialpad.com/room/acme-sales",
                      "https://meetings.dialpad.com/room/acme-sales"},
    ServiceInvitation{"Pexip", "Join the video meeting: https://acme.pexip.me/webapp/m/ana.ruiz?pin=1234",
                      "https://acme.pexip.me/webapp/m/ana.ruiz?pin=1234"},
    ServiceInvitation{
        "Yandex Telemost",
        "\u041f\u043e\u0434\u043a\u043b\u044e\u0447\u0438\u0442\u044c\u0441\u044f \u043a "
        "\u0432\u0441\u0442\u0440\u0435\u0447\u0435: https://telemost.yandex.ru/j/12345678901234",
        "https://telemost.yandex.ru/j/12345678901234"},
    ServiceInvitation{"Kumospace", "Come to our space: https://www.kumospace.com/acme",
                      "https://www.kumospace.com/acme"},
    ServiceInvitation{"Daily", "Room: https://acme.daily.co/standup?t=eyJhbGciOi",
                      "https://acme.daily.co/standup?t=eyJhbGciOi"},
    ServiceInvitation{"Signal",
                      "Join my Signal call: https://signal.link/call/#key=bcdf-ghkm-npqr-stxz-bcdf-ghkm",
                      "https://signal.link/call/#key=bcdf-ghkm-npqr-stxz-bcdf-ghkm"},
    ServiceInvitation{
        "WhatsApp",
        "Tap this link to join my WhatsApp video call: https://call.whatsapp.com/video/AbCdEfGhIjKlMn",
        "https://call.whatsapp.com/video/AbCdEfGhIjKlMn"},
    ServiceInvitation{"FaceTime",
                      "Join my call: https://facetime.apple.com/join#v=1&p=AbCdEfGhIjKl&k=MnOpQrStUvWxYz",
                      "https://facetime.apple.com/join#v=1&p=AbCdEfGhIjKl&k=MnOpQrStUvWxYz"},
    ServiceInvitation{"VK Calls",
                      "\u0417\u0432\u043e\u043d\u043e\u043a: https://vk.com/call/join/AbCdEfGhIjKlMnOp",
                      "https://vk.com/call/join/AbCdEfGhIjKlMnOp"},
    ServiceInvitation{"DingTalk", "DingTalk meeting: https://meeting.dingtalk.com/j/aBcDeFgH12",
                      "https://meeting.dingtalk.com/j/aBcDeFgH12"},
    ServiceInvitation{"Adobe Connect", "Enter the room: https://acme.adobeconnect.com/weekly-review/",
                      "https://acme.adobeconnect.com/weekly-review/"},
    ServiceInvitation{"ClickMeeting", "Join the webinar: https://acme.clickmeeting.com/product-demo",
                      "https://acme.clickmeeting.com/product-demo"},
    ServiceInvitation{"ON24", "Your link: https://event.on24.com/wcc/r/4123456/ABCDEF0123456789ABCDEF",
                      "https://event.on24.com/wcc/r/4123456/ABCDEF0123456789ABCDEF"},
    ServiceInvitation{"Airmeet",
                      "Enter the event: https://www.airmeet.com/e/1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d",
                      "https://www.airmeet.com/e/1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"},
    ServiceInvitation{"Crowdcast", "Watch and join live: https://www.crowdcast.io/e/acme-launch",
                      "https://www.crowdcast.io/e/acme-launch"},
    ServiceInvitation{"SpatialChat", "We meet in https://app.spatial.chat/s/acme-offsite",
                      "https://app.spatial.chat/s/acme-offsite"},
    ServiceInvitation{"Remo", "Join the event on Remo: https://live.remo.co/e/acme-summit-2025",
                      "https://live.remo.co/e/acme-summit-2025"},
    ServiceInvitation{"Brave Talk", "Join the call: https://talk.brave.com/aBcDeFgHiJkLmNoPqRsTuVwXyZ",
                      "https://talk.brave.com/aBcDeFgHiJkLmNoPqRsTuVwXyZ"},
    ServiceInvitation{"kMeet", "Rejoindre la r\u00e9union kMeet : https://kmeet.infomaniak.com/acme-hebdo",
                      "https://kmeet.infomaniak.com/acme-hebdo"},
    ServiceInvitation{"Visio", "Rejoindre la visio : https://visio.numerique.gouv.fr/abc-defg-hij",
                      "https://visio.numerique.gouv.fr/abc-defg-hij"},
    ServiceInvitation{"MiroTalk", "Join the meeting: https://p2p.mirotalk.com/join/acme-standup",
                      "https://p2p.mirotalk.com/join/acme-standup"},
    ServiceInvitation{"LiveKit Meet", "https://meet.livekit.io/rooms/acme-demo",
                      "https://meet.livekit.io/rooms/acme-demo"},
    ServiceInvitation{"Vidyo", "Click to join: https://acme.vidyocloud.com/join/AbCdEf1234",
                      "https://acme.vidyocloud.com/join/AbCdEf1234"},
    ServiceInvitation{"FreeConferenceCall", "Online meeting: https://join.freeconferencecall.com/anaruiz",
                      "https://join.freeconferencecall.com/anaruiz"},
    ServiceInvitation{
        "Element Call",
        "Join the call: https://call.element.io/room/#/acme-standup?roomId=%21AbCdEf%3Acall.ems.host"
        "&password=s3cr3tP4ss",
        "https://call.element.io/room/#/acme-standup?roomId=%21AbCdEf%3Acall.ems.host&password=s3cr3tP4ss"},
    ServiceInvitation{"Matrix", "Video room: https://matrix.to/#/#acme-standup:matrix.org",
                      "https://matrix.to/#/#acme-standup:matrix.org"},
    ServiceInvitation{"Proton Meet",
                      "Join my Proton Meet: https://meet.proton.me/join/id-AbCdEf1234#pwd-XyZ9876",
                      "https://meet.proton.me/join/id-AbCdEf1234#pwd-XyZ9876"},
    ServiceInvitation{"OpenTalk",
                      "Sie sind zu einer OpenTalk-Videokonferenz eingeladen.\nLink: "
                      "https://opentalk.example.de/room/6f9b7a12-3c4d-4e5f-8a9b-0c1d2e3f4a5b\n",
                      "https://opentalk.example.de/room/6f9b7a12-3c4d-4e5f-8a9b-0c1d2e3f4a5b"},
    ServiceInvitation{"OpenTalk",
                      "Invite: https://acme.opentalk.eu/invite/0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e",
                      "https://acme.opentalk.eu/invite/0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e"},
    ServiceInvitation{"Nextcloud Talk",
                      "Ana invited you to a conversation.\nJoin the conversation at "
                      "https://cloud.example.org/call/ab3xk9pq\n",
                      "https://cloud.example.org/call/ab3xk9pq"},
    ServiceInvitation{"Nextcloud Talk",
                      "Meeting: https://files.example.org/nextcloud/index.php/call/c5dmtwr8#/",
                      "https://files.example.org/nextcloud/index.php/call/c5dmtwr8"},
    ServiceInvitation{"BigBlueButton", "Lecture room: https://bbb.example.edu/b/ana-x7k-2p3",
                      "https://bbb.example.edu/b/ana-x7k-2p3"},
    ServiceInvitation{"BigBlueButton", "Join here: https://greenlight.example.org/rooms/abc-def-ghi-jkl/join",
                      "https://greenlight.example.org/rooms/abc-def-ghi-jkl/join"},
    ServiceInvitation{
        "BigBlueButton",
        "https://bbb.example.org/bigbluebutton/api/join?fullName=Ana&meetingID=random-123&role=VIEWER"
        "&checksum=1234abcd",
        "https://bbb.example.org/bigbluebutton/api/join?fullName=Ana&meetingID=random-123&role=VIEWER"
        "&checksum=1234abcd"},
    // A Jitsi Meet of the organisation's own: its invitation's words before the link.
    ServiceInvitation{
        "Jitsi Meet",
        "Agenda: https://wiki.example.org/standup\n\nAna Ruiz is inviting you to a meeting.\n\n"
        "Join the meeting:\nhttps://jitsi.example.org/AcmeWeeklySync\n\n"
        "Dial-in numbers: https://jitsi.example.org/static/dialInInfo.html?room=AcmeWeeklySync\n",
        "https://jitsi.example.org/AcmeWeeklySync"},
    ServiceInvitation{
        "Jitsi Meet",
        "Click the following link to join the meeting from your computer: "
        "https://meet.example.edu/SeminarRoom42\n\n=====\n\nJust want to dial in on your phone?",
        "https://meet.example.edu/SeminarRoom42"},
};

}  // namespace varnolt::test
