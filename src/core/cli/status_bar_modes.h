// The modes a status bar runs: the next meeting once (--next), as it changes (--watch), and
// joining it (--join-next). They ask the running tray when one runs, so the bar shows what
// the tray rings for; else they read the settings and calendars themselves.
#pragma once

#include <iosfwd>
#include <string>

#include "core/cli/headless_modes.h"

namespace varnolt {

// Prints the bar's line at `now` (the JSON object with `json`, else the text).
int run_next(bool json, std::ostream& out, const LocalClock& now = LocalDateTime::now);

// Prints the bar's line, then a new one whenever it changes and at each minute boundary,
// until SIGTERM or SIGINT (status 0) or until standard output closes (status 0, quietly).
// `out` is standard output.
int run_watch(bool json, std::ostream& out);

// Opens the link of the meeting under way or the next one with a link: through the running
// tray when one runs (a ring of that meeting counts as answered), else with xdg-open. Without
// such a meeting, prints why to `err` and returns 1.
int run_join_next(std::ostream& err, const LocalClock& now = LocalDateTime::now);

// What the running tray answers a join request: whether it opened a link.
[[nodiscard]] std::string join_answer(bool joined);

}  // namespace varnolt
