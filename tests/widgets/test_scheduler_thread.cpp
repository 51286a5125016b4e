// The scheduler thread's owner: a stop ends the body's waits and joins it.
#include <QTest>

#include <atomic>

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
