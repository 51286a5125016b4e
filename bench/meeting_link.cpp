// What a paste into the settings window's Meeting link field costs: find_meeting_link on a
// typical invitation, on a megabyte of mail text with a calendar's links and the meeting link
// at its end, on a megabyte of links to ordinary pages on many hosts (the paths the self-hosted
// services' forms look at first), and on a megabyte of bare schemes. Prints the median of each
// in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/meeting/meeting_link.h"

namespace {

double median_ms(const std::string& text, int rounds) {
    std::vector<double> times;
    std::size_t found = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        found += varnolt::find_meeting_link(text).size();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Printed so the calls cannot be left out.
    std::fprintf(stderr, "(%zu bytes found)\n", found);
    return times[times.size() / 2];
}

}  // namespace

int main() {
    const std::string invitation =
        "Invitation from Google Calendar: https://calendar.google.com/calendar/\n"
        "Ana Ruiz is inviting you to a scheduled Zoom meeting.\n"
        "Join Zoom Meeting\nhttps://us06web.zoom.us/j/81234567890?pwd=QWErty1234uiop.1&from=addon\n"
        "Meeting ID: 812 3456 7890\nPasscode: 482913\n";
    std::string mail;
    while (mail.size() < (std::size_t{1} << 20)) {
        mail +=
            "Lorem ipsum dolor sit amet https://calendar.google.com/calendar/event?action=VIEW&eid=x, "
            "consectetur\n";
    }
    mail += "https://zoom.us/j/81234567890?pwd=x";
    std::string pages;
    for (int i = 0; pages.size() < (std::size_t{1} << 20); ++i) {
        const std::string host = "https://host" + std::to_string(i % 977) + ".example.org";
        for (const std::string& part :
             {"See " + host + "/call/us", " and " + host + "/b/board-" + std::to_string(i),
              " or " + host + "/rooms/suite/join.\n"}) {
            pages += part;
        }
    }
    pages += "https://zoom.us/j/81234567890?pwd=x";
    std::string schemes;
    while (schemes.size() < (std::size_t{1} << 20)) {
        schemes += "https://";
    }
    std::printf("find_meeting_link, invitation (%zu bytes): %.4f ms median\n", invitation.size(),
                median_ms(invitation, 2000));
    std::printf("find_meeting_link, 1 MiB of mail text: %.1f ms median\n", median_ms(mail, 15));
    std::printf("find_meeting_link, 1 MiB of links to pages on many hosts: %.1f ms median\n",
                median_ms(pages, 15));
    std::printf("find_meeting_link, 1 MiB of bare schemes: %.1f ms median\n", median_ms(schemes, 15));
    return 0;
}
