#include "core/calendar/content_lines.h"

#include <algorithm>
#include <cctype>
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

bool equals_ignoring_case(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// Fills the name, parameter and value fields of `line` from `text`, one line with no folds
// (or as much of a folded line as those fields need), as libical splits a line: the name
// ends at the first ';' or ':' outside double quotes, the value begins after the first ':'
// outside them.
void read_fields(std::string_view text, ContentLine& line) {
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
        for (; scanned_ < joined.size() && !colon_; ++scanned_) {
            const char c = joined[scanned_];
            if (c == '"') {
                quoted_ = !quoted_;
            } else if (!quoted_ && c == ':') {
                colon_ = scanned_;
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

bool ContentLine::opens_component() const noexcept {
    return equals_ignoring_case(name, "BEGIN");
}

bool ContentLine::closes_component() const noexcept {
    return equals_ignoring_case(name, "END");
}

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
