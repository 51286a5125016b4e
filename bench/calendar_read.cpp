// Reading and expanding calendars: a busy calendar of 5,000 events with 200 recurring series
// (target: at most 100 ms), the largest file a source may be (20 MB, 100,000 events) and a
// folder of 10,000 one-event files, each read as the tray reads it (meeting links looked for
// in every event). Each scenario runs in its own child process; its peak resident memory is
// shown beside the floor's, the child of this program that does no work (the texts the parent
// made are resident in every child).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_address.h"
#include "core/calendar/calendar_book.h"
#include "core/calendar/calendar_reader.h"
#include "core/calendar/calendar_source.h"

namespace {

namespace chr = std::chrono;
using namespace varnolt;

const chr::sys_seconds NOW = chr::sys_days{chr::year{2026} / 12 / 21} + chr::hours{8};

const char* BERLIN = R"(BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
)";

std::string stamp(chr::sys_seconds instant) {
    const std::time_t seconds = instant.time_since_epoch().count();
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &fields);
    return text;
}

// An event as Google writes one: attendees, a conference, a description with a link.
std::string google_event(int index, chr::sys_seconds start, const std::string& rule) {
    const std::string id = std::to_string(index);
    std::string text = "BEGIN:VEVENT\nDTSTART;TZID=Europe/Berlin:" + stamp(start) +
                       "\nDTEND;TZID=Europe/Berlin:" + stamp(start + chr::minutes{30}) + "\n";
    if (!rule.empty()) {
        text += "RRULE:" + rule + "\nEXDATE;TZID=Europe/Berlin:" + stamp(start + chr::days{14}) + "\n";
    }
    text +=
        "DTSTAMP:20261201T101500Z\nORGANIZER;CN=Robin Roe:mailto:robin@example.org\nUID:event-" + id +
        "@google.com\nATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Alex;X-NUM-GUES"
        "\n TS=0:mailto:alex@example.com\nATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACT"
        "\n ION;CN=Kai;X-NUM-GUESTS=0:mailto:kai@example.com\nX-GOOGLE-CONFERENCE:https://meet.google.com/a"
        "bc-" +
        id + "\nCREATED:20261101T090000Z\nDESCRIPTION:Agenda for meeting " + id +
        "\\nJoin with Google Meet: https://meet.google.com/abc-" + id +
        "\\n\\nLearn more about Meet at: "
        "https://support.google.com/a/users/answer/9282720\nLAST-MODIFIED:2026"
        "1201T101500Z\nLOCATION:\nSEQUENCE:0\nSTATUS:CONFIRMED\nSUMMARY:Meeting " +
        id + "\nTRANSP:OPAQUE\nEND:VEVENT\n";
    return text;
}

// 4,800 single events spread over a year around now, and 200 series begun last year.
std::string busy_calendar() {
    std::string text = "BEGIN:VCALENDAR\nPRODID:-//Google Inc//Google Calendar 70.9054//EN\nVERSION:2.0\n";
    text += BERLIN;
    const char* rules[] = {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU",
                           "FREQ=MONTHLY;BYDAY=1MO", "FREQ=DAILY;COUNT=700"};
    for (int i = 0; i < 200; ++i) {
        text += google_event(i, NOW - chr::days{300} + chr::minutes{15 * i}, rules[i % 4]);
    }
    for (int i = 200; i < 5000; ++i) {
        text += google_event(i, NOW - chr::days{180} + chr::minutes{109 * (i - 200)}, "");
    }
    return text + "END:VCALENDAR\n";
}

std::string huge_calendar() {
    std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\n";
    for (int i = 0; text.size() < MAX_CALENDAR_BYTES - 200; ++i) {
        text += "BEGIN:VEVENT\nUID:e" + std::to_string(i) + "\nDTSTART:" + stamp(NOW + chr::minutes{i}) +
                "Z\nSUMMARY:Event " + std::to_string(i) + "\nDESCRIPTION:" + std::string(90, 'x') +
                "\nEND:VEVENT\n";
    }
    return text + "END:VCALENDAR\n";
}

