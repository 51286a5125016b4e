#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnolt {

// Reads one whole number in decimal: ASCII whitespace around it, one optional "+" or "-"
// directly before the digits, leading zeros, single underscores between two digits.
// Throws Error(ErrorKind::invalid_value) that quotes the text when it is not such a number or does
// not fit in 64 bits.
[[nodiscard]] std::int64_t parse_whole_number(std::string_view text);

}  // namespace varnolt
