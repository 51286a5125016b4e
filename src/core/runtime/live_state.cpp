#include "core/runtime/live_state.h"

#include <utility>

namespace varnolt {

LiveSettings::LiveSettings(Settings initial) : settings_(std::move(initial)) {}

Settings LiveSettings::snapshot() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

void LiveSettings::set_schedule(SettingValue meeting_time, SettingValue offset_seconds) {
    {
        const std::lock_guard lock(mutex_);
        settings_.meeting_time = std::move(meeting_time);
        settings_.offset_seconds = std::move(offset_seconds);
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
    }
    notify_change();
}

void LiveSettings::set_meeting_link(std::optional<SettingValue> meeting_link,
                                    std::optional<SettingValue> join_automatically) {
    const std::lock_guard lock(mutex_);
    settings_.meeting_link = std::move(meeting_link);
    settings_.join_automatically = std::move(join_automatically);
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

void StatusLine::show_error(const std::string& message) {
    store("Error: " + message, StatusState::error);
}

void StatusLine::store(std::string text, StatusState state) {
    const std::lock_guard lock(mutex_);
    text_ = std::move(text);
    state_ = state;
}

void StatusLine::publish() const {
    Publisher publisher;
    std::string status;
    {
        const std::lock_guard lock(mutex_);
        publisher = publisher_;
        status = text_;
    }
    if (publisher) {
        publisher(status);
    }
}

void StatusLine::set_publisher(Publisher publisher) {
    const std::lock_guard lock(mutex_);
    publisher_ = std::move(publisher);
}

std::string next_trigger_label(const TriggerInfo& info) {
    return NEXT_TRIGGER + info.trigger_at.display_form() + "\nMeeting at: " + info.meeting_at.display_form();
}

}  // namespace varnolt
