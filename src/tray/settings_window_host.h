// What the settings window needs from the tray: the live settings and the status it reads,
// and the save, test sound and close it asks for.
#pragma once

#include <string>
#include <vector>

#include "core/config/config_store.h"
#include "core/config/ring_options.h"
#include "core/scheduler/weekdays.h"

namespace varnolt::tray {

class SettingsWindow;

// Implemented by the tray application; the window holds nothing else of it.
class SettingsWindowHost {
public:
    SettingsWindowHost(const SettingsWindowHost&) = delete;
    SettingsWindowHost& operator=(const SettingsWindowHost&) = delete;

    // The live settings as stored (a hand-edited file may hold values no trigger forms from).
    [[nodiscard]] virtual Settings live_settings() const = 0;
    // The label's two lines for the live schedule; throws when no trigger can be formed.
    [[nodiscard]] virtual std::string next_trigger_label() = 0;
    // Checks the typed texts, the checked days, the meeting link and the calendars (one
    // source each, every local one there), writes the settings file (`weekdays` only when
    // not every day is checked, `meeting_link` only when the link is not empty,
    // `join_automatically` only when true, `calendars` only when there are any,
    // `daily_meeting` only when false, `calendar_event_alarms` only when `event_alarms`,
    // `reminder_window` and `repeat_ring` each only when true) and only then moves the live settings and the
    // status, and has the calendars read again at once; returns the label's two lines for the new schedule.
    // Any failure throws and leaves the file, the settings and the status as they were; a local calendar that
    // is not there throws MissingCalendarError, unless `missing_calendars_allowed`.
    virtual std::string save_schedule(const std::string& meeting_time, const std::string& offset_seconds,
                                      Weekdays days, const std::string& meeting_link, bool join_automatically,
                                      const std::vector<std::string>& calendars, bool daily_meeting,
                                      bool event_alarms, RingOptions ring,
                                      bool missing_calendars_allowed) = 0;
    // Plays the ring once; throws when it cannot.
    virtual void test_sound() = 0;
    // The Close button and the title bar's close button: `window` goes away.
    virtual void close_settings_window(SettingsWindow& window) = 0;

protected:
    SettingsWindowHost() = default;
    ~SettingsWindowHost() = default;
};

}  // namespace varnolt::tray
