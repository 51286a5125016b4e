"""A ring that asks for an answer, with the real binary: the reminder window over a full-screen
window of another program (openbox, xfwm4 and kwin_x11 on Xvfb, read back pixel by pixel; foot
on a headless GNOME Shell, read from its screenshot; a GTK window on kwin_wayland nested in
Xvfb, read from the Xvfb display), the same window full-screen on a headless weston, the ring
played again until it is answered, and the answers from the notification's actions and the menu.

The reminder's background is the one colour the tests look for at the screen's centre; the
other program's full-screen window is plain green.
"""

import datetime
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from harness.session import ManagedProcess, TraySession, require_tools
from harness.wayland import WaylandSession, client_requests
from test_tray_dbus import PLAYER_LIMIT, STARTUP_LIMIT, TraySessionTest, schedule_trigger_soon

REMINDER_COLOUR = "#1D3557"
OTHER_COLOUR = "#00FF00"
NEWCOMER_COLOUR = "#FF0000"
WIDTH, HEIGHT = 1280, 800
REPEAT_GAP = 15.0
# How long a fake player plays: the next play begins REPEAT_GAP after it ends.
PLAY_SECONDS = 2.0
# Failure limits and the slack of a timer, not speed targets.
WINDOW_LIMIT = 10.0
ANSWER_LIMIT = 5.0
GAP_SLACK = 2.0
SNOOZE_SLACK = 3.0
ANSWER_ACTIONS = ["snooze", "Snooze", "dismiss", "Dismiss"]
JOIN_ACTIONS = ["join", "Join", "default", "Join"]
LINK = "https://meet.jit.si/varnolt-standup"
COLOUR_WINDOW = Path(__file__).parent / "harness" / "colour_window.py"


def screen_pixel(session, x, y):
    """The colour at (x, y) of the session's X display as "#RRGGBB"."""
    text = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                          env=session._base_env(), capture_output=True, text=True, timeout=30).stdout
    match = re.search(r"#[0-9A-Fa-f]{6}", text)
    return match[0].upper() if match else ""


def labels(item):
    return [entry.label for entry in item.menu.layout()][1:]


class ReminderSessionTest(TraySessionTest):
    def open_answer_session(self, session, lead_seconds=4, **changes):
        """A ring about `lead_seconds` away with the settings' `changes`, a notification double
        with actions, a fake player that plays PLAY_SECONDS and a fake opener. Returns
        (trigger, meeting)."""
        trigger, config = schedule_trigger_soon(lead_seconds)
        config.update(changes)
        session.write_config(**config)
        session.install_ring()
        player = session.write_fake_player("ffplay")
        player.write_text(player.read_text().replace("exit 0", f"sleep {PLAY_SECONDS}\nexit 0"))
        session.write_fake_opener()
        session.start_notification_server(capabilities=("body", "actions"))
        return trigger, trigger + datetime.timedelta(seconds=config["offset_seconds"])

    def wait_for_plays(self, session, count, limit):
        session.wait_until(lambda: len(session.player_calls()) >= count, limit, f"play number {count}")
        return [call.time for call in session.player_calls()]

    def wait_for_notices(self, session, count, limit):
        server = session.notification_server
        session.wait_until(lambda: len([n for n in server.notifications() if n["replaces_id"] == 0]) >= count,
                           limit, f"ring notification number {count}")
        return [n for n in server.notifications() if n["replaces_id"] == 0]

    def assert_no_play_for(self, session, seconds, what):
        before = len(session.player_calls())
        time.sleep(seconds)
        self.assertEqual(len(session.player_calls()), before, what)


