// The scheduler loop in simulated time: a fake clock that advances only when the loop
// waits or pauses, so whole days run in microseconds and every timing is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/calendar/calendar_settings.h"
#include "core/error.h"
#include "core/runtime/scheduler_loop.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/wall_time.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

LocalDateTime at(int hour, int minute, double second, int day = 4) {
    const int whole = static_cast<int>(second);
    const int micros = static_cast<int>(std::lround((second - whole) * 1e6));
    return LocalDateTime::from_fields(2025, 3, day, hour, minute, whole, micros);
}

std::int64_t micros(double seconds) {
    return std::llround(seconds * 1e6);
}

struct Wait {
    LocalDateTime start;
    double seconds;

    [[nodiscard]] LocalDateTime planned_end() const { return start.plus_microseconds(micros(seconds)); }
};

// Three clocks: the wall clock, an instant, which wait deadlines follow; the local reading
// that the loop sees, the wall clock in the clock's zone; and the monotonic clock, which
// stands still in a suspend and ignores clock steps. Time moves only in waits and pauses
// (and by a pass's cost); events placed at local readings (the first, where the zone
// repeats one) change it meanwhile. The zone is a real one given (the process's own, say),
// or the clock's own: UTC's offset, changed by add_offset_change.
class SimulatedClock final : public LoopClock {
public:
    SimulatedClock(LocalDateTime start, LocalDateTime stop_at, UtcOffsetAt zone = {})
        : zone_(zone ? std::move(zone) : own_zone()), wall_(instant_of(start, zone_)), stop_at_(stop_at) {}

    ClockReading now() override {
        const ClockReading reading{wall_, local()};
        run(std::chrono::microseconds{pass_cost_micros});  // a pass takes a little time
        return reading;
    }
    std::chrono::seconds utc_offset(std::chrono::sys_seconds instant) override { return zone_(instant); }
    bool stop_raised() override { return local() >= stop_at_; }
    // The time without advancing it.
    [[nodiscard]] LocalDateTime current() const { return local(); }
    [[nodiscard]] Instant current_instant() const { return wall_; }
    [[nodiscard]] const UtcOffsetAt& zone() const { return zone_; }

    // Ends at the wall-clock deadline (at once when a step or a suspend has passed it), no
    // later than its length on the monotonic clock, or at a wake.
    void wait_on_stop(double seconds) override {
        waits.push_back({local(), seconds});
        advance(std::chrono::microseconds{micros(seconds)}, true);
    }
    // Runs its full monotonic length; a wake meanwhile is kept for the next wait.
    void pause(double seconds) override {
        pauses.push_back({local(), seconds});
        advance(std::chrono::microseconds{micros(seconds)}, false);
    }
    // Ends the wait in progress, or the next one.
    void wake() { woken_ = true; }

    // At local time `when` the wall clock, and the local reading with it, jumps by `seconds`
    // while the monotonic clock stands still: a clock step, or a suspend when forward.
    // `then` runs right after the jump, before the loop looks.
    void add_step(LocalDateTime when, double seconds, std::function<void()> then = {}) {
        events_.push_back(
            {instant_of(when, zone_), std::chrono::microseconds{micros(seconds)}, std::move(then)});
    }
    // At local time `when` the clock's own zone changes its offset by `seconds` (daylight
    // saving): the local reading jumps, the wall and monotonic clocks run on.
    void add_offset_change(LocalDateTime when, double seconds) {
        changes_.emplace_back(std::chrono::floor<std::chrono::seconds>(instant_of(when, zone_)),
                              std::chrono::seconds{std::llround(seconds)});
    }
    // At local time `when` (or at the instant `when`), `action` runs (a Save in the settings
    // window, say).
    void add_action(LocalDateTime when, std::function<void()> action) {
        add_action(instant_of(when, zone_), std::move(action));
    }
    void add_action(Instant when, std::function<void()> action) {
        events_.push_back({when, std::chrono::microseconds{0}, std::move(action)});
    }

    std::int64_t pass_cost_micros = 0;
    std::vector<Wait> waits;
    std::vector<Wait> pauses;

private:
    struct Event {
        Instant when;
        std::chrono::microseconds wall_jump;
        std::function<void()> action;
    };

    UtcOffsetAt own_zone() {
        return [this](std::chrono::sys_seconds instant) {
            std::chrono::seconds offset{0};
            for (const auto& [from, jump] : changes_) {
                offset += instant >= from ? jump : std::chrono::seconds{0};
            }
            return offset;
        };
    }

    [[nodiscard]] LocalDateTime local() const { return local_reading(wall_, zone_); }

    void run(std::chrono::microseconds length) {
        wall_ += length;
        monotonic_ += length;
    }

    void advance(std::chrono::microseconds length, bool ends_at_wall_deadline_or_wake) {
        const auto woken = [&] { return ends_at_wall_deadline_or_wake && std::exchange(woken_, false); };
        if (woken()) {
            return;
        }
        const Instant wall_deadline = wall_ + length;
        const std::chrono::microseconds monotonic_deadline = monotonic_ + length;
        for (;;) {
            std::chrono::microseconds left = monotonic_deadline - monotonic_;
            if (ends_at_wall_deadline_or_wake) {
                left = std::min(left, wall_deadline - wall_);
            }
            if (left <= std::chrono::microseconds{0}) {
                return;
            }
            const Instant end = wall_ + left;
            auto next = events_.end();
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->when >= wall_ && it->when < end && (next == events_.end() || it->when < next->when)) {
                    next = it;
                }
            }
            if (next == events_.end()) {
                run(left);
                return;
            }
            run(next->when - wall_);
            const Event event = *next;
            events_.erase(next);
            wall_ += event.wall_jump;
            if (event.action) {
                event.action();
            }
            if (woken()) {
                return;
            }
        }
    }

    std::vector<std::pair<std::chrono::sys_seconds, std::chrono::seconds>> changes_;
    UtcOffsetAt zone_;
    Instant wall_;
    LocalDateTime stop_at_;
    std::chrono::microseconds monotonic_{0};
    bool woken_ = false;
    std::vector<Event> events_;
};

// Runs the loop against a simulated clock and records what it shows and rings.
struct LoopRun {
    LoopRun(std::string meeting_time, SettingValue offset, LocalDateTime start, LocalDateTime stop_at,
            UtcOffsetAt zone = {})
        : LoopRun(Settings{std::move(meeting_time), std::move(offset), false, false}, start, stop_at,
                  std::move(zone)) {}

    LoopRun(Settings initial, LocalDateTime start, LocalDateTime stop_at, UtcOffsetAt zone = {})
        : clock(start, stop_at, std::move(zone)),
          settings(std::move(initial)),
          log(log_text, [] { return true; }) {
        status.set_publisher([this](const std::string& text) { shown.push_back(text); });
    }

    // As the tray wires it: a change of the live schedule wakes the loop.
    void wake_on_schedule_change() {
        settings.set_on_change([this] { clock.wake(); });
    }

    void run() {
        SchedulerLoop loop(
            clock, settings, status, log,
            [this](const TriggerInfo& due) {
                rings.push_back(last_reading());
                ring_instants.push_back(clock.current_instant() -
                                        std::chrono::microseconds{clock.pass_cost_micros});
                rung.push_back(due);
                if (ring_failure) {
                    throw Error(ErrorKind::playback, *ring_failure);
                }
            },
            calendars);
        loop.run();
        last_fired_key = loop.last_fired_key();
    }

    // The time of the pass that is ringing: its clock reading, before the pass's cost.
    LocalDateTime last_reading() const {
        return local_reading(clock.current_instant() - std::chrono::microseconds{clock.pass_cost_micros},
                             clock.zone());
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(log_text.str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    SimulatedClock clock;
    LiveSettings settings;
    StatusLine status;
    std::ostringstream log_text;
    Log log;
    std::vector<std::string> shown;
    std::vector<LocalDateTime> rings;
    std::vector<Instant> ring_instants;
    // What each ring was for.
    std::vector<TriggerInfo> rung;
    // The calendar meetings the loop rings besides the daily meeting, when set.
    const CalendarBook* calendars = nullptr;
    std::optional<std::string> ring_failure;
    std::optional<std::string> last_fired_key;
};

TEST(WaitBeforeNextPass, FollowsTheBandsAndNeverDropsBelowTheFloor) {
    const std::vector<std::pair<double, double>> cases = {
        {-3600, 1.0}, {0, 1.0},   {0.4, 1.0},  {4.4, 1.0}, {5.0, 1.0},  // fine band
        {5.2, 0.7},   {10, 5.5},  {30, 25.5},                           // aimed at 4.5 s before
        {30.01, 30},  {34.4, 30}, {86400, 30},                          // longest wait
    };
    for (const auto& [wait_seconds, expected] : cases) {
        SCOPED_TRACE(wait_seconds);
        EXPECT_NEAR(wait_before_next_pass(wait_seconds), expected, 1e-9);
        EXPECT_GE(wait_before_next_pass(wait_seconds), SHORTEST_WAIT_SECONDS);
    }
}

TEST(SchedulerLoop, FollowsTheTimelineToTheRingAndShowsTheNextDay) {
    LoopRun run("13:00", 58, at(12, 58, 27.6), at(12, 59, 30));
    run.run();

    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_EQ(run.rings[0], at(12, 59, 1.6));
    EXPECT_EQ(run.last_fired_key, "2025-03-04T12:59:02");
    const std::vector<double> expected_waits = {30, 1, 1, 1, 1, 30};
    ASSERT_EQ(run.clock.waits.size(), expected_waits.size());
    for (std::size_t i = 0; i < expected_waits.size(); ++i) {
        EXPECT_DOUBLE_EQ(run.clock.waits[i].seconds, expected_waits[i]) << "wait " << i;
    }
    EXPECT_EQ(run.clock.waits[1].start, at(12, 58, 57.6));
    ASSERT_EQ(run.clock.pauses.size(), 1U);
    EXPECT_DOUBLE_EQ(run.clock.pauses[0].seconds, 1.0);

    // Seven passes, two texts: only a change is published.
    EXPECT_EQ(run.shown, (std::vector<std::string>{"Next trigger: 2025-03-04 12:59:02",
                                                   "Next trigger: 2025-03-05 12:59:02"}));
    EXPECT_EQ(run.status.text(), "Next trigger: 2025-03-05 12:59:02");
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                   "[varnolt] scheduler loop started",
                                   "[varnolt] triggering ring for 2025-03-04T12:59:02",
                                   "[varnolt] scheduler loop stopped",
                               }));
}

