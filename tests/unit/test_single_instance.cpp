#include "core/runtime/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "support/test_support.h"

namespace {
std::atomic<int> umask_calls{0};
}  // namespace

// The process's umask is shared by every thread: the guard must leave it alone. Counted here,
// in front of the C library's.
extern "C" mode_t umask(mode_t mask) noexcept {
    ++umask_calls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace varnolt {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::TempDir;
using Outcome = InstanceClaim::Outcome;
using Request = InstanceGuard::Request;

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

// Answers one request on `guard` once one waits, within five seconds.
std::thread answer_one(InstanceGuard& guard, std::chrono::milliseconds delay = 0ms) {
    return std::thread([&guard, delay] {
        std::this_thread::sleep_for(delay);
        pollfd entry{guard.listener(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        EXPECT_EQ(guard.accept_request(), Request::activation);
    });
}

// A second process (forked) that takes the guard and then waits; killed with the fixture.
class Holder {
public:
    explicit Holder(const InstanceAddress& address) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            auto guard = InstanceGuard::try_acquire(address);
            if (!guard || ::write(ready[1], "x", 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        char byte = 0;
        taken_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    [[nodiscard]] bool taken() const { return taken_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

TEST_F(SingleInstance, PathsLieInAPrivateRuntimeDirAndDifferByConfigDir) {
    const InstanceAddress paths = instance_paths(config_);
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

#ifdef __linux__
TEST_F(SingleInstance, TheAbstractNameDependsOnTheRealDirectoryAloneNotOnTheRuntimeDir) {
    const InstanceAddress address = instance_address(config_);
    ASSERT_FALSE(address.abstract_name.empty());
    EXPECT_TRUE(address.lock.empty());
    EXPECT_NE(address.abstract_name.find(std::to_string(::getuid())), std::string::npos);
    EXPECT_EQ(address.shown(), "@" + address.abstract_name);
    {
        // A start through su keeps no XDG_RUNTIME_DIR; another session has another one.
        const EnvGuard unset("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(instance_address(config_).abstract_name, address.abstract_name);
        const EnvGuard other("XDG_RUNTIME_DIR", temp_.path().string());
        EXPECT_EQ(instance_address(config_).abstract_name, address.abstract_name);
    }
    std::filesystem::create_directory_symlink(temp_ / "config", temp_ / "link");
    EXPECT_EQ(instance_address(temp_ / "link/varnolt").abstract_name, address.abstract_name);
    EXPECT_EQ(instance_address(temp_ / "config/./varnolt/").abstract_name, address.abstract_name);
    EXPECT_NE(instance_address(temp_ / "config/other").abstract_name, address.abstract_name);
}
#endif

TEST_F(SingleInstance, TheRealPathOfADirectoryNotMadeYetIsTheOneItHasOnceMade) {
    std::filesystem::create_directory_symlink(temp_ / "config", temp_ / "link");
    const std::filesystem::path real = std::filesystem::canonical(temp_.path()) / "config";
    struct Case {
        std::filesystem::path spelled;
        std::filesystem::path made;
    };
    const std::vector<Case> cases = {
        {temp_ / "link/new/varnolt", real / "new/varnolt"},
        {temp_ / "link/./new//varnolt/", real / "new/varnolt"},
        {temp_ / "link/missing/../new/varnolt", real / "new/varnolt"},
        {temp_ / "link/varnolt", real / "varnolt"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path before = real_config_path(c.spelled);
        std::filesystem::create_directories(c.spelled);
        EXPECT_EQ(before, c.made) << c.spelled;
        EXPECT_EQ(real_config_path(c.spelled), c.made) << c.spelled;
    }
    // A relative spelling starts at the working directory.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(temp_ / "link");
    EXPECT_EQ(real_config_path("varnolt"), real / "varnolt");
    EXPECT_EQ(real_config_path("not-yet/varnolt"), real / "not-yet/varnolt");
    std::filesystem::current_path(here);
}

// Both forms of the guard: the abstract socket (Linux) and the lock and socket files.
enum class Form { abstract, files };

class EachForm : public SingleInstance, public ::testing::WithParamInterface<Form> {
protected:
    [[nodiscard]] InstanceAddress address_of(const std::filesystem::path& dir) const {
        return GetParam() == Form::abstract ? instance_address(dir) : instance_paths(dir);
    }
};

TEST_P(EachForm, OnlyOneHolderAtATimeAndTheGuardReturnsWhenTheHolderGoes) {
    const InstanceAddress address = address_of(config_);
    {
        auto first = InstanceGuard::try_acquire(address);
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(first->listener(), 0) << "listening from the moment it is taken";
        EXPECT_FALSE(InstanceGuard::try_acquire(address).has_value());
        // Another configuration directory has its own guard.
        EXPECT_TRUE(InstanceGuard::try_acquire(address_of(temp_ / "other")).has_value());
    }
    EXPECT_TRUE(InstanceGuard::try_acquire(address).has_value());
}

TEST_P(EachForm, AHolderKilledWithSigkillLeavesNothingThatBlocks) {
    const InstanceAddress address = address_of(config_);
    Holder holder(address);
    ASSERT_TRUE(holder.taken());
    EXPECT_FALSE(InstanceGuard::try_acquire(address).has_value());
    holder.kill();
    if (GetParam() == Form::files) {
        // Its socket file is still there; the next holder replaces it.
        EXPECT_TRUE(std::filesystem::exists(address.socket));
    }
    InstanceClaim next = claim_instance(address, 800ms);
    ASSERT_EQ(next.outcome, Outcome::holder) << next.problem;
    std::thread answer = answer_one(*next.guard);
    EXPECT_EQ(claim_instance(address, 5s).outcome, Outcome::handed_over);
    answer.join();
}

TEST_P(EachForm, ARequestMadeBeforeTheHolderAnswersWaitsInItsQueue) {
    const InstanceAddress address = address_of(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    // The holder gets to its requests only later, as a tray does once its event loop runs.
    std::thread late = answer_one(*guard, 300ms);
    const InstanceClaim second = claim_instance(address, 5s);
    late.join();
    EXPECT_EQ(second.outcome, Outcome::handed_over) << second.problem;
    EXPECT_FALSE(second.guard.has_value());
    // Nothing waits: accepting with no request pending returns at once.
    EXPECT_EQ(guard->accept_request(), Request::none);
}

TEST_P(EachForm, AHolderThatNeverAnswersGivesUpAtTheTimeLimit) {
    const InstanceAddress address = address_of(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    const auto started = std::chrono::steady_clock::now();
    const InstanceClaim second = claim_instance(address, 200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(second.outcome, Outcome::no_answer);
    EXPECT_NE(second.problem.find("no answer in time"), std::string::npos) << second.problem;
    // The request stays queued: the holder still gets it.
    EXPECT_EQ(guard->accept_request(), Request::activation);
}

// A holder stopped with SIGSTOP answers nobody; its queue fills. Every start still returns at
// its time limit: connecting never blocks.
TEST_P(EachForm, ManyStartsAgainstAStoppedHolderAllReturnInTime) {
    const InstanceAddress address = address_of(config_);
    Holder holder(address);
    ASSERT_TRUE(holder.taken());
    ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
    constexpr int starts = 40;
    std::atomic<int> returned{0};
    std::atomic<int> no_answer{0};
    std::vector<std::thread> threads;
    threads.reserve(starts);
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&] {
            if (claim_instance(address, 800ms).outcome == Outcome::no_answer) {
                ++no_answer;
            }
            ++returned;
        });
    }
    // Far beyond the limit, well short of forever.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (returned < starts && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    const int returned_in_time = returned;
    ::kill(holder.pid(), SIGCONT);
    holder.kill();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(returned_in_time, starts);
    EXPECT_EQ(no_answer, starts);
}

// A signal while the second start waits for the answer interrupts the wait, nothing more.
void ignore_signal(int /*unused*/) {}

TEST_P(EachForm, SignalsDuringTheWaitDoNotLoseTheAnswer) {
    const InstanceAddress address = address_of(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: poll and recv fail with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    std::atomic<bool> done{false};
    InstanceClaim second;
    std::thread asking([&] {
        second = claim_instance(address, 5s);
        done = true;
    });
    const pthread_t target = asking.native_handle();
    const auto answer_at = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < answer_at) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    pollfd entry{guard->listener(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    EXPECT_EQ(guard->accept_request(), Request::activation);
    asking.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(second.outcome, Outcome::handed_over) << second.problem;
}

TEST_P(EachForm, AHolderThatHangsUpWithoutAnsweringIsToldAsSuch) {
    const InstanceAddress address = address_of(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    std::thread hang_up([&] {
        pollfd entry{guard->listener(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        ::close(::accept(guard->listener(), nullptr, nullptr));
    });
    const InstanceClaim second = claim_instance(address, 5s);
    hang_up.join();
    EXPECT_EQ(second.outcome, Outcome::no_answer);
    EXPECT_EQ(second.problem, "it closed the connection without answering");
}

#ifdef __linux__
const std::vector<Form> FORMS = {Form::abstract, Form::files};
#else
const std::vector<Form> FORMS = {Form::files};
#endif

INSTANTIATE_TEST_SUITE_P(Forms, EachForm, ::testing::ValuesIn(FORMS), [](const auto& param_info) {
    return param_info.param == Form::abstract ? "Abstract" : "Files";
});

#ifdef __linux__
// Root may act as another user here: "nobody" takes our name first, or knocks on ours.
TEST_F(SingleInstance, AnotherUsersProcessNeitherStopsAStartNorGetsAnswered) {
    const auto nobody = testing::unprivileged_user();
    if (!nobody) {
        GTEST_SKIP() << "needs root, to run a process as another user";
    }
    const InstanceAddress address = instance_address(config_);
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!testing::drop_privileges(*nobody)) {
                ::_exit(2);
            }
            auto squatter = InstanceGuard::try_acquire(address);
            if (!squatter || ::write(ready[1], "x", 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        char byte = 0;
        const bool squatted = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
        const InstanceClaim mine = claim_instance(address, 800ms);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(squatted);
        EXPECT_EQ(mine.outcome, Outcome::unguarded);
        EXPECT_NE(mine.problem.find("held by a process of user " + std::to_string(nobody->uid)),
                  std::string::npos)
            << mine.problem;
    }
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    const std::string theirs = testing::run_in_child(
        [&] {
            const InstanceClaim claim = claim_instance(address, 800ms);
            return claim.outcome == Outcome::unguarded ? "unguarded: " + claim.problem
                                                       : "<" + claim.problem + ">";
        },
        {.unprivileged = true});
    EXPECT_EQ(theirs, "unguarded: the instance name is held by a process of user " +
                          std::to_string(::getuid()) + " (" + address.shown() + ")");
    pollfd entry{guard->listener(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    EXPECT_EQ(guard->accept_request(), Request::foreign);
}
#endif

TEST_F(SingleInstance, TheSocketFileGoesWithItsHolderAndOnlyItsUserMayConnect) {
    const InstanceAddress paths = instance_paths(config_);
    // Even under a umask that lets everybody in; the process's umask is not touched.
    const mode_t old_mask = ::umask(0);
    {
        const int calls_before = umask_calls;
        auto guard = InstanceGuard::try_acquire(paths);
        EXPECT_EQ(umask_calls, calls_before);
        ASSERT_TRUE(guard.has_value());
        struct stat status {};
        ASSERT_EQ(::stat(paths.socket.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 077, 0U) << "others may not connect";
    }
    ::umask(old_mask);
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
}

TEST_F(SingleInstance, ALockPathThatIsNoFileFailsWithItsNameAndTheStartRunsUnguarded) {
    const EnvGuard unset("XDG_RUNTIME_DIR", std::nullopt);
    const InstanceAddress paths = instance_paths(config_);
    ASSERT_EQ(::mkfifo(paths.lock.c_str(), 0600), 0);
    try {
        (void)InstanceGuard::try_acquire(paths);
        FAIL() << "a FIFO served as the lock";
    } catch (const Error& failure) {
        EXPECT_NE(std::string(failure.what()).find(paths.lock.string()), std::string::npos) << failure.what();
    }
    const InstanceClaim claim = claim_instance(paths, 200ms);
    EXPECT_EQ(claim.outcome, Outcome::unguarded);
    EXPECT_NE(claim.problem.find(paths.lock.string()), std::string::npos) << claim.problem;
}

// sun_path holds 108 bytes on Linux (104 on macOS): a path needs its terminating NUL byte in
// there, an abstract name its leading one. One byte more is refused, never written past the
// address.
struct LimitCase {
    Form form;
    int over_limit;  // bytes beyond the longest that fits: 0 fits, 1 does not
};

class AddressAtTheLimit : public SingleInstance, public ::testing::WithParamInterface<LimitCase> {
protected:
    [[nodiscard]] InstanceAddress address_of_length(std::size_t length) const {
        InstanceAddress address;
        if (GetParam().form == Form::abstract) {
            address.abstract_name = "varnolt-test-" + std::to_string(::getpid()) + "-";
            address.abstract_name.resize(length, 'n');
            return address;
        }
        address.lock = temp_ / "guard.lock";
        std::string path = (temp_ / "s").string();
        path.resize(length, 's');
        address.socket = path;
        return address;
    }
};

TEST_P(AddressAtTheLimit, TheLongestAddressWorksAndOneByteMoreIsRefusedCleanly) {
    const std::size_t room = sizeof(sockaddr_un::sun_path);
    const std::size_t length = room - 1 + static_cast<std::size_t>(GetParam().over_limit);
    const InstanceAddress address = address_of_length(length);
    const bool fits = GetParam().over_limit == 0;
    if (GetParam().form == Form::abstract) {
        if (!fits) {
            EXPECT_THROW((void)InstanceGuard::try_acquire(address), Error);
            const InstanceClaim claim = claim_instance(address, 100ms);
            EXPECT_EQ(claim.outcome, Outcome::unguarded);
            EXPECT_NE(claim.problem.find("the instance socket path is too long"), std::string::npos)
                << claim.problem;
            return;
        }
    }
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    if (!fits) {
        // The lock holds; later starts are told why nothing answers.
        EXPECT_EQ(guard->listener(), -1);
        EXPECT_NE(guard->channel_problem().find("the instance socket path is too long"), std::string::npos)
            << guard->channel_problem();
        const InstanceClaim second = claim_instance(address, 100ms);
        EXPECT_EQ(second.outcome, Outcome::no_answer);
        EXPECT_NE(second.problem.find("the instance socket path is too long"), std::string::npos)
            << second.problem;
        return;
    }
    // The whole address is bound, not a shortened one.
    sockaddr_un bound{};
    socklen_t size = sizeof(bound);
    ASSERT_EQ(::getsockname(guard->listener(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
    if (GetParam().form == Form::abstract) {
        EXPECT_EQ(bound.sun_path[0], '\0');
        EXPECT_EQ(std::string(bound.sun_path + 1, size - offsetof(sockaddr_un, sun_path) - 1),
                  address.abstract_name);
    } else {
        EXPECT_EQ(std::string(bound.sun_path, ::strnlen(bound.sun_path, room)), address.socket.string());
    }
    std::thread answer = answer_one(*guard);
    EXPECT_EQ(claim_instance(address, 5s).outcome, Outcome::handed_over);
    answer.join();
}

std::vector<LimitCase> limit_cases() {
    std::vector<LimitCase> cases;
    for (const Form form : FORMS) {
        cases.push_back({form, 0});
        cases.push_back({form, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressAtTheLimit, ::testing::ValuesIn(limit_cases()),
                         [](const auto& param_info) {
                             return std::string(param_info.param.form == Form::abstract ? "Abstract"
                                                                                        : "Files") +
                                    (param_info.param.over_limit == 0 ? "Fits" : "OneByteTooLong");
                         });

}  // namespace
}  // namespace varnolt
