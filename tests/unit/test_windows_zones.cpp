// Windows time zone names, as Outlook and Exchange write them in TZID: every name ICU knows
// maps to a zone the reader can use, and an event in such a zone without a VTIMEZONE rings at
// the zone's time, not at the machine's.
#include "core/calendar/windows_zones.h"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/calendar/calendar_reader.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

std::string ascii_of(const UChar* text, int32_t length) {
    return std::string(text, text + length);
}

// Every Windows name ICU knows, collected from the IANA zones it maps to one. (ICU lists no
// Windows names of its own; each is some IANA zone's.)
std::set<std::string> icu_windows_names() {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UEnumeration, void (*)(UEnumeration*)> zones(ucal_openTimeZones(&status),
                                                                       uenum_close);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::set<std::string> names;
    int32_t length = 0;
    while (const UChar* zone = uenum_unext(zones.get(), &length, &status)) {
        UChar windows[128];
        UErrorCode found = U_ZERO_ERROR;
        const int32_t windows_length = ucal_getWindowsTimeZoneID(zone, length, windows, 128, &found);
        if (U_SUCCESS(found) && windows_length > 0) {
            names.insert(ascii_of(windows, windows_length));
        }
    }
    return names;
}

TEST(WindowsZones, EveryNameIcuKnowsMapsToAZoneLibicalKnowsAndBack) {
    const std::set<std::string> names = icu_windows_names();
    // ICU 72 knows 139; later releases more.
    EXPECT_GE(names.size(), 139U);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::optional<std::string> zone = iana_zone_for_windows_name(name);
        ASSERT_TRUE(zone.has_value());
        // The zone, or where this machine's zone data lacks its name, one of its aliases.
        bool known = icaltimezone_get_builtin_timezone(zone->c_str()) != nullptr;
        for (const std::string& alias : zone_aliases(*zone)) {
            known = known || icaltimezone_get_builtin_timezone(alias.c_str()) != nullptr;
        }
        EXPECT_TRUE(known) << *zone;
        // The zone is one whose own Windows name is this one.
        const std::u16string zone_text(zone->begin(), zone->end());
        UChar back[128];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucal_getWindowsTimeZoneID(
            zone_text.data(), static_cast<int32_t>(zone_text.size()), back, 128, &status);
        EXPECT_EQ(ascii_of(back, length), name) << *zone;
    }
}

// CLDR keeps old names ("Asia/Calcutta") that a machine's zone data may lack; their aliases
// hold the current one.
TEST(WindowsZones, AZonesAliasesHoldItsOtherNames) {
    const std::vector<std::string> aliases = zone_aliases("Asia/Calcutta");
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "Asia/Kolkata"), aliases.end());
    EXPECT_EQ(std::find(aliases.begin(), aliases.end(), "Asia/Calcutta"), aliases.end());
    EXPECT_TRUE(zone_aliases("Mars/Olympus_Mons").empty());
    EXPECT_TRUE(zone_aliases("").empty());
}

struct NameCase {
    const char* windows;
    std::optional<std::string> zone;
};

class WindowsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsName, MapsToTheWorldZoneOrToNothing) {
    EXPECT_EQ(iana_zone_for_windows_name(GetParam().windows), GetParam().zone);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsName,
    ::testing::Values(NameCase{"W. Europe Standard Time", "Europe/Berlin"},
                      // Names a hand-written table lacked.
                      NameCase{"Ekaterinburg Standard Time", "Asia/Yekaterinburg"},
                      NameCase{"Kaliningrad Standard Time", "Europe/Kaliningrad"},
                      NameCase{"Fiji Standard Time", "Pacific/Fiji"}, NameCase{"UTC+12", "Etc/GMT-12"},
                      NameCase{"Dateline Standard Time", "Etc/GMT+12"},
                      // Not Windows names.
                      NameCase{"Europe/Berlin", std::nullopt},
                      NameCase{"w. europe standard time", std::nullopt},
                      NameCase{"Mars Standard Time", std::nullopt}, NameCase{"", std::nullopt},
                      NameCase{"W. Europe Standard Time\xC3\xA9", std::nullopt}),
    [](const auto& row) {
        std::string name;
        for (const char c : std::string(row.param.windows)) {
            name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name.empty() ? std::string("empty") : name + "_" + std::to_string(row.index);
    });

TEST(WindowsZones, ALongOrControlNameMapsToNothing) {
    EXPECT_EQ(iana_zone_for_windows_name(std::string(10'000, 'W')), std::nullopt);
    EXPECT_EQ(iana_zone_for_windows_name(std::string("W. Europe Standard Time\0", 24)), std::nullopt);
}

// An event in a Windows zone the calendar defines no VTIMEZONE for rings at that zone's
// time, whatever the machine's zone (TZ is America/New_York in the suite).
TEST(WindowsZones, AnEventInAWindowsZoneWithoutItsDefinitionRingsAtThatZonesTime) {
    struct Case {
        const char* windows;
        int utc_hour_of_10;  // 10:00 there, in UTC, on 22 December 2026
        int day;
    };
    for (const Case& c : {Case{"Ekaterinburg Standard Time", 5, 22}, Case{"Dateline Standard Time", 22, 22},
                          Case{"UTC+12", 22, 21}, Case{"Kaliningrad Standard Time", 8, 22}}) {
        SCOPED_TRACE(c.windows);
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w\r\nDTSTART;TZID=" +
                                 std::string(c.windows) +
                                 ":20261222T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const chr::sys_seconds now = chr::sys_days{chr::year{2026} / 12 / 20};
        const CalendarReading reading = read_calendar(text, calendar_window(now));
        ASSERT_EQ(reading.meetings.size(), 1U);
        EXPECT_EQ(reading.meetings[0].start_instant,
                  chr::sys_days{chr::year{2026} / 12 / c.day} + chr::hours{c.utc_hour_of_10});
    }
}

}  // namespace
}  // namespace varnolt
