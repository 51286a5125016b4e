#include "core/calendar/content_lines.h"

#include <algorithm>
#include <optional>

namespace varnolt {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether `text` is `upper` in any case of its ASCII letters.
bool equals_ignoring_case(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
}

ContentLine::Marker marker_of(std::string_view name) {
    if (equals_ignoring_case(name, "BEGIN")) {
        return ContentLine::Marker::begin;
    }
    return equals_ignoring_case(name, "END") ? ContentLine::Marker::end : ContentLine::Marker::none;
}

// Fills the name, parameter and value fields of `line` from `text`, one line with no folds
// (or as much of a folded line as those fields need), as libical splits a line: the name
// ends at the first ';' or ':' outside double quotes, the value begins after the first ':'
// outside them.
void read_fields(std::string_view text, ContentLine& line) {
    // Most lines have no double quote before their value: then the first ':' and ';' are
    // found with memchr and the parameters counted with std::count.
    const std::size_t colon = text.find(':');
    const std::string_view before_value = text.substr(0, colon);
    if (before_value.find('"') == std::string_view::npos) {
        const std::size_t semicolon = before_value.find(';');
        if (colon == std::string_view::npos && semicolon == std::string_view::npos) {
            return;
        }
        line.name = text.substr(0, std::min(colon, semicolon));
        line.marker = marker_of(line.name);
        if (semicolon != std::string_view::npos) {
            line.has_parameters = true;
            line.parameters = static_cast<std::size_t>(std::count(
                before_value.begin() + static_cast<std::ptrdiff_t>(semicolon), before_value.end(), ';'));
        }
        if (colon != std::string_view::npos) {
            line.value_head = without_trailing_blanks(text.substr(colon + 1, ContentLine::VALUE_HEAD_BYTES));
        }
        return;
    }
    bool quoted = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ';' || c == ':')) {
            break;
        }
    }
    if (i == text.size()) {
        return;
    }
    line.name = text.substr(0, i);
    line.marker = marker_of(line.name);
    if (text[i] == ';') {
        line.has_parameters = true;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == ';') {
                ++line.parameters;
            } else if (!quoted && c == ':') {
                break;
            }
        }
        if (i == text.size()) {
            return;
        }
    }
    line.value_head = without_trailing_blanks(text.substr(i + 1, ContentLine::VALUE_HEAD_BYTES));
}

// Follows a line being joined, piece by piece, until it holds the name, the parameters and
// the start of the value.
class FieldsSeen {
public:
    [[nodiscard]] bool after(std::string_view joined) {
        while (!colon_ && scanned_ < joined.size()) {
            if (quoted_) {
                const std::size_t close = joined.find('"', scanned_);
                quoted_ = close == std::string_view::npos;
                scanned_ = quoted_ ? joined.size() : close + 1;
                continue;
            }
            const std::size_t colon = joined.find(':', scanned_);
            const std::size_t quote = joined.substr(0, colon).find('"', scanned_);
            if (quote != std::string_view::npos) {
                quoted_ = true;
                scanned_ = quote + 1;
            } else if (colon == std::string_view::npos) {
                scanned_ = joined.size();
            } else {
                colon_ = colon;
            }
        }
        return colon_ && joined.size() - *colon_ - 1 >= ContentLine::VALUE_HEAD_BYTES;
    }

private:
    std::size_t scanned_ = 0;
    bool quoted_ = false;
    std::optional<std::size_t> colon_;
};

}  // namespace

bool ContentLineReader::next(ContentLine& line) {
    const auto physical_end = [this](std::size_t from) {
        return std::min(text_.find('\n', from), text_.size());
    };
    while (position_ < text_.size()) {
        line = ContentLine{};
        line.begin = position_;
        line.number = ++line_number_;
        std::size_t end = physical_end(position_);
        const std::string_view first = text_.substr(position_, end - position_);
        line.longest_physical = first.size();
        position_ = end + 1;
        // The continuation lines; their first byte is the fold's and not the line's.
        const std::size_t continuation_begin = position_;
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t')) {
            end = physical_end(position_);
            line.longest_physical = std::max(line.longest_physical, end - position_);
            position_ = end + 1;
            ++line_number_;
            line.folded = true;
        }
        line.end = std::min(position_, text_.size());
        line.first = without_trailing_blanks(first);
        if (!line.folded) {
            if (line.first.empty()) {
                continue;
            }
            read_fields(line.first, line);
            return true;
        }
        // Most folded lines have their name and parameters on the first line, and only a
        // component's name needs the value.
        read_fields(line.first, line);
        if (!line.value_head.empty() && !line.opens_component() && !line.closes_component()) {
            return true;
        }
        line.name = {};
        line.marker = ContentLine::Marker::none;
        line.has_parameters = false;
        line.parameters = 0;
        line.value_head = {};
        // Joined as libical joins them (each line without its CR, each continuation without
        // its first byte), only as far as the fields need.
        joined_.assign(first.substr(0, first.ends_with('\r') ? first.size() - 1 : first.size()));
        FieldsSeen seen;
        for (std::size_t from = continuation_begin; from < line.end && !seen.after(joined_);) {
            const std::size_t piece_end = physical_end(from);
            std::string_view piece = text_.substr(from + 1, piece_end - from - 1);
            if (piece.ends_with('\r')) {
                piece.remove_suffix(1);
            }
            joined_ += piece;
            from = piece_end + 1;
        }
        if (without_trailing_blanks(joined_).empty()) {
            continue;
        }
        read_fields(joined_, line);
        return true;
    }
    return false;
}

}  // namespace varnolt