class X11ReminderSession(TraySession):
    """A session with a window manager (openbox unless told) and a full-screen xterm of plain
    green over the whole screen."""

    def __init__(self, name, window_manager=("openbox", "--sm-disable"), **options):
        super().__init__(name, **options)
        self.window_manager_argv = list(window_manager)

    def start_desktop(self):
        require_tools(self.window_manager_argv[0], "xterm")
        name = Path(self.window_manager_argv[0]).name
        proc, out, err = self._spawn(name, self.window_manager_argv, self._base_env())
        self.window_manager = ManagedProcess(name, proc, out, err)
        self.wait_until(lambda: "_NET_SUPPORTING_WM_CHECK" in self.root_properties(), STARTUP_TIMEOUT_WM,
                        f"{name} to manage the screen")
        proc, out, err = self._spawn("xterm", ["xterm", "-fullscreen", "-bg", OTHER_COLOUR, "-fg", OTHER_COLOUR],
                                     self._base_env())
        self.other_window = ManagedProcess("xterm", proc, out, err)
        self.wait_until(lambda: self.centre_colour() == OTHER_COLOUR, STARTUP_TIMEOUT_WM,
                        "the full-screen xterm")

    def open_window_over(self, title, colour):
        """Opens an ordinary xterm of one colour over the screen's centre, as another program's
        new window, and waits until it is mapped."""
        geometry = f"40x12+{WIDTH // 2 - 150}+{HEIGHT // 2 - 100}"
        proc, out, err = self._spawn(title, ["xterm", "-T", title, "-geometry", geometry, "-bg", colour, "-fg", colour],
                                     self._base_env())
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                       env=self._base_env(), capture_output=True, timeout=STARTUP_TIMEOUT_WM, check=True)
        return ManagedProcess(title, proc, out, err)

    def root_properties(self):
        return subprocess.run(["xprop", "-root"], env=self._base_env(), capture_output=True, text=True,
                              timeout=10).stdout

    def pixel(self, x, y):
        return screen_pixel(self, x, y)

    def centre_colour(self):
        return self.pixel(WIDTH // 2, HEIGHT // 2)

    def corner_colours(self):
        return {self.pixel(x, y) for x, y in ((2, 2), (WIDTH - 3, 2), (2, HEIGHT - 3), (WIDTH - 3, HEIGHT - 3))}

    def reminder_windows(self):
        """The X ids of the mapped windows titled exactly "Varnolt"."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Varnolt$"],
                                env=self._base_env(), capture_output=True, text=True, timeout=10)
        return [int(line) for line in result.stdout.split()]

    def window_state(self, window):
        return subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], env=self._base_env(),
                              capture_output=True, text=True, timeout=10).stdout


STARTUP_TIMEOUT_WM = 15.0


class TrayReminderX11Test(ReminderSessionTest):
    # The window manager the session runs.
    window_manager = ("openbox", "--sm-disable")
    # Whether it lists _NET_WM_STATE_ABOVE in a full-screen window's state.
    shows_above_with_full_screen = True

    def test_the_reminder_covers_a_full_screen_window_and_comes_back_after_a_snooze(self):
        session = self.enterContext(X11ReminderSession(self.id(), self.window_manager, notifications=False))
        trigger, meeting = self.open_answer_session(session, reminder_window=True)
        session.start_desktop()
        program = session.start_program("--verbose")
        session.wait_for_item(program)

        [notice] = self.wait_for_notices(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)
        self.assertEqual(notice["actions"], ANSWER_ACTIONS)
        self.assertEqual(notice["hints"]["urgency"], 2)
        session.wait_until(lambda: session.centre_colour() == REMINDER_COLOUR, WINDOW_LIMIT,
                           "the reminder over the full-screen xterm")
        self.assertEqual(session.corner_colours(), {REMINDER_COLOUR}, "the reminder fills the screen")
        [window] = session.reminder_windows()
        state = session.window_state(window)
        self.assertIn("_NET_WM_STATE_FULLSCREEN", state)
        if self.shows_above_with_full_screen:
            self.assertIn("_NET_WM_STATE_ABOVE", state)
        session.screenshot("reminder-over-fullscreen.png")
        # A new window of another program opens under the reminder, the focus its or not.
        newcomer = session.open_window_over("newcomer", NEWCOMER_COLOUR)
        time.sleep(1.0)  # the window manager's restacking
        self.assertEqual(session.centre_colour(), REMINDER_COLOUR, "the reminder above a new window")
        newcomer.send_signal(signal.SIGTERM)
        self.assertEqual(len(session.player_calls()), 1, "no repeat without repeat_ring")

        # Snooze from the notification: the window goes, and all of the ring comes back at the
        # meeting's start.
        server = session.notification_server
        server.invoke_action(session.client, notice["id"], "snooze")
        session.wait_until(lambda: session.centre_colour() == OTHER_COLOUR, ANSWER_LIMIT,
                           "the reminder gone after Snooze")
        notices = self.wait_for_notices(session, 2, meeting.timestamp() - time.time() + WINDOW_LIMIT)
        self.assertAlmostEqual(notices[1]["time"], meeting.timestamp(), delta=SNOOZE_SLACK)
        self.assertEqual(notices[1]["body"], "It begins now.")
        plays = self.wait_for_plays(session, 2, ANSWER_LIMIT)
        self.assertAlmostEqual(plays[1], meeting.timestamp(), delta=SNOOZE_SLACK)
        session.wait_until(lambda: session.centre_colour() == REMINDER_COLOUR, WINDOW_LIMIT,
                           "the reminder again after the snooze")

        # The keyboard is the reminder's: Escape dismisses it and its notification.
        session.xdotool("key", "Escape")
        session.wait_until(lambda: session.centre_colour() == OTHER_COLOUR, ANSWER_LIMIT,
                           "the reminder gone after Escape")
        session.wait_until(lambda: notices[1]["id"] in server.closed_ids(), ANSWER_LIMIT,
                           "the ring's notification closed with the answer")
        self.assertEqual(session.reminder_windows(), [])
        self.assertEqual(session.opener_calls(), [])


class TrayReminderXfwm4Test(TrayReminderX11Test):
    """Xfce's window manager, its compositor off as on Xvfb it finds no GL."""
    window_manager = ("xfwm4", "--compositor=off", "--sm-client-disable")
    # xfwm4 lists full-screen alone for a window that is both.
    shows_above_with_full_screen = False


class TrayReminderKwinX11Test(TrayReminderX11Test):
    """KDE's window manager on X11, alone (no Plasma session)."""
    window_manager = ("kwin_x11",)


class TrayRepeatTest(ReminderSessionTest):
    def test_the_ring_plays_again_after_each_play_until_dismissed(self):
        session = self.open_session(watcher=True)
        trigger, meeting = self.open_answer_session(session, repeat_ring=True)
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)

        plays = self.wait_for_plays(session, 3, trigger.timestamp() - time.time() + 2 * (PLAY_SECONDS + REPEAT_GAP)
                                    + WINDOW_LIMIT)
        for earlier, later in zip(plays, plays[1:]):
            self.assertAlmostEqual(later - earlier, PLAY_SECONDS + REPEAT_GAP, delta=GAP_SLACK)
        # First among the actions, after the status entry and its separator.
        self.assertEqual(labels(item)[:3], ["", "Stop ringing", "Open settings"])
        [notice] = self.wait_for_notices(session, 1, ANSWER_LIMIT)
        self.assertEqual(notice["actions"], ANSWER_ACTIONS)

        # The user closing the notification is no answer: the ring goes on.
        server = session.notification_server
        server.dismiss(session.client, notice["id"])
        self.wait_for_plays(session, 4, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK)

        server.invoke_action(session.client, notice["id"], "dismiss")
        session.wait_until(lambda: "Stop ringing" not in labels(item), ANSWER_LIMIT, "Stop ringing gone")
        self.assert_no_play_for(session, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK, "a play after Dismiss")
        self.assertIn("ring answered: dismiss", program.stdout())

    def test_stop_ringing_in_the_menu_answers_the_ring(self):
        session = self.open_session(watcher=True)
        trigger, meeting = self.open_answer_session(session, repeat_ring=True, reminder_window=False)
        program = session.start_program()
        item = session.wait_for_item(program)
        self.wait_for_plays(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)
        session.wait_until(lambda: "Stop ringing" in labels(item), ANSWER_LIMIT, "Stop ringing in the menu")
        item.menu.click(item.menu.entry("Stop ringing"))
        session.wait_until(lambda: "Stop ringing" not in labels(item), ANSWER_LIMIT, "Stop ringing gone")
        [notice] = self.wait_for_notices(session, 1, ANSWER_LIMIT)
        session.wait_until(lambda: notice["id"] in session.notification_server.closed_ids(), ANSWER_LIMIT,
                           "the ring's notification closed with the answer")
        self.assert_no_play_for(session, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK, "a play after Stop ringing")

    def test_join_from_the_notification_opens_the_link_once_and_stops_the_ring(self):
        session = self.open_session(watcher=True)
        trigger, meeting = self.open_answer_session(session, repeat_ring=True, meeting_link=LINK)
        program = session.start_program()
        session.wait_for_item(program)
        [notice] = self.wait_for_notices(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)
        self.assertEqual(notice["actions"], JOIN_ACTIONS + ANSWER_ACTIONS)
        server = session.notification_server
        server.invoke_action(session.client, notice["id"], "join")
        session.wait_until(session.opener_calls, ANSWER_LIMIT, "the opener's start")
        self.assert_no_play_for(session, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK, "a play after Join")
        self.assertEqual(session.opener_calls(), [[LINK]])
        self.assertEqual(len(session.player_calls()), 1)

    def test_snooze_from_the_notification_rings_again_at_the_meeting_start(self):
        session = self.open_session(watcher=True)
        trigger, meeting = self.open_answer_session(session, repeat_ring=True)
        program = session.start_program()
        session.wait_for_item(program)
        [notice] = self.wait_for_notices(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)
        server = session.notification_server
        server.invoke_action(session.client, notice["id"], "snooze")
        notices = self.wait_for_notices(session, 2, meeting.timestamp() - time.time() + WINDOW_LIMIT)
        self.assertAlmostEqual(notices[1]["time"], meeting.timestamp(), delta=SNOOZE_SLACK)
        plays = [call.time for call in session.player_calls()]
        self.assertEqual(len(plays), 2, "one play before the snooze, one at the meeting's start")
        self.assertAlmostEqual(plays[1], meeting.timestamp(), delta=SNOOZE_SLACK)
        # The snoozed ring repeats as the first did, until answered.
        self.wait_for_plays(session, 3, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK)
        server.invoke_action(session.client, notices[1]["id"], "dismiss")
        self.assert_no_play_for(session, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK, "a play after Dismiss")


