"""The desktop's calendars: a real Evolution Data Server (its source registry and calendar
factory, started on demand on the session's private bus) holds local calendars written the
way GNOME Calendar keeps them; the program reads those enabled and selected, rings their
meetings, follows events added and removed through EDS while it runs, and rings its other
calendars on time when EDS hangs or is not there."""

import os
import signal
import subprocess
import sys
import time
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
        self.addCleanup(lambda: [os.kill(pid, signal.SIGCONT) for pid in pids])

        program = session.start_program()
        item = session.wait_for_item(program)
        line = "Calendars of this desktop: Evolution Data Server does not answer"
        self.wait_for_menu(session, item, lambda menu: line in menu, "the hung EDS in the menu")
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Standup at {hh_mm(start)}")
        began = time.monotonic()
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program, limit=QUIT_LIMIT + 1.0)
        self.assertLess(time.monotonic() - began, QUIT_LIMIT + 0.5)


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
