#include "core/runtime/stop_signal.h"

#include <algorithm>

#ifdef VARNOLT_STOP_SIGNAL_POLLS
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>

#include "core/error.h"
#include "core/file_descriptor.h"
#endif

namespace varnolt {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// Longer waits are cut to this (about 31 years), so that deadlines stay representable.
constexpr double LONGEST_LENGTH_SECONDS = 1e9;

template <typename Duration>
Duration length_of(double seconds) {
    const double clamped = seconds > 0 ? std::min(seconds, LONGEST_LENGTH_SECONDS) : 0.0;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(clamped));
}

#ifdef VARNOLT_STOP_SIGNAL_POLLS

// Takes plain text, so that nothing is built (and errno perhaps changed) before errno is
// read.
[[noreturn]] void fail(const char* what) {
    const int reason = errno;
    throw Error(ErrorKind::system, std::string(what) + ": " + std::system_category().message(reason));
}

timespec timespec_of(std::chrono::nanoseconds length) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(length);
    return {static_cast<std::time_t>(whole.count()), static_cast<long>((length - whole).count())};
}

FileDescriptor wall_timer() {
    FileDescriptor timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer) {
        fail("cannot create a wall-clock timer");
    }
    return timer;
}

// Makes `timer` readable once the wall clock reaches `deadline`: also when the clock is set
// past it, and as soon as the system resumes from a suspend that outlasted it. Setting it
// anew clears an expiry left from before.
void arm(int timer, system_clock::time_point deadline) {
    // An expiry of zero would disarm the timer; any moment that early is long past anyway.
    const auto since_epoch =
        std::max(std::chrono::nanoseconds(1),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()));
    itimerspec setting{};
    setting.it_value = timespec_of(since_epoch);
    if (::timerfd_settime(timer, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
        fail("cannot set a wall-clock timer");
    }
}

void notify(int fd) noexcept {
    const std::uint64_t one = 1;
    // Fails only when the counter is near overflow, and then a reader is due anyway.
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void drain(int fd) noexcept {
    std::uint64_t count = 0;
    // Nonblocking: nothing to read is the usual case.
    [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}

#endif

}  // namespace

bool StopSignal::wait_until(system_clock::time_point wall_deadline,
                            steady_clock::time_point steady_deadline) {
    return wait(wall_deadline, steady_deadline, true);
}

bool StopSignal::wait_for(double seconds) {
    return wait(system_clock::now() + length_of<system_clock::duration>(seconds),
                steady_clock::now() + length_of<steady_clock::duration>(seconds), true);
}

bool StopSignal::pause_for(double seconds) {
    return wait(std::nullopt, steady_clock::now() + length_of<steady_clock::duration>(seconds), false);
}

#ifdef VARNOLT_STOP_SIGNAL_POLLS

StopSignal::StopSignal() : notify_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!notify_fd_) {
        fail("cannot create the stop signal");
    }
    timer_fd_ = wall_timer();
}

StopSignal::~StopSignal() = default;

// The descriptor is written under the lock, so a waiter that sees the flag and lets the
// signal be destroyed never races with this write.
void StopSignal::raise() {
    const std::lock_guard lock(mutex_);
    raised_ = true;
    notify(notify_fd_.get());
}

void StopSignal::wake() {
    const std::lock_guard lock(mutex_);
    woken_ = true;
    notify(notify_fd_.get());
}

bool StopSignal::is_raised() const {
    const std::lock_guard lock(mutex_);
    return raised_;
}

bool StopSignal::wait(std::optional<system_clock::time_point> wall_deadline,
                      steady_clock::time_point steady_deadline, bool ends_on_wake) {
    // The one timer is re-armed for each wait. A second thread waiting meanwhile makes a
    // timer of its own. Without a wall deadline there is no timer, and poll() skips its
    // empty slot.
    std::unique_lock timer_use(timer_mutex_, std::defer_lock);
    FileDescriptor own_timer;
    int timer = -1;
    if (wall_deadline) {
        if (timer_use.try_lock()) {
            timer = timer_fd_.get();
        } else {
            own_timer = wall_timer();
            timer = own_timer.get();
        }
        arm(timer, *wall_deadline);
    }
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (raised_) {
                // Left readable, so every other waiter sees the raise too.
                return true;
            }
            // The flags tell what is pending; a notification already acted on goes here.
            drain(notify_fd_.get());
            if (ends_on_wake && woken_) {
                woken_ = false;
                return false;
            }
        }
        const auto left = steady_deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero()) {
            return is_raised();
        }
        // ppoll's time-out runs on the monotonic clock.
        std::array<pollfd, 2> watched{{{notify_fd_.get(), POLLIN, 0}, {timer, POLLIN, 0}}};
        const timespec time_out = timespec_of(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        const int ready = ::ppoll(watched.data(), watched.size(), &time_out, nullptr);
        if (ready < 0 && errno != EINTR) {
            fail("cannot wait on the stop signal");
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            return is_raised();
        }
    }
}

#else

StopSignal::StopSignal() = default;
StopSignal::~StopSignal() = default;

void StopSignal::raise() {
    {
        const std::lock_guard lock(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

void StopSignal::wake() {
    {
        const std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::is_raised() const {
    const std::lock_guard lock(mutex_);
    return raised_;
}

bool StopSignal::wait(std::optional<system_clock::time_point> wall_deadline,
                      steady_clock::time_point steady_deadline, bool ends_on_wake) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (raised_) {
            return true;
        }
        if (ends_on_wake && woken_) {
            woken_ = false;
            return false;
        }
        const auto steady_now = steady_clock::now();
        const auto system_now = system_clock::now();
        if (steady_now >= steady_deadline || (wall_deadline && system_now >= *wall_deadline)) {
            return false;
        }
        // The condition variable follows the system clock; slices of at most a second keep
        // a clock set back from stretching the wait by more than that.
        const auto slice =
            std::min<steady_clock::duration>(steady_deadline - steady_now, std::chrono::seconds(1));
        auto slice_end = system_now + std::chrono::duration_cast<system_clock::duration>(slice);
        if (wall_deadline) {
            slice_end = std::min(slice_end, *wall_deadline);
        }
        changed_.wait_until(lock, slice_end);
    }
}

#endif

}  // namespace varnolt
