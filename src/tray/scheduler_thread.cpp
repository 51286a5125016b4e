// The scheduler thread's ownership: start, stop and join.
#include "tray/scheduler_thread.h"

#include <utility>

namespace varnolt::tray {

SchedulerThread::~SchedulerThread() {
    stop_and_join();
}

void SchedulerThread::start(std::function<void()> body) {
    thread_ = std::thread(std::move(body));
}

void SchedulerThread::stop_and_join() {
    if (thread_.joinable()) {
        stop_.raise();
        thread_.join();
    }
}

}  // namespace varnolt::tray
