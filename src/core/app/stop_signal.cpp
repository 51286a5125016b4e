/*
 * A flag guarded by a mutex, with a condition variable to wake those waiting on it. Nothing lowers
 * the flag, so once it is raised each later wait returns at once.
 */
#include "core/app/stop_signal.h"

namespace varnolt {

void StopSignal::raise() {
    {
        const std::lock_guard lock(mutex_);
        raised_ = true;
    }
    raised_cv_.notify_all();
}

bool StopSignal::is_raised() const {
    const std::lock_guard lock(mutex_);
    return raised_;
}

bool StopSignal::wait_until(std::chrono::system_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // libstdc++ waits on CLOCK_REALTIME for a system_clock deadline.
    return raised_cv_.wait_until(lock, deadline, [this] { return raised_; });
}

bool StopSignal::wait_for(double seconds) {
    // The cast drops any fraction smaller than one tick of the system clock.
    const auto length = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds));
    return wait_until(std::chrono::system_clock::now() + length);
}

}  // namespace varnolt
