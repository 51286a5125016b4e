// A hundred days in one process: the real scheduler loop on a simulated clock, ringing
// through the real playback and process start with a fake player. Whatever the run starts
// it must also end: afterwards no child process, descriptor or thread is left over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/playback.h"
#include "core/config/config_store.h"
#include "core/process/spawn.h"
#include "core/runtime/scheduler_loop.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/trigger.h"
#include "support/test_support.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::lines_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

constexpr int DAYS = 100;
constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;

std::int64_t micros(double seconds) {
    return std::llround(seconds * 1e6);
}

// Time passes only in the loop's waits and pauses. A longest wait ends where a clock step
// forward (a suspend, say) lands it, 20 seconds before the next trigger, so each day takes
// a handful of passes; every pass near the trigger runs as it would in real time.
class FastDaysClock final : public LoopClock {
public:
    using NextTrigger = std::function<LocalDateTime(LocalDateTime)>;

    FastDaysClock(LocalDateTime start, LocalDateTime stop_at, NextTrigger next_trigger_after)
        : now_(start), stop_at_(stop_at), next_trigger_after_(std::move(next_trigger_after)) {}

    // The local clock is UTC's.
    ClockReading now() override {
        const ClockReading reading{instant_of(now_, UTC), now_};
        now_ = now_.plus_microseconds(PASS_COST_MICROS);
        return reading;
    }
    std::chrono::seconds utc_offset(std::chrono::sys_seconds instant) override { return UTC(instant); }
    bool stop_raised() override { return now_ >= stop_at_; }
    void wait_on_stop(double seconds) override {
        LocalDateTime end = now_.plus_microseconds(micros(seconds));
        if (seconds >= LONGEST_WAIT_SECONDS) {
            end = std::max(end, next_trigger_after_(now_).plus_microseconds(-20 * MICROS_PER_SECOND));
        }
        now_ = end;
    }
    void pause(double seconds) override { now_ = now_.plus_microseconds(micros(seconds)); }

    [[nodiscard]] LocalDateTime current() const { return now_; }

private:
    static constexpr std::int64_t PASS_COST_MICROS = 250;
    static std::chrono::seconds UTC(std::chrono::sys_seconds) { return std::chrono::seconds{0}; }

    LocalDateTime now_;
    LocalDateTime stop_at_;
    NextTrigger next_trigger_after_;
};

bool wait_until(const std::function<bool()>& done, double timeout_seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Complete lines of a file that other processes append to; nothing while it is missing.
std::vector<std::string> complete_lines(const fs::path& path) {
    std::error_code ignored;
    if (!fs::exists(path, ignored)) {
        return {};
    }
    const std::string text = read_file(path);
    auto lines = lines_of(text);
    if (!text.empty() && text.back() != '\n') {
        lines.pop_back();
    }
    return lines;
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::string describe(const std::vector<testing::ChildProcess>& found) {
    std::string text;
    for (const auto& child : found) {
        text += std::to_string(child.pid) + " " + child.name + " (state " + child.state + ") ";
    }
    return text;
}

TEST(LongRun, HundredDailyRingsLeaveNoChildDescriptorOrThreadBehind) {
    // Looked up before PATH is narrowed; the slow player calls it by absolute path.
    const auto sleep_program = find_program_on_path("sleep");
    ASSERT_TRUE(sleep_program);
    struct Player {
        const char* what;
        std::string then;
    };
    const std::vector<Player> players = {
        {"a player that ends at once", ""},
        {"a player still playing at later rings",
         "exec " + testing::quoted_for_sh(sleep_program->string()) + " 0.2\n"},
    };

    // A sanitizer runtime may start a helper thread of its own at the first thread start
    // (ThreadSanitizer does) and keep it; one thread started first puts it in the baseline.
    std::thread([] {}).join();

    for (const auto& player : players) {
        SCOPED_TRACE(player.what);
        TempDir root;
        const fs::path bin = root / "bin";
        const fs::path record = root / "started";
        fs::create_directories(bin);
        fs::create_directories(root / "config" / "varnolt");
        const EnvGuard path_guard("PATH", bin.string());
        const EnvGuard config_guard("XDG_CONFIG_HOME", (root / "config").string());
        const fs::path ring = override_ring_path();
        write_file(ring, "ID3");
        // One short append per start: each line lands whole even when players overlap.
        write_script(bin / "ffplay",
                     "echo \"$*\" >> " + testing::quoted_for_sh(record.string()) + "\n" + player.then);

        const LocalDateTime start = LocalDateTime::from_fields(2025, 3, 4, 10, 0, 0);
        const LocalDateTime stop_at =
            LocalDateTime::from_fields(2025, 6, 11, 18, 0, 0);  // the hundredth day, after its ring
        LiveSettings settings(Settings{"13:00", 58, false, false});
        StatusLine status;
        std::ostringstream log_text;
        Log log(log_text, [] { return true; });
        const auto upcoming = [&settings](LocalDateTime now) {
            const Settings current = settings.snapshot();
            return next_trigger(now, schedule_from_settings(current)).trigger_at;
        };
        FastDaysClock clock(start, stop_at, upcoming);
        std::vector<LocalDateTime> rings;

        const std::size_t descriptors_before = open_descriptors();
        const std::size_t threads_before = testing::thread_count();
        SchedulerLoop loop(clock, settings, status, log, [&](const TriggerInfo&) {
            rings.push_back(clock.current());
            play_ring(false, std::cout);
        });
        loop.run();

        // One ring a day, each in the last second before that day's trigger.
        ASSERT_EQ(rings.size(), static_cast<std::size_t>(DAYS)) << log_text.str();
        LocalDateTime trigger = LocalDateTime::from_fields(2025, 3, 4, 12, 59, 2);
        for (int day = 0; day < DAYS; ++day, trigger = trigger.next_day()) {
            const auto& rang = rings[static_cast<std::size_t>(day)];
            EXPECT_LT(rang, trigger) << "day " << day << ": " << rang.iso_form();
            EXPECT_GE(rang, trigger.plus_microseconds(-MICROS_PER_SECOND))
                << "day " << day << ": " << rang.iso_form();
        }
        EXPECT_EQ(status.text(), "Next trigger: 2025-06-12 12:59:02");

        // The player was started once per ring, each time on the ring file.
        EXPECT_TRUE(
            wait_until([&] { return complete_lines(record).size() >= static_cast<std::size_t>(DAYS); }));
        const auto starts = complete_lines(record);
        EXPECT_EQ(starts.size(), static_cast<std::size_t>(DAYS));
        const std::string expected_args = "-nodisp -autoexit -loglevel error " + ring.string();
        EXPECT_EQ(std::count(starts.begin(), starts.end(), expected_args), DAYS);

        // Every player ended and was collected by its own thread, which ended too.
        EXPECT_TRUE(wait_until([] { return testing::child_processes().empty(); }))
            << "left over: " << describe(testing::child_processes());
        EXPECT_TRUE(wait_until([&] { return testing::thread_count() == threads_before; }))
            << testing::thread_count() << " threads, " << threads_before << " before the run";
        EXPECT_EQ(open_descriptors(), descriptors_before);
    }
}

}  // namespace
}  // namespace varnolt