// Whatever the phase of the first pass, the ring comes exactly once, in the last second.
TEST(SchedulerLoop, RingsOnceInTheLastSecondFromEveryStartPhase) {
    const LocalDateTime trigger = at(12, 59, 2);
    for (int tenth = 0; tenth < 600; ++tenth) {
        const LocalDateTime start = at(12, 58, 2).plus_microseconds(tenth * 100'000LL);
        SCOPED_TRACE(start.iso_form());
        LoopRun run("13:00", 58, start, at(13, 0, 0));
        run.clock.pass_cost_micros = 300;
        run.run();
        ASSERT_EQ(run.rings.size(), 1U);
        EXPECT_LT(run.rings[0], trigger);
        EXPECT_GE(run.rings[0], trigger.plus_microseconds(-1'000'000));
    }
}

TEST(SchedulerLoop, WaitsAimTheRingAtHalfASecondBeforeTheTrigger) {
    LoopRun run("13:00", 58, at(12, 58, 40), at(12, 59, 10));
    run.run();
    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_EQ(run.rings[0], at(12, 59, 1.5));
}

// The passed trigger will not ring again, so its passes come at the longest wait, the
// last one cut at midnight, when the next trigger may lie only seconds ahead.
TEST(SchedulerLoop, MidnightMeetingRingsOnceAndShowsThePassedTriggerUntilMidnight) {
    LoopRun run("00:00", 58, at(23, 58, 30), at(0, 0, 20, 5));
    run.run();

    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_GE(run.rings[0], at(23, 59, 1));
    EXPECT_LT(run.rings[0], at(23, 59, 2));
    int passed_waits = 0;
    for (const auto& wait : run.clock.waits) {
        if (wait.start >= at(23, 59, 2) && wait.start < at(0, 0, 0, 5)) {
            ++passed_waits;
            EXPECT_TRUE(wait.seconds == LONGEST_WAIT_SECONDS || wait.planned_end() == at(0, 0, 0, 5))
                << wait.start.iso_form() << " for " << wait.seconds;
        }
    }
    EXPECT_EQ(passed_waits, 2);
    EXPECT_NE(std::find(run.shown.begin(), run.shown.end(), "Next trigger: 2025-03-04 23:59:02"),
              run.shown.end());
    EXPECT_EQ(run.shown.back(), "Next trigger: 2025-03-05 23:59:02");
}

TEST(SchedulerLoop, ClockSetBackAfterARingDoesNotRingAgain) {
    LoopRun run("13:00", 58, at(12, 58, 50), at(12, 59, 30));
    run.clock.add_step(at(12, 59, 2), -4.0);  // during the pause after the ring
    run.run();
    EXPECT_EQ(run.rings.size(), 1U);
    EXPECT_EQ(run.shown.back(), "Next trigger: 2025-03-05 12:59:02");
}

TEST(SchedulerLoop, FailedRingShowsTheErrorThenTheNextDayWithoutRetrying) {
    LoopRun run("13:00", 58, at(12, 58, 55), at(12, 59, 20));
    run.ring_failure = "ring file not found: /nowhere/ring.mp3";
    run.run();

    EXPECT_EQ(run.rings.size(), 1U);
    const auto error =
        std::find(run.shown.begin(), run.shown.end(), "Error: ring file not found: /nowhere/ring.mp3");
    ASSERT_NE(error, run.shown.end());
    EXPECT_EQ(*(error + 1), "Next trigger: 2025-03-05 12:59:02");
    EXPECT_TRUE(run.clock.pauses.empty()) << "the error wait replaces the pause";
    const auto lines = run.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[varnolt] scheduler error: playback error: ring file not found: /nowhere/ring.mp3"),
              lines.end());
}

// Each pass fails and logs it; the status line holds the error, published once since it
// stays the same.
TEST(SchedulerLoop, UnusableMeetingTimeShowsAnErrorEveryFiveSeconds) {
    LoopRun run("25:00", 58, at(10, 0, 0), at(10, 0, 30));
    run.run();

    EXPECT_TRUE(run.rings.empty());
    EXPECT_EQ(run.shown, (std::vector<std::string>{"Error: hour must be in 0..23, got 25"}));
    EXPECT_EQ(run.status.text(), "Error: hour must be in 0..23, got 25");
    const auto lines = run.log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[varnolt] scheduler error: invalid value: hour must be in 0..23, got 25"),
              6);
    ASSERT_EQ(run.clock.waits.size(), 6U);
    for (const auto& wait : run.clock.waits) {
        EXPECT_DOUBLE_EQ(wait.seconds, ERROR_WAIT_SECONDS);
    }
}

// Days that a hand-edited file names wrongly fail each pass, as a bad meeting time does,
// with the message that names the setting and the element.
TEST(SchedulerLoop, UnusableWeekdaysShowTheirErrorInTheStatusLine) {
    LoopRun run("13:00", 58, at(10, 0, 0), at(10, 0, 12));
    run.settings.set_schedule("13:00", 58, SettingValue::parse(R"(["mon", "Fri"])"));
    run.run();

    EXPECT_TRUE(run.rings.empty());
    ASSERT_FALSE(run.shown.empty());
    for (const auto& text : run.shown) {
        EXPECT_EQ(text, R"(Error: weekdays: "Fri" must be written in lower case, as "fri")");
    }
    const auto lines = run.log_lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  R"([varnolt] scheduler error: invalid value: weekdays: "Fri" must be written in lower )"
                  R"(case, as "fri")"),
        lines.end());
}

// The loop rings only for meetings on the named days: from Friday's ring it goes on to
// Monday's, and the weekend passes without a ring.
TEST(SchedulerLoop, NamedDaysRingOnlyOnThoseDays) {
    LoopRun run("13:00", 58, at(12, 58, 27.6, 7), at(13, 0, 0, 10));
    run.settings.set_schedule("13:00", 58, SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri"])"));
    run.run();

    ASSERT_EQ(run.rings.size(), 2U);
    EXPECT_GE(run.rings[0], at(12, 59, 1, 7));
    EXPECT_LT(run.rings[0], at(12, 59, 2, 7));
    EXPECT_GE(run.rings[1], at(12, 59, 1, 10));
    EXPECT_LT(run.rings[1], at(12, 59, 2, 10));
    EXPECT_EQ(std::find(run.shown.begin(), run.shown.end(), "Next trigger: 2025-03-08 12:59:02"),
              run.shown.end());
    EXPECT_NE(std::find(run.shown.begin(), run.shown.end(), "Next trigger: 2025-03-10 12:59:02"),
              run.shown.end());
    EXPECT_EQ(run.last_fired_key, "2025-03-10T12:59:02");
}

TEST(SchedulerLoop, ForwardClockStepOrSuspendDuringALongWaitKeepsTheRing) {
    for (const double jump : {5.0, 20.0, 29.0}) {
        SCOPED_TRACE(jump);
        LoopRun run("13:00", 58, at(12, 58, 27.6), at(12, 59, 30));
        run.clock.add_step(at(12, 58, 28), jump);
        run.run();
        ASSERT_EQ(run.rings.size(), 1U);
        EXPECT_GE(run.rings[0], at(12, 59, 1));
        EXPECT_LT(run.rings[0], at(12, 59, 2));
    }
}

TEST(SchedulerLoop, SavedSettingsTakeEffectAtTheNextPass) {
    LoopRun run("13:00", 58, at(12, 0, 0), at(12, 0, 31));
    run.status.set_publisher([&](const std::string& text) {
        run.shown.push_back(text);
        if (run.shown.size() == 1) {
            run.settings.set_schedule("14:00", 60);
        }
    });
    run.run();
    ASSERT_EQ(run.shown.size(), 2U);
    EXPECT_EQ(run.shown[0], "Next trigger: 2025-03-04 12:59:02");
    EXPECT_EQ(run.shown[1], "Next trigger: 2025-03-04 13:59:00");
}

TEST(SchedulerLoop, FailureWhileShowingAFailureEndsTheLoop) {
    LoopRun run("25:00", 58, at(10, 0, 0), at(11, 0, 0));
    run.status.set_publisher([](const std::string&) { throw std::runtime_error("tray refused the title"); });
    EXPECT_THROW(run.run(), std::runtime_error);
    EXPECT_TRUE(run.status.text().starts_with("Error: "));
    const auto lines = run.log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[varnolt] scheduler loop stopped"), 0);
}

