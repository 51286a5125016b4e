#pragma once

#include <cstdint>
#include <string_view>

namespace varnolt {

// Reads one whole number in decimal: ASCII whitespace around it, one optional "+" or "-"
// directly before the digits, leading zeros, single underscores between two digits.
// Throws Error("ValueError") that quotes the text when it is not such a number or does
// not fit in 64 bits.
[[nodiscard]] std::int64_t parse_whole_number(std::string_view text);

struct HourMinute {
    std::int64_t hour = 0;
    std::int64_t minute = 0;
};

// Splits "HH:MM" at every ":" into exactly two pieces and reads each with
// parse_whole_number. Checks no range. Throws Error("ValueError").
[[nodiscard]] HourMinute parse_meeting_time(std::string_view text);

}  // namespace varnolt
