// The scheduler loop in simulated time: a fake clock that advances only when the loop
// waits or sleeps, so whole days run in microseconds and every timing is exact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/app/scheduler_loop.h"
#include "core/error.h"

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
};

class SimulatedClock final : public LoopClock {
public:
    SimulatedClock(LocalDateTime start, LocalDateTime stop_at) : now_(start), stop_at_(stop_at) {}

    LocalDateTime now() override {
        const LocalDateTime reading = now_;
        now_ = now_.plus_microseconds(pass_cost_micros);  // a pass takes a little time
        return reading;
    }
    bool stop_raised() override { return now_ >= stop_at_; }
    // The time without advancing it.
    [[nodiscard]] LocalDateTime current() const { return now_; }

    // A wait with a wall-clock deadline: a step of the clock (or a suspend) inside the
    // wait moves the time, and the wait ends at its deadline or at once if that has passed.
    void wait_on_stop(double seconds) override {
        waits.push_back({now_, seconds});
        advance(seconds, true);
    }
    // A plain sleep runs its full length; a clock step inside it still moves the clock.
    void sleep(double seconds) override {
        sleeps.push_back({now_, seconds});
        advance(seconds, false);
    }

    // At wall time `when`, the clock jumps by `seconds` (a suspend is a forward jump).
    void add_step(LocalDateTime when, double seconds) { steps_.push_back({when, micros(seconds)}); }

    std::int64_t pass_cost_micros = 0;
    std::vector<Wait> waits;
    std::vector<Wait> sleeps;

private:
    struct Step {
        LocalDateTime when;
        std::int64_t delta;
    };

    void advance(double seconds, bool ends_at_wall_deadline) {
        const LocalDateTime deadline = now_.plus_microseconds(micros(seconds));
        LocalDateTime end = deadline;
        for (auto it = steps_.begin(); it != steps_.end();) {
            if (it->when >= now_ && it->when < end) {
                // A wall-clock wait ends at its deadline, or at once when the step passed it;
                // a plain sleep runs its length and the step moves where it ends.
                end = ends_at_wall_deadline ? std::max(deadline, it->when.plus_microseconds(it->delta))
                                            : end.plus_microseconds(it->delta);
                it = steps_.erase(it);
            } else {
                ++it;
            }
        }
        now_ = end;
    }

    LocalDateTime now_;
    LocalDateTime stop_at_;
    std::vector<Step> steps_;
};

// Runs the loop against a simulated clock and records what it shows and rings.
struct LoopRun {
    LoopRun(std::string meeting_time, SettingValue offset, LocalDateTime start, LocalDateTime stop_at)
        : clock(start, stop_at),
          settings(Settings{std::move(meeting_time), std::move(offset), false, false}),
          status("Next trigger: calculating..."),
          log(log_text, [] { return true; }) {
        status.set_publisher([this](const std::string& text) { shown.push_back(text); });
    }

    void run() {
        SchedulerLoop loop(clock, settings, status, log, [this] {
            rings.push_back(last_reading());
            if (ring_failure) {
                throw Error("PlaybackError", *ring_failure);
            }
        });
        loop.run();
        last_fired_key = loop.last_fired_key();
    }

    // The time of the pass that is ringing: its clock reading, before the pass's cost.
    LocalDateTime last_reading() const { return clock.current().plus_microseconds(-clock.pass_cost_micros); }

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
    ASSERT_EQ(run.clock.sleeps.size(), 1U);
    EXPECT_DOUBLE_EQ(run.clock.sleeps[0].seconds, 1.0);

    ASSERT_EQ(run.shown.size(), 7U);
    EXPECT_EQ(run.shown.front(), "Next trigger: 2025-03-04 12:59:02");
    EXPECT_EQ(run.shown[5], "Next trigger: 2025-03-04 12:59:02");
    EXPECT_EQ(run.shown.back(), "Next trigger: 2025-03-05 12:59:02");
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

TEST(SchedulerLoop, MidnightMeetingRingsOnceAndShowsThePassedTriggerUntilMidnight) {
    LoopRun run("00:00", 58, at(23, 58, 30), at(0, 0, 20, 5));
    run.run();

    ASSERT_EQ(run.rings.size(), 1U);
    EXPECT_GE(run.rings[0], at(23, 59, 1));
    EXPECT_LT(run.rings[0], at(23, 59, 2));
    for (const auto& wait : run.clock.waits) {
        if (wait.start > at(23, 59, 2) && wait.start < at(0, 0, 0, 5)) {
            EXPECT_DOUBLE_EQ(wait.seconds, 1.0) << wait.start.iso_form();
        }
    }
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
    EXPECT_TRUE(run.clock.sleeps.empty()) << "the error wait replaces the pause";
    const auto lines = run.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[varnolt] scheduler error: PlaybackError: ring file not found: /nowhere/ring.mp3"),
              lines.end());
}

TEST(SchedulerLoop, UnusableMeetingTimeShowsAnErrorEveryFiveSeconds) {
    LoopRun run("25:00", 58, at(10, 0, 0), at(10, 0, 30));
    run.run();

    EXPECT_TRUE(run.rings.empty());
    ASSERT_EQ(run.shown.size(), 6U);
    for (const auto& text : run.shown) {
        EXPECT_TRUE(text.starts_with("Error: ")) << text;
        EXPECT_GT(text.size(), std::string("Error: ").size());
    }
    for (const auto& wait : run.clock.waits) {
        EXPECT_DOUBLE_EQ(wait.seconds, ERROR_WAIT_SECONDS);
    }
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

TEST(StopSignal, RaisingEndsAWaitOnAnotherThreadAtOnce) {
    StopSignal stop;
    EXPECT_FALSE(stop.wait_for(0.01));
    std::thread waiter([&] { EXPECT_TRUE(stop.wait_for(3600)); });
    stop.raise();
    waiter.join();
    EXPECT_TRUE(stop.is_raised());
    EXPECT_TRUE(stop.wait_for(3600));
}

// The real clock and threads: a loop that rings now, while the settings change under it.
TEST(SchedulerLoop, RunsOnARealThreadUntilStopped) {
    StopSignal stop;
    SystemLoopClock clock(stop);
    LiveSettings settings(Settings{});
    StatusLine status("Next trigger: calculating...");
    std::ostringstream sink;
    Log log(sink, [] { return false; });
    std::atomic<int> rings = 0;
    SchedulerLoop loop(clock, settings, status, log, [&] { ++rings; });
    std::thread scheduler([&] { loop.run(); });
    // Change the settings under the running loop until its first pass has shown a trigger.
    for (int i = 0; status.text() == "Next trigger: calculating..." && i < 5000; ++i) {
        settings.set_schedule(i % 2 == 0 ? "09:00" : "10:00", i % 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.raise();
    scheduler.join();
    EXPECT_TRUE(status.text().starts_with("Next trigger: 20")) << status.text();
}

}  // namespace
}  // namespace varnolt