// A Save moves the trigger closer while the loop is in a long wait: the wake brings the
// next pass at once, and the ring comes in the new trigger's last second.
TEST(SchedulerLoop, SaveDuringALongWaitWakesTheLoopAndRingsOnTime) {
    LoopRun run("13:00", 58, at(12, 58, 0), at(12, 59, 30));
    run.wake_on_schedule_change();
    run.clock.add_action(at(12, 58, 10), [&] { run.settings.set_schedule("12:59", 35); });  // 12:58:25
    run.run();

    ASSERT_GE(run.clock.waits.size(), 2U);
    EXPECT_DOUBLE_EQ(run.clock.waits[0].seconds, LONGEST_WAIT_SECONDS);
    EXPECT_EQ(run.clock.waits[1].start, at(12, 58, 10)) << "the Save ended the wait";
    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_GE(run.rings[0], at(12, 58, 24));
    EXPECT_LT(run.rings[0], at(12, 58, 25));
    EXPECT_EQ(run.last_fired_key, "2025-03-04T12:58:25");
    EXPECT_EQ(run.shown.back(), "Next trigger: 2025-03-05 12:58:25");
}

TEST(SchedulerLoop, SaveDuringThePauseAfterARingLetsThePauseRunAndEndsTheNextWait) {
    LoopRun run("13:00", 58, at(12, 59, 1.6), at(12, 59, 10));
    run.wake_on_schedule_change();
    run.clock.add_action(at(12, 59, 2), [&] { run.settings.set_schedule("14:00", 58); });
    run.run();

    ASSERT_EQ(run.rings.size(), 1U);
    ASSERT_EQ(run.clock.pauses.size(), 1U);
    ASSERT_GE(run.clock.waits.size(), 2U);
    EXPECT_EQ(run.clock.waits[0].start, at(12, 59, 2.6)) << "the pause ran its full second";
    EXPECT_EQ(run.clock.waits[1].start, at(12, 59, 2.6)) << "the wake kept from the pause ended this wait";
    EXPECT_EQ(run.shown.at(1), "Next trigger: 2025-03-04 13:59:02");
}

// The machine sleeps across the trigger: on resume the loop rings late while the meeting is
// still ahead, and otherwise lets the trigger go; either way at most once.
TEST(SchedulerLoop, SuspendAcrossTheTriggerRingsLateOnlyBeforeTheMeeting) {
    struct Case {
        const char* what;
        LocalDateTime suspend_at;
        LocalDateTime resume_at;
        bool rings;
        std::string log_line;
    };
    const std::vector<Case> cases = {
        {"resumed 38.4 s after the trigger", at(12, 58, 30), at(12, 59, 40.4), true,
         "[varnolt] late ring for 2025-03-04T12:59:02 38.4 seconds late"},
        {"resumed exactly at the trigger", at(12, 58, 30), at(12, 59, 2), true,
         "[varnolt] late ring for 2025-03-04T12:59:02 0.0 seconds late"},
        {"suspended within the last seconds", at(12, 59, 0), at(12, 59, 5), true,
         "[varnolt] late ring for 2025-03-04T12:59:02 3.0 seconds late"},
        {"resumed just before the meeting", at(12, 58, 30), at(12, 59, 59.9), true,
         "[varnolt] late ring for 2025-03-04T12:59:02 57.9 seconds late"},
        {"resumed as the meeting begins", at(12, 58, 30), at(13, 0, 0), false,
         "[varnolt] missed ring for 2025-03-04T12:59:02 (its meeting has begun)"},
        {"resumed after the meeting", at(12, 58, 30), at(13, 20, 0), false,
         "[varnolt] missed ring for 2025-03-04T12:59:02 (its meeting has begun)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRun run("13:00", 58, at(12, 58, 27.6), at(13, 30, 0));
        run.clock.add_step(c.suspend_at, seconds_between(c.suspend_at, c.resume_at));
        run.run();

        const auto lines = run.log_lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.log_line), 1) << run.log_text.str();
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("ring for") != std::string::npos; }),
            1)
            << run.log_text.str();
        if (c.rings) {
            ASSERT_EQ(run.rings.size(), 1U);
            EXPECT_EQ(run.rings[0], c.resume_at);
            EXPECT_EQ(run.last_fired_key, "2025-03-04T12:59:02");
            ASSERT_EQ(run.clock.pauses.size(), 1U);
        } else {
            EXPECT_TRUE(run.rings.empty());
            EXPECT_FALSE(run.last_fired_key);
        }
        EXPECT_EQ(run.shown.back(), "Next trigger: 2025-03-05 12:59:02");
    }
}

// A Save that lands at the resume, before the loop looks: a changed schedule drops the
// missed trigger, the same schedule saved again keeps it. A Save to another schedule before
// the trigger, and back at the resume, drops it too, whether or not a Save wakes the loop
// (without the wake both Saves fall between the same two passes).
TEST(SchedulerLoop, MissedTriggerRingsLateOnlyUnderTheScheduleItCameFrom) {
    struct Saved {
        std::string meeting_time;
        SettingValue offset;
        std::optional<SettingValue> weekdays = std::nullopt;
    };
    struct Case {
        const char* what;
        Saved at_resume;
        bool rings_late;
        std::optional<Saved> before_the_trigger = std::nullopt;
        bool wakes = true;
    };
    const Saved first{"13:00", 58};
    const Saved other{"14:00", 58};
    const std::vector<Case> cases = {
        {"a new meeting time", {"13:30", 58}, false},
        {"a new lead time", {"13:00", 30}, false},
        {"the same schedule saved again", first, true},
        // 2025-03-04 is a Tuesday: the trigger's day is still allowed, but the days changed.
        {"new days that keep the trigger's day",
         {"13:00", 58, SettingValue::parse(R"(["tue", "wed"])")},
         false},
        {"every day named, as without the key",
         {"13:00", 58, SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri", "sat", "sun"])")},
         true},
        {"another schedule, then the first again", first, false, other},
        {"another schedule, then the first again, no wake", first, false, other, false},
        {"the same schedule twice, no wake", first, true, first, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRun run("13:00", 58, at(12, 58, 27.6), at(12, 59, 50));
        const auto save = [&run](const Saved& saved) {
            run.settings.set_schedule(saved.meeting_time, saved.offset, saved.weekdays);
        };
        if (c.wakes) {
            run.wake_on_schedule_change();
        }
        if (c.before_the_trigger) {
            run.clock.add_action(at(12, 58, 29), [&] { save(*c.before_the_trigger); });
        }
        run.clock.add_step(at(12, 58, 30), 60, [&] { save(c.at_resume); });
        run.run();

        EXPECT_EQ(run.rings.size(), c.rings_late ? 1U : 0U);
        const auto lines = run.log_lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[varnolt] late ring for 2025-03-04T12:59:02 28.0 seconds late"),
                  c.rings_late ? 1 : 0)
            << run.log_text.str();
    }
}

// Stopped (a suspend, SIGSTOP) for a day or more before a trigger: the pass after the resume
// rings late for the latest trigger passed meanwhile while its meeting is ahead, whatever
// became of the triggers before it; once that meeting has begun it lets it go.
TEST(SchedulerLoop, StopOfADayOrMoreRingsLateForTheLatestTriggerPassed) {
    struct Case {
        const char* what;
        LocalDateTime start;
        LocalDateTime resume_at;
        std::optional<std::string> rung_key;  // the late ring's, or none
        std::optional<std::string> log_line;  // the one "ring for" line, or none
        std::optional<SettingValue> weekdays = std::nullopt;
    };
    const SettingValue mon_to_fri = SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri"])");
    // 2025-03-03 is a Monday.
    const std::vector<Case> cases = {
        {"a day and 40 s, Monday to Tuesday", at(12, 58, 27.6, 3), at(12, 59, 10, 4), "2025-03-04T12:59:02",
         "[varnolt] late ring for 2025-03-04T12:59:02 8.0 seconds late"},
        {"a weekend, Friday to Monday, meetings Monday to Friday", at(12, 58, 27.6, 7), at(12, 59, 10, 10),
         "2025-03-10T12:59:02", "[varnolt] late ring for 2025-03-10T12:59:02 8.0 seconds late", mon_to_fri},
        {"a week", at(12, 58, 27.6, 4), at(12, 59, 10, 11), "2025-03-11T12:59:02",
         "[varnolt] late ring for 2025-03-11T12:59:02 8.0 seconds late"},
        {"a day, resumed once that day's meeting has begun", at(12, 58, 27.6, 3), at(13, 0, 30, 4),
         std::nullopt, "[varnolt] missed ring for 2025-03-04T12:59:02 (its meeting has begun)"},
        {"Friday to Saturday, no meeting on Saturday: Friday's is the latest", at(12, 58, 27.6, 7),
         at(12, 59, 10, 8), std::nullopt,
         "[varnolt] missed ring for 2025-03-07T12:59:02 (its meeting has begun)", mon_to_fri},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRun run("13:00", 58, c.start, c.resume_at.plus_microseconds(30'000'000));
        if (c.weekdays) {
            run.settings.set_schedule("13:00", 58, c.weekdays);
        }
        const LocalDateTime stop_at = c.start.plus_microseconds(2'400'000);  // 12:58:30
        run.clock.add_step(stop_at, seconds_between(stop_at, c.resume_at));
        run.run();

        const auto lines = run.log_lines();
        std::vector<std::string> ring_lines;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(ring_lines),
                     [](const std::string& line) { return line.find("ring for") != std::string::npos; });
        EXPECT_EQ(ring_lines,
                  c.log_line ? std::vector<std::string>{*c.log_line} : std::vector<std::string>{});
        if (c.rung_key) {
            ASSERT_EQ(run.rings.size(), 1U);
            EXPECT_EQ(run.rings[0], c.resume_at);
            EXPECT_EQ(run.last_fired_key, c.rung_key);
        } else {
            EXPECT_TRUE(run.rings.empty());
            EXPECT_FALSE(run.last_fired_key);
        }
    }
}

