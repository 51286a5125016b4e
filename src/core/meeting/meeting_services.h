// The meeting services whose links the link finder knows: one row a service (a service
// whose hosts differ in their link forms takes a row per host group), read only by
// meeting_link.cpp. A new service is one row here and one invitation in the tests.
#pragma once

#include <array>
#include <string_view>

namespace varnolt::meeting_services {

// A meeting service's links.
//
// `hosts`, separated by blanks, in lower case: "example.com" that host only; "*.example.com"
// that host or any subdomain of it, matched on label boundaries (never "contains":
// "zoom.us.evil.example" and "evilzoom.us" are not "*.zoom.us"); "meet.*" any host whose
// first label is "meet"; "*" any host at all, which only strong path forms below may use.
//
// `paths`, separated by blanks: the paths of a meeting, one pattern segment each, compared
// without regard to case: "*" any segment, "#" digits only, "@" a generated token (8 to 32
// letters and digits), "<shape>" a segment of exactly that shape ("a" a lower-case letter or
// digit, "A" an upper-case letter or digit, "x" a hexadecimal digit, anything else itself),
// "$" the path ends there (a trailing "/" aside), else the segment itself; more segments may
// follow unless "$" says not. "/" alone is the site's root, taken only with a fragment: the
// sites that choose the room in it ("https://matrix.to/#/#room:example.org").
//
// `kept`, separated by blanks: the query parameters a link needs to get in (the password, a
// webinar's token); "*" keeps the whole query, "#" keeps the fragment. Everything else is
// dropped (trackers, the mail program's additions).
//
// `after`, for a "*" row only, separated by "|": the invitation's own words that must come
// right before the link (blanks between aside); the row then applies only to links found in
// a text, never to a bare link.
struct MeetingService {
    std::string_view name;
    std::string_view hosts;
    std::string_view paths;
    std::string_view kept;
    std::string_view after = {};
};

inline constexpr std::array MEETING_SERVICES{
    MeetingService{"Zoom", "*.zoom.us *.zoom.com",
                   "/j/# /my/* /w/# /s/# /webinar/register/* /meeting/register/* /wc/join/# /wc/#/join /ev/*",
                   "pwd tk"},
    MeetingService{"ZoomGov", "*.zoomgov.com",
                   "/j/# /my/* /w/# /s/# /webinar/register/* /wc/join/# /wc/#/join", "pwd tk"},
    MeetingService{"Google Meet", "meet.google.com", "/*", "authuser"},
    MeetingService{"Google Meet", "g.co", "/meet/*", ""},
    MeetingService{
        "Microsoft Teams",
        "teams.microsoft.com teams.cloud.microsoft *.teams.microsoft.us events.teams.microsoft.com",
        "/l/meetup-join/* /meet/* /l/meet/* /event/*", "context p"},
    MeetingService{"Microsoft Teams (free)", "teams.live.com", "/meet/* /l/meetup-join/*", "p context"},
    MeetingService{"Webex", "*.webex.com",
                   "/meet/* /join/* /j.php /*/j.php /*/join/* /*/k2/j.php /wbxmjs/joinservice/*", "MTID"},
    MeetingService{"Webex Events", "*.webex.com", "/*/onstage/g.php /*/webappng/sites/*/webinar/*", "MTID"},
    MeetingService{"Jitsi Meet", "meet.jit.si meet.ffmuc.net", "/*", "jwt"},
    MeetingService{"8x8 Meet", "8x8.vc", "/*", "jwt"},
    MeetingService{"GoTo Meeting", "*.gotomeeting.com meet.goto.com app.goto.com", "/join/# /meeting/# /#",
                   ""},
    MeetingService{"GoTo Meeting", "gotomeet.me", "/*", ""},
    MeetingService{"GoTo Webinar", "*.gotowebinar.com", "/register/# /join/# /rt/#", ""},
    MeetingService{"GoTo Training", "*.gototraining.com", "/r/# /rt/# /join/*", ""},
    MeetingService{"BlueJeans", "*.bluejeans.com", "/# /s/*", ""},
    MeetingService{"Whereby", "whereby.com *.whereby.com", "/*/$", ""},
    MeetingService{"Amazon Chime", "chime.aws app.chime.aws", "/# /meetings/*", ""},
    MeetingService{"RingCentral", "*.ringcentral.com", "/join/* /w/join/* /j/# /events/*", "pw"},
    MeetingService{"Skype", "join.skype.com", "/*", ""},
    // Skype for Business (Lync) names its meetings on the company's own "meet." host: the
    // organizer (after the tenant's names on meet.lync.com), then the conference's identifier,
    // eight upper-case letters and digits.
    MeetingService{"Skype for Business", "meet.lync.com meet.*",
                   "/*/<AAAAAAAA>/$ /*/*/<AAAAAAAA>/$ /*/*/*/<AAAAAAAA>/$", ""},
    MeetingService{"Slack huddle", "app.slack.com *.slack.com", "/huddle/*/*", ""},
    MeetingService{"Discord", "discord.gg", "/*", ""},
    MeetingService{"Discord", "discord.com discordapp.com", "/invite/* /channels/#/#", ""},
    MeetingService{"Around", "around.co *.around.co", "/r/*", ""},
    MeetingService{"Gather", "gather.town *.gather.town", "/app/*/* /invite", "token"},
    MeetingService{"Livestorm", "app.livestorm.co", "/p/* /*/*", "s"},
    MeetingService{"Demio", "event.demio.com my.demio.com", "/ref/*", ""},
    MeetingService{"Lifesize", "*.lifesizecloud.com", "/# /extension/#", ""},
    MeetingService{"StarLeaf", "meet.starleaf.com", "/#", ""},
    MeetingService{"Vonage", "meetings.vonage.com", "/# /join/*", ""},
    MeetingService{"Zoho Meeting",
                   "meeting.zoho.com meeting.zoho.eu meeting.zoho.in meeting.zoho.com.au meeting.zoho.jp "
                   "meeting.zoho.com.cn webinar.zoho.com webinar.zoho.eu webinar.zoho.in",
                   "/join /meeting/join /meeting/register /meeting/login/embedmeeting.jsp", "key sessionId"},
    MeetingService{"Zoho Meeting", "meet.zoho.com meet.zoho.eu meet.zoho.in", "/*", ""},
    MeetingService{"Lark", "*.larksuite.com *.feishu.cn", "/j/#", ""},
    MeetingService{"Tencent Meeting", "voovmeeting.com *.voovmeeting.com meeting.tencent.com",
                   "/dm/* /s/* /p/#", ""},
    MeetingService{"Pop", "pop.com", "/j/*", ""},
    MeetingService{"Tuple", "tuple.app", "/c/*", ""},
    MeetingService{"Cal Video", "cal.com app.cal.com", "/video/*", ""},
    MeetingService{"Riverside", "riverside.fm *.riverside.fm", "/studio/*", "t"},
    MeetingService{"StreamYard", "streamyard.com", "/*/$", ""},
    MeetingService{"Dialpad Meetings", "meetings.dialpad.com dialpad.com", "/room/* /meetings/*", ""},
    MeetingService{"Pexip", "*.pexip.me", "/webapp/* /*", "pin"},
    MeetingService{"Yandex Telemost", "telemost.yandex.ru telemost.yandex.com telemost.360.yandex.ru", "/j/#",
                   ""},
    MeetingService{"Kumospace", "kumospace.com www.kumospace.com", "/*/$", ""},
    MeetingService{"Daily", "*.daily.co", "/*", "t"},
    MeetingService{"Signal", "signal.link", "/call", "#"},
    MeetingService{"WhatsApp", "call.whatsapp.com", "/video/* /voice/*", ""},
    MeetingService{"FaceTime", "facetime.apple.com", "/join", "#"},
    MeetingService{"VK Calls", "vk.com m.vk.com vk.ru", "/call/join/*", ""},
    MeetingService{"DingTalk", "meeting.dingtalk.com", "/j/*", ""},
    MeetingService{"Adobe Connect", "*.adobeconnect.com", "/*", ""},
    MeetingService{"ClickMeeting", "*.clickmeeting.com", "/*", ""},
    MeetingService{"ON24", "event.on24.com", "/wcc/r/# /eventRegistration/*", "*"},
    MeetingService{"Airmeet", "airmeet.com www.airmeet.com", "/e/*", ""},
    MeetingService{"Crowdcast", "crowdcast.io www.crowdcast.io", "/e/*", ""},
    MeetingService{"SpatialChat", "spatial.chat app.spatial.chat", "/s/*", ""},
    MeetingService{"Remo", "live.remo.co", "/e/*", ""},
    MeetingService{"Brave Talk", "talk.brave.com", "/*", "jwt"},
    MeetingService{"kMeet", "kmeet.infomaniak.com", "/*", ""},
    MeetingService{"Visio", "visio.numerique.gouv.fr", "/<aaa-aaaa-aaa>", ""},
    MeetingService{"MiroTalk", "*.mirotalk.com", "/join/*", ""},
    MeetingService{"LiveKit Meet", "meet.livekit.io", "/rooms/*", ""},
    MeetingService{"Vidyo", "*.vidyocloud.com", "/join/*", ""},
    MeetingService{"FreeConferenceCall", "join.freeconferencecall.com", "/*", ""},
    MeetingService{"Element Call", "call.element.io", "/ /room", "#"},
    MeetingService{"Matrix", "matrix.to", "/", "#"},
    MeetingService{"Proton Meet", "meet.proton.me", "/join/*", "#"},
    MeetingService{"OpenTalk", "*.opentalk.eu", "/room/* /invite/*", ""},
    // Self-hosted services, on any host: only a path of the software's own making is taken.
    // OpenTalk: "room" or "invite" and then a UUID, nothing after; no ordinary page is named
    // by a bare UUID under those words.
    MeetingService{
        "OpenTalk", "*",
        "/room/<xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>/$ /invite/<xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>/$",
        ""},
    // Nextcloud Talk: "index.php/call/" (at the root or under the folder Nextcloud lives in)
    // is Nextcloud's own route; the short "/call/<token>" only with a generated token and
    // nothing after it, so a site's "/call/us" or "/call/back/form" page is never a meeting.
    MeetingService{"Nextcloud Talk", "*", "/index.php/call/@/$ /*/index.php/call/@/$ /call/@/$", ""},
    // BigBlueButton: Greenlight's room codes ("abc-d3f-gh1", "abc-def-ghi-jkl") under "/b/"
    // and "/rooms/", "join" after the latter, and the server's own API path. A blog post
    // named like a room code at "/b/" is all that could be taken for one, and none is seen.
    MeetingService{"BigBlueButton", "*",
                   "/b/<aaa-aaa-aaa>/$ /b/<aaa-aaa-aaa-aaa>/$ /rooms/<aaa-aaa-aaa-aaa>/join/$ "
                   "/rooms/<aaa-aaa-aaa>/join/$ /bigbluebutton/api/join/$",
                   "*"},
    // A Jitsi Meet on the organisation's own server: the invitation Jitsi writes ("Join the
    // meeting:" and the link on the next line, or its calendar add-on's "Click the following
    // link to join the meeting from your computer: ") with a room name as the whole path.
    // Nothing but the words right before the link counts, so an agenda further down stays
    // an agenda, and a bare link on an unknown host stays an ordinary address.
    MeetingService{"Jitsi Meet", "*", "/*/$", "jwt",
                   "Join the meeting:|Click the following link to join the meeting from your computer:"},
};

}  // namespace varnolt::meeting_services
