#include "core/scheduler/trigger.h"

namespace varnolt {

TriggerInfo next_trigger(const LocalDateTime& now, const Schedule& schedule) {
    const std::int64_t lead = schedule.lead.count();
    LocalDateTime meeting = now.at_time_of_day(static_cast<int>(schedule.meeting.hour),
                                               static_cast<int>(schedule.meeting.minute));
    LocalDateTime trigger = meeting.plus_microseconds(-lead);
    // Once only: a lead time of a day or more may leave the next trigger in the past too.
    if (trigger <= now) {
        meeting = meeting.next_day();
        trigger = meeting.plus_microseconds(-lead);
    }
    // The meeting's date decides, also when the lead time puts the trigger on the day before.
    // A week holds every day once, so at most six moves are needed.
    if (!schedule.days.empty()) {
        while (!schedule.days.contains(meeting.weekday())) {
            meeting = meeting.next_day();
            trigger = meeting.plus_microseconds(-lead);
        }
    }
    return {meeting, trigger};
}

std::optional<TriggerInfo> last_trigger_between(const LocalDateTime& after, const LocalDateTime& until,
                                                const Schedule& schedule) {
    std::optional<TriggerInfo> last;
    // Steps from trigger to trigger as a running loop would, each moment later than the one
    // before, so the walk ends.
    LocalDateTime moment = after;
    while (moment < until) {
        const TriggerInfo info = next_trigger(moment, schedule);
        if (info.trigger_at <= moment) {
            // Given as passed: next_trigger gives the same pair until the date changes.
            moment = moment.at_time_of_day(0, 0).next_day();
            continue;
        }
        if (info.trigger_at > until) {
            break;
        }
        last = info;
        moment = info.trigger_at;
    }
    return last;
}

}  // namespace varnolt
