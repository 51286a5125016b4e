#include "core/runtime/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
#include "core/runtime/socket_owner.h"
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
        EXPECT_EQ(guard.accept_request().kind, Request::activation);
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
    // The file form stands by, for a name taken by another user.
    EXPECT_EQ(address.lock, instance_paths(config_).lock);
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

// A status bar's question gets the holder's answer after the reply byte; an activation gets
// the byte alone. Asking never takes the guard, with a holder or without.
TEST_P(EachForm, AQuestionGetsTheHoldersAnswerAndNeverTakesTheGuard) {
    const InstanceAddress address = address_of(config_);
    InstanceRequest question;
    question.kind = InstanceRequest::Kind::next_json;
    EXPECT_EQ(ask_instance(address, 300ms, question), std::nullopt) << "nobody holds it";
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value()) << "the question left the guard free";

    std::vector<InstanceRequest::Kind> asked;
    std::thread holder([&] {
        for (int answered = 0; answered < 2;) {
            const auto incoming = guard->accept_request([&](const InstanceRequest& request) {
                asked.push_back(request.kind);
                return std::string("{\"text\":\"12:30 Planning\"}\n");
            });
            answered += incoming.kind == Request::activation ? 1 : 0;
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(ask_instance(address, 5s, question), "{\"text\":\"12:30 Planning\"}\n");
    EXPECT_EQ(ask_instance(address, 5s, InstanceRequest{}), "");
    holder.join();
    EXPECT_EQ(asked, std::vector<InstanceRequest::Kind>{InstanceRequest::Kind::next_json});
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
    EXPECT_EQ(guard->accept_request().kind, Request::none);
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
    EXPECT_EQ(guard->accept_request().kind, Request::activation);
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
    EXPECT_EQ(guard->accept_request().kind, Request::activation);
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
// How another user's process may hold the name first.
enum class Squat {
    listening,  // and answering nobody
    bound,      // bound, never listening: connections are refused and tell no user
    full,       // listening with its queue full: connections fail and tell no user
};

// "nobody" (root may act as it here) takes the name first, in a forked child that holds it
// until it is killed.
class Squatter {
public:
    Squatter(const testing::UserIds& user, const InstanceAddress& address, Squat how) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!testing::drop_privileges(user)) {
                ::_exit(2);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            std::memcpy(where.sun_path + 1, address.abstract_name.data(), address.abstract_name.size());
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.abstract_name.size());
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
                ::_exit(1);
            }
            if (how != Squat::bound && ::listen(fd, 0) != 0) {
                ::_exit(1);
            }
            if (how == Squat::full) {
                // A backlog of 0 holds one connection: its own fills it.
                const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                while (::connect(filler, reinterpret_cast<const sockaddr*>(&where), length) == 0) {
                }
            }
            if (::write(ready[1], "x", 1) != 1) {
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
    ~Squatter() { kill(); }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    [[nodiscard]] bool taken() const { return taken_; }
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

class TakenName : public SingleInstance, public ::testing::WithParamInterface<Squat> {};

// Whatever state the other user's socket is in, this start runs at once on the file form,
// and this user's later starts find it there: also once the other user's process has gone and
// the name is free again.
TEST_P(TakenName, AStartRunsOnAGuardOfItsOwnThatLaterStartsFind) {
    const auto nobody = testing::unprivileged_user();
    if (!nobody) {
        GTEST_SKIP() << "needs root, to run a process as another user";
    }
    const InstanceAddress address = instance_address(config_);
    Squatter squatter(*nobody, address, GetParam());
    ASSERT_TRUE(squatter.taken());

    const auto started = std::chrono::steady_clock::now();
    InstanceClaim mine = claim_instance(address, 800ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(mine.outcome, Outcome::holder) << mine.problem;
    EXPECT_LT(took, 500ms) << "the kernel tells whose the name is: no waiting for the time limit";
    EXPECT_NE(mine.problem.find("held by a process of user " + std::to_string(nobody->uid)),
              std::string::npos)
        << mine.problem;
    EXPECT_NE(mine.problem.find(address.socket.string()), std::string::npos) << mine.problem;

    {
        std::thread answer = answer_one(*mine.guard);
        const InstanceClaim second = claim_instance(address, 5s);
        answer.join();
        EXPECT_EQ(second.outcome, Outcome::handed_over) << second.problem;
    }
    squatter.kill();
    std::thread answer = answer_one(*mine.guard);
    const InstanceClaim third = claim_instance(address, 5s);
    answer.join();
    EXPECT_EQ(third.outcome, Outcome::handed_over) << third.problem;
}

// Starts made at the same moment agree: one holder, the rest hand over to it.
TEST_P(TakenName, SimultaneousStartsGiveOneHolder) {
    const auto nobody = testing::unprivileged_user();
    if (!nobody) {
        GTEST_SKIP() << "needs root, to run a process as another user";
    }
    const InstanceAddress address = instance_address(config_);
    Squatter squatter(*nobody, address, GetParam());
    ASSERT_TRUE(squatter.taken());
    constexpr int starts = 8;
    std::atomic<int> holders{0};
    std::atomic<int> handed_over{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    threads.reserve(starts);
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&] {
            InstanceClaim claim = claim_instance(address, 3s);
            ++finished;
            if (claim.outcome == Outcome::handed_over) {
                ++handed_over;
            } else if (claim.outcome == Outcome::holder) {
                ++holders;
                // Answers the others until every start has returned.
                while (finished < starts) {
                    pollfd entry{claim.guard->listener(), POLLIN, 0};
                    if (::poll(&entry, 1, 20) == 1) {
                        (void)claim.guard->accept_request();
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(holders, 1);
    EXPECT_EQ(handed_over, starts - 1);
}

INSTANTIATE_TEST_SUITE_P(Squats, TakenName, ::testing::Values(Squat::listening, Squat::bound, Squat::full),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                                 case Squat::listening:
                                     return "Listening";
                                 case Squat::bound:
                                     return "BoundNotListening";
                                 case Squat::full:
                                     return "FullQueue";
                             }
                             return "";
                         });

// Our name, known to anybody, is no way in for another user's process: its request is
// refused, and its own start runs (on its own guard, which it cannot make here).
TEST_F(SingleInstance, AnotherUsersRequestIsRefused) {
    if (!testing::unprivileged_user()) {
        GTEST_SKIP() << "needs root, to run a process as another user";
    }
    const InstanceAddress address = instance_address(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    const std::string theirs = testing::run_in_child(
        [&] {
            const InstanceClaim claim = claim_instance(address, 800ms);
            return claim.outcome == Outcome::unguarded ? "unguarded: " + claim.problem
                                                       : "<" + claim.problem + ">";
        },
        {.unprivileged = true});
    EXPECT_TRUE(theirs.starts_with("unguarded: the instance name is held by a process of user " +
                                   std::to_string(::getuid()) + " (" + address.shown() + ")"))
        << theirs;
    pollfd entry{guard->listener(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    EXPECT_EQ(guard->accept_request().kind, Request::foreign);
}

// The kernel tells whose a name is in every state of its socket, and nothing of a free name.
TEST_F(SingleInstance, TheOwnerOfANameIsToldWhetherItListensOrNot) {
    const std::string name = "varnolt-test-owner-" + std::to_string(::getpid());
    const auto soon = [] { return std::chrono::steady_clock::now() + 2s; };
    EXPECT_EQ(abstract_socket_owner(name, soon()), std::nullopt);
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), length), 0);
    EXPECT_EQ(abstract_socket_owner(name, soon()), ::getuid()) << "bound only";
    ASSERT_EQ(::listen(fd.get(), 1), 0);
    EXPECT_EQ(abstract_socket_owner(name, soon()), ::getuid()) << "listening";
    // A prefix of a held name is no name held.
    EXPECT_EQ(abstract_socket_owner(name.substr(0, name.size() - 1), soon()), std::nullopt);
}

// A bind mount shows the configuration directory at a second path: the same directory, the
// same guard.
TEST_F(SingleInstance, ABindMountOfTheDirectoryLeadsToTheSameGuard) {
    const std::filesystem::path second = temp_ / "mounted";
    std::filesystem::create_directories(second);
    const std::string result = testing::run_in_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) {
            return "skip: no private mount namespace: " + std::string(std::strerror(errno));
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(config_.c_str(), second.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "skip: cannot bind-mount: " + std::string(std::strerror(errno));
        }
        const InstanceAddress original = instance_address(config_);
        const InstanceAddress mounted = instance_address(second);
        const InstanceAddress other = instance_address(temp_ / "config");
        return std::string(original.abstract_name == mounted.abstract_name ? "same" : "differs") + " " +
               (original.lock == mounted.lock ? "same" : "differs") + " " +
               (original.abstract_name == other.abstract_name ? "same" : "differs");
    });
    if (result.starts_with("skip: ")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "same same differs");
}
#endif

// What a later start sends along, and what the holder makes of it.
struct RequestCase {
    const char* name;
    std::string text;
    InstanceRequest read;
};

class RequestText : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestText, ReadsTheTokensAndPassesOverTheRest) {
    EXPECT_EQ(parse_request(GetParam().text), GetParam().read);
}

const std::string LONGEST_TOKEN(MAX_ACTIVATION_TOKEN_LENGTH, 't');

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestText,
    ::testing::Values(
        RequestCase{"Empty", "", {}},
        RequestCase{"BothTokens",
                    "XDG_ACTIVATION_TOKEN=abc_123\nDESKTOP_STARTUP_ID=launcher-1_TIME42\n",
                    {"abc_123", "launcher-1_TIME42"}},
        RequestCase{"UnknownLinesPassedOver", "VERSION=2\nXDG_ACTIVATION_TOKEN=abc\nnonsense\n", {"abc", ""}},
        RequestCase{"ALastLineCutOff", "XDG_ACTIVATION_TOKEN=abc\nDESKTOP_STARTUP_ID=cut", {"abc", ""}},
        RequestCase{"SpacesAndControlsRefused",
                    "XDG_ACTIVATION_TOKEN=a b\nDESKTOP_STARTUP_ID=x\x1b]0;y\nXDG_ACTIVATION_TOKEN=\n",
                    {}},
        RequestCase{"TheLongestToken", "XDG_ACTIVATION_TOKEN=" + LONGEST_TOKEN + "\n", {LONGEST_TOKEN, ""}},
        RequestCase{"OneByteLonger", "XDG_ACTIVATION_TOKEN=" + LONGEST_TOKEN + "t\n", {}},
        RequestCase{"TheNextLine", "REQUEST=NEXT\n", {"", "", InstanceRequest::Kind::next_text}},
        RequestCase{"TheNextObject", "REQUEST=NEXT_JSON\n", {"", "", InstanceRequest::Kind::next_json}},
        RequestCase{"AJoin",
                    "XDG_ACTIVATION_TOKEN=abc\nREQUEST=JOIN_NEXT\n",
                    {"abc", "", InstanceRequest::Kind::join_next}},
        // A kind this instance does not know, or one cut off, asks for the window as before.
        RequestCase{"AnUnknownKind", "REQUEST=next\nREQUEST=LATER\n", {}},
        RequestCase{"AKindCutOff", "REQUEST=JOIN_NEXT", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RequestTextRoundTrip, WhatIsSentIsWhatIsReadAndMalformedTokensStayHome) {
    const InstanceRequest request{"token-1", "id-2"};
    EXPECT_EQ(parse_request(request_text(request)), request);
    for (const auto kind : {InstanceRequest::Kind::next_text, InstanceRequest::Kind::next_json,
                            InstanceRequest::Kind::join_next}) {
        const InstanceRequest asking{"", "", kind};
        EXPECT_EQ(parse_request(request_text(asking)), asking);
    }
    EXPECT_EQ(request_text({"with space", "id\n"}), "");
    const EnvGuard token("XDG_ACTIVATION_TOKEN", "from-the-launcher");
    const EnvGuard startup("DESKTOP_STARTUP_ID", std::nullopt);
    EXPECT_EQ(request_from_environment(), (InstanceRequest{"from-the-launcher", ""}));
}

// A connection made by hand to the abstract name, as a start of another kind makes it.
FileDescriptor connect_by_hand(const InstanceAddress& address) {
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

#ifdef __linux__
TEST_F(SingleInstance, TheTokensOfASecondStartReachTheHolder) {
    const InstanceAddress address = instance_address(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    InstanceGuard::Incoming incoming;
    std::thread holder([&] {
        pollfd entry{guard->listener(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        incoming = guard->accept_request();
    });
    const InstanceClaim second = claim_instance(address, 5s, {"xdg-token", "startup-id"});
    holder.join();
    EXPECT_EQ(second.outcome, Outcome::handed_over) << second.problem;
    EXPECT_EQ(incoming.kind, Request::activation);
    EXPECT_EQ(incoming.request, (InstanceRequest{"xdg-token", "startup-id"}));
}

// A start of an older kind sends nothing and waits for its answer; one that sends without end
// is read only so far. Both are answered, within the holder's short wait.
TEST_F(SingleInstance, RequestsWithNothingOrTooMuchInThemAreAnsweredAtOnce) {
    const InstanceAddress address = instance_address(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    for (const std::size_t sent : {std::size_t{0}, std::size_t{200'000}}) {
        const FileDescriptor client = connect_by_hand(address);
        ASSERT_TRUE(client);
        std::thread flood;
        if (sent > 0) {
            ASSERT_EQ(::fcntl(client.get(), F_SETFL, O_NONBLOCK), 0);
            flood = std::thread([&client, sent] {
                const std::string line = "XDG_ACTIVATION_TOKEN=" + std::string(60, 'x') + "\n";
                std::string text;
                while (text.size() < sent) {
                    text += line;
                }
                (void)::send(client.get(), text.data(), text.size(), MSG_NOSIGNAL);
            });
        }
        const auto started = std::chrono::steady_clock::now();
        const InstanceGuard::Incoming incoming = guard->accept_request();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << sent;
        if (flood.joinable()) {
            flood.join();
        }
        EXPECT_EQ(incoming.kind, Request::activation) << sent;
        EXPECT_EQ(incoming.request.activation_token, sent == 0 ? "" : std::string(60, 'x')) << sent;
    }
}

// A holder of an older kind answers without reading what a start sent it.
TEST_F(SingleInstance, AHolderThatReadsNoRequestStillHandsOver) {
    const InstanceAddress address = instance_address(config_);
    auto guard = InstanceGuard::try_acquire(address);
    ASSERT_TRUE(guard.has_value());
    std::thread old_holder([&] {
        pollfd entry{guard->listener(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        const int connection = ::accept(guard->listener(), nullptr, nullptr);
        // Until the start's request is there, so that it is closed unread.
        pollfd data{connection, POLLIN, 0};
        (void)::poll(&data, 1, 1000);
        (void)::send(connection, "!", 1, MSG_NOSIGNAL);
        ::close(connection);
    });
    const InstanceClaim second = claim_instance(address, 5s, {"xdg-token", ""});
    old_holder.join();
    EXPECT_EQ(second.outcome, Outcome::handed_over) << second.problem;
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
