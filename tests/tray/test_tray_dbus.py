"""Tray mode, seen from a desktop: the program runs on an Xvfb display with a private
session bus, and the tests read and click its StatusNotifierItem and dbusmenu menu the way a
panel does, dock it into an XEmbed panel, and record the players it starts.

Each test class is one ctest entry (tests/tray/CMakeLists.txt); every session has its own
display and bus, so the entries run side by side.
"""

import array
import datetime
import glob
import os
import re
import signal
import shutil
import subprocess
import time
import unittest
import zoneinfo

from harness.session import TraySession, WaitTimeout, default_ring_path, program_binary, require_tools

EM_DASH = "\u2014"
DISPLAY_FORMAT = "%Y-%m-%d %H:%M:%S"
KEY_FORMAT = "%Y-%m-%dT%H:%M:%S"
STATUS_PATTERN = re.compile(r"Next trigger: (\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")
FFPLAY_OPTIONS = ["-nodisp", "-autoexit", "-loglevel", "error"]

# Failure limits only: a healthy program needs a fraction of these.
STARTUP_LIMIT = 15.0
EXIT_LIMIT = 5.0
PLAYER_LIMIT = 5.0


def default_meeting_time(now=None):
    """The default "13:00", or "01:00" while the default's ring (12:59:02) is less than 15
    minutes away or has just passed, so that a test that expects no ring never meets it."""
    now = now or datetime.datetime.now()
    ring = now.replace(hour=12, minute=59, second=2, microsecond=0)
    if -datetime.timedelta(minutes=2) <= ring - now <= datetime.timedelta(minutes=15):
        return "01:00"
    return "13:00"


def settings(**changes):
    """A complete settings file: the defaults with `changes` applied."""
    values = {"meeting_time": default_meeting_time(), "offset_seconds": 58, "launch_on_login": False,
              "verbose": False}
    values.update(changes)
    return values


def next_trigger(now, meeting_time, offset_seconds):
    """The trigger due after `now` (a naive local date-time), as the program computes it."""
    hour, minute = (int(part) for part in meeting_time.split(":"))
    meeting = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
    trigger = meeting - datetime.timedelta(seconds=offset_seconds)
    if trigger <= now:
        trigger = meeting + datetime.timedelta(days=1) - datetime.timedelta(seconds=offset_seconds)
    return trigger


def status_text(trigger):
    return "Next trigger: " + trigger.strftime(DISPLAY_FORMAT)


def title_text(trigger):
    return f"Varnolt {EM_DASH} " + status_text(trigger)


def shown_status(item):
    """(tooltip title, label of menu entry 1) as a panel would show them now."""
    return item.tooltip.title, item.menu.layout()[0].label


def wait_for_first_pass(session, item):
    """Waits until the tooltip title and menu entry 1 show a next trigger; returns both."""

    def shown():
        title, label = shown_status(item)
        if title.startswith(f"Varnolt {EM_DASH} Next trigger: ") and STATUS_PATTERN.fullmatch(label):
            return title, label
        return None

    return session.wait_until(shown, STARTUP_LIMIT, "the first scheduler pass in the tray")


def wait_past_midnight_if_near(margin=datetime.timedelta(minutes=3)):
    """A trigger scheduled right before midnight belongs to the next day's meeting, which the
    real-time ring tests do not model; near midnight they wait for the new day instead."""
    now = datetime.datetime.now()
    midnight = (now + datetime.timedelta(days=1)).replace(hour=0, minute=0, second=0,
                                                          microsecond=0)
    if midnight - now < margin:
        time.sleep((midnight - now).total_seconds() + 1)


def schedule_trigger_soon(lead_seconds=10):
    """Settings whose next trigger is a whole second about `lead_seconds` from now.

    The meeting is a whole minute more than a minute after the trigger, and the lead time
    makes up the difference, so the trigger can fall on any second.
    Returns (trigger, settings).
    """
    wait_past_midnight_if_near()
    now = datetime.datetime.now()
    trigger = now.replace(microsecond=0) + datetime.timedelta(seconds=lead_seconds + 1)
    meeting = (trigger + datetime.timedelta(seconds=60)).replace(second=0) \
        + datetime.timedelta(minutes=1)
    offset = int((meeting - trigger).total_seconds())
    return trigger, settings(meeting_time=meeting.strftime("%H:%M"), offset_seconds=offset)


