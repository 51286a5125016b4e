// The calendars as the settings window takes them: one source per line, checked before
// they are stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/config/settings.h"
#include "core/error.h"

namespace varnolt {

// No path or address is this long; a longer source is refused before it is read, so that a
// paste of a whole document never reaches a message box.
inline constexpr std::size_t MAX_CALENDAR_SOURCE_LENGTH = 8192;

// A typed path that names nothing (yet): the one failure a Save may go past, the calendar
// then showing its failure line until the file is there.
class MissingCalendarError final : public Error {
public:
    using Error::Error;
};

// The `calendars` value for the typed sources, or nothing for none (the key is then left
// out). Every source must be at most MAX_CALENDAR_SOURCE_LENGTH bytes and read as
// parse_calendars reads the list (a path or a link, none given twice); only then is each
// path looked at, and it must name something that exists, unless `missing_allowed`. Throws
// Error(ErrorKind::invalid_value) with the message of the first source that fails, a
// MissingCalendarError when that is a path that does not exist. Links are not fetched here.
[[nodiscard]] std::optional<SettingValue> validate_typed_calendars(const std::vector<std::string>& sources,
                                                                   bool missing_allowed = false);

}  // namespace varnolt
