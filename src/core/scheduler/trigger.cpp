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

}  // namespace varnolt
