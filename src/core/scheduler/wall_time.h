// Reading a wall-clock time in a time zone as an instant: the one rule every reader uses,
// for the machine's own zone, a calendar's zones and floating times alike.
#pragma once

#include <chrono>
#include <functional>

#include "core/scheduler/local_datetime.h"

namespace varnolt {

// A moment on the UTC time line, to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// A zone's offset from UTC at an instant (east positive: +3600 for Berlin in winter).
using UtcOffsetAt = std::function<std::chrono::seconds(std::chrono::sys_seconds)>;

// The instant at which a clock following `offset_at` reads `wall`, as RFC 5545 (3.3.5)
// reads local times: a time the clock skips (the gap of a spring change) takes the offset
// from before the gap, so 02:30 on a New York spring-forward day is 03:30 EDT; a time the
// clock shows twice (an autumn change) is the first of the two.
[[nodiscard]] std::chrono::sys_seconds resolve_wall_time(std::chrono::local_seconds wall,
                                                         const UtcOffsetAt& offset_at);

// This machine's zone, as localtime_r reads it now.
[[nodiscard]] std::chrono::seconds system_utc_offset(std::chrono::sys_seconds instant);

// The system clock now, after reading the machine's zone afresh (tzset): glibc reads
// /etc/localtime again only then, so local readings that follow see a changed zone.
[[nodiscard]] Instant system_now();

// What a clock following `offset_at` reads at `instant`.
[[nodiscard]] LocalDateTime local_reading(Instant instant, const UtcOffsetAt& offset_at);

// resolve_wall_time for a local date-time, its microseconds kept.
[[nodiscard]] Instant instant_of(const LocalDateTime& wall, const UtcOffsetAt& offset_at);

}  // namespace varnolt