std::size_t count_events(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("BEGIN:VEVENT"); at != std::string_view::npos;
         at = text.find("BEGIN:VEVENT", at + 1)) {
        ++count;
    }
    return count;
}

struct Figures {
    double median_ms = 0;
    double min_ms = 0;
    std::size_t meetings = 0;
    double peak_mib = 0;
};

// What the tray's calendar book reads with.
CalendarReadOptions tray_options() {
    CalendarReadOptions options;
    options.find_link = calendar_meeting_link;
    return options;
}

SourceOptions tray_source_options() {
    SourceOptions options;
    options.read = tray_options();
    return options;
}

// Runs `prepare` once, then `work` `runs` times in a child, and reports the times of `work`
// and the child's peak memory.
Figures measure(const std::function<std::size_t()>& work, int runs,
                const std::function<void()>& prepare = {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (prepare) {
            prepare();
        }
        std::vector<double> times;
        std::size_t meetings = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = chr::steady_clock::now();
            meetings = work();
            times.push_back(chr::duration<double, std::milli>(chr::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        Figures figures{times[times.size() / 2], times.front(), meetings, 0};
        if (::write(pipe_fds[1], &figures, sizeof figures) != sizeof figures) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Figures figures;
    const bool got = ::read(pipe_fds[0], &figures, sizeof figures) == sizeof figures;
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!got) {
        std::fprintf(stderr, "a scenario failed\n");
        std::exit(1);
    }
    figures.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return figures;
}

void print(const char* name, const Figures& figures, const Figures& floor, const char* target) {
    std::printf(
        "| %s | %.1f ms median, %.1f ms fastest, %zu meetings, peak %.1f MiB (%+.1f MiB above the floor) | "
        "%s |\n",
        name, figures.median_ms, figures.min_ms, figures.meetings, figures.peak_mib,
        figures.peak_mib - floor.peak_mib, target);
}

}  // namespace

int main() {
    const std::string busy = busy_calendar();
    const std::string huge = huge_calendar();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("varnolt-bench-calendar-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 10'000; ++i) {
        std::ofstream(folder / ("event-" + std::to_string(i) + ".ics"))
            << "BEGIN:VCALENDAR\nVERSION:2.0\n"
            << BERLIN
            << google_event(i, NOW - chr::days{30} + chr::minutes{7 * i}, i % 50 == 0 ? "FREQ=WEEKLY" : "")
            << "END:VCALENDAR\n";
    }

    const CalendarReadOptions options = tray_options();
    const Figures floor = measure([] { return std::size_t{0}; }, 1);
    std::printf("| measure | figure | target |\n| --- | --- | --- |\n");
    std::printf("| floor: this program, no work | peak %.1f MiB | |\n", floor.peak_mib);
    print(("5,000 events, 200 series (" + std::to_string(busy.size() / 1024) + " KiB): read and expanded")
              .c_str(),
          measure([&] { return read_calendar(busy, calendar_window(NOW), options).meetings.size(); }, 21),
          floor, "<= 100 ms");
    print(("20 MB file, " + std::to_string(count_events(huge)) + " events").c_str(),
          measure([&] { return read_calendar(huge, calendar_window(NOW), options).meetings.size(); }, 3),
          floor, "bounded");
    const CalendarAddress address = parse_calendar_address(folder.string());
    print("folder of 10,000 files: first read",
          measure(
              [&] {
                  return make_calendar_source(address, tray_source_options())
                      ->read(NOW, Fetch::always)
                      .meetings.size();
              },
              3),
          floor, "");
    // The refresher looks at a folder again every 20 seconds; unchanged, that costs a stat a file.
    std::unique_ptr<CalendarSource> source;
    print("folder of 10,000 files: read again, unchanged",
          measure([&] { return source->read(NOW + chr::minutes{1}, Fetch::always).meetings.size(); }, 11,
                  [&] {
                      source = make_calendar_source(address, tray_source_options());
                      static_cast<void>(source->read(NOW, Fetch::always));
                  }),
          floor, "");
    std::filesystem::remove_all(folder);
    return 0;
}
