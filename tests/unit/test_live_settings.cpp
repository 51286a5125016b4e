// The live settings' calendar keys: the fixed meeting's flag is part of the schedule, and
// every change of the calendars wakes whoever waits on the record.
#include "core/runtime/live_state.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/runtime/settings_reading.h"

namespace varnolt {
namespace {

// The live settings with a callback that counts its calls and sees the record each time.
struct Watched {
    Watched() {
        settings.set_on_change([this] {
            ++calls;
            seen = settings.snapshot();
        });
    }

    LiveSettings settings{Settings{}};
    int calls = 0;
    Settings seen;
};

TEST(LiveSettings, DailyMeetingFlagIsAScheduleChange) {
    Watched live;
    const std::uint64_t start = live.settings.live_schedule().changes;
    EXPECT_TRUE(live.settings.schedule().daily);

    live.settings.set_schedule("13:00", 58, std::nullopt, SettingValue(false));
    EXPECT_FALSE(live.settings.schedule().daily);
    EXPECT_EQ(live.settings.live_schedule().changes, start + 1);
    EXPECT_EQ(live.calls, 1);
    EXPECT_EQ(live.seen.daily_meeting, std::optional<SettingValue>(false))
        << "the callback runs once the flag is in place";

    // The pair and the flag move together: no reading in between has one without the other.
    live.settings.set_schedule("09:30", 30, std::nullopt, std::nullopt);
    EXPECT_EQ(live.settings.schedule(), (Schedule{{9, 30}, std::chrono::seconds(30)}));
    EXPECT_EQ(live.settings.live_schedule().changes, start + 2);
    live.settings.set_schedule("09:30", 30, std::nullopt, SettingValue(true));
    EXPECT_EQ(live.settings.live_schedule().changes, start + 2) << "true is what no key means";
    EXPECT_EQ(live.calls, 3);

    // The three-value form leaves the flag as it is.
    live.settings.set_schedule("09:30", 30, std::nullopt, SettingValue(false));
    live.settings.set_schedule("10:00", 30, std::nullopt);
    EXPECT_FALSE(live.settings.schedule().daily);
    EXPECT_EQ(live.settings.snapshot().daily_meeting, std::optional<SettingValue>(false));

    live.settings.set_schedule("10:00", 30, std::nullopt, SettingValue("no"));
    EXPECT_THROW((void)live.settings.schedule(), Error);
}

TEST(LiveSettings, CalendarsWakeTheCallbackAndAreReadWithTheSchedule) {
    Watched live;
    const std::uint64_t changes = live.settings.live_schedule().changes;
    const SettingValue two = SettingValue::parse(R"(["/srv/work.ics", "https://example.com/team.ics"])");
    live.settings.set_calendars(two);
    EXPECT_EQ(live.calls, 1);
    EXPECT_EQ(live.seen.calendars, std::optional<SettingValue>(two));
    // A list of calendars is no part of the fixed meeting's schedule.
    EXPECT_EQ(live.settings.live_schedule().changes, changes);
    EXPECT_EQ(live.settings.schedule(), schedule_from_settings(Settings{}));

    // A list that does not read makes the record unusable, as reading it from the file would.
    live.settings.set_calendars(SettingValue::parse(R"(["work.ics"])"));
    EXPECT_EQ(live.calls, 2);
    try {
        (void)live.settings.schedule();
        ADD_FAILURE() << "the schedule read";
    } catch (const Error& failure) {
        EXPECT_EQ(std::string(failure.what()), R"(calendars: "work.ics" is not an absolute path; begin it )"
                                               "with / or ~/, or give an https:// address");
    }
    EXPECT_NE(live.settings.live_schedule().changes, changes);

    live.settings.set_calendars(std::nullopt);
    EXPECT_EQ(live.calls, 3);
    EXPECT_FALSE(live.seen.calendars.has_value());
    EXPECT_TRUE(live.settings.live_schedule().reading.usable());
    EXPECT_TRUE(live.settings.snapshot() == Settings{});
}

}  // namespace
}  // namespace varnolt
