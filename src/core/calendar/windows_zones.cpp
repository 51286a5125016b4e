#include "core/calendar/windows_zones.h"

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace varnolt {
namespace {

// The longest Windows name is "Central Pacific Standard Time" and its like, well within this.
constexpr std::size_t MAX_NAME_LENGTH = 128;
// The longest IANA name ("America/Argentina/ComodRivadavia") is 32 characters.
constexpr std::size_t MAX_ZONE_LENGTH = 128;

}  // namespace

std::optional<std::string> iana_zone_for_windows_name(std::string_view name) {
    // Windows names are ASCII, which is UTF-16 one unit per byte.
    if (name.empty() || name.size() > MAX_NAME_LENGTH ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 0x7f; })) {
        return std::nullopt;
    }
    std::array<UChar, MAX_NAME_LENGTH> windows{};
    std::copy(name.begin(), name.end(), windows.begin());
    std::array<UChar, MAX_ZONE_LENGTH> zone{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucal_getTimeZoneIDForWindowsID(windows.data(), static_cast<int32_t>(name.size()), nullptr,
                                       zone.data(), static_cast<int32_t>(zone.size()), &status);
    if (U_FAILURE(status) || length <= 0 || static_cast<std::size_t>(length) >= zone.size()) {
        return std::nullopt;
    }
    std::string iana;
    iana.reserve(static_cast<std::size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        if (zone[static_cast<std::size_t>(i)] >= 0x80) {
            return std::nullopt;
        }
        iana.push_back(static_cast<char>(zone[static_cast<std::size_t>(i)]));
    }
    return iana;
}

std::vector<std::string> zone_aliases(std::string_view zone) {
    if (zone.empty() || zone.size() > MAX_ZONE_LENGTH) {
        return {};
    }
    const icu::UnicodeString id =
        icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size())));
    std::vector<std::string> aliases;
    const int32_t count = icu::TimeZone::countEquivalentIDs(id);
    for (int32_t i = 0; i < count; ++i) {
        std::string alias;
        icu::TimeZone::getEquivalentID(id, i).toUTF8String(alias);
        if (alias != zone) {
            aliases.push_back(std::move(alias));
        }
    }
    return aliases;
}

}  // namespace varnolt
