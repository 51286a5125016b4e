#pragma once

#include <iosfwd>

namespace varnolt {

// The modes write their lines to `out` without flushing it; the caller flushes once and
// checks that everything arrived.

// Prints the settings, the ring file, the next trigger and meeting (and $DISPLAY with
// `verbose`). Throws on a settings file that does not load or a trigger that cannot be formed,
// before anything is printed.
int run_self_test(bool verbose, std::ostream& out);

// Loads the settings over the defaults, writes them back in the standard form and prints
// "initialized config".
int run_init_config(std::ostream& out);

// Plays the ring once and returns as soon as the player has started.
int run_test_sound(bool verbose, std::ostream& out);

}  // namespace varnolt
