// Fetching over TLS from a loopback server with a throwaway certificate authority: the
// certificate is trusted only inside a private mount namespace, where a bundle of its own is
// bound over the system's. A redirect from https to plain http is refused even to loopback,
// where plain http is otherwise allowed.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/calendar/http_fetch.h"
#include "core/error.h"
#include "support/calendar_server.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

using testing::LoopbackServer;
using testing::TempDir;

const std::string FIXTURES = std::string(VARNOLT_SOURCE_DIR) + "/tests/fixtures/calendars/";
constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// What a fetch gave: "ok <bytes>" or its failure.
std::string outcome(const std::string& url) {
    try {
        const FetchResult result = fetch_calendar({url, std::nullopt, std::nullopt});
        return "ok " + std::to_string(result.body.size());
    } catch (const Error& failure) {
        return failure.what();
    }
}

// The outcomes of fetching `urls` in a child that trusts `bundle` alone; nothing when this
// machine gives no private mount namespace (no privilege for it).
std::optional<std::vector<std::string>> outcomes_trusting(const std::string& bundle,
                                                          const std::vector<std::string>& urls) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string report;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(bundle.c_str(), SYSTEM_BUNDLE, nullptr, MS_BIND, nullptr) != 0) {
            report = "no namespace";
        } else {
            for (const std::string& url : urls) {
                report += outcome(url) + "\n";
            }
        }
        const ssize_t written = ::write(pipe_ends[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (report == "no namespace") {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0, end = 0; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(report.substr(at, end - at));
    }
    return lines;
}

std::string percent_encoded(const std::string& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0xf];
        }
    }
    return encoded;
}

TEST(SecureFetch, AnHttpsCalendarNeverRedirectsToPlainHttpOnLoopback) {
    const TempDir dir;
    const std::string certificate = (dir / "server.pem").string();
    const std::string key = (dir / "server.key").string();
    const std::string make_certificate =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + certificate + "' 2>/dev/null";
    ASSERT_EQ(std::system(make_certificate.c_str()), 0) << "openssl could not make a certificate";

    const std::string calendar = FIXTURES + "google.ics";
    LoopbackServer secure(calendar, certificate, key);
    LoopbackServer plain(calendar);
    const std::string plain_calendar = plain.url("/cal/private-secret/basic.ics");
    const std::optional<std::vector<std::string>> seen = outcomes_trusting(
        certificate, {secure.url("/cal/basic.ics"), secure.url("/goto/" + percent_encoded(plain_calendar)),
                      secure.url("/to/https/127.0.0.1/basic.ics")});
    if (!seen) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    const std::string size = std::to_string(testing::read_file(calendar).size());
    // The first and last fetch show that the certificate is trusted and https redirects work.
    EXPECT_EQ(*seen, (std::vector<std::string>{
                         "ok " + size, "redirected from https to http, which is refused", "ok " + size}));
    EXPECT_EQ(plain.log(), "") << "the plain server was asked";
}

}  // namespace
}  // namespace varnolt