// A trigger already past when first computed never rings, at start-up or at midnight, and
// its passes come at the longest wait (cut at midnight), never every second.
TEST(SchedulerLoop, TriggerPastWhenFirstComputedNeverRings) {
    struct Case {
        const char* what;
        std::string meeting_time;
        SettingValue offset;
        LocalDateTime start;
        LocalDateTime stop_at;
        std::string first_shown;
    };
    const std::vector<Case> cases = {
        {"a lead time of two days, across midnight", "13:00", 172800, at(10, 0, 0), at(14, 0, 0, 5),
         "Next trigger: 2025-03-03 13:00:00"},
        {"started between a midnight meeting's trigger and midnight", "00:00", 58, at(23, 59, 10),
         at(0, 1, 0, 5), "Next trigger: 2025-03-04 23:59:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRun run(c.meeting_time, c.offset, c.start, c.stop_at);
        run.run();

        EXPECT_TRUE(run.rings.empty());
        EXPECT_FALSE(run.last_fired_key);
        ASSERT_FALSE(run.shown.empty());
        EXPECT_EQ(run.shown.front(), c.first_shown);
        ASSERT_GE(run.clock.waits.size(), 2U);
        for (const auto& wait : run.clock.waits) {
            const LocalDateTime end = wait.planned_end();
            EXPECT_TRUE(wait.seconds == LONGEST_WAIT_SECONDS || end == end.at_time_of_day(0, 0))
                << wait.start.iso_form() << " for " << wait.seconds;
        }
    }
}

// A lead time just under a day puts the trigger seconds after midnight, on the day before
// its meeting: the passed trigger's last wait ends at midnight, so the next one rings.
TEST(SchedulerLoop, PassedTriggerWaitEndsAtMidnightSoTheNextTriggerRings) {
    LoopRun run("00:00", 86390, at(23, 59, 40, 3), at(0, 1, 0, 4));
    run.run();

    ASSERT_FALSE(run.shown.empty());
    EXPECT_EQ(run.shown.front(), "Next trigger: 2025-03-03 00:00:10");
    ASSERT_FALSE(run.clock.waits.empty());
    EXPECT_EQ(run.clock.waits[0].planned_end(), at(0, 0, 0, 4));
    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_GE(run.rings[0], at(0, 0, 9, 4));
    EXPECT_LT(run.rings[0], at(0, 0, 10, 4));
    EXPECT_EQ(run.last_fired_key, "2025-03-04T00:00:10");
}

// Europe/Berlin, 2025-03-30: the local clock goes from 02:00 straight to 03:00, so the
// trigger 02:59:58 of a 03:01 meeting with a lead time of 62 s never shows on it. Read with
// the offset from before the gap it would come an hour after the meeting; it rings the lead
// time before the meeting's instant instead, at 01:59:58, and keeps its local key.
TEST(SchedulerLoop, TriggerInASkippedLocalHourRingsTheLeadTimeBeforeItsMeeting) {
    LoopRun run("03:01", 62, at(1, 59, 10, 30), at(3, 5, 0, 30));
    run.clock.add_offset_change(at(2, 0, 0, 30), 3600);
    run.run();

    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_LT(run.rings[0], at(1, 59, 58, 30));
    EXPECT_GE(run.rings[0], at(1, 59, 57, 30));
    EXPECT_EQ(run.last_fired_key, "2025-03-30T02:59:58");
    ASSERT_FALSE(run.shown.empty());
    EXPECT_EQ(run.shown.front(), "Next trigger: 2025-03-30 01:59:58");
    EXPECT_EQ(run.shown.back(), "Next trigger: 2025-03-31 02:59:58");
}

TEST(SchedulerLoop, ClockSetBackDuringAWaitEndsItAfterItsLength) {
    for (const double back : {20.0, 3600.0}) {
        SCOPED_TRACE(back);
        LoopRun run("13:00", 58, at(12, 58, 27.6), at(12, 59, 30));
        run.clock.add_step(at(12, 58, 37.6), -back);
        run.run();

        ASSERT_GE(run.clock.waits.size(), 2U);
        EXPECT_DOUBLE_EQ(run.clock.waits[0].seconds, LONGEST_WAIT_SECONDS);
        EXPECT_EQ(run.clock.waits[1].start, at(12, 58, 57.6).plus_microseconds(-micros(back)));
        ASSERT_EQ(run.rings.size(), 1U);
        EXPECT_GE(run.rings[0], at(12, 59, 1));
        EXPECT_LT(run.rings[0], at(12, 59, 2));
    }
}

// --- Calendar meetings.

const std::string TEAM_DAY = std::string(VARNOLT_SOURCE_DIR) + "/tests/fixtures/calendars/team-day.ics";

// The settings of a run with calendars: the daily meeting at 13:00 with a lead of 58 s, and
// the keys given as JSON text.
Settings calendar_settings(const std::string& keys) {
    Settings settings{"13:00", 58, false, false};
    const SettingValue parsed = SettingValue::parse(keys);
    for (const auto& [key, member] :
         {std::pair{"calendars", &Settings::calendars}, std::pair{"daily_meeting", &Settings::daily_meeting},
          std::pair{"calendar_rings_only_with_link", &Settings::calendar_rings_only_with_link},
          std::pair{"calendar_address", &Settings::calendar_address},
          std::pair{"calendar_event_alarms", &Settings::calendar_event_alarms}}) {
        if (parsed.contains(key)) {
            settings.*member = parsed.at(key);
        }
    }
    return settings;
}

// A loop run whose calendar book holds the day of team-day.ics (Tuesday 2025-03-04:
// Design review 10:00, Hiring sync and Standup 11:00, Lunch talk 13:00, Retro 15:00), read
// from the file at the run's start as the refreshing thread reads it.
struct CalendarLoopRun {
    // The fixture's times are floating, read in the process's zone, which the clock follows.
    CalendarLoopRun(const std::string& extra_keys, LocalDateTime start, LocalDateTime stop_at)
        : run(calendar_settings(R"({"calendars": [")" + TEAM_DAY + "\"]" + extra_keys + "}"), start, stop_at,
              system_utc_offset) {
        book.configure(calendar_settings_of(run.settings.snapshot()));
        book.refresh(start.unix_instant(), Fetch::always);
        run.calendars = &book;
    }

    // Each ring in one line: its trigger, whether the daily meeting was one of its meetings,
    // and the calendar meetings it named.
    [[nodiscard]] std::vector<std::string> rings() const {
        std::vector<std::string> lines;
        for (const TriggerInfo& due : run.rung) {
            std::string line = due.trigger_at.iso_form() + (due.daily ? " daily" : "");
            for (const RingMeeting& meeting : due.calendar) {
                line += " | " + meeting.summary + (meeting.link ? " " + *meeting.link : "");
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Whether every ring came in the last second before its trigger.
    [[nodiscard]] bool rang_in_the_last_seconds() const {
        for (std::size_t i = 0; i < run.rung.size(); ++i) {
            const LocalDateTime trigger = run.rung[i].trigger_at;
            if (run.rings[i] >= trigger || run.rings[i] < trigger.plus_microseconds(-1'000'000)) {
                return false;
            }
        }
        return true;
    }

    CalendarBook book;
    LoopRun run;
};

// A day of calendar meetings beside the daily one: each trigger rings once, in its last
// second; the two 11:00 meetings ring once, named together, and the 13:00 one with the daily
// meeting. With the daily meeting off the same day rings for the calendar alone, and once
// its last meeting is past the status line says that nothing lies ahead.
TEST(SchedulerLoop, CalendarMeetingsRingOnceEachAtTheirTriggers) {
    struct Case {
        const char* what;
        std::string keys;
        std::vector<std::string> rings;
        std::string last_shown;
    };
    const std::string design =
        "2025-03-04T09:59:02 | Design review "
        "https://meet.google.com/abc-defg-hij";
    const std::string pair =
        "2025-03-04T10:59:02 | Hiring sync "
        "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2 | Standup";
    const std::string retro = "2025-03-04T14:59:02 | Retro";
    const std::vector<Case> cases = {
        {"with the daily meeting",
         "",
         {design, pair, "2025-03-04T12:59:02 daily | Lunch talk", retro},
         "Next trigger: 2025-03-05 12:59:02"},
        {"daily meeting off",
         R"(, "daily_meeting": false)",
         {design, pair, "2025-03-04T12:59:02 | Lunch talk", retro},
         "Next trigger: none in the next 8 days"},
        {"only meetings with a link, the daily meeting off",
         R"(, "daily_meeting": false, "calendar_rings_only_with_link": true)",
         {design,
          "2025-03-04T10:59:02 | Hiring sync "
          "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2"},
         "Next trigger: none in the next 8 days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalendarLoopRun day(c.keys, at(9, 58, 27.6), at(15, 10, 0));
        day.run.run();

        EXPECT_EQ(day.rings(), c.rings);
        EXPECT_TRUE(day.rang_in_the_last_seconds());
        ASSERT_FALSE(day.run.shown.empty());
        EXPECT_EQ(day.run.shown.front(), "Next trigger: 2025-03-04 09:59:02");
        EXPECT_EQ(day.run.shown.back(), c.last_shown);
        EXPECT_EQ(day.run.clock.pauses.size(), c.rings.size());
        const auto lines = day.run.log_lines();
        EXPECT_EQ(
            static_cast<std::size_t>(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.starts_with("[varnolt] triggering ring for "); })),
            c.rings.size())
            << day.run.log_text.str();
    }
}

// The status line shows the earliest trigger of all meetings, whichever kind it is.
TEST(SchedulerLoop, StatusLineShowsTheEarliestTriggerOfAllMeetings) {
    struct Case {
        LocalDateTime start;
        const char* keys;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {at(8, 0, 0), "", "Next trigger: 2025-03-04 09:59:02"},
        {at(11, 30, 0), "", "Next trigger: 2025-03-04 12:59:02"},
        {at(13, 30, 0), "", "Next trigger: 2025-03-04 14:59:02"},
        {at(15, 30, 0), "", "Next trigger: 2025-03-05 12:59:02"},
        {at(13, 30, 0), R"(, "daily_meeting": false)", "Next trigger: 2025-03-04 14:59:02"},
        {at(15, 30, 0), R"(, "daily_meeting": false)", "Next trigger: none in the next 8 days"},
        // Retro is declined by the owner: it does not ring, and nothing is ahead.
        {at(13, 30, 0), R"(, "daily_meeting": false, "calendar_address": "alex@example.com")",
         "Next trigger: none in the next 8 days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.iso_form() + c.keys);
        CalendarLoopRun day(c.keys, c.start, c.start.plus_microseconds(micros(1)));
        day.run.run();
        EXPECT_TRUE(day.run.rung.empty());
        EXPECT_EQ(day.run.shown, std::vector<std::string>{c.shown});
    }
}

// Before the first read of the calendars the loop does not say that nothing lies ahead: it
// shows nothing yet.
TEST(SchedulerLoop, CalendarsNotReadYetShowNoEmptyDay) {
    LoopRun run(calendar_settings(R"({"calendars": [")" + TEAM_DAY + R"("], "daily_meeting": false})"),
                at(9, 0, 0), at(9, 1, 0), system_utc_offset);
    CalendarBook book;
    book.configure(calendar_settings_of(run.settings.snapshot()));
    run.calendars = &book;
    run.run();
    EXPECT_EQ(run.shown, std::vector<std::string>{"Next trigger: calculating..."});
    EXPECT_TRUE(run.rung.empty());
}

// The calendars are read beside the loop: a read that ends during a long wait and wakes the
// loop (as the tray wires the book's change callback) brings its trigger at once.
TEST(SchedulerLoop, ACalendarReadDuringAWaitRingsItsMeeting) {
    LoopRun run(calendar_settings(R"({"calendars": [")" + TEAM_DAY + R"("], "daily_meeting": false})"),
                at(9, 57, 0), at(10, 0, 0), system_utc_offset);
    CalendarBook book;
    book.configure(calendar_settings_of(run.settings.snapshot()));
    book.set_on_change([&run] { run.clock.wake(); });
    run.calendars = &book;
    run.clock.add_action(at(9, 57, 10), [&] { book.refresh(at(9, 57, 10).unix_instant(), Fetch::always); });
    run.run();

    EXPECT_EQ(run.shown,
              (std::vector<std::string>{"Next trigger: calculating...", "Next trigger: 2025-03-04 09:59:02",
                                        "Next trigger: 2025-03-04 10:59:02"}));
    ASSERT_GE(run.clock.waits.size(), 2U);
    EXPECT_EQ(run.clock.waits[1].start, at(9, 57, 10)) << "the read ended the wait";
    ASSERT_EQ(run.rung.size(), 1U);
    EXPECT_EQ(run.rung[0].trigger_at, at(9, 59, 2));
    EXPECT_GE(run.rings[0], at(9, 59, 1));
    EXPECT_LT(run.rings[0], at(9, 59, 2));
}

// Asleep across a calendar meeting's trigger: the pass after the resume rings late while the
// meeting has not begun, naming every meeting of that second, and otherwise lets it go.
TEST(SchedulerLoop, SuspendAcrossACalendarTriggerRingsLateOnlyBeforeTheMeeting) {
    struct Case {
        const char* what;
        LocalDateTime suspend_at;
        LocalDateTime resume_at;
        std::vector<std::string> rings;
        std::string log_line;
    };
    const std::vector<Case> cases = {
        {"resumed 38 s after the trigger",
         at(10, 58, 30),
         at(10, 59, 40),
         {"2025-03-04T10:59:02 | Hiring sync "
          "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2 | Standup"},
         "[varnolt] late ring for 2025-03-04T10:59:02 38.0 seconds late"},
        {"resumed as the meeting begins",
         at(10, 58, 30),
         at(11, 0, 0),
         {},
         "[varnolt] missed ring for 2025-03-04T10:59:02 (its meeting has begun)"},
        // Design review's trigger and the pair's both passed: the latest is the one that counts.
        {"resumed after two triggers, before the later meeting",
         at(9, 58, 30),
         at(10, 59, 50),
         {"2025-03-04T10:59:02 | Hiring sync "
          "https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2 | Standup"},
         "[varnolt] late ring for 2025-03-04T10:59:02 48.0 seconds late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalendarLoopRun day(R"(, "daily_meeting": false)", c.suspend_at.plus_microseconds(-micros(2.4)),
                            at(11, 30, 0));
        day.run.clock.add_step(c.suspend_at, seconds_between(c.suspend_at, c.resume_at));
        day.run.run();

        ASSERT_EQ(day.rings(), c.rings);
        if (!c.rings.empty()) {
            EXPECT_EQ(day.run.rings.front(), c.resume_at);
        }
        const auto lines = day.run.log_lines();
        std::vector<std::string> ring_lines;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(ring_lines),
                     [](const std::string& line) { return line.find("ring for") != std::string::npos; });
        EXPECT_EQ(ring_lines, std::vector<std::string>{c.log_line}) << day.run.log_text.str();
        ASSERT_FALSE(day.run.shown.empty());
        EXPECT_EQ(day.run.shown.back(), "Next trigger: 2025-03-04 12:59:02");
    }
}

// Started after a calendar meeting's trigger, before the meeting: that trigger never rings,
// and the next one does.
TEST(SchedulerLoop, CalendarTriggerPastAtTheFirstPassNeverRings) {
    CalendarLoopRun day("", at(9, 59, 30), at(11, 0, 0));
    day.run.run();

    EXPECT_EQ(day.rings(), std::vector<std::string>{"2025-03-04T10:59:02 | Hiring "
                                                    "sync https://us02web.zoom.us/j/85212345678?pwd=Qk1xT2 | "
                                                    "Standup"});
    EXPECT_TRUE(day.rang_in_the_last_seconds());
    ASSERT_FALSE(day.run.shown.empty());
    EXPECT_EQ(day.run.shown.front(), "Next trigger: 2025-03-04 10:59:02");
    const auto lines = day.run.log_lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("09:59:02") != std::string::npos; }),
        0)
        << day.run.log_text.str();
}

