#pragma once

#include <cstdint>
#include <string_view>

namespace varnolt {

struct HourMinute {
    std::int64_t hour = 0;
    std::int64_t minute = 0;

    friend bool operator==(const HourMinute&, const HourMinute&) = default;
};

// Splits "HH:MM" at every ":" into exactly two pieces and reads each with
// parse_whole_number. Checks no range. Throws Error(ErrorKind::invalid_value).
[[nodiscard]] HourMinute parse_meeting_time(std::string_view text);

}  // namespace varnolt
