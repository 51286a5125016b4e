// The scheduler thread's owner: a stop ends the body's waits and joins it; what the thread
// posts to the main thread before and after the Qt side is there.
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "tray/scheduler_thread.h"

namespace varnolt::tray {

class TestSchedulerThread final : public QObject {
    Q_OBJECT

private slots:
    // Quit must not wait out the pause after a ring nor the wait for the next trigger.
    void stop_ends_each_kind_of_wait_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("pause after a ring") << 0;
        QTest::newRow("wait for the next trigger") << 1;
    }

    void stop_ends_each_kind_of_wait() {
        QFETCH(int, kind);
        SchedulerThread thread;
        std::atomic<bool> waiting{false};
        std::atomic<int> raised{-1};
        thread.start([&] {
            StopSignal& stop = thread.stop_signal();
            waiting = true;
            // An hour: the test's own time limit fails it if the stop does not end the wait.
            raised = (kind == 0 ? stop.pause_for(3600.0) : stop.wait_for(3600.0)) ? 1 : 0;
        });
        while (!waiting) {
            QTest::qWait(1);
        }
        thread.stop_and_join();
        QCOMPARE(raised.load(), 1);
        QVERIFY(thread.stop_signal().is_raised());
    }

    // A wake (a new schedule) ends the wait for the trigger but not the pause after a ring.
    void wake_ends_only_the_wait_for_the_trigger() {
        SchedulerThread thread;
        std::atomic<int> step{0};
        thread.start([&] {
            StopSignal& stop = thread.stop_signal();
            step = 1;
            const bool raised = stop.wait_for(3600.0);
            step = raised ? -1 : 2;
            if (!raised) {
                step = stop.pause_for(3600.0) ? 3 : -2;
            }
        });
        while (step.load() != 1) {
            QTest::qWait(1);
        }
        thread.stop_signal().wake();
        while (step.load() == 1) {
            QTest::qWait(1);
        }
        // A wake during the pause leaves it running; only the stop ends it.
        thread.stop_signal().wake();
        QTest::qWait(50);
        QVERIFY(step.load() == 2);
        thread.stop_and_join();
        QCOMPARE(step.load(), 3);
    }

    void stop_without_start_and_a_second_stop_do_nothing() {
        SchedulerThread idle;
        idle.stop_and_join();
        QVERIFY(idle.stop_signal().is_raised() == false);

        SchedulerThread thread;
        std::atomic<int> runs{0};
        thread.start([&] {
            thread.stop_signal().wait_for(3600.0);
            ++runs;
        });
        thread.stop_and_join();
        thread.stop_and_join();
        QCOMPARE(runs.load(), 1);
    }

    // Posts made before the Qt side opens (the scheduler runs before the QApplication) wait,
    // in order, and run on the receiver's thread once it opens; later ones follow them.
    void posts_are_held_until_open_then_delivered_in_order() {
        MainThreadPosts posts;
        QObject receiver;
        std::vector<int> order;
        bool all_on_main_thread = true;
        auto record = [&](int n) {
            return [&, n] {
                all_on_main_thread = all_on_main_thread && QThread::currentThread() == receiver.thread();
                order.push_back(n);
            };
        };
        std::thread scheduler([&] {
            for (int n = 0; n < 3; ++n) {
                posts.post(record(n));
            }
        });
        scheduler.join();
        QCoreApplication::processEvents();
        QCOMPARE(posts.held(), std::size_t{3});
        QVERIFY(order.empty());

        posts.open(&receiver);
        QCOMPARE(posts.held(), std::size_t{0});
        std::thread later([&] { posts.post(record(3)); });
        later.join();
        QVERIFY(order.empty());  // through the event loop, not inside open()
        QCoreApplication::processEvents();
        QCOMPARE(order, (std::vector<int>{0, 1, 2, 3}));
        QVERIFY(all_on_main_thread);
    }

    // Once closed (the app goes away), held and later posts never run.
    void closed_posts_drop_everything() {
        MainThreadPosts posts;
        QObject receiver;
        int runs = 0;
        posts.post([&] { ++runs; });
        posts.close();
        QCOMPARE(posts.held(), std::size_t{0});
        posts.open(&receiver);
        posts.post([&] { ++runs; });
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }

    // An owner that goes away without a stop still stops and joins its thread.
    void destruction_stops_and_joins() {
        std::atomic<bool> returned{false};
        {
            SchedulerThread thread;
            thread.start([&thread, &returned] {
                thread.stop_signal().wait_for(3600.0);
                returned = true;
            });
        }
        QVERIFY(returned);
    }
};

}  // namespace varnolt::tray

QTEST_GUILESS_MAIN(varnolt::tray::TestSchedulerThread)
#include "test_scheduler_thread.moc"
