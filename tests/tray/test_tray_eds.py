"""The desktop's calendars: a real Evolution Data Server (its source registry and calendar
factory, started on demand on the session's private bus) holds local calendars written the
way GNOME Calendar keeps them; the program reads those enabled and selected, rings their
meetings, follows events added and removed through EDS while it runs, and rings its other
calendars on time when EDS hangs or is not there."""

import base64
import os
import shutil
import socket
import signal
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

from harness.session import program_binary
from test_tray_calendar import (NONE_AHEAD, TrayCalendarTest, calendar, event, hh_mm, labels,
                                meeting_soon)
from test_tray_dbus import settings, status_text

EDS_REGISTRY = Path("/usr/libexec/evolution-source-registry")
EDS_CLIENT = Path(__file__).resolve().parent / "harness" / "eds_client.py"
LIBRARY_DIRECTORY = Path("/usr/lib/x86_64-linux-gnu")
# The first listing of EDS's calendars waits this long before it says EDS does not answer.
FIRST_LISTING_WAIT = 8.0
QUIT_LIMIT = 1.0
SELF_TEST_LIMIT = 10.0
# The D-Bus call's own time limit (25 s), the retry's pause (60 s) and a check of the calendars
# (20 s), with room.
RETRY_LIMIT = 120.0


def eds_missing():
    """Why the EDS tests cannot run here, or None."""
    if not EDS_REGISTRY.exists():
        return "evolution-data-server is not installed"
    probe = subprocess.run([sys.executable, "-c", "import gi; gi.require_version('ECal', '2.0')"],
                           capture_output=True)
    return "python3-gi with gir1.2-ecal-2.0 is missing" if probe.returncode != 0 else None


def source_key_file(name, *, enabled=True, selected=True):
    """A local calendar's source as GNOME Calendar writes it."""
    return (f"[Data Source]\nDisplayName={name}\nEnabled={str(enabled).lower()}\nParent=local-stub\n\n"
            f"[Calendar]\nBackendName=local\nSelected={str(selected).lower()}\n")


def one_event(lines):
    return "".join(line + "\r\n" for line in lines)


class TrayEdsTest(TrayCalendarTest):
    def setUp(self):
        reason = eds_missing()
        if reason:
            self.skipTest(reason)
        super().setUp()

    def open_session(self, **options):
        return super().open_session(eds=True, **options)

    def local_calendar(self, session, uid, name, *events, enabled=True):
        """A local EDS calendar with `events` in its calendar.ics, written before EDS opens it."""
        sources = session.config_home / "evolution" / "sources"
        sources.mkdir(parents=True, exist_ok=True)
        (sources / f"{uid}.source").write_text(source_key_file(name, enabled=enabled))
        folder = session.root / "data" / "evolution" / "calendar" / uid
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "calendar.ics").write_text(calendar(*events))

    def eds_change(self, session, *argv):
        subprocess.run([sys.executable, str(EDS_CLIENT), *argv], env=session.program_env(),
                       check=True, timeout=60, capture_output=True)

    def self_test(self, session):
        began = time.monotonic()
        result = subprocess.run([program_binary(), "--self-test"],
                                env=session.program_env(), capture_output=True, text=True,
                                timeout=30)
        return result, time.monotonic() - began

    def eds_pids(self, session):
        """The EDS services of this session (their bus is the session's)."""
        pids = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                name = (entry / "comm").read_text().strip()
                environ = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if name.startswith("evolution-") and \
                    f"DBUS_SESSION_BUS_ADDRESS={session.bus_address}".encode() in environ:
                pids.append(int(entry.name))
        return pids


