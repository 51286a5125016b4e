#include "support/calendar_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "core/calendar/http_fetch.h"

namespace varnolt::testing {

LoopbackServer::LoopbackServer(const std::string& calendar) : LoopbackServer(calendar, "", "") {}

LoopbackServer::LoopbackServer(const std::string& calendar, const std::string& certificate,
                               const std::string& key)
    : secure_(!certificate.empty()) {
    int to_server[2];
    int from_server[2];
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(to_server[0], 0);
        ::dup2(from_server[1], 1);
        const std::string script = std::string(VARNOLT_SOURCE_DIR) + "/tests/unit/calendar_http_server.py";
        if (secure_) {
            ::execlp("python3", "python3", script.c_str(), calendar.c_str(), certificate.c_str(), key.c_str(),
                     static_cast<char*>(nullptr));
        } else {
            ::execlp("python3", "python3", script.c_str(), calendar.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(to_server[0]);
    ::close(from_server[1]);
    input_ = to_server[1];
    FILE* output = ::fdopen(from_server[0], "r");
    char line[32] = {};
    if (output == nullptr || std::fgets(line, sizeof line, output) == nullptr) {
        throw std::runtime_error("the test server did not start");
    }
    std::fclose(output);
    port_ = std::stoi(line);
}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::stop() {
    if (pid_ > 0) {
        ::close(input_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return (secure_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string LoopbackServer::log() const {
    return fetch_calendar({url("/log"), std::nullopt, std::nullopt}).body;
}

}  // namespace varnolt::testing
