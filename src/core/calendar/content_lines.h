#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt {

// Bounds on what libical is given, which it cannot bear beyond them: it frees nested
// components recursively (300,000 levels overflow the stack), and parses a physical line
// or a property's parameters in time that grows with the square of their length (an 8 MB
// line takes four seconds, 100,000 parameters longer still). Real calendars nest four
// levels (VCALENDAR > VEVENT > VALARM, VCALENDAR > VTIMEZONE > STANDARD), fold their
// lines at 75 bytes and give a property a handful of parameters.
inline constexpr std::size_t MAX_COMPONENT_DEPTH = 8;
inline constexpr std::size_t MAX_PHYSICAL_LINE_BYTES = std::size_t{1024} * 1024;
inline constexpr std::size_t MAX_LINE_PARAMETERS = 100;

// One content line of an iCalendar text as libical reads it: a physical line and the
// continuation lines after it (those that begin with a space or a tab), joined.
struct ContentLine {
    // Where the line lies in the text: its first byte, and the byte after its last physical
    // line's newline (or the text's end).
    std::size_t begin = 0;
    std::size_t end = 0;
    // The number of its first physical line, from 1.
    std::size_t number = 0;
    // Its first physical line, without the line end and trailing blanks.
    std::string_view first;
    // Whether continuation lines follow the first.
    bool folded = false;
    // The length of its longest physical line.
    std::size_t longest_physical = 0;
    // What libical takes for its name: the text before the first ';' or ':' outside double
    // quotes; empty when there is neither.
    std::string_view name;
    // Whether the name ends at a ';', that is, parameters follow.
    bool has_parameters = false;
    // The ';' outside double quotes before the value.
    std::size_t parameters = 0;
    // The start of the value, after the first ':' outside double quotes, without trailing
    // blanks: at most VALUE_HEAD_BYTES of it; empty when there is no ':'.
    std::string_view value_head;

    static constexpr std::size_t VALUE_HEAD_BYTES = 64;

    // Whether libical takes the line for the start (BEGIN) or end (END) of a component,
    // whatever its parameters and value.
    enum class Marker { none, begin, end } marker = Marker::none;
    [[nodiscard]] bool opens_component() const noexcept { return marker == Marker::begin; }
    [[nodiscard]] bool closes_component() const noexcept { return marker == Marker::end; }
};

// Reads a text's content lines one after another. The views in a line stay valid until the
// next call of next() (a folded line's name and value are joined in a buffer of the reader's).
class ContentLineReader {
public:
    explicit ContentLineReader(std::string_view text) : text_(text) {}

    // The next line that is not blank, or false at the text's end.
    bool next(ContentLine& line);

private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t line_number_ = 0;
    std::string joined_;
};

}  // namespace varnolt
