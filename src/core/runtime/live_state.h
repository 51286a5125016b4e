#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/config/settings.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"

namespace varnolt {

// The typed schedule of a settings record, read once when the record is loaded or saved, or
// the failure of that reading (a hand-edited "25:00"), kept to be thrown wherever the
// schedule is used, with the kind and message the reading gave.
class ScheduleReading {
public:
    explicit ScheduleReading(const Settings& settings);

    [[nodiscard]] bool usable() const noexcept { return schedule_.has_value(); }
    // The schedule; throws the reading's failure when there is none.
    [[nodiscard]] const Schedule& schedule() const;
    // Both usable and equal. A failed reading equals nothing, itself included.
    [[nodiscard]] bool same_schedule_as(const ScheduleReading& other) const noexcept;

private:
    std::optional<Schedule> schedule_;
    std::exception_ptr failure_;
};

// The live schedule as one pass of the scheduler reads it.
struct LiveSchedule {
    ScheduleReading reading;
    // How often the schedule has changed since the start (a Save of the same schedule is no
    // change; one that fails to read always is). Equal counts at two moments mean the same
    // schedule held all the time between them.
    std::uint64_t changes = 0;
};

// The tray mode's live settings record, shared by the scheduler thread and the window, with
// the typed schedule read from it whenever it is set (at load and at Save), so a pass
// parses nothing. Readers always get a whole record: the schedule pair is replaced under
// one lock, so a scheduler pass never sees a new meeting time with an old lead time.
class LiveSettings {
public:
    using OnChange = std::function<void()>;

    explicit LiveSettings(Settings initial);

    // The record as read from the file or last saved, bad values and all.
    [[nodiscard]] Settings snapshot() const;
    // The schedule of the record; throws its reading's failure, as schedule_from_settings
    // of the record would.
    [[nodiscard]] Schedule schedule() const;
    // The schedule's reading together with its change count, taken at one moment.
    [[nodiscard]] LiveSchedule live_schedule() const;
    // Replaces the schedule pair, then calls the on-change callback on the caller's thread.
    // The days of the week stay as they are.
    void set_schedule(SettingValue meeting_time, SettingValue offset_seconds);
    // The same for the whole schedule: the pair and the days (`weekdays`, absent for every
    // day), all under one lock.
    void set_schedule(SettingValue meeting_time, SettingValue offset_seconds,
                      std::optional<SettingValue> weekdays);
    // The same again with `daily_meeting` (absent for true), which turns the fixed meeting
    // on or off: the whole schedule under one lock.
    void set_schedule(SettingValue meeting_time, SettingValue offset_seconds,
                      std::optional<SettingValue> weekdays, std::optional<SettingValue> daily_meeting);
    // Replaces the meeting link and its join flag (each absent when unset). Calls no
    // callback: they move no trigger.
    void set_meeting_link(std::optional<SettingValue> meeting_link,
                          std::optional<SettingValue> join_automatically);
    // Replaces the ring's two options (each absent when unset). Calls no callback: they move
    // no trigger.
    void set_ring_options(std::optional<SettingValue> reminder_window,
                          std::optional<SettingValue> repeat_ring);
    // Replaces `calendar_event_alarms` (absent when unset). Calls no callback: whoever reads
    // the calendars reads them again at set_calendars.
    void set_calendar_event_alarms(std::optional<SettingValue> event_alarms);
    // Replaces the list of calendars (absent for none), reads the schedule again (a list
    // that does not read makes it fail) and calls the on-change callback: the scheduler
    // wakes, and whoever reads the calendars reads them again.
    void set_calendars(std::optional<SettingValue> calendars);
    // The callback that set_schedule and set_calendars call once the new values are in
    // place (the tray wakes the scheduler with it). Replacing or clearing it waits for a call
    // in progress to finish, so the old callback's target may go away afterwards. The
    // callback must not call back into this object's setters.
    void set_on_change(OnChange on_change);
    // True when the log and playback are verbose: the run's --verbose or the settings' flag.
    [[nodiscard]] bool verbose_flag() const;

private:
    void notify_change();
    // Reads the schedule of the record just stored; called under the lock.
    void reread_schedule();

    mutable std::mutex mutex_;
    Settings settings_;
    LiveSchedule schedule_;
    std::mutex on_change_mutex_;
    OnChange on_change_;
};

// What the status line shows: nothing computed yet, the next trigger, or a failure.
enum class StatusState { calculating, trigger, error };

// The status line shown as the tray's first menu entry and in its title: "Next trigger:
// calculating..." until the first pass, then "Next trigger: " and the trigger in display
// form, or "Error: " and a failure's message. Publishing hands the text to the publisher
// (the tray icon, once it exists) when it differs from what the publisher last got, so the
// passes of an idle loop wake nobody.
class StatusLine {
public:
    using Publisher = std::function<void(const std::string& status)>;

    StatusLine();

    [[nodiscard]] std::string text() const;
    [[nodiscard]] StatusState state() const;
    void show_trigger(const LocalDateTime& trigger_at);
    // "Next trigger: none in the next 8 days": only calendar meetings ring, and none is ahead.
    void show_no_trigger();
    void show_error(const std::string& message);
    // Calls the publisher, if any, with the current text, unless it got that text in that
    // state last time. Its failures reach the caller, and the next publish tries again.
    void publish();
    // A new publisher gets the current text at the next publish. Replacing or clearing it
    // waits for a call in progress to finish; the publisher must not call this itself.
    void set_publisher(Publisher publisher);

private:
    void store(std::string text, StatusState state);

    mutable std::mutex mutex_;
    std::string text_;
    StatusState state_ = StatusState::calculating;
    // Held through each call of the publisher, so calls never overlap or overtake each other;
    // it guards the two fields below.
    std::mutex publish_mutex_;
    Publisher publisher_;
    // What the publisher last took without failing.
    std::optional<std::pair<std::string, StatusState>> published_;
};

// The settings window's two lines: "Next trigger: …" and "Meeting at: …", in display form.
[[nodiscard]] std::string next_trigger_label(const TriggerInfo& info);
// "Next trigger: none in the next 8 days": only calendar meetings ring, and none is ahead.
[[nodiscard]] std::string no_trigger_label();

}  // namespace varnolt
