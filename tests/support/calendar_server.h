#pragma once

#include <sys/types.h>

#include <string>

namespace varnolt::testing {

// The Python server of tests/unit/calendar_http_server.py on a free loopback port, serving
// `calendar` (a file's path) until it is stopped; with a certificate and its key (PEM files),
// over https.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::string& calendar);
    LoopbackServer(const std::string& calendar, const std::string& certificate, const std::string& key);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void stop();

    // "http://127.0.0.1:<port>" (or https) and `path`.
    [[nodiscard]] std::string url(const std::string& path) const;
    // The requests so far, one "GET <path> <If-None-Match or ->" line each.
    [[nodiscard]] std::string log() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
    bool secure_ = false;
};

}  // namespace varnolt::testing