class TrayReminderWaylandTest(ReminderSessionTest):
    def test_the_reminder_is_full_screen_on_weston_until_dismissed(self):
        session = self.enterContext(WaylandSession(self.id()))
        trigger, meeting = self.open_answer_session(session, reminder_window=True)
        program = session.start_program()
        session.wait_for_item(program)
        [notice] = self.wait_for_notices(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)

        def reminder():
            return [t for t in session.toplevels(program.pid) if t.title == "Varnolt"]

        [window] = session.wait_until(reminder, WINDOW_LIMIT, "the reminder's window")
        self.assertEqual((window.x, window.y, window.width, window.height),
                         (0, 0, session.width, session.height))
        self.assertTrue(client_requests(program.stderr(), "xdg_toplevel", "set_fullscreen"))

        session.notification_server.invoke_action(session.client, notice["id"], "dismiss")
        session.wait_until(lambda: not reminder(), ANSWER_LIMIT, "the reminder gone after Dismiss")
        self.assertEqual(len(session.player_calls()), 1)


class TrayReminderGnomeTest(ReminderSessionTest):
    def test_the_reminder_covers_a_full_screen_window_on_gnome_and_takes_the_keyboard(self):
        from harness.gnome_shell import KEY_ESCAPE, GnomeShellSession
        require_tools("foot")
        session = self.enterContext(GnomeShellSession(self.id()))
        trigger, meeting = self.open_answer_session(session, lead_seconds=8, reminder_window=True)
        other = session.start_client("foot", ["foot", "--fullscreen", "-o", "colors.background=00ff00"])
        session.wait_until(lambda: [w for w in session.windows(other.pid) if w.shown], WINDOW_LIMIT,
                           "the full-screen window")

        def centre(name):
            shot = session.screenshot(name)
            return subprocess.run(["convert", str(shot), "-crop", f"1x1+{session.width // 2}+{session.height // 2}",
                                   "-depth", "8", "txt:-"], capture_output=True, text=True, timeout=30).stdout.upper()

        session.wait_until(lambda: OTHER_COLOUR in centre("before-the-ring-on-gnome.png"), WINDOW_LIMIT,
                           "the full-screen foot on the screen")
        program = session.start_program()
        session.wait_for_item(program)
        self.wait_for_notices(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)

        def reminder():
            return [w for w in session.windows(program.pid) if w.shown and w.title == "Varnolt"]

        [window] = session.wait_until(reminder, WINDOW_LIMIT, "the reminder's window")
        self.assertEqual((window.frame.x, window.frame.y, window.frame.width, window.frame.height),
                         (0, 0, session.width, session.height))
        # Bottom first: nothing of the session's is above the reminder.
        session.wait_until(lambda: session.windows()[-1].pid == program.pid, WINDOW_LIMIT,
                           "the reminder on top")
        self.assertIn(REMINDER_COLOUR, centre("reminder-on-gnome.png"))
        session.wait_until(lambda: any(w.focus for w in reminder()), WINDOW_LIMIT, "the keyboard in the reminder")
        session.press_key(KEY_ESCAPE)
        session.wait_until(lambda: not reminder(), ANSWER_LIMIT, "the reminder gone after Escape")