// --- Both changes of daylight saving time, in real zones east and west of UTC.

struct DstRun {
    const char* what;
    const char* zone;
    // The fixed meeting ("HH:MM", or empty for none) and the calendar meetings' starts in UTC.
    std::string meeting_time;
    std::vector<std::string> calendar_starts;
    LocalDateTime start;  // local readings, the first where the clock repeats them
    LocalDateTime stop_at;
    // The rings' triggers as the clock read them, with the offset then, in order.
    std::vector<std::string> rings;
    std::string last_shown;
    // A reading the clock skips that day, never shown ("" where it skips none).
    std::string skipped;
};

// One VEVENT: its UID, its start (UTC), and more lines (RRULE, RECURRENCE-ID, ...).
std::string vevent(const std::string& uid, const std::string& start, const std::string& more = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start +
           "\r\nDURATION:PT5M\r\nSUMMARY:" + uid + " " + start + "\r\n" + more + "END:VEVENT\r\n";
}

std::string vcalendar(const std::vector<std::string>& events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\n";
    for (const std::string& event : events) {
        text += event;
    }
    return text + "END:VCALENDAR\r\n";
}

// A calendar file of one-off meetings, one for each UTC start, named after their starts.
std::string utc_meetings(const std::vector<std::string>& starts) {
    std::vector<std::string> events;
    events.reserve(starts.size());
    for (const std::string& start : starts) {
        events.push_back(vevent("meeting-" + start, start));
    }
    return vcalendar(events);
}

class DaylightSaving : public ::testing::TestWithParam<DstRun> {};

// A day of the loop in the zone: the fixed meeting (when given) follows the local clock,
// the calendar meetings their instants, each ringing once in the last second before its
// trigger (lead time 58 s); the status line never shows a time the clock skips.
TEST_P(DaylightSaving, TheFixedMeetingFollowsTheClockAndCalendarMeetingsTheirInstants) {
    const DstRun& c = GetParam();
    const testing::ZoneGuard zone(c.zone);
    const testing::TempDir dir;
    const std::string file = (dir / "meetings.ics").string();
    testing::write_file(file, utc_meetings(c.calendar_starts));
    std::string keys = R"({"calendars": [")" + file + "\"]";
    if (c.meeting_time.empty()) {
        keys += R"(, "daily_meeting": false)";
    }
    Settings settings = calendar_settings(keys + "}");
    settings.meeting_time = c.meeting_time.empty() ? "13:00" : c.meeting_time;
    LoopRun run(settings, c.start, c.stop_at, system_utc_offset);
    CalendarBook book;
    book.configure(calendar_settings_of(run.settings.snapshot()));
    book.refresh(std::chrono::floor<std::chrono::seconds>(run.clock.current_instant()), Fetch::always);
    run.calendars = &book;
    run.run();

    std::vector<std::string> rings;
    for (std::size_t i = 0; i < run.rung.size(); ++i) {
        const TriggerInfo& due = run.rung[i];
        const auto early = due.trigger_instant - run.ring_instants[i];
        const bool on_time = early > std::chrono::microseconds{0} && early <= std::chrono::seconds{1};
        rings.push_back(due.trigger_at.iso_form() + (due.daily ? " daily" : "") +
                        (on_time ? "" : " off time"));
    }
    EXPECT_EQ(rings, c.rings) << run.log_text.str();
    ASSERT_FALSE(run.shown.empty());
    EXPECT_EQ(run.shown.back(), c.last_shown);
    for (const std::string& text : run.shown) {
        EXPECT_TRUE(c.skipped.empty() || text.find(c.skipped) == std::string::npos)
            << "a time the clock never shows: " << text;
    }
}

