#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_book.h"
#include "core/runtime/live_state.h"
#include "core/runtime/log.h"
#include "core/runtime/stop_signal.h"
#include "core/scheduler/local_datetime.h"
#include "core/scheduler/trigger.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {

// What a clock shows at one moment: the instant, and its reading on the local clock.
struct ClockReading {
    Instant instant;
    LocalDateTime local;
};

// What the loop needs from the outside world, so tests can run it in simulated time.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    // The time now, read in the zone in force now.
    [[nodiscard]] virtual ClockReading now() = 0;
    // The local zone's offset from UTC at `instant`, as the latest now() found the zone.
    [[nodiscard]] virtual std::chrono::seconds utc_offset(std::chrono::sys_seconds instant) = 0;
    [[nodiscard]] virtual bool stop_raised() = 0;
    // Waits on the stop signal for `seconds`: it ends at the wall-clock deadline, and no
    // later than `seconds` on the monotonic clock. A raise or a wake ends it at once.
    virtual void wait_on_stop(double seconds) = 0;
    // The pause after a ring: `seconds` on the monotonic clock. A raise ends it at once; a
    // wake does not, and is kept for the next wait.
    virtual void pause(double seconds) = 0;
};

// The real clock: the system clock in the machine's zone, and the process's stop signal.
// Each now() reads the zone afresh (tzset), so a change of the machine's zone counts from
// the next pass on. Whoever changes the schedule wakes the loop through the same signal
// (StopSignal::wake).
class SystemLoopClock final : public LoopClock {
public:
    explicit SystemLoopClock(StopSignal& stop) : stop_(stop) {}
    [[nodiscard]] ClockReading now() override;
    [[nodiscard]] std::chrono::seconds utc_offset(std::chrono::sys_seconds instant) override;
    [[nodiscard]] bool stop_raised() override;
    void wait_on_stop(double seconds) override;
    void pause(double seconds) override;

private:
    StopSignal& stop_;
};

inline constexpr double RING_THRESHOLD_SECONDS = 1.0;
inline constexpr double PAUSE_AFTER_RING_SECONDS = 1.0;
inline constexpr double FINE_BAND_SECONDS = 5.0;
inline constexpr double FINE_WAIT_SECONDS = 1.0;
inline constexpr double LONGEST_WAIT_SECONDS = 30.0;
inline constexpr double SHORTEST_WAIT_SECONDS = 0.5;
inline constexpr double ERROR_WAIT_SECONDS = 5.0;
// At most this many rings in any minute; a ring for calendar meetings beyond them is let go.
inline constexpr std::size_t MOST_RINGS_PER_MINUTE = 3;

// How long a pass that does not ring waits, given the seconds left to the trigger.
// Between the fine band and the longest wait it aims the next pass at 4.5 s before the
// trigger, so the 1-second steps that follow ring about half a second before it.
[[nodiscard]] double wait_before_next_pass(double wait_seconds) noexcept;

// How long a pass waits when its trigger was already past when computed, so that it never
// rings: the longest wait, cut at the next midnight. Such a trigger stays the same until the
// date changes, and the trigger that follows may then lie only seconds ahead.
[[nodiscard]] double wait_while_passed(const LocalDateTime& now);

// Watches the clock and rings once at each trigger, the fixed meeting's and, when a calendar
// book is given, its meetings' (next_ring); keeps the status line on the next one. Triggers
// are instants; each pass reads the zone afresh, so every trigger and local reading follows
// a change of the machine's zone at the next pass.
// When the loop was not looking (a suspend, a stopped process, a clock step), a pass rings
// late for the latest trigger that passed since the previous pass, as long as its meeting
// has not begun and the schedule is the one the previous pass used; earlier triggers of that
// stretch are let go. A trigger already past when computed never rings; but a calendar
// meeting that the agenda gains after its trigger, when that trigger came after the first
// pass and its start is still ahead (a slow fetch, a changed file), rings at once, late,
// once, also when the agenda is read anew.
// Against a calendar that repeats an event every few seconds: a calendar meeting whose
// start lies within one lead time of a start already rung for the same event rings with
// that one, not again, and no more than MOST_RINGS_PER_MINUTE rings come in a minute. A
// meeting with alarms of its own rings at each of its triggers: the same start rings again
// at a trigger MIN_RING_SPACING or more from those it rang at.
class SchedulerLoop {
public:
    // Plays the ring for the trigger (and meeting) in `due`.
    using Ring = std::function<void(const TriggerInfo& due)>;

    SchedulerLoop(LoopClock& clock, const LiveSettings& settings, StatusLine& status, Log& log, Ring ring,
                  const CalendarBook* calendars = nullptr);

    // Runs passes until the stop signal is found raised. A failure while showing a failed
    // pass ends the loop by leaving this function.
    void run();

    // The key (TriggerInfo::key) of the last trigger that rang or was let go. Read only by
    // the loop's own thread.
    [[nodiscard]] const std::optional<std::string>& last_fired_key() const noexcept {
        return last_fired_key_;
    }

private:
    // What the next pass needs of the one before: when it looked, and under which schedule.
    struct PassRecord {
        Instant at;
        std::uint64_t schedule_changes = 0;
    };

    void pass();
    // Rings late for the latest trigger after `since` and at or before `now`, when it has not
    // rung and its meeting is still ahead; returns whether it rang.
    bool ring_if_missed(Instant since, Instant now, const Schedule& schedule,
                        const std::vector<CalendarMeeting>& meetings);
    // Rings late for the meetings new to the agenda whose triggers passed before their
    // starts; returns whether it rang. Every meeting of the agenda counts as known after.
    bool ring_newly_learned(Instant now, const Schedule& schedule,
                            const std::shared_ptr<const CalendarAgenda>& agenda);
    // Rings for `due` unless the storm guard lets it go; records its key either way.
    void ring(TriggerInfo due, Instant now, const Schedule& schedule);

    LoopClock& clock_;
    const LiveSettings& settings_;
    StatusLine& status_;
    Log& log_;
    Ring ring_;
    const CalendarBook* calendars_;
    UtcOffsetAt zone_;
    std::optional<std::string> last_fired_key_;
    // Empty before the first pass and after a pass that had no schedule to use.
    std::optional<PassRecord> previous_pass_;
    // When the first pass looked, and the calendar meetings seen since, by occurrence, with
    // their starts.
    std::optional<Instant> first_pass_at_;
    std::map<std::string, std::chrono::sys_seconds> known_meetings_;
    // The agenda those were last looked up in.
    std::weak_ptr<const CalendarAgenda> seen_agenda_;
    // The starts rung and the triggers they rang at, by event (UID, or title where there is none).
    struct RungStart {
        std::chrono::sys_seconds start;
        Instant trigger;
    };
    std::map<std::string, std::vector<RungStart>> rung_starts_;
    // The instants of the rings of the last minute.
    std::deque<Instant> recent_rings_;
};

}  // namespace varnolt
