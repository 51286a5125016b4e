#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnolt {

// What sort of failure an Error is; the log's failure descriptions name it.
enum class ErrorKind {
    settings,       // the settings file does not read as settings
    config,         // the configuration directory or its files
    file,           // writing a file safely
    invalid_value,  // a value that cannot be used (a meeting time, a lead time, a link)
    out_of_range,   // a date-time or a lead time outside the calendar
    system,         // a call to the operating system
    playback,       // the ring and its player
    instance,       // the one-instance guard
    tray,           // the tray and its desktop
    open,           // the desktop's opener
    calendar,       // a calendar that does not read
    fetch,          // a calendar link that cannot be fetched
};

// How the log names `kind`: "invalid value", "settings error", ...
[[nodiscard]] std::string_view error_kind_name(ErrorKind kind) noexcept;

// A failure with a message a user can act on, and the kind of failure for the log.
class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message);

    [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// "kind: message" for any exception, as the log shows failures.
[[nodiscard]] std::string describe_failure(const std::exception& failure);

}  // namespace varnolt
