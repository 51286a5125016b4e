// The scheduler thread's ownership: start, stop and join; its calls to the main thread.
#include "tray/scheduler_thread.h"

#include <QMetaObject>

#include <utility>

namespace varnolt::tray {

SchedulerThread::~SchedulerThread() {
    // A std::thread destroyed while still joinable ends the process through std::terminate.
    stop_and_join();
}

void SchedulerThread::start(std::function<void()> body) {
    // The same happens on assigning over a joinable thread, hence one start per join.
    thread_ = std::thread(std::move(body));
}

void SchedulerThread::stop_and_join() {
    if (thread_.joinable()) {
        // Raised first: the join would otherwise wait on a body still waiting for the signal.
        stop_.raise();
        thread_.join();
    }
}

void MainThreadPosts::post(std::function<void()> call) {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    if (receiver_ == nullptr) {
        held_.push_back(std::move(call));
        return;
    }
    // Only puts an event into the receiver's queue.
    QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void MainThreadPosts::open(QObject* receiver) {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    receiver_ = receiver;
    // The lock is held throughout, so a concurrent post() lands behind these: with A and B held, a
    // C posted meanwhile runs third.
    for (auto& call : held_) {
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
    }
    held_.clear();
}

void MainThreadPosts::close() {
    const std::lock_guard lock(mutex_);
    // Never reset, so a later open() does nothing. Calls already in the receiver's event queue are
    // not withdrawn here.
    closed_ = true;
    receiver_ = nullptr;
    held_.clear();
}

std::size_t MainThreadPosts::held() const {
    const std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace varnolt::tray
