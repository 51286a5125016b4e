// The scheduler thread's ownership: its stop signal, its start, and its stop and join; and
// the calls it hands to the main thread.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/runtime/stop_signal.h"

namespace varnolt::tray {

// Joins the thread at the latest when it goes away.
class SchedulerThread {
public:
    SchedulerThread() = default;
    ~SchedulerThread();
    SchedulerThread(const SchedulerThread&) = delete;
    SchedulerThread& operator=(const SchedulerThread&) = delete;

    // Runs `body` on a thread of its own. Once only.
    void start(std::function<void()> body);
    // True from start() until the thread has been joined.
    [[nodiscard]] bool started() const noexcept { return thread_.joinable(); }
    // What the body waits on: Quit raises it, a new schedule wakes it.
    [[nodiscard]] StopSignal& stop_signal() noexcept { return stop_; }
    // Raises the stop signal and waits for the body to return; does nothing when the
    // thread was never started or has been joined already. The pause after a ring and the
    // wait for the next trigger both end on the signal, so the wait is short.
    void stop_and_join();

private:
    StopSignal stop_;
    std::thread thread_;
};

// Calls from the scheduler thread to the main thread. The scheduler starts before the
// QApplication, which may wait on a display or a bus that does not answer: until open()
// the calls are held, in order; from then on they reach the receiver through its event
// loop, the held ones first. Posting never waits for the main thread.
class MainThreadPosts {
public:
    MainThreadPosts() = default;
    MainThreadPosts(const MainThreadPosts&) = delete;
    MainThreadPosts& operator=(const MainThreadPosts&) = delete;

    // Any thread: `call` runs on the receiver's thread once the posts are open. Dropped
    // after close().
    void post(std::function<void()> call);
    // Main thread, with the application there: queues the held calls for `receiver`, and
    // every later one. The receiver calls close() before it goes away.
    void open(QObject* receiver);
    // Drops the held calls and every later post.
    void close();
    // How many calls wait for open().
    [[nodiscard]] std::size_t held() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> held_;
    QObject* receiver_ = nullptr;
    bool closed_ = false;
};

}  // namespace varnolt::tray
