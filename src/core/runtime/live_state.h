#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/settings.h"
#include "core/scheduler/trigger.h"

namespace varnolt {

// The tray mode's live settings record, shared by the scheduler thread and the window.
// Readers always get a whole record: the schedule pair is replaced under one lock, so a
// scheduler pass never sees a new meeting time with an old lead time.
class LiveSettings {
public:
    using OnChange = std::function<void()>;

    explicit LiveSettings(Settings initial);

    [[nodiscard]] Settings snapshot() const;
    // Replaces the schedule pair, then calls the on-change callback on the caller's thread.
    // The days of the week stay as they are.
    void set_schedule(SettingValue meeting_time, SettingValue offset_seconds);
    // The same for the whole schedule: the pair and the days (`weekdays`, absent for every
    // day), all under one lock.
    void set_schedule(SettingValue meeting_time, SettingValue offset_seconds,
                      std::optional<SettingValue> weekdays);
    // Replaces the meeting link and its join flag (each absent when unset). Calls no
    // callback: they move no trigger.
    void set_meeting_link(std::optional<SettingValue> meeting_link,
                          std::optional<SettingValue> join_automatically);
    // The callback that set_schedule calls once the new pair is in place (the tray wakes the
    // scheduler with it). Replacing or clearing it waits for a call in progress to finish,
    // so the old callback's target may go away afterwards. The callback must not call back
    // into this object's setters.
    void set_on_change(OnChange on_change);
    // True when the log and playback are verbose: the run's --verbose or the settings' flag.
    [[nodiscard]] bool verbose_flag() const;

private:
    void notify_change();

    mutable std::mutex mutex_;
    Settings settings_;
    std::mutex on_change_mutex_;
    OnChange on_change_;
};

// What the status line shows: nothing computed yet, the next trigger, or a failure.
enum class StatusState { calculating, trigger, error };

// The status line shown as the tray's first menu entry and in its title: "Next trigger:
// calculating..." until the first pass, then "Next trigger: " and the trigger in display
// form, or "Error: " and a failure's message. Publishing hands the text to the publisher
// (the tray icon, once it exists).
class StatusLine {
public:
    using Publisher = std::function<void(const std::string& status)>;

    StatusLine();

    [[nodiscard]] std::string text() const;
    [[nodiscard]] StatusState state() const;
    void show_trigger(const LocalDateTime& trigger_at);
    void show_error(const std::string& message);
    // Calls the publisher, if any, with the current text. Its failures reach the caller.
    void publish() const;
    void set_publisher(Publisher publisher);

private:
    void store(std::string text, StatusState state);

    mutable std::mutex mutex_;
    std::string text_;
    StatusState state_ = StatusState::calculating;
    Publisher publisher_;
};

// The settings window's two lines: "Next trigger: …" and "Meeting at: …", in display form.
[[nodiscard]] std::string next_trigger_label(const TriggerInfo& info);

}  // namespace varnolt
