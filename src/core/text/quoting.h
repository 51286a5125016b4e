#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt {

// `text` in double quotes, with quotes, backslashes and control characters escaped, as a
// message shows exactly what was read. Characters that show nothing, or reorder what
// follows them (bidirectional marks, embeddings and isolates, zero-width characters, the
// soft hyphen, the byte-order mark, line and paragraph separators, tags) are escaped too:
// "\xad" below U+0100, "\u200f" or "\U000e0041" above. Bytes that are not UTF-8 are left
// as they are.
[[nodiscard]] std::string quoted_for_message(std::string_view text);

// How many characters a title shows at most, the "\u2026" that ends a cut one included.
inline constexpr std::size_t MAX_TITLE_CHARACTERS = 80;

// A title from a calendar (an event's SUMMARY) as a terminal, a menu or a notification may
// show it: one line, blanks and line breaks run together into one space and trimmed;
// control characters and the hidden or reordering characters quoted_for_message escapes
// shown in the same escaped form ("\x1b", "\u202e"); bytes that are not UTF-8 shown as
// U+FFFD; cut to MAX_TITLE_CHARACTERS characters with "\u2026" at the end (never inside an
// escape). Only the start of a long text is looked at.
[[nodiscard]] std::string display_title(std::string_view text);

// Whether `text` is UTF-8 throughout (no overlong forms, no surrogates, nothing above
// U+10FFFF) and holds no NUL byte.
[[nodiscard]] bool is_utf8_without_nul(std::string_view text);

}  // namespace varnolt