LocalDateTime on(int year, int month, int day, int hour, int minute) {
    return LocalDateTime::from_fields(year, month, day, hour, minute);
}

INSTANTIATE_TEST_SUITE_P(
    EastAndWest, DaylightSaving,
    ::testing::Values(
        // Berlin, 2026-03-29: 02:00 CET becomes 03:00 CEST.
        DstRun{"BerlinSpringCalendarAtThree",
               "Europe/Berlin",
               "",
               {"20260329T010000Z"},
               on(2026, 3, 29, 1, 50),
               on(2026, 3, 29, 3, 10),
               {"2026-03-29T01:59:02"},
               "Next trigger: none in the next 8 days",
               "2026-03-29 02:"},
        DstRun{"BerlinSpringCalendarHalfAMinuteLater",
               "Europe/Berlin",
               "",
               {"20260329T010030Z"},
               on(2026, 3, 29, 1, 50),
               on(2026, 3, 29, 3, 10),
               {"2026-03-29T01:59:32"},
               "Next trigger: none in the next 8 days",
               "2026-03-29 02:"},
        // The fixed meeting at 02:30, a time the clock skips: read with the offset from
        // before the gap, 03:30 CEST.
        DstRun{"BerlinSpringFixedInTheGap",
               "Europe/Berlin",
               "02:30",
               {},
               on(2026, 3, 29, 1, 50),
               on(2026, 3, 29, 3, 40),
               {"2026-03-29T03:29:02 daily"},
               "Next trigger: 2026-03-30 02:29:02",
               "2026-03-29 02:"},
        // Berlin, 2026-10-25: 03:00 CEST becomes 02:00 CET. The fixed meeting at 02:30 rings
        // at the first 02:29:02 only; calendar meetings at the first and the second 02:30
        // (00:30Z and 01:30Z) each ring at their own instant.
        DstRun{"BerlinAutumnRepeatedHour",
               "Europe/Berlin",
               "02:30",
               {"20261025T003000Z", "20261025T013000Z"},
               on(2026, 10, 25, 1, 50),
               on(2026, 10, 25, 3, 10),
               {"2026-10-25T02:29:02 daily", "2026-10-25T02:29:02"},
               "Next trigger: 2026-10-26 02:29:02",
               ""},
        // New York, 2026-03-08: 02:00 EST becomes 03:00 EDT.
        DstRun{"NewYorkSpringCalendarAtThree",
               "America/New_York",
               "",
               {"20260308T070000Z"},
               on(2026, 3, 8, 1, 50),
               on(2026, 3, 8, 3, 10),
               {"2026-03-08T01:59:02"},
               "Next trigger: none in the next 8 days",
               "2026-03-08 02:"},
        DstRun{"NewYorkSpringFixedInTheGap",
               "America/New_York",
               "02:30",
               {},
               on(2026, 3, 8, 1, 50),
               on(2026, 3, 8, 3, 40),
               {"2026-03-08T03:29:02 daily"},
               "Next trigger: 2026-03-09 02:29:02",
               "2026-03-08 02:"},
        // New York, 2026-11-01: 02:00 EDT becomes 01:00 EST; 01:30 comes at 05:30Z and 06:30Z.
        DstRun{"NewYorkAutumnRepeatedHour",
               "America/New_York",
               "01:30",
               {"20261101T053000Z", "20261101T063000Z"},
               on(2026, 11, 1, 0, 50),
               on(2026, 11, 1, 2, 10),
               {"2026-11-01T01:29:02 daily", "2026-11-01T01:29:02"},
               "Next trigger: 2026-11-02 01:29:02",
               ""}),
    [](const auto& row) { return std::string(row.param.what); });

// --- Meetings learned late, and calendars that would ring without pause. In UTC, where a
// local reading is its instant.

LocalDateTime may_4th(int hour, int minute, double second) {
    const int whole = static_cast<int>(second);
    return LocalDateTime::from_fields(2026, 5, 4, hour, minute, whole,
                                      static_cast<int>(std::lround((second - whole) * 1e6)));
}

// A loop run on a calendar file that the test may rewrite, with the fixed meeting off; the
// book is read at the start and wakes the loop when it changes, as the tray wires it.
struct FileCalendarRun {
    FileCalendarRun(const std::string& text, LocalDateTime start, LocalDateTime stop_at,
                    bool read_at_start = true, const std::string& more_keys = "")
        : zone("UTC"),
          file((dir / "work.ics").string()),
          run(calendar_settings(R"({"calendars": [")" + file + R"("], "daily_meeting": false)" + more_keys +
                                "}"),
              start, stop_at, system_utc_offset) {
        testing::write_file(file, text);
        book.configure(calendar_settings_of(run.settings.snapshot()));
        if (read_at_start) {
            book.refresh(seconds_now(), Fetch::always);
        }
        book.set_on_change([this] { run.clock.wake(); });
        run.calendars = &book;
    }

    [[nodiscard]] std::chrono::sys_seconds seconds_now() const {
        return std::chrono::floor<std::chrono::seconds>(run.clock.current_instant());
    }
    // At `when` the file is read (again).
    void read_at(LocalDateTime when) {
        run.clock.add_action(when, [this] { book.refresh(seconds_now(), Fetch::always); });
    }
    // At `when` the file is rewritten and read again.
    void rewrite_at(LocalDateTime when, const std::string& text) {
        run.clock.add_action(when, [this, text] {
            testing::write_file(file, text);
            book.refresh(seconds_now(), Fetch::always);
        });
    }
    // At `when` the calendars are set anew (a Save): the agenda starts empty and is read again.
    void reconfigure_at(LocalDateTime when) {
        run.clock.add_action(when, [this] {
            book.configure(CalendarSettings{});
            book.configure(calendar_settings_of(run.settings.snapshot()));
            book.refresh(seconds_now(), Fetch::always);
        });
    }
    [[nodiscard]] std::vector<std::string> rings() const {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < run.rung.size(); ++i) {
            std::string line = run.rings[i].iso_form() + " for " + run.rung[i].trigger_at.iso_form();
            for (const RingMeeting& meeting : run.rung[i].calendar) {
                line += " | " + meeting.summary;
            }
            lines.push_back(line);
        }
        return lines;
    }
    [[nodiscard]] std::vector<std::string> log_lines_with(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : run.log_lines()) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    const testing::ZoneGuard zone;
    const testing::TempDir dir;
    const std::string file;
    LoopRun run;
    CalendarBook book;
};

const std::string LATER_MEETING = vevent("later", "20260504T110000Z");

// A meeting that the agenda gains after its trigger, while its start is still ahead, rings
// at once, late, and only once: not at later passes, nor when the calendars are set anew
// and read again. One learned after its start, or before the first pass, does not ring.
TEST(SchedulerLoop, AMeetingLearnedAfterItsTriggerRingsOnceLate) {
    const std::string with_new = vcalendar({LATER_MEETING, vevent("new", "20260504T100000Z")});
    {
        FileCalendarRun day(vcalendar({LATER_MEETING}), may_4th(9, 58, 0), may_4th(10, 5, 0));
        day.rewrite_at(may_4th(9, 59, 30), with_new);
        day.reconfigure_at(may_4th(9, 59, 45));
        day.run.run();
        EXPECT_EQ(day.rings(), std::vector<std::string>{
                                   "2026-05-04T09:59:30 for 2026-05-04T09:59:02 | new 20260504T100000Z"});
        EXPECT_EQ(
            day.log_lines_with("ring for"),
            std::vector<std::string>{"[varnolt] late ring for 2026-05-04T09:59:02 28.0 seconds late (its "
                                     "meeting came after its trigger)"});
    }
    {
        FileCalendarRun day(vcalendar({LATER_MEETING}), may_4th(9, 58, 0), may_4th(10, 5, 0));
        day.rewrite_at(may_4th(10, 0, 0), with_new);
        day.run.run();
        EXPECT_TRUE(day.rings().empty()) << day.run.log_text.str();
    }
    {
        FileCalendarRun day(with_new, may_4th(9, 59, 30), may_4th(10, 5, 0));
        day.run.run();
        EXPECT_TRUE(day.rings().empty()) << day.run.log_text.str();
    }
    // A first read that ends late: after a trigger that came after the start it rings; for
    // one that passed before the start it does not.
    for (const auto& [start, rings] : {std::pair{may_4th(9, 58, 0), 1U}, std::pair{may_4th(9, 59, 5), 0U},
                                       std::pair{may_4th(9, 59, 0), 1U}}) {
        SCOPED_TRACE(start.iso_form());
        FileCalendarRun day(with_new, start, may_4th(10, 5, 0), false);
        day.read_at(may_4th(9, 59, 40));
        day.run.run();
        EXPECT_EQ(day.rings().size(), rings) << day.run.log_text.str();
    }
}

