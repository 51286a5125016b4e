#!/usr/bin/env python3
"""A loopback HTTP server for the calendar link tests.

Prints its port on the first line of standard output, then serves until standard input
closes. With a certificate and its key after the calendar, it speaks https. Paths:
  /cal/<anything>       the calendar file given on the command line as it is at the request,
                        with an ETag ("v1-calendar" while the file is as it was at the start);
                        answers 304 to a matching If-None-Match
  /status/<code>/...    that status with a short body
  /html/...             a sign-in page instead of a calendar
  /slow/<seconds>/...   waits, then sends the calendar
  /longheader/...       sends a header line of 1 MB
  /huge/...             claims 5 GB and sends zeros until the client goes away
  /endless/...          no length, sends calendar-looking lines until the client goes away
  /redirect/<n>/...     redirects n times, then to /cal/...
  /to/<scheme>/<host>/. redirects to <scheme>://<host>:<this port>/cal/...
  /goto/<address>       redirects to the percent-encoded address
  /turns/<a>-<b>-.../.. the n-th request of the path answers the n-th status of the list
                        (200: the calendar, without an ETag), the last one from then on
  /log                  the requests so far, one "METHOD path if-none-match" line each
  /answer/<code>        from now on /cal/... answers that status (0: the calendar again)
"""

import http.server
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

CALENDAR = open(sys.argv[1], "rb").read()
ETAG = '"v1-calendar"'


def calendar_now():
    """The calendar file as it is now, and its ETag."""
    body = open(sys.argv[1], "rb").read()
    return body, ETAG if body == CALENDAR else '"v2-%08x"' % zlib.crc32(body)

LOG = []
TURNS = {}
TURNS_LOCK = threading.Lock()
# Set by /answer/<code>: the status /cal/... answers instead of the calendar.
CAL_STATUS = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_text(self, status, body, content_type="text/calendar", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = self.path
        parts = path.split("/")
        if path == "/log":
            self.send_text(200, "".join(line + "\n" for line in LOG).encode(), "text/plain")
            return
        if path.startswith("/answer/"):
            CAL_STATUS[0] = int(path.split("/")[2])
            self.send_text(200, b"ok\n", "text/plain")
            return
        LOG.append("GET %s %s" % (path, self.headers.get("If-None-Match", "-")))
        kind = parts[1] if len(parts) > 1 else ""
        try:
            if kind == "cal" and CAL_STATUS[0]:
                self.send_text(CAL_STATUS[0], b"server trouble\n", "text/plain")
            elif kind == "cal":
                body, etag = calendar_now()
                if self.headers.get("If-None-Match") == etag:
                    self.send_response(304)
                    self.send_header("ETag", etag)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_text(200, body, headers=[("ETag", etag),
                                                       ("Last-Modified", "Tue, 24 Mar 2026 09:00:00 GMT")])
            elif kind == "status":
                self.send_text(int(parts[2]), b"no calendar here\n", "text/plain")
            elif kind == "html":
                self.send_text(200, b"<!DOCTYPE html>\n<html><body>Sign in</body></html>\n", "text/html")
            elif kind == "slow":
                time.sleep(float(parts[2]))
                self.send_text(200, CALENDAR)
            elif kind == "longheader":
                self.send_response(200)
                self.send_header("X-Filler", "x" * (1024 * 1024))
                self.send_header("Content-Length", str(len(CALENDAR)))
                self.end_headers()
                self.wfile.write(CALENDAR)
            elif kind == "huge":
                self.send_response(200)
                self.send_header("Content-Type", "text/calendar")
                self.send_header("Content-Length", str(5 * 1024 ** 3))
                self.end_headers()
                chunk = b"\0" * 65536
                while True:
                    self.wfile.write(chunk)
            elif kind == "endless":
                self.send_response(200)
                self.send_header("Content-Type", "text/calendar")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b"BEGIN:VCALENDAR\r\n")
                line = b"X-FILLER:" + b"x" * 1000 + b"\r\n"
                while True:
                    self.wfile.write(line * 64)
            elif kind == "redirect":
                left = int(parts[2])
                rest = "/".join(parts[3:])
                self.redirect("/redirect/%d/%s" % (left - 1, rest) if left > 1 else "/cal/" + rest)
            elif kind == "turns":
                statuses = [int(code) for code in parts[2].split("-")]
                with TURNS_LOCK:
                    turn = TURNS.get(path, 0)
                    TURNS[path] = turn + 1
                status = statuses[min(turn, len(statuses) - 1)]
                if status == 200:
                    self.send_text(200, CALENDAR)
                else:
                    self.send_text(status, b"no calendar here\n", "text/plain")
            elif kind == "goto":
                self.redirect(urllib.parse.unquote(parts[2]))
            elif kind == "to":
                port = self.server.server_address[1]
                self.redirect("%s://%s:%d/cal/%s" % (parts[2], parts[3], port, "/".join(parts[4:])))
            else:
                self.send_text(404, b"not found\n", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
