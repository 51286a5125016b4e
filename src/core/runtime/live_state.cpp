#include "core/runtime/live_state.h"

#include <exception>
#include <utility>

#include "core/calendar/calendar_meeting.h"
#include "core/runtime/settings_reading.h"

namespace varnolt {

ScheduleReading::ScheduleReading(const Settings& settings) {
    try {
        schedule_ = schedule_from_settings(settings);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

const Schedule& ScheduleReading::schedule() const {
    if (!schedule_) {
        // Only ever read by the handlers it reaches, so threads may share it.
        std::rethrow_exception(failure_);
    }
    return *schedule_;
}

bool ScheduleReading::same_schedule_as(const ScheduleReading& other) const noexcept {
    return schedule_ && other.schedule_ && *schedule_ == *other.schedule_;
}

LiveSettings::LiveSettings(Settings initial)
    : settings_(std::move(initial)), schedule_{ScheduleReading(settings_), 0} {}

Settings LiveSettings::snapshot() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

Schedule LiveSettings::schedule() const {
    const std::lock_guard lock(mutex_);
    return schedule_.reading.schedule();
}

LiveSchedule LiveSettings::live_schedule() const {
    const std::lock_guard lock(mutex_);
    return schedule_;
}

void LiveSettings::reread_schedule() {
    ScheduleReading reading(settings_);
    if (!reading.same_schedule_as(schedule_.reading)) {
        ++schedule_.changes;
    }
    schedule_.reading = std::move(reading);
}

void LiveSettings::set_schedule(SettingValue meeting_time, SettingValue offset_seconds) {
    {
        const std::lock_guard lock(mutex_);
        settings_.meeting_time = std::move(meeting_time);
        settings_.offset_seconds = std::move(offset_seconds);
        reread_schedule();
    }
    notify_change();
}

void LiveSettings::set_schedule(SettingValue meeting_time, SettingValue offset_seconds,
                                std::optional<SettingValue> weekdays) {
    {
        const std::lock_guard lock(mutex_);
        settings_.meeting_time = std::move(meeting_time);
        settings_.offset_seconds = std::move(offset_seconds);
        settings_.weekdays = std::move(weekdays);
        reread_schedule();
    }
    notify_change();
}

void LiveSettings::set_schedule(SettingValue meeting_time, SettingValue offset_seconds,
                                std::optional<SettingValue> weekdays,
                                std::optional<SettingValue> daily_meeting) {
    {
        const std::lock_guard lock(mutex_);
        settings_.meeting_time = std::move(meeting_time);
        settings_.offset_seconds = std::move(offset_seconds);
        settings_.weekdays = std::move(weekdays);
        settings_.daily_meeting = std::move(daily_meeting);
        reread_schedule();
    }
    notify_change();
}

void LiveSettings::set_calendars(std::optional<SettingValue> calendars) {
    {
        const std::lock_guard lock(mutex_);
        settings_.calendars = std::move(calendars);
        reread_schedule();
    }
    notify_change();
}

void LiveSettings::set_meeting_link(std::optional<SettingValue> meeting_link,
                                    std::optional<SettingValue> join_automatically) {
    const std::lock_guard lock(mutex_);
    settings_.meeting_link = std::move(meeting_link);
    settings_.join_automatically = std::move(join_automatically);
}

void LiveSettings::set_ring_options(std::optional<SettingValue> reminder_window,
                                    std::optional<SettingValue> repeat_ring) {
    const std::lock_guard lock(mutex_);
    settings_.reminder_window = std::move(reminder_window);
    settings_.repeat_ring = std::move(repeat_ring);
}

void LiveSettings::set_calendar_event_alarms(std::optional<SettingValue> event_alarms) {
    const std::lock_guard lock(mutex_);
    settings_.calendar_event_alarms = std::move(event_alarms);
}

void LiveSettings::notify_change() {
    // Its own lock, so readers of the record never wait for the callback.
    const std::lock_guard lock(on_change_mutex_);
    if (on_change_) {
        on_change_();
    }
}

void LiveSettings::set_on_change(OnChange on_change) {
    const std::lock_guard lock(on_change_mutex_);
    on_change_ = std::move(on_change);
}

bool LiveSettings::verbose_flag() const {
    const std::lock_guard lock(mutex_);
    return flag_is_set(settings_.verbose);
}

namespace {

constexpr const char* NEXT_TRIGGER = "Next trigger: ";

}  // namespace

StatusLine::StatusLine() : text_(std::string(NEXT_TRIGGER) + "calculating...") {}

std::string StatusLine::text() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

StatusState StatusLine::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

void StatusLine::show_trigger(const LocalDateTime& trigger_at) {
    store(NEXT_TRIGGER + trigger_at.display_form(), StatusState::trigger);
}

void StatusLine::show_no_trigger() {
    store(no_trigger_label(), StatusState::trigger);
}

void StatusLine::show_error(const std::string& message) {
    store("Error: " + message, StatusState::error);
}

void StatusLine::store(std::string text, StatusState state) {
    const std::lock_guard lock(mutex_);
    text_ = std::move(text);
    state_ = state;
}

void StatusLine::publish() {
    const std::lock_guard publishing(publish_mutex_);
    std::pair<std::string, StatusState> current;
    {
        const std::lock_guard lock(mutex_);
        current = {text_, state_};
    }
    if (!publisher_ || published_ == current) {
        return;
    }
    publisher_(current.first);
    published_ = std::move(current);
}

void StatusLine::set_publisher(Publisher publisher) {
    const std::lock_guard publishing(publish_mutex_);
    publisher_ = std::move(publisher);
    published_.reset();
}

std::string no_trigger_label() {
    return std::string(NEXT_TRIGGER) + "none in the next " + std::to_string(CALENDAR_WINDOW_DAYS) + " days";
}

std::string next_trigger_label(const TriggerInfo& info) {
    return NEXT_TRIGGER + info.trigger_at.display_form() + "\nMeeting at: " + info.meeting_at.display_form();
}

}  // namespace varnolt
