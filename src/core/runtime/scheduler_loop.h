#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/calendar/calendar_book.h"
#include "core/runtime/live_state.h"
#include "core/runtime/log.h"
#include "core/runtime/stop_signal.h"
#include "core/scheduler/local_datetime.h"
#include "core/scheduler/trigger.h"

namespace varnolt {

// What the loop needs from the outside world, so tests can run it in simulated time.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    [[nodiscard]] virtual LocalDateTime now() = 0;
    [[nodiscard]] virtual bool stop_raised() = 0;
    // Waits on the stop signal for `seconds`: it ends at the wall-clock deadline, and no
    // later than `seconds` on the monotonic clock. A raise or a wake ends it at once.
    virtual void wait_on_stop(double seconds) = 0;
    // The pause after a ring: `seconds` on the monotonic clock. A raise ends it at once; a
    // wake does not, and is kept for the next wait.
    virtual void pause(double seconds) = 0;
};

// The real clock: the local wall clock and the process's stop signal. Whoever changes the
// schedule wakes the loop through the same signal (StopSignal::wake).
class SystemLoopClock final : public LoopClock {
public:
    explicit SystemLoopClock(StopSignal& stop) : stop_(stop) {}
    [[nodiscard]] LocalDateTime now() override;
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

// How long a pass that does not ring waits, given the seconds left to the trigger.
// Between the fine band and the longest wait it aims the next pass at 4.5 s before the
// trigger, so the 1-second steps that follow ring about half a second before it.
[[nodiscard]] double wait_before_next_pass(double wait_seconds) noexcept;

// How long a pass waits when its trigger was already past when computed, so that it never
// rings: the longest wait, cut at the next midnight. Such a trigger stays the same until the
// date changes, and the trigger that follows may then lie only seconds ahead.
[[nodiscard]] double wait_while_passed(const LocalDateTime& now);

// Watches the clock and rings once at each trigger, the fixed meeting's and, when a calendar
// book is given, its meetings' (next_ring); keeps the status line on the next one.
// When the loop was not looking (a suspend, a stopped process, a clock step, a skipped local
// hour), a pass rings late for the latest trigger that passed since the previous pass, as
// long as its meeting has not begun and the schedule is the one the previous pass used;
// earlier triggers of that stretch are let go. A trigger already past when computed never
// rings.
class SchedulerLoop {
public:
    // Plays the ring for the trigger (and meeting) in `due`.
    using Ring = std::function<void(const TriggerInfo& due)>;

    SchedulerLoop(LoopClock& clock, const LiveSettings& settings, StatusLine& status, Log& log, Ring ring,
                  const CalendarBook* calendars = nullptr);

    // Runs passes until the stop signal is found raised. A failure while showing a failed
    // pass ends the loop by leaving this function.
    void run();

    // The key form of the last trigger that rang. Read only by the loop's own thread.
    [[nodiscard]] const std::optional<std::string>& last_fired_key() const noexcept {
        return last_fired_key_;
    }

private:
    // What the next pass needs of the one before: when it looked, and under which schedule.
    struct PassRecord {
        LocalDateTime at;
        std::uint64_t schedule_changes = 0;
    };

    void pass();
    // Rings late for the latest trigger after `since` and at or before `now`, when it has not
    // rung and its meeting is still ahead; returns whether it rang.
    bool ring_if_missed(const LocalDateTime& since, const LocalDateTime& now, const Schedule& schedule,
                        const std::vector<CalendarMeeting>& meetings);
    void ring(const TriggerInfo& due, const std::string& key);

    LoopClock& clock_;
    const LiveSettings& settings_;
    StatusLine& status_;
    Log& log_;
    Ring ring_;
    const CalendarBook* calendars_;
    std::optional<std::string> last_fired_key_;
    // Empty before the first pass and after a pass that had no schedule to use.
    std::optional<PassRecord> previous_pass_;
};

}  // namespace varnolt
