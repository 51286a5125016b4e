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

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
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
        QVERIFY(log.empty());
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