class TraySessionTest(unittest.TestCase):
    """Opens sessions that are closed (every process killed) when the test ends."""

    def open_session(self, **options):
        return self.enterContext(TraySession(self.id(), **options))

    def start_tray(self, *args, env=None, config=None, **options):
        """A session, the program started in it, and the program's registered item."""
        session = self.open_session(**options)
        session.write_config(**(config or settings()))
        program = session.start_program(*args, env=env)
        return session, program, session.wait_for_item(program)

    def open_ring_session(self, lead_seconds=10, player="ffplay"):
        """A session whose next trigger is about `lead_seconds` away, with the default ring as
        the override ring.mp3 and a fake `player` (None: no player). Returns (trigger, session)."""
        trigger, config = schedule_trigger_soon(lead_seconds)
        session = self.open_session()
        session.write_config(**config)
        session.install_ring()
        if player is not None:
            session.write_fake_player(player)
        return trigger, session

    def assert_exits_with_zero(self, program, limit=EXIT_LIMIT):
        status = program.wait_exit(limit)
        self.assertEqual(status, 0, f"exit status {status}; stderr: {program.stderr()!r}")


class TrayItemTest(TraySessionTest):
    """What a panel shows of the item: one program, inspected by several tests."""

    ZONE = "Asia/Kathmandu"  # UTC+05:45: a local-time mix-up cannot land on the right minute

    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(TraySession(cls.__qualname__))
        cls.session.write_config(**settings(meeting_time="13:00", offset_seconds=58))
        cls.program = cls.session.start_program(env={"TZ": cls.ZONE})
        cls.item = cls.session.wait_for_item(cls.program)

    def test_item_id_is_the_application_name(self):
        self.assertEqual(self.item.id, "varnolt")

    def test_item_title_is_the_display_name(self):
        # Panels that list items by title show this; GetAll is what most of them read.
        self.assertEqual(str(self.item.get("Title")), "Varnolt")
        everything = self.item.get_all()
        self.assertEqual(str(everything["Title"]), "Varnolt")
        self.assertEqual(str(everything["Id"]), "varnolt")
        self.assertEqual(str(everything["Menu"]), "/MenuBar")

    def test_menu_has_six_entries_with_a_disabled_status_line(self):
        entries = self.item.menu.layout()
        self.assertEqual([e.label for e in entries[2:]],
                         ["Open settings", "Config help", "Test sound", "Quit"])
        self.assertEqual(len(entries), 6)
        status, separator = entries[0], entries[1]
        self.assertRegex(status.label, r"^Next trigger: ")
        self.assertFalse(status.enabled, "the status line must not be clickable")
        self.assertEqual(separator.type, "separator")
        for entry in entries[2:]:
            with self.subTest(entry=entry.label):
                self.assertTrue(entry.enabled)
                self.assertEqual(entry.type, "standard")
        self.assertTrue(all(e.visible for e in entries))
        self.assertTrue(all(not e.children for e in entries))

    def test_title_and_status_entry_show_the_next_trigger_in_local_time(self):
        zone = zoneinfo.ZoneInfo(self.ZONE)
        before = datetime.datetime.now(zone).replace(tzinfo=None)
        title, label = wait_for_first_pass(self.session, self.item)
        after = datetime.datetime.now(zone).replace(tzinfo=None)
        # Both ends of the wait, in case a trigger passed during it.
        expected = {next_trigger(moment, "13:00", 58) for moment in (before, after)}
        self.assertIn(title, {title_text(t) for t in expected})
        self.assertIn(label, {status_text(t) for t in expected})
        self.assertEqual(title, f"Varnolt {EM_DASH} {label}")

    def test_icon_is_64_pixels_square_with_the_bell_colours(self):
        pixmap = self.item.icon_pixmap(64, 64)
        pixmap.to_png(self.session.artifacts_dir() / "icon-64.png")
        amber, slate = (255, 196, 0, 255), (34, 36, 50, 255)
        for x, y in [(0, 0), (63, 0), (0, 63), (63, 63)]:
            with self.subTest(corner=(x, y)):
                self.assertEqual(pixmap.pixel(x, y)[3], 0, "corners are transparent")
        for point, colour in [((32, 9), amber), ((32, 17), amber), ((32, 28), amber),
                              ((32, 42), amber), ((20, 44), slate)]:
            with self.subTest(point=point):
                self.assertEqual(pixmap.pixel(*point), colour)


