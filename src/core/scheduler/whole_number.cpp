#include "core/scheduler/whole_number.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "core/error.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

constexpr std::string_view ASCII_WHITESPACE = " \t\n\v\f\r";

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

[[noreturn]] void fail_not_whole(std::string_view text) {
    throw Error(ErrorKind::invalid_value, "not a whole number: " + quoted_for_message(text));
}

}  // namespace

std::int64_t parse_whole_number(std::string_view text) {
    std::string_view body = text;
    const auto first = body.find_first_not_of(ASCII_WHITESPACE);
    if (first == std::string_view::npos) {
        fail_not_whole(text);
    }
    body = body.substr(first, body.find_last_not_of(ASCII_WHITESPACE) - first + 1);

    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Digits, with single underscores that each sit between two digits.
    if (body.empty() || !is_digit(body.front()) || !is_digit(body.back())) {
        fail_not_whole(text);
    }
    // Accumulated towards the sign's side so that the lowest int64 value still fits.
    std::int64_t value = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '_') {
            if (!is_digit(body[i + 1])) {
                fail_not_whole(text);
            }
            continue;
        }
        if (!is_digit(c)) {
            fail_not_whole(text);
        }
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
            // Keep checking the rest, so that "99999999999999999999x" reads as not a number.
            for (std::size_t j = i + 1; j < body.size(); ++j) {
                if (!is_digit(body[j]) && !(body[j] == '_' && is_digit(body[j + 1]))) {
                    fail_not_whole(text);
                }
            }
            throw Error(ErrorKind::invalid_value,
                        "whole number too large: " + quoted_for_message(text) + " does not fit in 64 bits");
        }
    }
    return value;
}

}  // namespace varnolt