class TrayReminderKwinTest(ReminderSessionTest):
    def test_the_reminder_covers_a_full_screen_window_on_kwin_wayland_and_takes_the_keyboard(self):
        from harness.kwin import KwinSession
        session = self.enterContext(KwinSession(self.id()))
        trigger, meeting = self.open_answer_session(session, lead_seconds=8, reminder_window=True)
        # A GTK window: foot 1.13 maps no window on this nested kwin.
        other = session.start_client("gtk", [sys.executable, COLOUR_WINDOW, OTHER_COLOUR])

        def centre():
            # kwin draws its output into its window on the Xvfb display, at the top left.
            return screen_pixel(session, session.width // 2, session.height // 2)

        session.wait_until(lambda: centre() == OTHER_COLOUR, WINDOW_LIMIT, "the full-screen window")
        program = session.start_program()
        session.wait_for_item(program)
        self.wait_for_notices(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)

        def reminder():
            return [w for w in session.windows(program.pid) if w.caption == "Varnolt"]

        [window] = session.wait_until(reminder, WINDOW_LIMIT, "the reminder's window")
        session.wait_until(lambda: centre() == REMINDER_COLOUR, WINDOW_LIMIT, "the reminder over the full-screen window")
        session.screenshot("reminder-on-kwin-wayland.png")
        stack = session.windows()
        self.assertEqual(stack[-1].pid, program.pid, stack)
        self.assertEqual((window.x, window.y, window.width, window.height), (0, 0, session.width, session.height))
        session.wait_until(lambda: any(w.active for w in reminder()), WINDOW_LIMIT, "the keyboard in the reminder")

        # A new window of another program, which takes the focus, opens under the reminder.
        newcomer = session.start_client("newcomer", [sys.executable, COLOUR_WINDOW, NEWCOMER_COLOUR,
                                                     "--size", "400x300", "--title", "newcomer"])
        session.wait_until(lambda: [w for w in session.windows(newcomer.pid) if w.active], WINDOW_LIMIT,
                           "the new window with the focus")
        time.sleep(0.5)  # its first frame
        self.assertEqual(centre(), REMINDER_COLOUR, "the reminder above a new window")
        self.assertEqual(session.windows()[-1].pid, program.pid)
        newcomer.send_signal(signal.SIGTERM)
        # kwin hands the focus back along its chain of ordinary windows; a click gives it to the
        # reminder again.
        session.wait_until(lambda: not session.windows(newcomer.pid), WINDOW_LIMIT, "the new window gone")
        session.xdotool("mousemove", 20, 20, "click", 1)
        session.wait_until(lambda: any(w.active for w in reminder()), WINDOW_LIMIT, "the keyboard back in the reminder")
        session.xdotool("key", "Escape")
        session.wait_until(lambda: not reminder(), ANSWER_LIMIT, "the reminder gone after Escape")
        session.wait_until(lambda: centre() == OTHER_COLOUR, ANSWER_LIMIT, "the full-screen window again")
        self.assertTrue(other.running())
        # The window's kwin role went before its surface: kwin would end the connection otherwise.
        time.sleep(0.5)
        self.assertTrue(program.running(), program.stderr()[-2000:])
