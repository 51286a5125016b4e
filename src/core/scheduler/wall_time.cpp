#include "core/scheduler/wall_time.h"

#include <algorithm>
#include <ctime>

namespace varnolt {

namespace chr = std::chrono;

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

}  // namespace varnolt
