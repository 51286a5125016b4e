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
