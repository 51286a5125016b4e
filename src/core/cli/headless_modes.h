#pragma once

#include <functional>
#include <iosfwd>

#include "core/scheduler/local_datetime.h"

namespace varnolt {

// The modes write their lines to `out` without flushing it; the caller flushes once and
// checks that everything arrived.

// The local clock that a mode reads: LocalDateTime::now, or a fixed reading in a test.
using LocalClock = std::function<LocalDateTime()>;

// Prints the settings, the ring file, the next trigger and meeting (and $DISPLAY with
// `verbose`), the trigger as seen from `now`. Throws on a settings file that does not load or a
// trigger that cannot be formed, before anything is printed.
int run_self_test(bool verbose, std::ostream& out, const LocalClock& now = LocalDateTime::now);

// Loads the settings over the defaults, writes them back in the standard form and prints
// "initialized config".
int run_init_config(std::ostream& out);

// Plays the ring once and returns as soon as the player has started.
int run_test_sound(bool verbose, std::ostream& out);

}  // namespace varnolt
