#include "core/process/ring_command.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/process/spawn.h"

namespace varnolt {
namespace {

constexpr const char* FIXED_MEETING_TITLE = "Meeting";

std::string without_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

std::string names_joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text;
}

std::string failure_of(const std::string& program, int wait_status) {
    if (WIFEXITED(wait_status)) {
        return program + " ended with status " + std::to_string(WEXITSTATUS(wait_status));
    }
    return program + " ended by signal " + std::to_string(WTERMSIG(wait_status));
}

bool failed(int wait_status) {
    return !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0;
}

}  // namespace

struct RingCommand::Reports {
    Report first_failure;
    Report log;
    std::atomic<bool> reported{false};

    void failure(const std::string& message) {
        if (log) {
            log("the ring command failed: " + message);
        }
        if (!reported.exchange(true) && first_failure) {
            first_failure(message);
        }
    }
};

std::string hook_title(const TriggerInfo& due) {
    std::vector<std::string> names;
    if (due.daily) {
        names.emplace_back(FIXED_MEETING_TITLE);
    }
    for (const RingMeeting& meeting : due.calendar) {
        std::string title = without_nul(meeting.summary);
        if (is_blank(title)) {
            title = FIXED_MEETING_TITLE;
        }
        if (std::find(names.begin(), names.end(), title) == names.end()) {
            names.push_back(std::move(title));
        }
    }
    return names.empty() ? FIXED_MEETING_TITLE : names_joined(names);
}

HookMeeting hook_meeting(const TriggerInfo& due, const std::optional<std::string>& link) {
    return {hook_title(due), due.meeting_at, link.value_or(std::string())};
}

std::vector<std::string> hook_environment(const HookMeeting& meeting, RingEvent event) {
    return {
        "VARNOLT_TITLE=" + without_nul(meeting.title),
        "VARNOLT_START=" + meeting.start.key_form(),
        "VARNOLT_LINK=" + without_nul(meeting.link),
        std::string("VARNOLT_EVENT=") + (event == RingEvent::ring ? "ring" : "join"),
    };
}

RingCommand::RingCommand(Report first_failure, Report log) : reports_(std::make_shared<Reports>()) {
    reports_->first_failure = std::move(first_failure);
    reports_->log = std::move(log);
}

void RingCommand::start(const std::vector<std::string>& command, const HookMeeting& meeting,
                        RingEvent event) {
    if (command.empty()) {
        return;
    }
    const std::string& program = command.front();
    SpawnOptions options;
    options.environment = hook_environment(meeting, event);
    options.on_exit = [reports = reports_, program](int wait_status) {
        if (failed(wait_status)) {
            reports->failure(failure_of(program, wait_status));
        }
    };
    try {
        spawn_detached(command, std::move(options));
    } catch (const std::system_error& failure) {
        // The message names the program: "cannot start hook: No such file or directory".
        reports_->failure(std::string(failure.what()));
    }
}

}  // namespace varnolt