class TrayEdsRingTest(TrayEdsTest):
    def test_a_local_calendar_rings_and_follows_events_added_and_removed_through_eds(self):
        trigger, start, offset = meeting_soon(60)
        session = self.open_calendar_session()
        self.local_calendar(session, "work", "Work",
                            event("a-standup@example.com", "Standup", start),
                            event("0-removed@example.com", "Cancelled sync", start))
        self.local_calendar(session, "old", "Old", event("c-archived@example.com", "Archived", start),
                            enabled=False)
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False, calendars=["desktop"]))
        program = session.start_program()
        item = session.wait_for_item(program)
        self.wait_for_menu(session, item, lambda menu: menu[0] == status_text(trigger),
                           "the calendar's meeting on the status line")

        self.eds_change(session, "add", "work",
                        one_event(event("b-planning@example.com", "Planning", start)))
        self.eds_change(session, "remove", "work", "0-removed@example.com")
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Standup and Planning at {hh_mm(start)}")
        self.assertTrue(program.running())

        result, took = self.self_test(session)
        self.assertLess(took, SELF_TEST_LIMIT)
        lines = result.stdout.splitlines()
        # Standup and the added Planning; the removed event is gone.
        self.assertIn("calendar: Work (On This Computer): 2 meetings in the next 8 days", lines,
                      result.stdout)
        self.assertFalse([line for line in lines if "Old" in line], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class TrayEdsHungTest(TrayEdsTest):
    def resume(self, pids):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass  # the calendar factory ends once no client holds a calendar

    def test_a_stopped_eds_holds_up_no_other_calendar_nor_quit(self):
        trigger, start, offset = meeting_soon(30)
        session = self.open_calendar_session()
        self.local_calendar(session, "work", "Work", event("d-review@example.com", "Review", start))
        path = self.calendar_file(session, "team.ics", calendar(event("e-standup@example.com", "Standup", start)))
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False,
                                        calendars=["desktop", str(path)]))
        # EDS has started (the self-test listed its calendars) and then hangs.
        result, _ = self.self_test(session)
        self.assertIn("calendar: Work (On This Computer): 1 meeting in the next 8 days",
                      result.stdout.splitlines(), result.stdout)
        pids = self.eds_pids(session)
        self.assertTrue(pids, "EDS's services")
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        self.addCleanup(self.resume, pids)

        program = session.start_program()
        item = session.wait_for_item(program)
        line = "Calendars of this desktop: Evolution Data Server does not answer"
        self.wait_for_menu(session, item, lambda menu: line in menu, "the hung EDS in the menu")
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Standup at {hh_mm(start)}")
        # EDS answers again: its calendars come without a restart, at the latest at the retry
        # a minute after the call to the hung service gave up.
        self.resume(pids)
        session.wait_until(lambda: line not in labels(item), RETRY_LIMIT, "the failure line gone")
        began = time.monotonic()
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program, limit=QUIT_LIMIT + 1.0)
        self.assertLess(time.monotonic() - began, QUIT_LIMIT + 0.5)


class TrayEdsCalDavTest(TrayEdsTest):
    """A CalDAV calendar on a loopback radicale with a password that EDS keeps in a keyring."""

    USER = "alex"
    PASSWORD = "Xq7-keyring-only-pw"

    def start_radicale(self, session):
        if not shutil.which("radicale") or not shutil.which("gnome-keyring-daemon"):
            self.skipTest("radicale or gnome-keyring is not installed")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        (session.root / "users").write_text(f"{self.USER}:{self.PASSWORD}\n")
        config = session.root / "radicale.conf"
        config.write_text(f"[server]\nhosts = 127.0.0.1:{port}\n[auth]\ntype = htpasswd\n"
                          f"htpasswd_filename = {session.root / 'users'}\nhtpasswd_encryption = plain\n"
                          f"delay = 0\n[rights]\ntype = owner_only\n[storage]\n"
                          f"filesystem_folder = {session.root / 'radicale'}\n")
        session.start_desktop_process("radicale", [sys.executable, "-m", "radicale", "--config", config])
        session.wait_until(lambda: self.answers(port), 30, "radicale")
        return port

    def answers(self, port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def dav(self, port, method, path, body=None):
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method=method)
        token = base64.b64encode(f"{self.USER}:{self.PASSWORD}".encode()).decode()
        request.add_header("Authorization", f"Basic {token}")
        if body is not None:
            request.add_header("Content-Type", "text/calendar")
        urllib.request.urlopen(request, timeout=10).close()

    def start_keyring(self, session):
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=session.program_env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(keyring.wait, 10)
        self.addCleanup(keyring.terminate)
        keyring.stdin.write(b"keyring-password")
        keyring.stdin.close()

    def test_a_caldav_calendar_rings_and_its_password_shows_nowhere(self):
        trigger, start, offset = meeting_soon(45)
        session = self.open_calendar_session()
        port = self.start_radicale(session)
        self.dav(port, "MKCALENDAR", f"/{self.USER}/team/")
        self.dav(port, "PUT", f"/{self.USER}/team/review.ics",
                 calendar(event("g-review@example.com", "Review", start)).encode())
        self.start_keyring(session)
        sources = session.config_home / "evolution" / "sources"
        sources.mkdir(parents=True, exist_ok=True)
        (sources / "team.source").write_text(
            "[Data Source]\nDisplayName=Team\nEnabled=true\nParent=caldav-stub\n\n"
            "[Calendar]\nBackendName=caldav\nSelected=true\n\n"
            f"[Authentication]\nHost=127.0.0.1\nPort={port}\nUser={self.USER}\n"
            "Method=plain/password\nRememberPassword=true\n\n[Security]\nMethod=none\n\n"
            f"[WebDAV Backend]\nResourcePath=/{self.USER}/team/\nEmailAddress=alex@example.com\n")
        self.eds_change(session, "password", "team", self.PASSWORD)
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False, verbose=True,
                                        calendars=["desktop"]))
        program = session.start_program()
        item = session.wait_for_item(program)
        self.wait_for_menu(session, item, lambda menu: menu[0] == status_text(trigger),
                           "the CalDAV meeting on the status line")
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Review at {hh_mm(start)}")
        result, _ = self.self_test(session)
        self.assertIn("calendar: Team (CalDAV): 1 meeting in the next 8 days", result.stdout.splitlines(),
                      result.stdout)
        menu = labels(item)
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program)
        shown = "\n".join([program.stdout(), program.stderr(), result.stdout, result.stderr, *menu])
        self.assertNotIn(self.PASSWORD, shown)
        self.assertNotIn(str(port), shown)


