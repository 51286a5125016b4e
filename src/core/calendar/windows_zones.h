#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

// The IANA zone ("Europe/Berlin") for a Windows time zone name as Outlook and Exchange write
// it in TZID ("W. Europe Standard Time"), or nothing for a name ICU does not know. Each name
// maps to its zone for the whole world (CLDR's territory "001"), from ICU's copy of CLDR's
// windowsZones table.
[[nodiscard]] std::optional<std::string> iana_zone_for_windows_name(std::string_view name);

// The other names ICU knows for the zone `zone` (its aliases: "Asia/Kolkata" for CLDR's
// "Asia/Calcutta"), for zone data that lacks the name ICU gives: Debian 13 keeps the old
// names in a package of their own (tzdata-legacy). Empty for a zone ICU does not know.
[[nodiscard]] std::vector<std::string> zone_aliases(std::string_view zone);

}  // namespace varnolt
