#include "core/app/live_state.h"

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

StatusLine::StatusLine(std::string initial) : text_(std::move(initial)) {}

std::string StatusLine::text() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

void StatusLine::store(const std::string& status) {
    const std::lock_guard lock(mutex_);
    text_ = status;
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

}  // namespace varnolt
