// The user's ring command: started at each ring and each join, with the meeting in its
// environment, and its failures reported without flooding the desktop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduler/local_datetime.h"
#include "core/scheduler/trigger.h"

namespace varnolt {

// Why the command is started: VARNOLT_EVENT's value.
enum class RingEvent { ring, join };

// The meeting a ring or a join is for, as the command hears of it.
struct HookMeeting {
    std::string title;
    LocalDateTime start;
    // Empty when the meeting has none.
    std::string link;
};

// The meetings of a ring named as its notification names them ("Meeting", "Standup and
// Review", "Standup, Review and Meeting"), each calendar title as its summary has it: a
// command reads it as one value, so nothing is escaped, joined onto one line or cut. A
// summary of blanks only is "Meeting"; NUL characters, which no environment holds, are left out.
[[nodiscard]] std::string hook_title(const TriggerInfo& due);

// The meeting of `due`, with `link` (the link its ring joins, if any).
[[nodiscard]] HookMeeting hook_meeting(const TriggerInfo& due, const std::optional<std::string>& link);

// The entries the command's environment gets over the program's own: VARNOLT_TITLE,
// VARNOLT_START (ISO 8601, local time, to the second), VARNOLT_LINK (empty when none) and
// VARNOLT_EVENT ("ring" or "join"), each with any NUL left out.
[[nodiscard]] std::vector<std::string> hook_environment(const HookMeeting& meeting, RingEvent event);

// Starts the command, never waiting for it. A command that cannot start, or that ends with
// a status other than 0 or by a signal, is a failure: the first of this object's life goes
// to `first_failure`, every one (the first too) to `log`. Either may be called on the thread
// that collects ended programs, and after this object has gone.
class RingCommand {
public:
    using Report = std::function<void(const std::string& message)>;

    RingCommand(Report first_failure, Report log);

    // `command` is the program (looked up on PATH) and its arguments; empty starts nothing.
    void start(const std::vector<std::string>& command, const HookMeeting& meeting, RingEvent event);

private:
    struct Reports;
    std::shared_ptr<Reports> reports_;
};

}  // namespace varnolt