// One event whose occurrences were moved to 20 seconds apart, then one more a minute after
// the first: the starts within a lead time of one rung ring with it, and the one beyond
// rings on its own.
TEST(SchedulerLoop, StartsOfOneEventWithinALeadTimeRingOnce) {
    const std::string series = vevent("standup", "20260504T100000Z", "RRULE:FREQ=DAILY;COUNT=4\r\n");
    const std::string moved_20 = vevent("standup", "20260504T100020Z", "RECURRENCE-ID:20260505T100000Z\r\n");
    const std::string moved_40 = vevent("standup", "20260504T100040Z", "RECURRENCE-ID:20260506T100000Z\r\n");
    const std::string moved_60 = vevent("standup", "20260504T100100Z", "RECURRENCE-ID:20260507T100000Z\r\n");
    FileCalendarRun day(vcalendar({series, moved_20, moved_40, moved_60}), may_4th(9, 58, 0),
                        may_4th(10, 5, 0));
    day.run.run();
    EXPECT_EQ(day.rings(),
              (std::vector<std::string>{
                  "2026-05-04T09:59:01 for 2026-05-04T09:59:02 | standup 20260504T100000Z",
                  "2026-05-04T10:00:01.500000 for 2026-05-04T10:00:02 | standup 20260504T100100Z"}))
        << day.run.log_text.str();
    EXPECT_EQ(day.log_lines_with("let go").size(), 2U) << day.run.log_text.str();
}

// Six meetings of six events ten seconds apart: three ring, the three after them in the
// same minute are let go with a line each, and a seventh a minute after the first rings.
TEST(SchedulerLoop, NoMoreThanThreeRingsComeInAMinute) {
    std::vector<std::string> events;
    events.reserve(7);
    for (int i = 0; i < 6; ++i) {
        events.push_back(vevent("event-" + std::to_string(i), "20260504T1000" + std::to_string(i) + "0Z"));
    }
    events.push_back(vevent("event-6", "20260504T100110Z"));
    FileCalendarRun day(vcalendar(events), may_4th(9, 58, 0), may_4th(10, 5, 0));
    day.run.run();
    std::vector<std::string> triggers;
    for (const TriggerInfo& due : day.run.rung) {
        triggers.push_back(due.trigger_at.iso_form());
    }
    EXPECT_EQ(triggers, (std::vector<std::string>{"2026-05-04T09:59:02", "2026-05-04T09:59:12",
                                                  "2026-05-04T09:59:22", "2026-05-04T10:00:12"}));
    EXPECT_EQ(day.log_lines_with("let go: 3 rings in the last minute"),
              (std::vector<std::string>{
                  "[varnolt] ring for 2026-05-04T09:59:32 let go: 3 rings in the last minute",
                  "[varnolt] ring for 2026-05-04T09:59:42 let go: 3 rings in the last minute",
                  "[varnolt] ring for 2026-05-04T09:59:52 let go: 3 rings in the last minute"}));
}

// --- The events' own alarms.

std::string valarm(const std::string& action, const std::string& lines) {
    return "BEGIN:VALARM\r\nACTION:" + action + "\r\nDESCRIPTION:x\r\n" + lines + "END:VALARM\r\n";
}

const std::string EVENT_ALARMS = R"(, "calendar_event_alarms": true)";

// A meeting at 10:00 with an alarm 15 minutes before it, repeated 5 minutes later, one half a
// minute after the lead time's trigger and an e-mail alarm: with the key it rings at 09:45,
// 09:50 and the lead time (the half-minute one rings with it), each in its last second;
// without the key at the lead time alone.
TEST(SchedulerLoop, AnEventsOwnAlarmsRingBesidesTheLeadTime) {
    const std::string review = vevent("review", "20260504T100000Z",
                                      valarm("DISPLAY", "TRIGGER:-PT15M\r\nREPEAT:1\r\nDURATION:PT5M\r\n") +
                                          valarm("AUDIO", "TRIGGER:-PT30S\r\n") +
                                          valarm("EMAIL", "TRIGGER:-PT10M\r\nSUMMARY:x\r\n"));
    for (const auto& [keys, triggers] :
         {std::pair{EVENT_ALARMS, std::vector<std::string>{"2026-05-04T09:45:00", "2026-05-04T09:50:00",
                                                           "2026-05-04T09:59:02"}},
          std::pair{std::string(), std::vector<std::string>{"2026-05-04T09:59:02"}}}) {
        SCOPED_TRACE(keys);
        FileCalendarRun day(vcalendar({review}), may_4th(9, 40, 0), may_4th(10, 5, 0), true, keys);
        day.run.run();
        std::vector<std::string> rung;
        for (std::size_t i = 0; i < day.run.rung.size(); ++i) {
            const TriggerInfo& due = day.run.rung[i];
            rung.push_back(due.trigger_at.iso_form());
            EXPECT_LT(day.run.rings[i], due.trigger_at);
            EXPECT_GE(day.run.rings[i], due.trigger_at.plus_microseconds(-1'000'000));
            EXPECT_EQ(due.meeting_at.iso_form(), "2026-05-04T10:00:00");
            ASSERT_EQ(due.calendar.size(), 1U);
            EXPECT_EQ(due.calendar.front().summary, "review 20260504T100000Z");
        }
        EXPECT_EQ(rung, triggers) << day.run.log_text.str();
        EXPECT_TRUE(day.log_lines_with("let go").empty()) << day.run.log_text.str();
    }
}

// The guard against an event repeated every few seconds still holds with alarms: starts 20
// seconds apart ring with the first of them at their alarms and at their lead times, and the
// one a minute after rings on its own; only the first start's two triggers ring it twice.
TEST(SchedulerLoop, AlarmsOfStartsWithinALeadTimeRingOnceEach) {
    const std::string alarm = valarm("DISPLAY", "TRIGGER:-PT5M\r\n");
    const std::string series = vevent("standup", "20260504T100000Z", "RRULE:FREQ=DAILY;COUNT=4\r\n" + alarm);
    const std::string moved_20 =
        vevent("standup", "20260504T100020Z", "RECURRENCE-ID:20260505T100000Z\r\n" + alarm);
    const std::string moved_40 =
        vevent("standup", "20260504T100040Z", "RECURRENCE-ID:20260506T100000Z\r\n" + alarm);
    const std::string moved_60 =
        vevent("standup", "20260504T100100Z", "RECURRENCE-ID:20260507T100000Z\r\n" + alarm);
    FileCalendarRun day(vcalendar({series, moved_20, moved_40, moved_60}), may_4th(9, 50, 0),
                        may_4th(10, 5, 0), true, EVENT_ALARMS);
    day.run.run();
    std::vector<std::string> rung;
    for (const TriggerInfo& due : day.run.rung) {
        rung.push_back(due.trigger_at.iso_form() + " for " + due.meeting_at.iso_form());
    }
    EXPECT_EQ(rung, (std::vector<std::string>{"2026-05-04T09:55:00 for 2026-05-04T10:00:00",
                                              "2026-05-04T09:56:00 for 2026-05-04T10:01:00",
                                              "2026-05-04T09:59:02 for 2026-05-04T10:00:00",
                                              "2026-05-04T10:00:02 for 2026-05-04T10:01:00"}))
        << day.run.log_text.str();
    EXPECT_EQ(day.log_lines_with("let go").size(), 4U) << day.run.log_text.str();
}

TEST(StopSignal, RaisingEndsAWaitOnAnotherThreadAtOnce) {
    StopSignal stop;
    EXPECT_FALSE(stop.wait_for(0.01));
    std::thread waiter([&] { EXPECT_TRUE(stop.wait_for(3600)); });
    stop.raise();
    waiter.join();
    EXPECT_TRUE(stop.is_raised());
    EXPECT_TRUE(stop.wait_for(3600));
}

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds of the real-thread tests: far beyond any scheduling delay and far short of the
// waits they cut, so a wait that is not cut short fails rather than passing late.
constexpr double LONG_WAIT_SECONDS = 120;
constexpr auto CUT_SHORT = 60s;

TEST(StopSignal, WakeEndsOneWaitWithoutRaising) {
    StopSignal stop;
    std::atomic<bool> woken = false;
    std::thread waiter([&] {
        const auto start = SteadyClock::now();
        EXPECT_FALSE(stop.wait_for(LONG_WAIT_SECONDS));
        EXPECT_LT(SteadyClock::now() - start, CUT_SHORT);
        EXPECT_TRUE(woken) << "the wait ended before the wake";
    });
    woken = true;
    stop.wake();
    waiter.join();
    EXPECT_FALSE(stop.is_raised());

    // The wake is used up: the next wait runs its length.
    const auto start = SteadyClock::now();
    EXPECT_FALSE(stop.wait_for(0.05));
    EXPECT_GE(SteadyClock::now() - start, 50ms);
}

TEST(StopSignal, RaiseEndsAPauseAtOnce) {
    StopSignal stop;
    std::atomic<bool> raised = false;
    std::thread pauser([&] {
        const auto start = SteadyClock::now();
        EXPECT_TRUE(stop.pause_for(LONG_WAIT_SECONDS));
        EXPECT_LT(SteadyClock::now() - start, CUT_SHORT);
        EXPECT_TRUE(raised) << "the pause ended before the raise";
    });
    raised = true;
    stop.raise();
    pauser.join();
}

