#pragma once

#include <memory>
#include <string_view>

#include "core/calendar/calendar_source.h"

namespace varnolt {

// What the settings, logs and menus call the desktop's calendars as a whole.
inline constexpr std::string_view DESKTOP_SOURCE_NAME = "Calendars of this desktop";

// The calendars Evolution Data Server has enabled and selected (those GNOME Calendar and
// Evolution show: Online Accounts, CalDAV, local calendars, subscriptions), as one source
// whose reading has a part per calendar, named by its display name and its account's.
// Making one starts a thread of its own that loads EDS, runs the GLib main loop EDS needs
// and follows the calendars' changes; a read never waits on EDS but for the first listing,
// and that only within a bound. The source calls the watch() callback whenever a calendar
// was added, removed, switched on or off, or its events changed.
[[nodiscard]] std::unique_ptr<CalendarSource> make_desktop_source(SourceOptions options);

}  // namespace varnolt
