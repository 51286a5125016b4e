#include "core/calendar/windows_zones.h"

#include <algorithm>
#include <array>
#include <utility>

namespace varnolt {
namespace {

struct ZoneRow {
    std::string_view windows;
    std::string_view iana;
};

// From CLDR's windowsZones.xml, territory "001", sorted by the Windows name.
constexpr std::array ZONES = {
    ZoneRow{"AUS Central Standard Time", "Australia/Darwin"},
    ZoneRow{"AUS Eastern Standard Time", "Australia/Sydney"},
    ZoneRow{"Afghanistan Standard Time", "Asia/Kabul"},
    ZoneRow{"Alaskan Standard Time", "America/Anchorage"},
    ZoneRow{"Arab Standard Time", "Asia/Riyadh"},
    ZoneRow{"Arabian Standard Time", "Asia/Dubai"},
    ZoneRow{"Arabic Standard Time", "Asia/Baghdad"},
    ZoneRow{"Argentina Standard Time", "America/Buenos_Aires"},
    ZoneRow{"Atlantic Standard Time", "America/Halifax"},
    ZoneRow{"Azerbaijan Standard Time", "Asia/Baku"},
    ZoneRow{"Azores Standard Time", "Atlantic/Azores"},
    ZoneRow{"Bangladesh Standard Time", "Asia/Dhaka"},
    ZoneRow{"Belarus Standard Time", "Europe/Minsk"},
    ZoneRow{"Canada Central Standard Time", "America/Regina"},
    ZoneRow{"Cape Verde Standard Time", "Atlantic/Cape_Verde"},
    ZoneRow{"Caucasus Standard Time", "Asia/Yerevan"},
    ZoneRow{"Cen. Australia Standard Time", "Australia/Adelaide"},
    ZoneRow{"Central America Standard Time", "America/Guatemala"},
    ZoneRow{"Central Asia Standard Time", "Asia/Almaty"},
    ZoneRow{"Central Brazilian Standard Time", "America/Cuiaba"},
    ZoneRow{"Central Europe Standard Time", "Europe/Budapest"},
    ZoneRow{"Central European Standard Time", "Europe/Warsaw"},
    ZoneRow{"Central Pacific Standard Time", "Pacific/Guadalcanal"},
    ZoneRow{"Central Standard Time", "America/Chicago"},
    ZoneRow{"Central Standard Time (Mexico)", "America/Mexico_City"},
    ZoneRow{"China Standard Time", "Asia/Shanghai"},
    ZoneRow{"E. Africa Standard Time", "Africa/Nairobi"},
    ZoneRow{"E. Australia Standard Time", "Australia/Brisbane"},
    ZoneRow{"E. Europe Standard Time", "Europe/Chisinau"},
    ZoneRow{"E. South America Standard Time", "America/Sao_Paulo"},
    ZoneRow{"Eastern Standard Time", "America/New_York"},
    ZoneRow{"Eastern Standard Time (Mexico)", "America/Cancun"},
    ZoneRow{"Egypt Standard Time", "Africa/Cairo"},
    ZoneRow{"FLE Standard Time", "Europe/Kiev"},
    ZoneRow{"GMT Standard Time", "Europe/London"},
    ZoneRow{"GTB Standard Time", "Europe/Bucharest"},
    ZoneRow{"Georgian Standard Time", "Asia/Tbilisi"},
    ZoneRow{"Greenland Standard Time", "America/Godthab"},
    ZoneRow{"Greenwich Standard Time", "Atlantic/Reykjavik"},
    ZoneRow{"Hawaiian Standard Time", "Pacific/Honolulu"},
    ZoneRow{"India Standard Time", "Asia/Calcutta"},
    ZoneRow{"Iran Standard Time", "Asia/Tehran"},
    ZoneRow{"Israel Standard Time", "Asia/Jerusalem"},
    ZoneRow{"Jordan Standard Time", "Asia/Amman"},
    ZoneRow{"Korea Standard Time", "Asia/Seoul"},
    ZoneRow{"Mauritius Standard Time", "Indian/Mauritius"},
    ZoneRow{"Middle East Standard Time", "Asia/Beirut"},
    ZoneRow{"Montevideo Standard Time", "America/Montevideo"},
    ZoneRow{"Morocco Standard Time", "Africa/Casablanca"},
    ZoneRow{"Mountain Standard Time", "America/Denver"},
    ZoneRow{"Mountain Standard Time (Mexico)", "America/Mazatlan"},
    ZoneRow{"Myanmar Standard Time", "Asia/Rangoon"},
    ZoneRow{"N. Central Asia Standard Time", "Asia/Novosibirsk"},
    ZoneRow{"Namibia Standard Time", "Africa/Windhoek"},
    ZoneRow{"Nepal Standard Time", "Asia/Katmandu"},
    ZoneRow{"New Zealand Standard Time", "Pacific/Auckland"},
    ZoneRow{"Newfoundland Standard Time", "America/St_Johns"},
    ZoneRow{"North Asia East Standard Time", "Asia/Irkutsk"},
    ZoneRow{"North Asia Standard Time", "Asia/Krasnoyarsk"},
    ZoneRow{"Pacific SA Standard Time", "America/Santiago"},
    ZoneRow{"Pacific Standard Time", "America/Los_Angeles"},
    ZoneRow{"Pacific Standard Time (Mexico)", "America/Tijuana"},
    ZoneRow{"Pakistan Standard Time", "Asia/Karachi"},
    ZoneRow{"Paraguay Standard Time", "America/Asuncion"},
    ZoneRow{"Romance Standard Time", "Europe/Paris"},
    ZoneRow{"Russian Standard Time", "Europe/Moscow"},
    ZoneRow{"SA Eastern Standard Time", "America/Cayenne"},
    ZoneRow{"SA Pacific Standard Time", "America/Bogota"},
    ZoneRow{"SA Western Standard Time", "America/La_Paz"},
    ZoneRow{"SE Asia Standard Time", "Asia/Bangkok"},
    ZoneRow{"Samoa Standard Time", "Pacific/Apia"},
    ZoneRow{"Singapore Standard Time", "Asia/Singapore"},
    ZoneRow{"South Africa Standard Time", "Africa/Johannesburg"},
    ZoneRow{"Sri Lanka Standard Time", "Asia/Colombo"},
    ZoneRow{"Syria Standard Time", "Asia/Damascus"},
    ZoneRow{"Taipei Standard Time", "Asia/Taipei"},
    ZoneRow{"Tasmania Standard Time", "Australia/Hobart"},
    ZoneRow{"Tokyo Standard Time", "Asia/Tokyo"},
    ZoneRow{"Tonga Standard Time", "Pacific/Tongatapu"},
    ZoneRow{"Turkey Standard Time", "Europe/Istanbul"},
    ZoneRow{"US Eastern Standard Time", "America/Indianapolis"},
    ZoneRow{"US Mountain Standard Time", "America/Phoenix"},
    ZoneRow{"UTC", "Etc/UTC"},
    ZoneRow{"Ulaanbaatar Standard Time", "Asia/Ulaanbaatar"},
    ZoneRow{"Venezuela Standard Time", "America/Caracas"},
    ZoneRow{"Vladivostok Standard Time", "Asia/Vladivostok"},
    ZoneRow{"W. Australia Standard Time", "Australia/Perth"},
    ZoneRow{"W. Central Africa Standard Time", "Africa/Lagos"},
    ZoneRow{"W. Europe Standard Time", "Europe/Berlin"},
    ZoneRow{"West Asia Standard Time", "Asia/Tashkent"},
    ZoneRow{"West Pacific Standard Time", "Pacific/Port_Moresby"},
    ZoneRow{"Yakutsk Standard Time", "Asia/Yakutsk"},
};

constexpr bool by_windows_name(const ZoneRow& a, const ZoneRow& b) {
    return a.windows < b.windows;
}
static_assert(std::is_sorted(ZONES.begin(), ZONES.end(), by_windows_name));

}  // namespace

std::optional<std::string_view> iana_zone_for_windows_name(std::string_view name) {
    const auto found = std::lower_bound(ZONES.begin(), ZONES.end(), ZoneRow{name, {}}, by_windows_name);
    if (found == ZONES.end() || found->windows != name) {
        return std::nullopt;
    }
    return found->iana;
}

}  // namespace varnolt
