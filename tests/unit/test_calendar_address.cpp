// The `calendars` elements: which are accepted, the messages for the rest, and what of a
// source may be shown in logs and menus.
#include "core/calendar/calendar_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

using testing::EnvGuard;

struct AcceptedCase {
    const char* name;
    const char* element;
    CalendarAddress::Kind kind;
    const char* path_or_url;
};

class AcceptedAddress : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedAddress, IsReadAsItsKind) {
    const EnvGuard home("HOME", "/home/alex");
    const AcceptedCase& row = GetParam();
    const CalendarAddress address = parse_calendar_address(row.element);
    EXPECT_EQ(address.kind, row.kind);
    EXPECT_EQ(address.text, row.element);
    if (row.kind == CalendarAddress::Kind::path) {
        EXPECT_EQ(address.path.string(), row.path_or_url);
        EXPECT_EQ(address.url, "");
    } else {
        EXPECT_EQ(address.url, row.path_or_url);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, AcceptedAddress,
    ::testing::Values(
        AcceptedCase{"absolute_file", "/srv/calendars/work.ics", CalendarAddress::Kind::path,
                     "/srv/calendars/work.ics"},
        AcceptedCase{"home_folder", "~/.calendars/work/", CalendarAddress::Kind::path,
                     "/home/alex/.calendars/work/"},
        AcceptedCase{"normalised", "/srv//calendars/./a/../work.ics", CalendarAddress::Kind::path,
                     "/srv/calendars/work.ics"},
        AcceptedCase{"https",
                     "https://calendar.example.com/ical/alex%40example.com/private-0123abcd/basic.ics",
                     CalendarAddress::Kind::link,
                     "https://calendar.example.com/ical/alex%40example.com/private-0123abcd/basic.ics"},
        AcceptedCase{"webcal_as_https", "webcal://outlook.example.com/owa/calendar/abc/reachcalendar.ics",
                     CalendarAddress::Kind::link,
                     "https://outlook.example.com/owa/calendar/abc/reachcalendar.ics"},
        AcceptedCase{"upper_case_scheme", "HTTPS://Example.COM/cal.ics", CalendarAddress::Kind::link,
                     "HTTPS://Example.COM/cal.ics"},
        AcceptedCase{"http_localhost", "http://localhost:5232/alex/calendar/", CalendarAddress::Kind::link,
                     "http://localhost:5232/alex/calendar/"},
        AcceptedCase{"http_loopback_v4", "http://127.0.0.53:8080/cal.ics", CalendarAddress::Kind::link,
                     "http://127.0.0.53:8080/cal.ics"},
        AcceptedCase{"http_loopback_v6", "http://[::1]:8080/cal.ics", CalendarAddress::Kind::link,
                     "http://[::1]:8080/cal.ics"},
        // Evolution Data Server's calendars, a source of no path or address.
        AcceptedCase{"desktop", "desktop", CalendarAddress::Kind::desktop, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusedCase {
    const char* name;
    SettingValue element;
    const char* message;
};

class RefusedAddress : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAddress, NamesTheKeyAndTheElement) {
    const EnvGuard home("HOME", "/home/alex");
    try {
        static_cast<void>(parse_calendar_address(GetParam().element));
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, RefusedAddress,
    ::testing::Values(
        RefusedCase{
            "relative", "work.ics",
            "calendars: \"work.ics\" is not an absolute path; begin it with / or ~/, or give an https:// "
            "address"},
        RefusedCase{"other_user_home", "~kai/work.ics",
                    "calendars: \"~kai/work.ics\" is not an absolute path; begin it with / or ~/, or give an "
                    "https:// address"},
        RefusedCase{"empty", "",
                    "calendars: \"\" is empty; give a file or folder path or an https:// address"},
        RefusedCase{
            "number", 5,
            "calendars: 5 is not a calendar; give a file or folder path or an https:// address as text"},
        // An address is shown by its scheme and host only: the rest may be a secret token.
        RefusedCase{
            "http_remote", "http://calendar.example.com/private-0123abcd/basic.ics",
            "calendars: \"http://calendar.example.com/\u2026\" would be fetched unencrypted; write https:// "
            "(http:// is only for this machine's own addresses)"},
        RefusedCase{"http_looks_loopback", "http://127.0.0.1.example.com/private-0123abcd",
                    "calendars: \"http://127.0.0.1.example.com/\u2026\" would be fetched unencrypted; write "
                    "https:// (http:// is only for this machine's own addresses)"},
        RefusedCase{"userinfo_trick", "http://127.0.0.1@calendar.example.com/private-0123abcd",
                    "calendars: \"http://calendar.example.com/\u2026\" would be fetched unencrypted; write "
                    "https:// (http:// is only for this machine's own addresses)"},
        RefusedCase{"ftp", "ftp://files.example.com/private-0123abcd/cal.ics",
                    "calendars: \"ftp://files.example.com/\u2026\" is not read: an address must begin with "
                    "https:// or webcal://"},
        RefusedCase{"file_scheme", "file:///home/alex/cal.ics",
                    "calendars: \"file://\u2026\" is not read: an address must begin with https:// or "
                    "webcal://"},
        RefusedCase{"no_host", "https:///private-0123abcd",
                    "calendars: \"https://\u2026\" is not an address with a host"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CalendarsList, IsAListOfElementsNoneTwice) {
    const EnvGuard home("HOME", "/home/alex");
    const std::vector<CalendarAddress> addresses =
        parse_calendars(SettingValue::parse(R"(["~/work.ics", "webcal://example.com/a.ics", "/srv/cal/"])"));
    ASSERT_EQ(addresses.size(), 3U);
    EXPECT_EQ(addresses[0].path, "/home/alex/work.ics");
    EXPECT_EQ(addresses[1].url, "https://example.com/a.ics");
    EXPECT_TRUE(parse_calendars(SettingValue::array()).empty());

    const auto message_of = [](const char* json) {
        try {
            static_cast<void>(parse_calendars(SettingValue::parse(json)));
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message_of(R"("~/work.ics")"),
              "calendars must be a list of calendars such as [\"~/calendar.ics\", "
              "\"https://example.com/cal.ics\"], not text");
    EXPECT_EQ(message_of(R"({"a": 1})"),
              "calendars must be a list of calendars such as [\"~/calendar.ics\", "
              "\"https://example.com/cal.ics\"], not object");
    // The same file written twice, and the same address through webcal:// and https://.
    EXPECT_EQ(message_of(R"(["~/work.ics", "/home/alex/./work.ics"])"),
              "calendars: \"/home/alex/./work.ics\" is given twice");
    EXPECT_EQ(message_of(R"(["https://example.com/a?t=secret", "webcal://example.com/a?t=secret"])"),
              "calendars: \"webcal://example.com/\u2026\" is given twice");
    EXPECT_EQ(message_of(R"(["desktop", "~/work.ics", "desktop"])"), "calendars: \"desktop\" is given twice");
    EXPECT_EQ(
        message_of(R"(["/ok.ics", "ok.ics"])"),
        "calendars: \"ok.ics\" is not an absolute path; begin it with / or ~/, or give an https:// address");
}

// The port written stays, so that two calendars of one host read apart.
TEST(ShownName, ShowsSchemeHostAndPortOfAnAddressAndTheLastPartOfAPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://calendar.example.com/calendar/ical/alex%40example.com/private-0123abcd/basic.ics",
         "https://calendar.example.com"},
        {"webcal://p42-caldav.example.com/published/2/MTIzNDU2Nzg5?token=secret#frag",
         "webcal://p42-caldav.example.com"},
        {"https://alex:hunter2@dav.example.org:8443/cal/", "https://dav.example.org:8443"},
        {"HTTPS://Calendar.Example.COM/secret", "https://calendar.example.com"},
        {"http://127.0.0.1:8080/secret", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8081/secret", "http://127.0.0.1:8081"},
        {"http://[::1]:8080/secret", "http://[::1]:8080"},
        {"https://calendar.example.com:/secret", "https://calendar.example.com"},
        // Not readable as an address: nothing of it but the scheme.
        {"https://exa mple.com/private-0123abcd", "https://\u2026"},
        // libcurl would read the first part of the path as the host here.
        {"https:///private-0123abcd/basic.ics", "https://\u2026"},
        {"/home/alex/calendars/work.ics", "work.ics"},
        {"/home/alex/.calendars/work/", "work"},
        {"/", "/"},
    };
    for (const auto& [source, shown] : cases) {
        EXPECT_EQ(shown_name(source), shown) << source;
    }
}

struct MaskedCase {
    const char* name;
    std::string written;
    std::string shown;
};

void PrintTo(const MaskedCase& row, std::ostream* out) {
    *out << row.name;
}

class MaskedSource : public ::testing::TestWithParam<MaskedCase> {};

// A subscription address written wrong still holds its secret: every form shows no more
// than its host, and what cannot be read as one shows its first eight characters.
TEST_P(MaskedSource, ShowsNoSecretOfWhatTheUserWrote) {
    const std::string shown = masked_source(GetParam().written);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(shown.find("hunter2"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Written, MaskedSource,
    ::testing::Values(
        MaskedCase{"well_formed", "https://cal.example.com/private-s3cr3t/basic.ics",
                   "https://cal.example.com/\u2026"},
        MaskedCase{"well_formed_with_user", "https://alex:hunter2@cal.example.com:8443/s3cr3t",
                   "https://cal.example.com:8443/\u2026"},
        MaskedCase{"host_alone", "https://cal.example.com", "https://cal.example.com"},
        MaskedCase{"leading_space", " https://cal.example.com/private-s3cr3t",
                   " https://cal.example.com/\u2026"},
        MaskedCase{"leading_tab_and_newline", "\t\nhttps://cal.example.com/private-s3cr3t",
                   "\t\nhttps://cal.example.com/\u2026"},
        MaskedCase{"missing_scheme", "cal.example.com/private-s3cr3t/basic.ics", "cal.example.com/\u2026"},
        MaskedCase{"missing_scheme_with_user", "alex:hunter2@cal.example.com/s3cr3t",
                   "alex:cal.example.com/\u2026"},
        MaskedCase{"missing_colon", "https//cal.example.com/private-s3cr3t", "https//cal.example.com/\u2026"},
        MaskedCase{"one_slash", "https:/cal.example.com/private-s3cr3t", "https:/cal.example.com/\u2026"},
        MaskedCase{"no_slash", "https:cal.example.com/private-s3cr3t", "https:cal.example.com/\u2026"},
        MaskedCase{"angle_brackets", "<https://cal.example.com/private-s3cr3t>",
                   "<https://cal.example.com/\u2026"},
        MaskedCase{"webcal_one_slash", "webcal:/p42-caldav.example.com/published/2/s3cr3t",
                   "webcal:/p42-caldav.example.com/\u2026"},
        MaskedCase{"malformed_with_user", "https:/alex:hunter2@cal.example.com/s3cr3t",
                   "https:/cal.example.com/\u2026"},
        MaskedCase{"no_host_to_read", "https:/ /s3cr3t", "https:/\u2026"},
        MaskedCase{"space_in_host", "https://exa mple.com/private-s3cr3t", "https://\u2026"},
        MaskedCase{"absolute_path", "/home/alex/calendars/work.ics", "/home/alex/calendars/work.ics"},
        MaskedCase{"home_path", "~/calendars/work.ics", "~/calendars/work.ics"},
        MaskedCase{"another_users_home", "~kai/work.ics", "~kai/work.ics"},
        MaskedCase{"relative_path", "calendars/work.ics", "calendar\u2026"},
        MaskedCase{"a_bare_token", "private-s3cr3t", "private-\u2026"},
        MaskedCase{"short_text", "work.ics", "work.ics"},
        MaskedCase{"eight_characters_of_utf8", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9s3cr3t",
                   "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
        MaskedCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<MaskedCase>& row) { return std::string(row.param.name); });

TEST(LoopbackHost, OnlyThisMachine) {
    for (const char* host :
         {"localhost", "LOCALHOST", "cal.localhost", "127.0.0.1", "127.255.0.9", "::1", "[::1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"", "example.com", "localhost.example.com", "128.0.0.1", "10.0.0.1", "::2",
                             "[::ffff:8.8.8.8]", "0.0.0.0", "127.0.0.1.nip.io"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

}  // namespace
}  // namespace varnolt