class TrayActionTest(TraySessionTest):
    """The menu's Test sound and Quit entries, clicked over dbusmenu."""

    def test_test_sound_starts_the_first_player_found_on_the_ring_file(self):
        session = self.open_session()
        session.write_config(**settings())
        # Only the fake players are on the search path, so none installed here gets in.
        program = session.start_program(env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        override = session.config_dir / "ring.mp3"
        cases = [
            # (players installed, override ring present, expected player, expected ring)
            (["ffplay", "paplay", "aplay", "afplay"], True, "ffplay", override),
            (["paplay", "aplay", "afplay"], True, "paplay", override),
            # aplay cannot decode the MP3 ring, so it is passed over.
            (["afplay", "aplay"], True, "afplay", override),
            (["afplay"], True, "afplay", override),
            (["ffplay"], False, "ffplay", default_ring_path()),
        ]
        menu = item.menu
        for players, with_override, expected_player, ring in cases:
            with self.subTest(players=players, override=with_override):
                session.remove_fake_programs()
                for player in players:
                    session.write_fake_player(player)
                if with_override:
                    session.install_ring()
                elif override.exists():
                    override.unlink()
                session.player_record.unlink(missing_ok=True)

                self.assertTrue(menu.click(menu.entry("Test sound")))
                session.wait_until(session.player_calls, PLAYER_LIMIT, "a player start")
                time.sleep(0.3)  # room for a wrong second start to show up
                calls = session.player_calls()
                self.assertEqual(len(calls), 1, calls)
                self.assertEqual(calls[0].program, expected_player)
                options = FFPLAY_OPTIONS if expected_player == "ffplay" else []
                self.assertEqual(calls[0].args[:-1], options)
                if with_override:
                    self.assertEqual(calls[0].args[-1], str(ring))
                else:
                    self.assertTrue(os.path.samefile(calls[0].args[-1], ring),
                                    f"{calls[0].args[-1]} is not {ring}")

    def test_test_sound_without_a_ring_file_starts_nothing_and_the_tray_goes_on(self):
        session = self.open_session()
        # A copy of the program with no assets directory beside it has no default ring.
        install = session.root / "bare" / "bin"
        install.mkdir(parents=True)
        binary = install / "varnolt"
        shutil.copy(program_binary(), binary)
        session.write_fake_player("ffplay")
        program = session.start_program(binary=binary, env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        title_before, _ = wait_for_first_pass(session, item)

        item.menu.click(item.menu.entry("Test sound"))
        time.sleep(1.0)
        self.assertTrue(program.running(), f"the program ended: {program.stderr()!r}")
        self.assertEqual(session.player_calls(), [])
        self.assertEqual(item.tooltip.title, title_before)
        self.assertEqual(len(item.menu.layout()), 6)

    def test_quit_ends_the_program_with_status_zero(self):
        session, program, item = self.start_tray()
        wait_for_first_pass(session, item)
        item.menu.click(item.menu.entry("Quit"))
        self.assert_exits_with_zero(program)


class TrayLogTest(TraySessionTest):
    """Standard output of a run that starts, tests the sound and quits."""

    START_LINES = {"[varnolt] starting tray app", "[varnolt] scheduler loop started"}

    def run_start_sound_quit(self, args, config):
        session = self.open_session()
        session.write_config(**config)
        session.install_ring()
        session.write_fake_player("ffplay")
        program = session.start_program(*args)
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        if "--verbose" in args or config["verbose"]:
            session.wait_until(lambda: self.START_LINES <= set(program.stdout_lines()),
                               STARTUP_LIMIT, "the start-up log lines")
        menu = item.menu
        menu.click(menu.entry("Test sound"))
        session.wait_until(session.player_calls, PLAYER_LIMIT, "the test sound's player")
        menu.click(menu.entry("Quit"))
        self.assert_exits_with_zero(program)
        return session, program

    def test_log_lines_when_logging_is_on(self):
        for args, config in [(["--verbose"], settings()), ([], settings(verbose=True))]:
            with self.subTest(args=args, config_verbose=config["verbose"]):
                session, program = self.run_start_sound_quit(args, config)
                lines = program.stdout_lines()
                ring = session.config_dir / "ring.mp3"
                self.assertEqual(set(lines[:2]), self.START_LINES, lines)
                expected_rest = ["[varnolt] manual sound test",
                                 f"playing with: ffplay {' '.join(FFPLAY_OPTIONS)} {ring}",
                                 "[varnolt] quitting"]
                # The scheduler's last line may or may not make it out before the exit.
                if lines[-1:] == ["[varnolt] scheduler loop stopped"]:
                    lines = lines[:-1]
                self.assertEqual(lines[2:], expected_rest)

    def test_nothing_on_standard_output_without_verbose(self):
        _, program = self.run_start_sound_quit([], settings())
        self.assertEqual(program.stdout(), "")


class TraySignalTest(TraySessionTest):
    def test_sigterm_and_sigint_end_the_program_with_status_zero(self):
        session = self.open_session()
        session.write_config(**settings())
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                program = session.start_program()
                session.wait_for_item(program)
                program.send_signal(sig)
                self.assert_exits_with_zero(program)


class TrayLateHostTest(TraySessionTest):
    WATCHER_DELAY = 5.0

    def test_registers_once_a_watcher_appears_and_never_exits_meanwhile(self):
        session = self.open_session(watcher=True, watcher_delay=self.WATCHER_DELAY)
        session.write_config(**settings())
        program = session.start_program()
        session.wait_until(lambda: session.watcher.ready() or not program.running(),
                           self.WATCHER_DELAY + STARTUP_LIMIT, "the late watcher")
        self.assertTrue(program.running(),
                        f"exited with {program.returncode} while no tray host existed; "
                        f"stderr: {program.stderr()!r}")
        item = session.wait_for_item(program)  # fails as well if the program exits
        self.assertEqual(item.id, "varnolt")
        wait_for_first_pass(session, item)
        notices = [line for line in program.stderr().splitlines() if "tray" in line.lower()]
        self.assertEqual(len(notices), 1, f"one notice about waiting for a tray: {notices}")
        self.assertEqual(program.stdout(), "")

    def test_docks_once_an_xembed_panel_appears(self):
        require_tools("trayer", "xwininfo", "xdotool")
        session = self.open_session(watcher=False)
        session.write_config(**settings())
        program = session.start_program()
        session.wait_until(lambda: "tray" in program.stderr().lower() or not program.running(),
                           STARTUP_LIMIT, "the notice about waiting for a tray")
        time.sleep(1.0)
        self.assertTrue(program.running(), f"exited with {program.returncode} while no tray "
                                           f"existed; stderr: {program.stderr()!r}")
        session.start_trayer()
        session.wait_until(lambda: session.docked_windows(program.pid) or not program.running(),
                           STARTUP_LIMIT, "the icon docked in the late panel")
        self.assertTrue(program.running(), f"stderr: {program.stderr()!r}")


class TrayXEmbedTest(TraySessionTest):
    @staticmethod
    def settled_icon(session, program):
        """The program's docked icon once its place in the panel has not changed for 0.2 s."""
        last = None
        deadline = time.monotonic() + STARTUP_LIMIT
        while time.monotonic() < deadline:
            docked = session.docked_windows(program.pid)
            if docked and docked[0] == last:
                return last
            last = docked[0] if docked else None
            time.sleep(0.2)
        raise AssertionError(f"the docked icon never settled: {last}")

    def test_docks_into_an_xembed_panel_and_its_menu_quits(self):
        require_tools("xwininfo", "xdotool", "import")
        session = self.open_session(watcher=False, trayer=True)
        session.write_config(**settings())
        program = session.start_program()
        docked = session.wait_until(lambda: session.docked_windows(program.pid),
                                    STARTUP_LIMIT, "the icon docked in trayer's panel")
        session.screenshot("xembed-docked.png")

        # The panel may still move or resize the icon after docking it (more so on a loaded
        # machine), and a click on where it was is lost: the click goes where the icon has
        # stayed for a moment, and is made again while no menu shows.
        popup = set()
        for _ in range(5):
            icon = self.settled_icon(session, program)
            session.xdotool("mousemove", icon.x + icon.width // 2, icon.y + icon.height // 2,
                            "click", "3")
            try:
                popup = session.wait_until(
                    lambda: session.windows_of_pid(program.pid, visible_only=True) - {icon.id},
                    3.0, "the menu opened by a right click on the icon")
                break
            except WaitTimeout:
                continue
        session.screenshot("xembed-menu.png")
        self.assertTrue(popup)
        # Up from no selection wraps to the last entry, Quit.
        session.xdotool("key", "Up", "Return")
        self.assert_exits_with_zero(program)


class TraySessionCloseTest(TraySessionTest):
    """The harness itself: closing a session ends its own processes and no one else's. Its own
    ctest entry, since under load it may have to skip."""

    def test_closing_a_session_spares_a_process_that_took_a_reaped_programs_id(self):
        # A session ends its processes by process group. A program that a test saw exit gave
        # up its id long before the session closes; by then the id may lead another session's
        # process group (its X server, which trayer then finds gone). The kernel hands out
        # the id wanted when the last one given is set just below it (root only).
        last_pid = "/proc/sys/kernel/ns_last_pid"
        with TraySession(self.id(), watcher=False, bus=False) as session:
            program = session.start_program("--self-test")
            self.assertEqual(program.wait_exit(EXIT_LIMIT), 0, program.stderr())
            stranger = None
            for _ in range(20):
                try:
                    with open(last_pid, "w") as handle:
                        handle.write(str(program.pid - 1))
                except OSError as error:
                    self.skipTest(f"cannot choose the next process id ({last_pid}): {error}")
                candidate = subprocess.Popen(["sleep", "60"], start_new_session=True)
                if candidate.pid == program.pid:
                    stranger = candidate
                    break
                candidate.kill()
                candidate.wait()
            if stranger is None:
                self.skipTest("other processes took the id first each time")
            self.addCleanup(stranger.wait)
            self.addCleanup(stranger.kill)
        self.assertIsNone(stranger.poll(), "closing the session killed the process that took the id")


class TrayRingTest(TraySessionTest):
    def test_rings_once_within_the_last_second_before_the_trigger(self):
        trigger, session = self.open_ring_session()
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)
        self.assertEqual(wait_for_first_pass(session, item),
                         (title_text(trigger), status_text(trigger)))

        following = trigger + datetime.timedelta(days=1)
        wait = trigger.timestamp() - time.time()
        session.wait_until(lambda: item.tooltip.title == title_text(following),
                           wait + 5, "the following day's trigger in the title")
        self.assertEqual(item.menu.layout()[0].label, status_text(following))
        time.sleep(max(0.0, trigger.timestamp() + 2.5 - time.time()))  # a second ring shows by now

        calls = session.player_calls()
        self.assertEqual(len(calls), 1, calls)
        start = calls[0].time
        self.assertGreaterEqual(start, trigger.timestamp() - 1.0, "rang too early")
        self.assertLessEqual(start, trigger.timestamp() + 0.05, "rang after the trigger")
        self.assertEqual(calls[0].program, "ffplay")
        self.assertEqual(calls[0].args, FFPLAY_OPTIONS + [str(session.config_dir / "ring.mp3")])
        ring_lines = [line for line in program.stdout_lines() if "triggering ring" in line]
        self.assertEqual(ring_lines, [f"[varnolt] triggering ring for {trigger.strftime(KEY_FORMAT)}"])


class TrayHostileStreamsTest(TraySessionTest):
    """Started the way some launchers start it: standard streams closed, or a pipe that
    nobody reads."""

    def test_closed_standard_output_and_error_leave_the_tray_working(self):
        session = self.open_session()
        session.write_config(**settings())
        session.write_fake_player("ffplay")
        # Closed descriptors 1 and 2 would be taken by the display connection, and the log
        # written into it would hang the tray.
        program = session.start_program("-c", 'exec "$0" --verbose >&- 2>&-', program_binary(),
                                        binary="/bin/sh")
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        self.assertTrue(item.menu.click(item.menu.entry("Test sound")))
        session.wait_until(session.player_calls, PLAYER_LIMIT, "a player start")
        program.send_signal(signal.SIGTERM)
        self.assert_exits_with_zero(program)

    def test_a_closed_pipe_on_standard_output_does_not_stop_the_ring(self):
        trigger, session = self.open_ring_session(lead_seconds=6)
        read_end, write_end = os.pipe()
        os.close(read_end)  # every log line meets a closed pipe
        try:
            program = session.start_program("--verbose", stdout=write_end)
        finally:
            os.close(write_end)
        item = session.wait_for_item(program)
        session.wait_until(session.player_calls, trigger.timestamp() - time.time() + 5,
                           "the ring at the trigger")
        self.assertTrue(program.running(), f"ended with {program.returncode}")
        following = trigger + datetime.timedelta(days=1)
        session.wait_until(lambda: item.tooltip.title == title_text(following), 5,
                           "the following day's trigger in the title")
        program.send_signal(signal.SIGTERM)
        self.assert_exits_with_zero(program)


class TraySuspendTest(TraySessionTest):
    def test_a_trigger_passed_while_stopped_rings_late_once(self):
        # SIGSTOP and SIGCONT stand in for a suspend: the wall clock runs on meanwhile.
        trigger, session = self.open_ring_session(lead_seconds=8)
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        time.sleep(max(0.0, trigger.timestamp() - 4 - time.time()))
        program.send_signal(signal.SIGSTOP)
        time.sleep(max(0.0, trigger.timestamp() + 3 - time.time()))
        resumed = time.time()
        program.send_signal(signal.SIGCONT)

        session.wait_until(session.player_calls, PLAYER_LIMIT, "the late ring")
        time.sleep(1.5)  # room for a wrong second ring
        calls = session.player_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertGreaterEqual(calls[0].time, resumed, "rang while stopped")
        key = trigger.strftime(KEY_FORMAT)
        late = [line for line in program.stdout_lines() if line.startswith("[varnolt] late ring for")]
        self.assertEqual(len(late), 1, program.stdout())
        self.assertTrue(late[0].startswith(f"[varnolt] late ring for {key} "), late[0])
        self.assertTrue(late[0].endswith(" seconds late"), late[0])
        following = trigger + datetime.timedelta(days=1)
        session.wait_until(lambda: item.tooltip.title == title_text(following), 5,
                           "the following day's trigger in the title")


    def test_a_stop_of_more_than_a_day_rings_late_for_the_new_days_trigger(self):
        # While the program is stopped, its faked wall clock moves on by a day and 40 s: it
        # resumes after the next day's trigger and before that day's meeting.
        preload = faketime_library()
        # Room for a slow start on a busy machine: the stop must come before the trigger.
        trigger, session = self.open_ring_session(lead_seconds=14)
        jump = datetime.timedelta(days=1, seconds=40)
        next_day = trigger + datetime.timedelta(days=1)
        if utc_offset_at(trigger) != utc_offset_at(next_day):
            self.skipTest("the clock changes tonight, so a day is not 86400 s")
        fake_offset = session.root / "faketime-offset"
        fake_offset.write_text("+0\n")
        # The monotonic clock stays real, as it stands still in a suspend.
        program = session.start_program("--verbose", env={
            "LD_PRELOAD": preload, "FAKETIME_TIMESTAMP_FILE": fake_offset, "FAKETIME_NO_CACHE": "1",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
        item = session.wait_for_item(program)
        self.assertEqual(wait_for_first_pass(session, item),
                         (title_text(trigger), status_text(trigger)))
        time.sleep(max(0.0, trigger.timestamp() - 4 - time.time()))
        program.send_signal(signal.SIGSTOP)
        self.assertLess(time.time(), trigger.timestamp() - 1, "stopped too late, after the ring")
        fake_offset.write_text(f"+{int(jump.total_seconds())}\n")
        resumed = time.time()
        program.send_signal(signal.SIGCONT)
        self.assertLess(resumed + jump.total_seconds(), next_day.timestamp() + 60,
                        "resumed too late to be before the next day's meeting")

        session.wait_until(session.player_calls, PLAYER_LIMIT, "the late ring for the next day")
        time.sleep(2.0)  # room for a wrong second ring
        self.assertEqual(len(session.player_calls()), 1, session.player_calls())
        lines = program.stdout_lines()
        ring_lines = [line for line in lines if " ring for " in line]
        self.assertEqual(len(ring_lines), 1, program.stdout())
        self.assertTrue(ring_lines[0].startswith(
            f"[varnolt] late ring for {next_day.strftime(KEY_FORMAT)} "), ring_lines[0])
        self.assertTrue(ring_lines[0].endswith(" seconds late"), ring_lines[0])
        following = next_day + datetime.timedelta(days=1)
        session.wait_until(lambda: item.tooltip.title == title_text(following), 5,
                           "the trigger after the next day's in the title")


def faketime_library():
    """The thread-safe libfaketime (the tray has threads); skips when it cannot be used."""
    found = [path for pattern in ("/usr/lib/*/faketime/libfaketimeMT.so.1",
                                  "/usr/lib/faketime/libfaketimeMT.so.1")
             for path in glob.glob(pattern)]
    if not found:
        raise unittest.SkipTest("libfaketime (libfaketimeMT.so.1) is not installed")
    # A sanitizer runtime must come first among the libraries and refuses a preload.
    linked = subprocess.run(["ldd", str(program_binary())], capture_output=True, text=True).stdout
    if re.search(r"lib(asan|tsan|ubsan)\.so", linked):
        raise unittest.SkipTest("faketime preloads a library, which the sanitizer runtimes refuse")
    return found[0]


def utc_offset_at(local):
    """The local zone's offset from UTC at the naive local date-time `local`."""
    return local.astimezone().utcoffset()


class TrayRealSoundTest(TraySessionTest):
    def test_ring_through_the_real_ffplay_produces_sound(self):
        trigger, session = self.open_ring_session(player=None)
        session.link_real_program("ffplay")
        samples_file = session.artifacts_dir() / "ring.raw"
        samples_file.unlink(missing_ok=True)
        program = session.start_program(env={"SDL_AUDIODRIVER": "disk",
                                             "SDL_DISKAUDIOFILE": samples_file})
        session.wait_for_item(program)

        session.wait_until(samples_file.exists, trigger.timestamp() - time.time() + 5,
                           "ffplay's audio output")
        sizes = []

        def finished():
            sizes.append(samples_file.stat().st_size)
            return len(sizes) > 10 and sizes[-1] > 0 and sizes[-1] == sizes[-11]

        session.wait_until(finished, 20, "ffplay to finish the ring", interval=0.1)
        samples = array.array("h")
        samples.frombytes(samples_file.read_bytes()[: sizes[-1] // 2 * 2])
        peak = max(abs(s) for s in samples)
        self.assertGreater(peak, 1000, "the ring came out silent")
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
