/*
 * Each pass takes the current time and a settings snapshot, finds the next trigger, publishes it
 * on the status line, then either rings or waits. run() repeats passes until the stop signal is
 * raised, and turns an exception from a pass into an error status and a pause. The key of the last
 * trigger rung is kept from pass to pass, and it is what stops a trigger that is still close from
 * ringing again.
 */
#include "core/app/scheduler_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/scheduler/trigger.h"

namespace varnolt {

LocalDateTime SystemLoopClock::now() {
    return LocalDateTime::now();
}

bool SystemLoopClock::stop_raised() {
    return stop_.is_raised();
}

void SystemLoopClock::wait_on_stop(double seconds) {
    stop_.wait_for(seconds);
}

void SystemLoopClock::sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// For example, 60 s left gives 30, 20 s gives 20 - 4.5 = 15.5, and 5 s gives 1.
double wait_before_next_pass(double wait_seconds) noexcept {
    double wait = 0;
    if (wait_seconds <= FINE_BAND_SECONDS) {
        wait = FINE_WAIT_SECONDS;
    } else if (wait_seconds > LONGEST_WAIT_SECONDS) {
        wait = LONGEST_WAIT_SECONDS;
    } else {
        wait = wait_seconds - (FINE_BAND_SECONDS - 0.5);
    }
    return std::max(wait, SHORTEST_WAIT_SECONDS);
}

SchedulerLoop::SchedulerLoop(LoopClock& clock, const LiveSettings& settings, StatusLine& status, Log& log,
                             Ring ring)
    : clock_(clock), settings_(settings), status_(status), log_(log), ring_(std::move(ring)) {}

void SchedulerLoop::run() {
    log_("scheduler loop started");
    while (!clock_.stop_raised()) {
        try {
            pass();
        } catch (const std::exception& failure) {
            status_.store(std::string("Error: ") + failure.what());
            log_("scheduler error:", describe_failure(failure));
            status_.publish();
            // Waits on the signal rather than sleeping, so a stop raised during the pause ends the
            // loop without delay.
            clock_.wait_on_stop(ERROR_WAIT_SECONDS);
        }
    }
    log_("scheduler loop stopped");
}

void SchedulerLoop::pass() {
    const LocalDateTime now = clock_.now();
    const Settings settings = settings_.snapshot();
    const TriggerInfo info = next_trigger(now, settings.meeting_time, settings.offset_seconds);
    const std::string due_key = info.trigger_at.key_form();
    status_.store("Next trigger: " + info.trigger_at.display_form());
    status_.publish();
    const double wait_seconds = seconds_between(now, info.trigger_at);

    if (wait_seconds <= RING_THRESHOLD_SECONDS && last_fired_key_ != due_key) {
        log_("triggering ring for", due_key);
        // Recorded before playback, so a failing or repeated pass never rings this trigger twice.
        last_fired_key_ = due_key;
        ring_();
        // The stop signal does not shorten this pause; run() tests it only after the pass returns.
        clock_.sleep(PAUSE_AFTER_RING_SECONDS);
        return;
    }
    clock_.wait_on_stop(wait_before_next_pass(wait_seconds));
}

}  // namespace varnolt
