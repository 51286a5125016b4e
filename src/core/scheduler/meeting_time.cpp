#include "core/scheduler/meeting_time.h"

#include <string>
#include <vector>

#include "core/error.h"
#include "core/scheduler/whole_number.h"
#include "core/text/quoting.h"

namespace varnolt {

HourMinute parse_meeting_time(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        pieces.push_back(
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (pieces.size() != 2) {
        throw Error(ErrorKind::invalid_value,
                    "meeting time must be HH:MM with one \":\", got " + quoted_for_message(text));
    }
    return {parse_whole_number(pieces[0]), parse_whole_number(pieces[1])};
}

}  // namespace varnolt
