#include "core/scheduler/wall_time.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace varnolt {

namespace chr = std::chrono;

namespace {

// 1970-01-01T00:00, the origin of instants, in the ticks of a local date-time; constant, so
// that readings made while other files' constants are built find it.
constexpr std::int64_t UNIX_EPOCH_TICKS =
    (chr::sys_days{chr::year{1970} / 1 / 1} - chr::sys_days{chr::year{1} / 1 / 1}).count() *
    std::int64_t{86'400'000'000};

}  // namespace

chr::sys_seconds resolve_wall_time(chr::local_seconds wall, const UtcOffsetAt& offset_at) {
    const chr::sys_seconds as_utc{wall.time_since_epoch()};
    // A zone changes its offset at most once in a day around any time, so the offsets a day
    // before and a day after are the two the wall time can have.
    const chr::seconds before = offset_at(as_utc - chr::days{1});
    const chr::seconds after = offset_at(as_utc + chr::days{1});
    if (before == after) {
        return as_utc - before;  // what the rules below give too, whichever holds
    }
    const chr::sys_seconds with_before = as_utc - before;
    const chr::sys_seconds with_after = as_utc - after;
    const bool before_holds = offset_at(with_before) == before;
    const bool after_holds = offset_at(with_after) == after;
    if (before_holds && after_holds) {
        return std::min(with_before, with_after);
    }
    if (after_holds) {
        return with_after;
    }
    // Either the offset from before holds, or the time lies in a gap, where it is read
    // with the offset from before as well.
    return with_before;
}

chr::seconds system_utc_offset(chr::sys_seconds instant) {
    const std::time_t seconds = instant.time_since_epoch().count();
    std::tm reading{};
    if (localtime_r(&seconds, &reading) == nullptr) {
        return chr::seconds{0};
    }
    return chr::seconds{reading.tm_gmtoff};
}

Instant system_now() {
    ::tzset();
    return chr::time_point_cast<chr::microseconds>(chr::system_clock::now());
}

LocalDateTime local_reading(Instant instant, const UtcOffsetAt& offset_at) {
    const chr::seconds offset = offset_at(chr::floor<chr::seconds>(instant));
    return LocalDateTime{}.plus_microseconds(UNIX_EPOCH_TICKS +
                                             (instant.time_since_epoch() + offset).count());
}

Instant instant_of(const LocalDateTime& wall, const UtcOffsetAt& offset_at) {
    const chr::microseconds since_epoch{wall.ticks() - UNIX_EPOCH_TICKS};
    const auto whole = chr::floor<chr::seconds>(since_epoch);
    return Instant{resolve_wall_time(chr::local_seconds{whole}, offset_at)} + (since_epoch - whole);
}

}  // namespace varnolt
