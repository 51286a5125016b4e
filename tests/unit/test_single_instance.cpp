#include "core/runtime/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::TempDir;

class SingleInstance : public ::testing::Test {
protected:
    SingleInstance() {
        std::filesystem::create_directories(config_);
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    }

    TempDir temp_;
    std::filesystem::path config_ = temp_ / "config/varnolt";
    std::filesystem::path runtime_ = temp_ / "run";
    EnvGuard runtime_env_{"XDG_RUNTIME_DIR", runtime_.string()};
};

TEST_F(SingleInstance, PathsLieInAPrivateRuntimeDirAndDifferByConfigDir) {
    const InstancePaths paths = instance_paths(config_);
    EXPECT_EQ(paths.lock.parent_path(), runtime_);
    EXPECT_EQ(paths.socket.parent_path(), runtime_);
    // The same directory by another spelling is the same instance; another is not.
    EXPECT_EQ(instance_paths(temp_ / "config/./varnolt/").lock, paths.lock);
    EXPECT_NE(instance_paths(temp_ / "other").lock, paths.lock);
}

TEST_F(SingleInstance, ARuntimeDirOthersCanReadOrThatIsMissingGivesWayToTheConfigDir) {
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec);
    EXPECT_EQ(instance_paths(config_).lock.parent_path(), config_);
    const EnvGuard unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(instance_paths(config_).socket.parent_path(), config_);
    const EnvGuard relative("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(instance_paths(config_).socket.parent_path(), config_);
}

TEST_F(SingleInstance, OnlyOneHolderAtATimeAndTheLockReturnsWhenTheHolderGoes) {
    const InstancePaths paths = instance_paths(config_);
    {
        auto first = InstanceGuard::try_acquire(paths);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(InstanceGuard::try_acquire(paths).has_value());
        // Another configuration directory has its own guard.
        EXPECT_TRUE(InstanceGuard::try_acquire(instance_paths(temp_ / "other")).has_value());
    }
    EXPECT_TRUE(InstanceGuard::try_acquire(paths).has_value());
}

TEST_F(SingleInstance, AHolderKilledWithSigkillLeavesNothingThatBlocks) {
    const InstancePaths paths = instance_paths(config_);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto guard = InstanceGuard::try_acquire(paths);
        guard->listen();
        if (::write(ready[1], "x", 1) != 1) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_FALSE(InstanceGuard::try_acquire(paths).has_value());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Its socket file is still there; the next holder replaces it.
    EXPECT_TRUE(std::filesystem::exists(paths.socket));
    auto next = InstanceGuard::try_acquire(paths);
    ASSERT_TRUE(next.has_value());
    next->listen();
    std::thread answer([&] {
        pollfd entry{next->listener(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        EXPECT_TRUE(next->accept_request());
    });
    EXPECT_NO_THROW(request_activation(paths, 5s));
    answer.join();
}

TEST_F(SingleInstance, ARequestWaitsForAHolderStillStartingAndFailsWhenNoneAnswers) {
    const InstancePaths paths = instance_paths(config_);
    auto guard = InstanceGuard::try_acquire(paths);
    ASSERT_TRUE(guard.has_value());
    // Nobody listens yet: the request retries until its time is up.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(request_activation(paths, 200ms), Error);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

    std::thread late_start([&] {
        std::this_thread::sleep_for(150ms);
        guard->listen();
        pollfd entry{guard->listener(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        EXPECT_TRUE(guard->accept_request());
    });
    EXPECT_NO_THROW(request_activation(paths, 5s));
    late_start.join();
    // Nothing waits: accepting with no request pending returns at once.
    EXPECT_FALSE(guard->accept_request());
}

TEST_F(SingleInstance, TheSocketGoesWithItsHolder) {
    const InstancePaths paths = instance_paths(config_);
    {
        auto guard = InstanceGuard::try_acquire(paths);
        guard->listen();
        struct stat status {};
        ASSERT_EQ(::stat(paths.socket.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 077, 0U) << "others may not connect";
    }
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
}

TEST_F(SingleInstance, ALockPathThatIsNoFileFailsWithItsName) {
    const EnvGuard unset("XDG_RUNTIME_DIR", std::nullopt);
    const InstancePaths paths = instance_paths(config_);
    ASSERT_EQ(::mkfifo(paths.lock.c_str(), 0600), 0);
    try {
        (void)InstanceGuard::try_acquire(paths);
        FAIL() << "a FIFO served as the lock";
    } catch (const Error& failure) {
        EXPECT_NE(std::string(failure.what()).find(paths.lock.string()), std::string::npos) << failure.what();
    }
}

}  // namespace
}  // namespace varnolt
