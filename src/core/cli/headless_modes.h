#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>

#include "core/calendar/calendar_book.h"
#include "core/scheduler/local_datetime.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {

// The modes write their lines to `out` without flushing it; the caller flushes once and
// checks that everything arrived.

// The local clock that a mode reads: LocalDateTime::now, or a fixed reading in a test.
using LocalClock = std::function<LocalDateTime()>;

// A link without a copy in the cache is fetched within this time, so a one-shot mode stays
// quick.
inline constexpr std::chrono::seconds SELF_TEST_FETCH_LIMIT{10};

// The source options of a one-shot mode: the kept copies, fetches within SELF_TEST_FETCH_LIMIT.
[[nodiscard]] SourceOptions quick_source_options();

// The calendars as a one-shot mode reads them at `now`: files, and links from their kept copy
// (fetched within SELF_TEST_FETCH_LIMIT when there is none). Nothing when none is set.
[[nodiscard]] std::shared_ptr<const CalendarAgenda> read_calendars_once(const CalendarSettings& calendars,
                                                                        Instant now);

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