TEST(StopSignal, WakeDoesNotEndAPauseAndIsKeptForTheNextWait) {
    StopSignal stop;
    std::atomic<bool> woken = false;
    std::thread pauser([&] {
        const auto start = SteadyClock::now();
        EXPECT_FALSE(stop.pause_for(0.5));
        EXPECT_GE(SteadyClock::now() - start, 500ms);
        // Whether the wake came during the pause or after it, it ends this wait.
        const auto wait_start = SteadyClock::now();
        EXPECT_FALSE(stop.wait_for(LONG_WAIT_SECONDS));
        EXPECT_LT(SteadyClock::now() - wait_start, CUT_SHORT);
        EXPECT_TRUE(woken);
    });
    std::this_thread::sleep_for(100ms);  // most likely inside the pause by now
    woken = true;
    stop.wake();
    pauser.join();
    EXPECT_FALSE(stop.is_raised());
}

// As after a clock step: a wall deadline already passed (a clock stepped forward, a resume)
// ends the wait at once; one an hour away (a clock set back) leaves it to its length.
TEST(StopSignal, WaitEndsAtTheEarlierOfItsWallAndMonotonicDeadlines) {
    StopSignal stop;
    const auto start = SteadyClock::now();
    EXPECT_FALSE(stop.wait_until(std::chrono::system_clock::now() - 5s, start + 120s));
    EXPECT_LT(SteadyClock::now() - start, CUT_SHORT);

    const auto second_start = SteadyClock::now();
    EXPECT_FALSE(stop.wait_until(std::chrono::system_clock::now() + 1h, second_start + 200ms));
    EXPECT_GE(SteadyClock::now() - second_start, 200ms);
    EXPECT_LT(SteadyClock::now() - second_start, CUT_SHORT);
    EXPECT_FALSE(stop.is_raised());
}

// Waits re-arm one wall-clock timer; a second waiter meanwhile must not move the first
// one's deadline: its past deadline ends its own wait only.
TEST(StopSignal, ConcurrentWaitsKeepTheirOwnWallDeadlines) {
    StopSignal stop;
    std::atomic<bool> raised = false;
    std::thread waiter([&] {
        EXPECT_TRUE(stop.wait_until(std::chrono::system_clock::now() + 1h, SteadyClock::now() + 120s));
        EXPECT_TRUE(raised) << "the wait ended before the raise";
    });
    std::this_thread::sleep_for(100ms);  // most likely waiting by now
    for (int i = 0; i < 3; ++i) {
        const auto start = SteadyClock::now();
        EXPECT_FALSE(stop.wait_until(std::chrono::system_clock::now() - 5s, start + 120s));
        EXPECT_LT(SteadyClock::now() - start, CUT_SHORT);
    }
    std::this_thread::sleep_for(100ms);  // room for a wrongly ended wait to show
    raised = true;
    stop.raise();
    waiter.join();
}

TEST(SystemLoopClock, WaitsAndPausesOnTheStopSignal) {
    StopSignal stop;
    SystemLoopClock clock(stop);
    stop.wake();
    const auto start = SteadyClock::now();
    clock.wait_on_stop(LONG_WAIT_SECONDS);
    EXPECT_LT(SteadyClock::now() - start, CUT_SHORT);
    EXPECT_FALSE(clock.stop_raised());

    stop.raise();
    const auto pause_start = SteadyClock::now();
    clock.pause(LONG_WAIT_SECONDS);
    EXPECT_LT(SteadyClock::now() - pause_start, CUT_SHORT);
    EXPECT_TRUE(clock.stop_raised());
}

// The tray's wiring: a Save on one thread wakes the scheduler's wait on another.
TEST(LiveSettings, ScheduleChangeCallsTheOnChangeCallbackUntilCleared) {
    LiveSettings settings(Settings{});
    StopSignal stop;
    std::string seen;
    settings.set_on_change([&] {
        seen = settings.snapshot().meeting_time.get<std::string>();
        stop.wake();
    });
    std::thread waiter([&] {
        const auto start = SteadyClock::now();
        EXPECT_FALSE(stop.wait_for(LONG_WAIT_SECONDS));
        EXPECT_LT(SteadyClock::now() - start, CUT_SHORT);
    });
    settings.set_schedule("09:30", 30);
    waiter.join();
    EXPECT_EQ(seen, "09:30") << "the callback runs once the new schedule is in place";

    settings.set_on_change(nullptr);
    settings.set_schedule("10:00", 30);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(stop.wait_for(0.05));
    EXPECT_GE(SteadyClock::now() - start, 50ms) << "no wake once the callback is cleared";
    EXPECT_EQ(settings.snapshot().meeting_time, "10:00");
}

// The real clock and threads: a loop that rings now, while the settings change under it.
TEST(StatusLine, FormsItsTextsAndTellsWhatTheyShow) {
    StatusLine status;
    EXPECT_EQ(status.text(), "Next trigger: calculating...");
    EXPECT_EQ(status.state(), StatusState::calculating);
    status.show_trigger(at(12, 59, 2));
    EXPECT_EQ(status.text(), "Next trigger: 2025-03-04 12:59:02");
    EXPECT_EQ(status.state(), StatusState::trigger);
    status.show_error("");
    EXPECT_EQ(status.text(), "Error: ");
    EXPECT_EQ(status.state(), StatusState::error);
}

// Idle passes republish nothing: the publisher hears of a text once, and again only after
// a change; a new publisher, or one that failed, gets the current text at the next publish.
TEST(StatusLine, PublishesOnlyWhatChanged) {
    StatusLine status;
    std::vector<std::string> shown;
    status.set_publisher([&](const std::string& text) { shown.push_back(text); });
    status.publish();
    status.show_trigger(at(12, 59, 2));
    status.publish();
    status.show_trigger(at(12, 59, 2));
    status.publish();
    status.publish();
    status.show_error("hour must be in 0..23, got 25");
    status.publish();
    status.show_error("hour must be in 0..23, got 25");
    status.publish();
    status.show_trigger(at(12, 59, 2));
    status.publish();
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Next trigger: calculating...", "Next trigger: 2025-03-04 12:59:02",
                         "Error: hour must be in 0..23, got 25", "Next trigger: 2025-03-04 12:59:02"}));

    std::vector<std::string> replaced;
    status.set_publisher([&](const std::string& text) { replaced.push_back(text); });
    status.publish();
    status.publish();
    EXPECT_EQ(replaced, (std::vector<std::string>{"Next trigger: 2025-03-04 12:59:02"}));

    int refused = 0;
    status.set_publisher([&](const std::string&) {
        if (++refused == 1) {
            throw std::runtime_error("tray refused the title");
        }
    });
    EXPECT_THROW(status.publish(), std::runtime_error);
    status.publish();
    status.publish();
    EXPECT_EQ(refused, 2) << "a failed publish is tried again, once";
}

// The live settings read the schedule when set: a bad record keeps its values for the
// window and Save, and its reading's failure, with the message that reading the record
// gives, for every use; the change count moves only when the schedule does.
TEST(LiveSettings, ReadsTheScheduleWhenSetAndCountsItsChanges) {
    const auto message_of = [](const std::function<void()>& use) {
        try {
            use();
        } catch (const Error& failure) {
            return std::string(error_kind_name(failure.kind())) + ": " + failure.what();
        }
        return std::string("no failure");
    };
    LiveSettings settings(Settings{"25:00", 58, false, false});
    EXPECT_EQ(settings.snapshot().meeting_time, "25:00");
    EXPECT_EQ(message_of([&] { (void)settings.schedule(); }), "invalid value: hour must be in 0..23, got 25");
    EXPECT_EQ(message_of([&] { (void)settings.live_schedule().reading.schedule(); }),
              message_of([&] { (void)schedule_from_settings(settings.snapshot()); }));
    EXPECT_FALSE(settings.live_schedule().reading.usable());
    const std::uint64_t bad = settings.live_schedule().changes;

    settings.set_schedule("13:00", 58);
    EXPECT_EQ(settings.schedule(), parse_schedule("13:00", 58));
    const std::uint64_t first = settings.live_schedule().changes;
    EXPECT_NE(first, bad);
    settings.set_schedule("13:00", 58.0);
    settings.set_schedule("13:00", 58,
                          SettingValue::parse(R"(["mon", "tue", "wed", "thu", "fri", "sat", "sun"])"));
    EXPECT_EQ(settings.live_schedule().changes, first) << "the same schedule, written another way";
    settings.set_schedule("14:00", 58);
    settings.set_schedule("13:00", 58);
    EXPECT_EQ(settings.live_schedule().changes, first + 2) << "there and back are two changes";
    settings.set_schedule("13:00", 58, SettingValue::parse(R"(["Mon"])"));
    EXPECT_EQ(message_of([&] { (void)settings.schedule(); }),
              R"(invalid value: weekdays: "Mon" must be written in lower case, as "mon")");
    EXPECT_EQ(settings.live_schedule().changes, first + 3);
}

TEST(SchedulerLoop, RunsOnARealThreadUntilStopped) {
    StopSignal stop;
    SystemLoopClock clock(stop);
    LiveSettings settings(Settings{});
    StatusLine status;
    std::ostringstream sink;
    Log log(sink, [] { return false; });
    // Whether a ring falls into this short run depends on the time of day; it is not checked.
    SchedulerLoop loop(clock, settings, status, log, [](const TriggerInfo&) {});
    std::thread scheduler([&] { loop.run(); });
    // Change the settings under the running loop until its first pass has shown a trigger.
    for (int i = 0; status.state() == StatusState::calculating && i < 5000; ++i) {
        settings.set_schedule(i % 2 == 0 ? "09:00" : "10:00", i % 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.raise();
    scheduler.join();
    EXPECT_EQ(status.state(), StatusState::trigger) << status.text();
    EXPECT_TRUE(status.text().starts_with("Next trigger: 20")) << status.text();
}

}  // namespace
}  // namespace varnolt
