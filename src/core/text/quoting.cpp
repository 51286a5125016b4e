#include "core/text/quoting.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace varnolt {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The character whose UTF-8 form begins at `text[at]`, when one does: no overlong forms, no
// surrogates, nothing above U+10FFFF.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        return CodePoint{lead, 1};
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fU;
        lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fU;
        lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07U;
        lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0U) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6U) | (next & 0x3fU);
    }
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return std::nullopt;
    }
    return CodePoint{value, length};
}

// Characters a reader cannot see in a message, or that reorder the text after them.
bool is_hidden(char32_t c) noexcept {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr std::array<Range, 11> HIDDEN{{
        {0x80, 0x9f},        // C1 control characters
        {0xad, 0xad},        // soft hyphen
        {0x61c, 0x61c},      // Arabic letter mark
        {0x180e, 0x180e},    // Mongolian vowel separator
        {0x200b, 0x200f},    // zero-width space, non-joiner and joiner; left-to-right and right-to-left marks
        {0x2028, 0x202e},    // line and paragraph separators; bidirectional embeddings and overrides
        {0x2060, 0x2064},    // word joiner, invisible operators
        {0x2066, 0x206f},    // bidirectional isolates; deprecated format characters
        {0xfeff, 0xfeff},    // zero-width no-break space (byte-order mark)
        {0xfff9, 0xfffb},    // interlinear annotation
        {0xe0000, 0xe007f},  // tags
    }};
    return std::any_of(HIDDEN.begin(), HIDDEN.end(),
                       [c](const Range& range) { return c >= range.first && c <= range.last; });
}

std::string escaped(char32_t c) {
    std::array<char, 12> escape{};
    const auto value = static_cast<unsigned long>(c);
    if (c < 0x100) {
        std::snprintf(escape.data(), escape.size(), "\\x%02lx", value);
    } else if (c < 0x10000) {
        std::snprintf(escape.data(), escape.size(), "\\u%04lx", value);
    } else {
        std::snprintf(escape.data(), escape.size(), "\\U%08lx", value);
    }
    return escape.data();
}

// Blanks that a title runs together: ASCII blanks and line breaks, the no-break and
// typographic spaces.
bool is_blank(char32_t c) noexcept {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string display_title(std::string_view text) {
    constexpr std::string_view ELLIPSIS = "\u2026";
    constexpr std::string_view REPLACEMENT = "\ufffd";
    // The title so far, and how many characters it shows (an escape shows as many as it has).
    std::string result;
    std::size_t shown = 0;
    // Where the result stood when it last had room for the ellipsis after it.
    std::size_t cut_at = 0;
    bool pending_blank = false;
    const auto add = [&](std::string_view piece, std::size_t width) {
        if (pending_blank && !result.empty()) {
            pending_blank = false;
            if (shown + 1 > MAX_TITLE_CHARACTERS) {
                return false;
            }
            result += ' ';
            ++shown;
            if (shown + 1 <= MAX_TITLE_CHARACTERS) {
                cut_at = result.size();
            }
        }
        pending_blank = false;
        if (shown + width > MAX_TITLE_CHARACTERS) {
            return false;
        }
        result += piece;
        shown += width;
        if (shown + 1 <= MAX_TITLE_CHARACTERS) {
            cut_at = result.size();
        }
        return true;
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<CodePoint> code = decode_at(text, at);
        bool room = true;
        if (!code) {
            room = add(REPLACEMENT, 1);
            ++at;
        } else {
            const char32_t c = code->value;
            if (is_blank(c)) {
                pending_blank = true;
            } else if (c < 0x20 || c == 0x7f || is_hidden(c)) {
                const std::string escape = escaped(c);
                room = add(escape, escape.size());
            } else {
                room = add(text.substr(at, code->length), 1);
            }
            at += code->length;
        }
        if (!room) {
            // What is left is shown as the ellipsis, trailing blanks dropped.
            result.resize(cut_at);
            while (!result.empty() && result.back() == ' ') {
                result.pop_back();
            }
            return result + std::string(ELLIPSIS);
        }
    }
    return result;
}

std::string quoted_for_message(std::string_view text) {
    std::string result = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<CodePoint> code = decode_at(text, at);
        if (!code) {
            // Not UTF-8: the byte goes through unchanged.
            result += text[at];
            ++at;
            continue;
        }
        const char32_t c = code->value;
        if (c == '"' || c == '\\') {
            result += '\\';
            result += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || is_hidden(c)) {
            result += escaped(c);
        } else {
            result.append(text.substr(at, code->length));
        }
        at += code->length;
    }
    return result + "\"";
}

bool is_utf8_without_nul(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<CodePoint> code = decode_at(text, at);
        if (!code || code->value == 0) {
            return false;
        }
        at += code->length;
    }
    return true;
}

}  // namespace varnolt
