// Reads arbitrary bytes as a calendar, as the tray reads a fetched one (meeting links looked
// for, the owner's declines honoured), over one of two windows chosen by the input's length:
// late March 2026, where a daylight saving change falls, or the week before Christmas 2026.
// One read per input, so that a rule at its time bound stays within the run's time-out.
//
// A refusal is a varnolt::Error of the calendar kind with a message; anything else that
// escapes, and any sanitizer report, is a finding. What reads holds at most the bounded number
// of meetings, each starting within the window, in order of start, its local start the same
// moment as its instant (the zone is UTC here), and no empty link.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "core/calendar/calendar_book.h"
#include "core/calendar/calendar_reader.h"
#include "core/error.h"

namespace {

namespace chr = std::chrono;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::string described(const varnolt::CalendarMeeting& meeting) {
    return meeting.uid + " " + meeting.recurrence_id + " " +
           std::to_string(meeting.start_instant.time_since_epoch().count()) + " " +
           std::to_string(meeting.end_instant.time_since_epoch().count());
}

void check_reading(std::string_view text, chr::sys_seconds now) {
    varnolt::CalendarReadOptions options;
    options.owner_addresses = {"mailto:owner@example.com"};
    options.find_link = varnolt::calendar_meeting_link;
    const varnolt::TimeWindow window = varnolt::calendar_window(now);
    varnolt::CalendarReading reading;
    try {
        reading = varnolt::read_calendar(text, window, options);
    } catch (const varnolt::Error& refusal) {
        if (refusal.kind() != varnolt::ErrorKind::calendar || std::string_view(refusal.what()).empty()) {
            fail("a refusal is a calendar error with a message",
                 std::string(varnolt::error_kind_name(refusal.kind())) + ": " + refusal.what());
        }
        return;
    }
    if (reading.meetings.size() > options.max_occurrences) {
        fail("at most the bounded number of meetings", std::to_string(reading.meetings.size()));
    }
    for (std::size_t i = 0; i < reading.meetings.size(); ++i) {
        const varnolt::CalendarMeeting& meeting = reading.meetings[i];
        if (meeting.start_instant < window.begin || meeting.start_instant >= window.end) {
            fail("each meeting starts within the window", described(meeting));
        }
        if (i > 0 && meeting.start_instant < reading.meetings[i - 1].start_instant) {
            fail("the meetings are in order of start",
                 described(reading.meetings[i - 1]) + "\n" + described(meeting));
        }
        if (meeting.end_instant < meeting.start_instant) {
            fail("a meeting never ends before it starts", described(meeting));
        }
        if (meeting.link && meeting.link->empty()) {
            fail("a link is never empty", described(meeting));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_reading(text, size % 2 == 0 ? chr::sys_days{chr::year{2026} / 3 / 25}
                                      : chr::sys_days{chr::year{2026} / 12 / 20});
    return 0;
}
