// The running tray's side of the instance guard: requests answered from the event loop,
// also those made before it ran, and no busy loop while the process is out of descriptors.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/file_descriptor.h"
#include "support/test_support.h"
#include "tray/instance_server.h"

namespace varnolt::tray {
namespace {

// A second start's request, made by hand so that it can wait in the queue: connects to the
// abstract name and leaves the reply to be read later.
FileDescriptor connect_to(const InstanceAddress& address) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, address.abstract_name.data(), address.abstract_name.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.abstract_name.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        return FileDescriptor();
    }
    return fd;
}

// The reply byte, once it comes (up to a second), or 0.
char reply_of(const FileDescriptor& client) {
    pollfd entry{client.get(), POLLIN, 0};
    char reply = 0;
    if (::poll(&entry, 1, 1000) == 1 && ::recv(client.get(), &reply, 1, 0) == 1) {
        return reply;
    }
    return 0;
}

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A process of another user ("nobody") that connects to `address` and hangs up, again and
// again as fast as it can, until it is killed.
pid_t start_flood(const testing::UserIds& user, const InstanceAddress& address) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!testing::drop_privileges(user)) {
            ::_exit(2);
        }
        for (;;) {
            FileDescriptor fd = connect_to(address);
        }
    }
    return pid;
}

}  // namespace

class TestInstanceServer final : public QObject {
    Q_OBJECT

private slots:
    void a_request_made_before_the_server_existed_is_answered() {
        const testing::TempDir temp;
        const InstanceAddress address = instance_address(temp / "varnolt");
        auto guard = InstanceGuard::try_acquire(address);
        QVERIFY(guard.has_value());
        const FileDescriptor early = connect_to(address);
        QVERIFY(early);
        std::vector<std::string> log;
        InstanceServer server(*guard, [&](const std::string& line) { log.push_back(line); });
        QSignalSpy activations(&server, &InstanceServer::activation_requested);
        QVERIFY(QTest::qWaitFor([&] { return activations.count() >= 1; }, 3000));
        QCOMPARE(activations.count(), 1);
        QCOMPARE(reply_of(early), '!');
        // A start of an older kind sends nothing: no token, the window all the same.
        QCOMPARE(activations.at(0).at(0).value<InstanceRequest>(), InstanceRequest{});
        QVERIFY(log.empty());
    }

    void the_tokens_of_a_second_start_come_with_its_request() {
        const testing::TempDir temp;
        const InstanceAddress address = instance_address(temp / "varnolt");
        auto guard = InstanceGuard::try_acquire(address);
        QVERIFY(guard.has_value());
        InstanceServer server(*guard, [](const std::string&) {});
        QSignalSpy activations(&server, &InstanceServer::activation_requested);
        std::atomic<bool> done{false};
        InstanceClaim claim;
        std::thread second([&] {
            claim = claim_instance(address, std::chrono::seconds(5), {"token-of-the-launcher", "id_TIME7"});
            done = true;
        });
        const bool answered = QTest::qWaitFor([&] { return done.load(); }, 5000);
        second.join();
        QVERIFY(answered);
        QCOMPARE(claim.outcome, InstanceClaim::Outcome::handed_over);
        QCOMPARE(activations.count(), 1);
        QCOMPARE(activations.at(0).at(0).value<InstanceRequest>(),
                 (InstanceRequest{"token-of-the-launcher", "id_TIME7"}));
    }

