#include "core/runtime/scheduler_loop.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <iomanip>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/scheduler/calendar_triggers.h"

namespace varnolt {
namespace {

// Seconds with one decimal, as the log shows how late a ring is.
std::string seconds_text(double seconds) {
    std::ostringstream text;
    // Without std::fixed the precision would count significant digits, and 300 would print as
    // "3e+02" instead of "300.0".
    text << std::fixed << std::setprecision(1) << seconds;
    return text.str();
}

// Seconds from `from` to `to`.
double seconds_since(Instant from, Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

// What names one occurrence of a calendar event for good, however the agenda is read again.
std::string occurrence_name(const CalendarMeeting& meeting) {
    return (meeting.uid.empty() ? "\x1f" + meeting.summary : meeting.uid) + '\n' + meeting.recurrence_id +
           '\n' + std::to_string(meeting.start_instant.time_since_epoch().count());
}

// The event a ring's meeting belongs to, for the storm guard.
std::string event_name(const RingMeeting& meeting) {
    return meeting.uid.empty() ? "\x1f" + meeting.summary : meeting.uid;
}

}  // namespace

ClockReading SystemLoopClock::now() {
    // glibc reads /etc/localtime again only here, so a change of the machine's zone counts
    // from this pass on.
    ::tzset();
    // Read as seconds and nanoseconds: system_clock counts nanoseconds in 64 bits, which
    // wrap after 2262-04-11, while the supported years run to 9999.
    timespec reading{};
    if (::clock_gettime(CLOCK_REALTIME, &reading) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the clock");
    }
    const Instant instant =
        Instant{std::chrono::seconds{reading.tv_sec}} + std::chrono::microseconds{reading.tv_nsec / 1000};
    return {instant, local_reading(instant, system_utc_offset)};
}

std::chrono::seconds SystemLoopClock::utc_offset(std::chrono::sys_seconds instant) {
    return system_utc_offset(instant);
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
        // Aims to wake half a second inside the fine band: a trigger 10 seconds beyond the band
        // gives a wait of 10.5 seconds, and the passes after that use the fine wait.
        wait = wait_seconds - (FINE_BAND_SECONDS - 0.5);
    }
    return std::max(wait, SHORTEST_WAIT_SECONDS);
}

double wait_while_passed(const LocalDateTime& now) {
    // Waits no further than the coming midnight, when the date changes: at 23:59:50 that is 10
    // seconds, unless the longest wait is shorter. The lower bound keeps the last moments of a day
    // from becoming a busy loop.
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
      calendars_(calendars),
      zone_([&clock](std::chrono::sys_seconds instant) { return clock.utc_offset(instant); }) {}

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
    const ClockReading reading = clock_.now();
    const Instant now = reading.instant;
    const std::optional<PassRecord> previous = std::exchange(previous_pass_, std::nullopt);
    const LiveSchedule live = settings_.live_schedule();
    const Schedule& schedule = live.reading.schedule();
    previous_pass_ = PassRecord{now, live.changes};
    static const std::vector<CalendarMeeting> NO_MEETINGS;
    const std::shared_ptr<const CalendarAgenda> agenda = calendars_ ? calendars_->agenda() : nullptr;
    const std::vector<CalendarMeeting>& meetings = agenda ? agenda->meetings : NO_MEETINGS;
    const std::optional<TriggerInfo> next = next_ring(now, schedule, meetings, zone_);

    // A Save that changed the schedule since the previous pass replaces what that schedule
    // would have rung, also when a later Save brought it back.
    if (previous && previous->schedule_changes == live.changes &&
        ring_if_missed(previous->at, now, schedule, meetings)) {
        return;
    }
    if (ring_newly_learned(now, schedule, agenda)) {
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
    status_.show_trigger(info.trigger_at);
    status_.publish();
    const double wait_seconds = seconds_since(now, info.trigger_instant);
    if (wait_seconds <= 0) {
        // Past already when computed (start-up, a lead time of a day or more): never rung.
        clock_.wait_on_stop(wait_while_passed(reading.local));
        return;
    }
    if (wait_seconds <= RING_THRESHOLD_SECONDS && last_fired_key_ != info.key) {
        log_("triggering ring for", info.trigger_at.key_form());
        ring(info, now, schedule);
        return;
    }
    clock_.wait_on_stop(wait_before_next_pass(wait_seconds));
}

bool SchedulerLoop::ring_if_missed(Instant since, Instant now, const Schedule& schedule,
                                   const std::vector<CalendarMeeting>& meetings) {
    const std::optional<TriggerInfo> missed = last_ring_between(since, now, schedule, meetings, zone_);
    if (!missed) {
        return false;
    }
    if (last_fired_key_ == missed->key) {
        return false;
    }
    if (now >= missed->meeting_instant) {
        log_("missed ring for", missed->trigger_at.key_form(), "(its meeting has begun)");
        return false;
    }
    log_("late ring for", missed->trigger_at.key_form(),
         seconds_text(seconds_since(missed->trigger_instant, now)), "seconds late");
    ring(*missed, now, schedule);
    return true;
}

bool SchedulerLoop::ring_newly_learned(Instant now, const Schedule& schedule,
                                       const std::shared_ptr<const CalendarAgenda>& agenda) {
    if (!first_pass_at_) {
        first_pass_at_ = now;
    }
    // The same agenda as the pass before brings nothing new: a pass looks through the
    // meetings only after a read.
    if (!seen_agenda_.owner_before(agenda) && !agenda.owner_before(seen_agenda_)) {
        return false;
    }
    seen_agenda_ = agenda;
    static const std::vector<CalendarMeeting> NO_MEETINGS;
    std::vector<CalendarMeeting> late;
    for (const CalendarMeeting& meeting : agenda ? agenda->meetings : NO_MEETINGS) {
        const bool learned = known_meetings_.emplace(occurrence_name(meeting), meeting.start_instant).second;
        // A trigger passed before the loop started is one a start never rings.
        const Instant trigger = calendar_trigger(meeting, schedule);
        if (learned && trigger > *first_pass_at_ && trigger <= now && now < Instant{meeting.start_instant}) {
            late.push_back(meeting);
        }
    }
    // A meeting begun can no longer ring; one moved later comes back as a new occurrence.
    std::erase_if(known_meetings_, [&](const auto& entry) { return Instant{entry.second} < now; });
    if (late.empty()) {
        return false;
    }
    const TriggerInfo due = late_calendar_ring(late, schedule, zone_);
    log_("late ring for", due.trigger_at.key_form(), seconds_text(seconds_since(due.trigger_instant, now)),
         "seconds late (its meeting came after its trigger)");
    ring(due, now, schedule);
    return true;
}

void SchedulerLoop::ring(TriggerInfo due, Instant now, const Schedule& schedule) {
    // Recorded before playback, so a failing or repeated pass never rings this trigger twice.
    last_fired_key_ = due.key;
    const std::chrono::microseconds lead =
        schedule.lead < schedule.lead.zero() ? -schedule.lead : schedule.lead;
    const auto distance = [](auto apart) { return apart < apart.zero() ? -apart : apart; };
    std::erase_if(due.calendar, [&](const RingMeeting& meeting) {
        const auto rung = rung_starts_.find(event_name(meeting));
        return rung != rung_starts_.end() &&
               std::any_of(rung->second.begin(), rung->second.end(), [&](const RungStart& earlier) {
                   // Another of the meeting's own triggers, not a second look at the same one.
                   const bool own_other_trigger =
                       meeting.has_own_alarms && meeting.start_instant == earlier.start &&
                       distance(due.trigger_instant - earlier.trigger) >= MIN_RING_SPACING;
                   return !own_other_trigger && distance(meeting.start_instant - earlier.start) <= lead;
               });
    });
    if (!due.daily && due.calendar.empty()) {
        log_("ring for", due.trigger_at.key_form(),
             "let go: its meetings rang with an earlier start of the same event");
        return;
    }
    std::erase_if(recent_rings_, [&](Instant rang) { return rang <= now - std::chrono::minutes{1}; });
    if (!due.daily && recent_rings_.size() >= MOST_RINGS_PER_MINUTE) {
        log_("ring for", due.trigger_at.key_form(), "let go:", std::to_string(recent_rings_.size()),
             "rings in the last minute");
        return;
    }
    recent_rings_.push_back(now);
    for (const RingMeeting& meeting : due.calendar) {
        std::vector<RungStart>& starts = rung_starts_[event_name(meeting)];
        std::erase_if(starts, [&](const RungStart& rung) { return Instant{rung.start} + 2 * lead < now; });
        starts.push_back({meeting.start_instant, due.trigger_instant});
    }
    ring_(due);
    clock_.pause(PAUSE_AFTER_RING_SECONDS);
}

}  // namespace varnolt
