// What else happens at a ring: the two optional keys `ring_command` (a program of the
// user's, started at each ring and each join) and `pause_media_at_ring`, read and checked
// together.
#pragma once

#include <string>
#include <vector>

#include "core/config/settings.h"

namespace varnolt {

struct RingHooks {
    // The program and its arguments, started without a shell; empty for none.
    std::vector<std::string> command;
    // Every media player that is playing is paused at the ring.
    bool pause_media = false;
};

// The hooks of a settings record: absent keys are none and false. Throws
// Error(ErrorKind::invalid_value) naming the key when `ring_command` is not a list of texts,
// is empty, begins with an empty or "~" name or holds a NUL character, or when
// `pause_media_at_ring` is not true or false.
[[nodiscard]] RingHooks ring_hooks_of(const Settings& settings);

}  // namespace varnolt