    // Another user's process that knocks without end costs the tray little and its log a
    // line per counting window, and this user's start still gets its answer.
    void a_flood_from_another_user_is_refused_at_a_bounded_cost() {
        const auto nobody = testing::unprivileged_user();
        if (!nobody) {
            QSKIP("needs root, to run a process as another user");
        }
        const testing::TempDir temp;
        const InstanceAddress address = instance_address(temp / "varnolt");
        auto guard = InstanceGuard::try_acquire(address);
        QVERIFY(guard.has_value());
        std::vector<std::string> log;
        InstanceServer server(
            *guard, [&](const std::string& line) { log.push_back(line); }, std::chrono::milliseconds(1000));
        QSignalSpy activations(&server, &InstanceServer::activation_requested);
        const pid_t flood = start_flood(*nobody, address);
        QVERIFY(flood > 0);
        const double cpu_before = process_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        QTest::qWait(1000);
        // This user's start, in the middle of it.
        std::atomic<bool> done{false};
        InstanceClaim claim;
        std::thread second([&] {
            claim = claim_instance(address, std::chrono::milliseconds(800), {"mine", ""});
            done = true;
        });
        const bool returned = QTest::qWaitFor([&] { return done.load(); }, 5000);
        second.join();
        QTest::qWait(1500);
        const double cpu_used = process_cpu_seconds() - cpu_before;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ::kill(flood, SIGKILL);
        ::waitpid(flood, nullptr, 0);
        qInfo("CPU time while refusing a flood: %.3f s in %.1f s; log lines: %zu", cpu_used, seconds,
              log.size());
        for (const auto& line : log) {
            qInfo("  %s", line.c_str());
        }

        QVERIFY(returned);
        QCOMPARE(claim.outcome, InstanceClaim::Outcome::handed_over);
        QCOMPARE(activations.count(), 1);
        QVERIFY(!log.empty());
        QCOMPARE(QString::fromStdString(log.front()),
                 QString("a request from another user's process was refused"));
        // One line, then one per window with the count.
        QVERIFY2(log.size() <= 5, qPrintable(QString("%1 lines").arg(log.size())));
        QVERIFY2(log.size() >= 2 && log[1].starts_with("refused ") &&
                     log[1].ends_with(" more requests from other users' processes in the last 1 s"),
                 log.size() >= 2 ? log[1].c_str() : "no count line");
        // A guard against a busy loop (refusing at full speed took a whole core), not a speed
        // target.
        QVERIFY2(cpu_used < 0.5 * seconds, qPrintable(QString("CPU time: %1 s").arg(cpu_used)));
    }

    // A request waiting while no descriptor is free keeps the listener readable. The server
    // rests and tries again later, instead of being woken again at once, and again.
    void out_of_descriptors_it_rests_and_answers_once_one_is_free() {
        const testing::TempDir temp;
        const InstanceAddress address = instance_address(temp / "varnolt");
        auto guard = InstanceGuard::try_acquire(address);
        QVERIFY(guard.has_value());
        std::vector<std::string> log;
        InstanceServer server(*guard, [&](const std::string& line) { log.push_back(line); });
        QSignalSpy activations(&server, &InstanceServer::activation_requested);
        const FileDescriptor client = connect_to(address);
        QVERIFY(client);

        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        // The lowest free descriptor is the next one handed out: a limit there leaves none.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit none_free = original;
        none_free.rlim_cur = static_cast<rlim_t>(lowest_free);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
        const double cpu_before = process_cpu_seconds();
        QTest::qWait(600);
        const double cpu_used = process_cpu_seconds() - cpu_before;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &original), 0);

        QCOMPARE(activations.count(), 0);
        // A busy loop burns the whole wait; resting, a few milliseconds.
        QVERIFY2(cpu_used < 0.2,
                 qPrintable(QString("CPU time while out of descriptors: %1 s").arg(cpu_used)));
        QVERIFY(QTest::qWaitFor([&] { return activations.count() >= 1; }, 3000));
        QCOMPARE(activations.count(), 1);
        QCOMPARE(reply_of(client), '!');
        QVERIFY(!log.empty());
        QCOMPARE(QString::fromStdString(log.front()),
                 QString("a second start waits: out of file descriptors"));
    }
};

}  // namespace varnolt::tray

QTEST_GUILESS_MAIN(varnolt::tray::TestInstanceServer)
#include "test_instance_server.moc"
