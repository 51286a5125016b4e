// The calendars as the settings window takes them: one source per line, checked before
// they are stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config/settings.h"

namespace varnolt {

// The `calendars` value for the typed sources, or nothing for none (the key is then left
// out). Every source must read as parse_calendars reads the list (a path or a link, none
// given twice); only then is each path looked at, and it must name something that exists.
// Throws Error(ErrorKind::invalid_value) with the message of the first source that fails.
// Links are not fetched here.
[[nodiscard]] std::optional<SettingValue> validate_typed_calendars(const std::vector<std::string>& sources);

}  // namespace varnolt
