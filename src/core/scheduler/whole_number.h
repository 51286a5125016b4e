#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnolt {

// Reads one whole number in decimal: ASCII whitespace around it, one optional "+" or "-"
// directly before the digits, leading zeros, single underscores between two digits.
// Throws Error("ValueError") that quotes the text when it is not such a number or does
// not fit in 64 bits.
[[nodiscard]] std::int64_t parse_whole_number(std::string_view text);

// `text` in double quotes, with quotes, backslashes and control characters escaped, as a
// message shows exactly what was read.
[[nodiscard]] std::string quoted_for_message(std::string_view text);

}  // namespace varnolt
