#pragma once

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

}  // namespace varnolt