class TrayEdsMissingTest(TrayEdsTest):
    def hidden_libraries_argv(self, session):
        """unshare and a shell that hide EDS's libraries from the program behind an overlay
        of whiteouts over their directory, then run it."""
        upper = session.root / "overlay-upper"
        work = session.root / "overlay-work"
        upper.mkdir()
        work.mkdir()
        names = [p.name for p in LIBRARY_DIRECTORY.iterdir()
                 if p.name.startswith(("libecal-2.0.so", "libedataserver-1.2.so"))]
        whiteouts = " && ".join(f"mknod {upper / name} c 0 0" for name in names)
        script = (f"{whiteouts} && mount -t overlay overlay -o lowerdir={LIBRARY_DIRECTORY},"
                  f"upperdir={upper},workdir={work} {LIBRARY_DIRECTORY} && exec \"$0\" \"$@\"")
        return ["-m", "sh", "-c", script]

    def test_without_eds_the_source_says_so_and_the_other_calendars_ring(self):
        if os.geteuid() != 0:
            self.skipTest("the overlay that hides EDS's libraries needs root")
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest(f"no private mount namespace here: {probe.stderr.strip()}")
        trigger, start, offset = meeting_soon(20)
        session = self.open_calendar_session()
        path = self.calendar_file(session, "team.ics", calendar(event("f-standup@example.com", "Standup", start)))
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False,
                                        calendars=["desktop", str(path)]))
        program = session.start_program(*self.hidden_libraries_argv(session), program_binary(),
                                        binary="unshare")
        item = session.wait_for_item(program)
        line = "Calendars of this desktop: Evolution Data Server is not installed"
        self.wait_for_menu(session, item, lambda menu: line in menu, "the missing EDS in the menu")
        self.assert_rang_once_at(session, trigger)
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program)

    def test_without_desktop_in_the_settings_no_eds_library_is_loaded(self):
        session = self.open_calendar_session()
        path = self.calendar_file(session, "team.ics", calendar())
        session.write_config(**settings(daily_meeting=False, calendars=[str(path)]))
        program = session.start_program()
        item = session.wait_for_item(program)
        self.wait_for_menu(session, item, lambda menu: f"Next meeting: {NONE_AHEAD}" in menu or
                           any(label.startswith("Next trigger") for label in menu), "the first read")
        maps = Path(f"/proc/{program.proc.pid}/maps").read_text()
        self.assertNotIn("libecal", maps)
        self.assertNotIn("libedataserver", maps)
        self.assertTrue(labels(item))


if __name__ == "__main__":
    import unittest

    unittest.main()
