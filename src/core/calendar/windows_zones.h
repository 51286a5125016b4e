#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnolt {

// The IANA zone ("Europe/Berlin") for a Windows time zone name as Outlook and Exchange write
// it in TZID ("W. Europe Standard Time"), or nothing for a name ICU does not know. Each name
// maps to its zone for the whole world (CLDR's territory "001"), from ICU's copy of CLDR's
// windowsZones table.
[[nodiscard]] std::optional<std::string> iana_zone_for_windows_name(std::string_view name);

}  // namespace varnolt
