#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "core/cli/headless_modes.h"

namespace varnolt {

// The program's version text. Kept as the program's own constant: no option prints it; the
// man page and the package metadata carry the same text.
inline constexpr std::string_view VERSION = "0.1.0";

// "varnolt: error: <message>": the line a mode's failure is reported with on standard error.
[[nodiscard]] std::string error_line(std::string_view message);

// Runs the tray mode with the --verbose flag; returns the exit status.
using TrayMode = std::function<int(bool verbose)>;

// The program's entry: parses `args` (all but the program's own name), runs exactly one
// mode and returns its exit status. Help goes to `out` (0); a bad argument prints usage and
// the error to `err` (2); a failure inside a mode prints its message to `err` (1).
// Without `tray_mode`, running with no mode option fails. The self-test reads the clock `now`.
int main(std::span<const char* const> args, std::ostream& out, std::ostream& err, const TrayMode& tray_mode,
         const LocalClock& now = LocalDateTime::now);

}  // namespace varnolt
