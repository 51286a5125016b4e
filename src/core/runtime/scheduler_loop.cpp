#include "core/runtime/scheduler_loop.h"

#include <algorithm>
#include <exception>
#include <iomanip>
#include <sstream>
#include <utility>

#include "core/error.h"
#include "core/scheduler/calendar_triggers.h"

namespace varnolt {
namespace {

// Seconds with one decimal, as the log shows how late a ring is.
std::string seconds_text(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << seconds;
    return text.str();
}

}  // namespace

LocalDateTime SystemLoopClock::now() {
    return LocalDateTime::now();
}

bool SystemLoopClock::stop_raised() {
    return stop_.is_raised();
}

void SystemLoopClock::wait_on_stop(double seconds) {
    stop_.wait_for(seconds);
}

void SystemLoopClock::pause(double seconds) {
    stop_.pause_for(seconds);
}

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

double wait_while_passed(const LocalDateTime& now) {
    const double to_midnight = seconds_between(now, now.at_time_of_day(0, 0).next_day());
    return std::max(std::min(LONGEST_WAIT_SECONDS, to_midnight), SHORTEST_WAIT_SECONDS);
}

SchedulerLoop::SchedulerLoop(LoopClock& clock, const LiveSettings& settings, StatusLine& status, Log& log,
                             Ring ring, const CalendarBook* calendars)
    : clock_(clock),
      settings_(settings),
      status_(status),
      log_(log),
      ring_(std::move(ring)),
      calendars_(calendars) {}

void SchedulerLoop::run() {
    log_("scheduler loop started");
    while (!clock_.stop_raised()) {
        try {
            pass();
        } catch (const std::exception& failure) {
            status_.show_error(failure.what());
            log_("scheduler error:", describe_failure(failure));
            status_.publish();
            clock_.wait_on_stop(ERROR_WAIT_SECONDS);
        }
    }
    log_("scheduler loop stopped");
}

void SchedulerLoop::pass() {
    const LocalDateTime now = clock_.now();
    const std::optional<PassRecord> previous = std::exchange(previous_pass_, std::nullopt);
    const LiveSchedule live = settings_.live_schedule();
    const Schedule& schedule = live.reading.schedule();
    previous_pass_ = PassRecord{now, live.changes};
    static const std::vector<CalendarMeeting> NO_MEETINGS;
    const std::shared_ptr<const CalendarAgenda> agenda = calendars_ ? calendars_->agenda() : nullptr;
    const std::vector<CalendarMeeting>& meetings = agenda ? agenda->meetings : NO_MEETINGS;
    const std::optional<TriggerInfo> next = next_ring(now, schedule, meetings);

    // A Save that changed the schedule since the previous pass replaces what that schedule
    // would have rung, also when a later Save brought it back.
    if (previous && previous->schedule_changes == live.changes &&
        ring_if_missed(previous->at, now, schedule, meetings)) {
        return;
    }
    if (!next) {
        // Only calendar meetings ring, and none lies ahead; a read that brings one wakes the loop.
        if (!agenda || agenda->read) {
            status_.show_no_trigger();
        }
        status_.publish();
        clock_.wait_on_stop(LONGEST_WAIT_SECONDS);
        return;
    }
    const TriggerInfo& info = *next;
    const std::string due_key = info.trigger_at.key_form();
    status_.show_trigger(info.trigger_at);
    status_.publish();
    const double wait_seconds = seconds_between(now, info.trigger_at);
    if (wait_seconds <= 0) {
        // Past already when computed (start-up, a lead time of a day or more): never rung.
        clock_.wait_on_stop(wait_while_passed(now));
        return;
    }
    if (wait_seconds <= RING_THRESHOLD_SECONDS && last_fired_key_ != due_key) {
        log_("triggering ring for", due_key);
        ring(info, due_key);
        return;
    }
    clock_.wait_on_stop(wait_before_next_pass(wait_seconds));
}

bool SchedulerLoop::ring_if_missed(const LocalDateTime& since, const LocalDateTime& now,
                                   const Schedule& schedule, const std::vector<CalendarMeeting>& meetings) {
    const std::optional<TriggerInfo> missed = last_ring_between(since, now, schedule, meetings);
    if (!missed) {
        return false;
    }
    const std::string key = missed->trigger_at.key_form();
    if (last_fired_key_ == key) {
        return false;
    }
    if (now >= missed->meeting_at) {
        log_("missed ring for", key, "(its meeting has begun)");
        return false;
    }
    log_("late ring for", key, seconds_text(seconds_between(missed->trigger_at, now)), "seconds late");
    ring(*missed, key);
    return true;
}

void SchedulerLoop::ring(const TriggerInfo& due, const std::string& key) {
    // Recorded before playback, so a failing or repeated pass never rings this trigger twice.
    last_fired_key_ = key;
    ring_(due);
    clock_.pause(PAUSE_AFTER_RING_SECONDS);
}

}  // namespace varnolt
