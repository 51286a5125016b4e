// The ring's hooks: reading and refusing `ring_command` and `pause_media_at_ring`, the
// meeting as the command's environment tells it, and the command started for real.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/ring_hooks.h"
#include "core/error.h"
#include "core/process/ring_command.h"
#include "core/scheduler/trigger.h"
#include "support/test_support.h"

namespace varnolt {
namespace {
using testing::lines_of;
using testing::read_file;
using testing::TempDir;
using testing::wait_for_file;
using testing::write_script;

Settings settings_of(const std::string& keys) {
    Settings settings;
    const SettingValue parsed = SettingValue::parse(keys);
    if (parsed.contains("ring_command")) {
        settings.ring_command = parsed["ring_command"];
    }
    if (parsed.contains("pause_media_at_ring")) {
        settings.pause_media_at_ring = parsed["pause_media_at_ring"];
    }
    return settings;
}

TEST(RingHooksReading, ReadsEachKeyOrRefusesItByName) {
    struct Case {
        const char* what;
        std::string keys;
        std::vector<std::string> command;  // when it reads
        bool pause = false;
        std::string failure;  // the refusal, or empty
    };
    const std::vector<Case> cases = {
        {"absent", "{}", {}, false, ""},
        {"a command with arguments, as written",
         R"({"ring_command": ["/usr/bin/logger", "-t", "a b", ""]})",
         {"/usr/bin/logger", "-t", "a b", ""},
         false,
         ""},
        // Text that a shell would read is only text here.
        {"shell words stay arguments",
         R"j({"ring_command": ["sh-hook", "$(id)", "*", "a;b|c"]})j",
         {"sh-hook", "$(id)", "*", "a;b|c"},
         false,
         ""},
        {"pause on", R"({"pause_media_at_ring": true})", {}, true, ""},
        {"pause off", R"({"pause_media_at_ring": false})", {}, false, ""},
        {"a command as one text",
         R"({"ring_command": "logger -t varnolt"})",
         {},
         false,
         "ring_command must be a list of texts: the command and its arguments, such as [\"logger\", "
         "\"Meeting soon\"], not text"},
        {"a command as an object",
         R"({"ring_command": {"run": "logger"}})",
         {},
         false,
         "ring_command must be a list of texts: the command and its arguments, such as [\"logger\", "
         "\"Meeting soon\"], not object"},
        {"an empty list",
         R"({"ring_command": []})",
         {},
         false,
         "ring_command must name a command, not an empty list"},
        {"a number among the arguments",
         R"({"ring_command": ["logger", 5]})",
         {},
         false,
         "ring_command: 5 is not text; give the command and each argument as text"},
        {"null as the command",
         R"({"ring_command": [null, "x"]})",
         {},
         false,
         "ring_command: null is not text; give the command and each argument as text"},
        {"an empty command name",
         R"({"ring_command": ["", "x"]})",
         {},
         false,
         "ring_command must begin with the command's name, not empty text"},
        {"a home directory no shell expands",
         R"({"ring_command": ["~/bin/hook"]})",
         {},
         false,
         "ring_command: \"~/bin/hook\" begins with ~, which is not expanded (no shell runs the command); "
         "give "
         "the full path"},
        {"a NUL in an argument",
         R"({"ring_command": ["logger", "a\u0000b"]})",
         {},
         false,
         "ring_command: \"a\\x00b\" holds a NUL character, which no argument can"},
        {"pause as text",
         R"({"pause_media_at_ring": "yes"})",
         {},
         false,
         "pause_media_at_ring must be true or false, not text"},
        {"pause as a number",
         R"({"pause_media_at_ring": 1})",
         {},
         false,
         "pause_media_at_ring must be true or false, not number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Settings settings = settings_of(c.keys);
        if (c.failure.empty()) {
            const RingHooks hooks = ring_hooks_of(settings);
            EXPECT_EQ(hooks.command, c.command);
            EXPECT_EQ(hooks.pause_media, c.pause);
            continue;
        }
        try {
            (void)ring_hooks_of(settings);
            ADD_FAILURE() << "no refusal";
        } catch (const Error& failure) {
            EXPECT_EQ(failure.kind(), ErrorKind::invalid_value);
            EXPECT_EQ(std::string(failure.what()), c.failure);
        }
    }
}

RingMeeting calendar_meeting(std::string summary) {
    return {std::move(summary), LocalDateTime::from_fields(2027, 3, 1, 9, 30), std::nullopt};
}

TEST(RingHooksTitle, NamesTheMeetingsAsTheNotificationDoesWithSummariesAsWritten) {
    struct Case {
        const char* what;
        bool daily;
        std::vector<std::string> summaries;
        std::string title;
    };
    const std::string long_summary(300, 'x');
    const std::vector<Case> cases = {
        {"the fixed meeting", true, {}, "Meeting"},
        {"one calendar meeting", false, {"Standup"}, "Standup"},
        {"two", false, {"Standup", "Review"}, "Standup and Review"},
        {"the fixed meeting first, then three",
         true,
         {"Standup", "Review", "1:1"},
         "Meeting, Standup, Review and 1:1"},
        {"a title given twice once", false, {"Standup", "Standup"}, "Standup"},
        {"a blank summary", false, {" \t"}, "Meeting"},
        // Nothing a menu would escape, join or cut: no shell reads it.
        {"control characters, quotes and length kept",
         false,
         {"Plan \"Q3\"\n$(rm -rf ~)\x1b[2J \u202e" + long_summary},
         "Plan \"Q3\"\n$(rm -rf ~)\x1b[2J \u202e" + long_summary},
        {"a NUL left out", false, {std::string("Stand\0up", 8)}, "Standup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriggerInfo due;
        due.daily = c.daily;
        for (const std::string& summary : c.summaries) {
            due.calendar.push_back(calendar_meeting(summary));
        }
        EXPECT_EQ(hook_title(due), c.title);
    }
}

TEST(RingHooksEnvironment, GivesTitleLocalStartLinkAndEvent) {
    TriggerInfo due;
    due.daily = false;
    due.calendar = {calendar_meeting("Review")};
    due.meeting_at = LocalDateTime::from_fields(2027, 3, 1, 9, 30);
    EXPECT_EQ(hook_environment(hook_meeting(due, std::nullopt), RingEvent::ring),
              (std::vector<std::string>{"VARNOLT_TITLE=Review", "VARNOLT_START=2027-03-01T09:30:00",
                                        "VARNOLT_LINK=", "VARNOLT_EVENT=ring"}));
    EXPECT_EQ(hook_environment(hook_meeting(due, "https://meet.jit.si/a?b=1&c"), RingEvent::join),
              (std::vector<std::string>{"VARNOLT_TITLE=Review", "VARNOLT_START=2027-03-01T09:30:00",
                                        "VARNOLT_LINK=https://meet.jit.si/a?b=1&c", "VARNOLT_EVENT=join"}));
}

// What the command's reports said, as they come from the collecting thread.
class Reports {
public:
    RingCommand command() {
        return RingCommand([this](const std::string& message) { add(shown_, message); },
                           [this](const std::string& line) { add(logged_, line); });
    }
    // Waits until `count` lines were logged; returns the shown and the logged ones.
    std::pair<std::vector<std::string>, std::vector<std::string>> wait_for_logged(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return logged_.size() >= count; });
        return {shown_, logged_};
    }

private:
    void add(std::vector<std::string>& list, const std::string& text) {
        const std::lock_guard lock(mutex_);
        list.push_back(text);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> shown_;
    std::vector<std::string> logged_;
};

HookMeeting meeting() {
    return {"Standup and Review", LocalDateTime::from_fields(2027, 3, 1, 9, 30), ""};
}

TEST(RingCommandStart, TheCommandGetsItsArgumentsAndTheMeetingInItsEnvironment) {
    const TempDir dir;
    const auto record = dir / "record";
    write_script(dir / "hook", "for a in \"$@\"; do echo \"arg:$a\"; done > '" + (dir / "partial").string() +
                                   "'\n"
                                   "env | grep '^VARNOLT_' | sort >> '" +
                                   (dir / "partial").string() + "'\nmv '" + (dir / "partial").string() +
                                   "' '" + record.string() + "'\n");
    Reports reports;
    RingCommand command = reports.command();
    command.start({(dir / "hook").string(), "one two", "$HOME"}, meeting(), RingEvent::join);
    ASSERT_TRUE(wait_for_file(record, 10));
    EXPECT_EQ(lines_of(read_file(record)),
              (std::vector<std::string>{"arg:one two", "arg:$HOME", "VARNOLT_EVENT=join",
                                        "VARNOLT_LINK=", "VARNOLT_START=2027-03-01T09:30:00",
                                        "VARNOLT_TITLE=Standup and Review"}));
    // A command that succeeds reports nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(reports.wait_for_logged(0), (std::pair<std::vector<std::string>, std::vector<std::string>>{}));
}

TEST(RingCommandStart, OnlyTheFirstFailureIsShownEveryOneIsLogged) {
    const TempDir dir;
    write_script(dir / "fails", "exit 3\n");
    write_script(dir / "killed", "kill -TERM $$\n");
    Reports reports;
    RingCommand command = reports.command();
    for (int ring = 0; ring < 3; ++ring) {
        command.start({(dir / "fails").string()}, meeting(), RingEvent::ring);
    }
    const auto [shown, logged] = reports.wait_for_logged(3);
    EXPECT_EQ(shown, std::vector<std::string>{(dir / "fails").string() + " ended with status 3"});
    EXPECT_EQ(logged, std::vector<std::string>(3, "the ring command failed: " + (dir / "fails").string() +
                                                      " ended with status 3"));

    // A command killed by a signal, or one that cannot start, is a failure as well: each
    // shown only by a command of its own.
    Reports others;
    RingCommand killed = others.command();
    killed.start({(dir / "killed").string()}, meeting(), RingEvent::ring);
    EXPECT_EQ(others.wait_for_logged(1).first,
              std::vector<std::string>{(dir / "killed").string() + " ended by signal 15"});
    Reports missing;
    missing.command().start({"varnolt-no-such-hook"}, meeting(), RingEvent::ring);
    EXPECT_EQ(missing.wait_for_logged(1).first,
              std::vector<std::string>{"cannot start varnolt-no-such-hook: No such file or directory"});
}

}  // namespace
}  // namespace varnolt
