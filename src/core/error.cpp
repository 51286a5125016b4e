/*
 * Builds the log's "kind: message" line from an exception: its dynamic type picks the kind, and
 * error_kind_name supplies the wording.
 */
#include "core/error.h"

#include <system_error>

namespace varnolt {

// The views point at string literals, so they stay valid for the whole run.
std::string_view error_kind_name(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::settings:
            return "settings error";
        case ErrorKind::config:
            return "configuration error";
        case ErrorKind::file:
            return "file error";
        case ErrorKind::invalid_value:
            return "invalid value";
        case ErrorKind::out_of_range:
            return "out of range";
        case ErrorKind::system:
            return "system error";
        case ErrorKind::playback:
            return "playback error";
        case ErrorKind::instance:
            return "instance guard error";
        case ErrorKind::tray:
            return "tray error";
        case ErrorKind::open:
            return "opener error";
        case ErrorKind::calendar:
            return "calendar error";
        case ErrorKind::fetch:
            return "fetch error";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "error";
}

Error::Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

std::string describe_failure(const std::exception& failure) {
    std::string_view kind = "error";
    if (const auto* own = dynamic_cast<const Error*>(&failure)) {
        kind = error_kind_name(own->kind());
    } else if (dynamic_cast<const std::system_error*>(&failure) != nullptr) {
        // Also takes classes derived from std::system_error, such as
        // std::filesystem::filesystem_error.
        kind = error_kind_name(ErrorKind::system);
    }
    // A link with a blank gives "invalid value: meeting_link must not hold spaces"; a
    // std::bad_alloc keeps the plain "error" prefix.
    return std::string(kind) + ": " + failure.what();
}

}  // namespace varnolt
