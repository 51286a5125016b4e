#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app/live_state.h"
#include "core/app/log.h"
#include "core/app/stop_signal.h"
#include "core/scheduler/local_datetime.h"

namespace varnolt {

// What the loop needs from the outside world, so tests can run it in simulated time.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    [[nodiscard]] virtual LocalDateTime now() = 0;
    [[nodiscard]] virtual bool stop_raised() = 0;
    // Waits on the stop signal for `seconds` of wall-clock time; a raised signal ends it at once.
    virtual void wait_on_stop(double seconds) = 0;
    // A plain sleep that the stop signal does not cut short.
    virtual void sleep(double seconds) = 0;
};

// The real clock: the local wall clock and the process's stop signal.
class SystemLoopClock final : public LoopClock {
public:
    explicit SystemLoopClock(StopSignal& stop) : stop_(stop) {}
    [[nodiscard]] LocalDateTime now() override;
    [[nodiscard]] bool stop_raised() override;
    void wait_on_stop(double seconds) override;
    void sleep(double seconds) override;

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

// Watches the clock and rings once at each trigger; keeps the status line on the next one.
class SchedulerLoop {
public:
    using Ring = std::function<void()>;

    SchedulerLoop(LoopClock& clock, const LiveSettings& settings, StatusLine& status, Log& log, Ring ring);

    // Runs passes until the stop signal is found raised. A failure while showing a failed
    // pass ends the loop by leaving this function.
    void run();

    // The key form of the last trigger that rang. Read only by the loop's own thread.
    [[nodiscard]] const std::optional<std::string>& last_fired_key() const noexcept {
        return last_fired_key_;
    }

private:
    void pass();

    LoopClock& clock_;
    const LiveSettings& settings_;
    StatusLine& status_;
    Log& log_;
    Ring ring_;
    std::optional<std::string> last_fired_key_;
};

}  // namespace varnolt
