// How hard a ring asks to be answered: the two optional keys `reminder_window` and
// `repeat_ring`, read and checked together.
#pragma once

#include "core/config/settings.h"

namespace varnolt {

struct RingOptions {
    // A window over every other one on each screen, until the ring is answered.
    bool reminder_window = false;
    // The ring played again after each play until it is answered.
    bool repeat_ring = false;

    // Whether a ring asks for an answer at all; with neither key set a ring is a plain one.
    [[nodiscard]] bool asks_for_answer() const noexcept { return reminder_window || repeat_ring; }
};

// The options of a settings record: absent keys are false; a key that is not true or false
// throws Error(ErrorKind::invalid_value) naming it ("repeat_ring must be true or false, not text").
[[nodiscard]] RingOptions ring_options_of(const Settings& settings);

}  // namespace varnolt
