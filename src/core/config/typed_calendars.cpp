#include "core/config/typed_calendars.h"

#include <filesystem>
#include <system_error>

#include "core/calendar/calendar_address.h"
#include "core/error.h"
#include "core/text/quoting.h"

namespace varnolt {

std::optional<SettingValue> validate_typed_calendars(const std::vector<std::string>& sources,
                                                     bool missing_allowed) {
    if (sources.empty()) {
        return std::nullopt;
    }
    SettingValue value = SettingValue::array();
    for (const std::string& source : sources) {
        if (source.size() > MAX_CALENDAR_SOURCE_LENGTH) {
            throw Error(ErrorKind::invalid_value, "calendars: a source is longer than " +
                                                      std::to_string(MAX_CALENDAR_SOURCE_LENGTH) +
                                                      " characters");
        }
        value.push_back(source);
    }
    for (const CalendarAddress& address : parse_calendars(value)) {
        if (address.kind != CalendarAddress::Kind::path) {
            continue;
        }
        // The path as it will be read, "~/" resolved, so the message says where it looked.
        std::error_code error;
        (void)std::filesystem::status(address.path, error);
        if (!error) {
            continue;
        }
        const std::string shown = "calendars: " + quoted_for_message(address.path.string());
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            if (missing_allowed) {
                continue;
            }
            throw MissingCalendarError(ErrorKind::invalid_value, shown + " does not exist");
        }
        throw Error(ErrorKind::invalid_value, shown + " cannot be read: " + error.message());
    }
    return value;
}

}  // namespace varnolt
