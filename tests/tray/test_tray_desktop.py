"""What the tray does for a user at the desktop beyond its menu: one instance per
configuration directory, a click on the icon, a notification at each ring and for a failing
Test sound, and a settings file that does not load shown in a window."""

import datetime
import json
import signal
import subprocess
import time
import unittest

from harness.session import require_tools
from test_tray_dbus import (EXIT_LIMIT, PLAYER_LIMIT, STARTUP_LIMIT, TraySessionTest, settings,
                            wait_for_first_pass, wait_past_midnight_if_near)
from test_tray_settings import settings_windows

NO_PLAYER = "no supported audio player found"
COULD_NOT_PLAY = "\nThe ring could not play: "


def schedule_meeting_ahead(offset_seconds, least_wait=4):
    """Settings that ring `offset_seconds` ahead of the first whole minute that leaves at
    least `least_wait` seconds before the trigger. Returns (trigger, meeting, settings)."""
    wait_past_midnight_if_near()
    earliest = datetime.datetime.now() + datetime.timedelta(seconds=offset_seconds + least_wait)
    meeting = earliest.replace(second=0, microsecond=0) + datetime.timedelta(minutes=1)
    trigger = meeting - datetime.timedelta(seconds=offset_seconds)
    return trigger, meeting, settings(meeting_time=meeting.strftime("%H:%M"),
                                      offset_seconds=offset_seconds)


def already_running_lines(program):
    return [line for line in program.stderr().splitlines() if line.startswith("varnolt: already running; ")]


class TraySingleInstanceTest(TraySessionTest):
    def assert_handed_over(self, second, first, session):
        status = second.wait_exit(EXIT_LIMIT)
        self.assertEqual(status, 0, f"stderr: {second.stderr()!r}")
        self.assertEqual(already_running_lines(second), second.stderr().splitlines(),
                         "one line, and nothing else, on standard error")
        self.assertEqual(len(already_running_lines(second)), 1)
        self.assertEqual(second.stdout(), "")
        session.wait_until(lambda: settings_windows(session, first.pid), STARTUP_LIMIT,
                           "the first instance's settings window")
        self.assertEqual(session.windows_of_pid(second.pid), set(), "the second start showed nothing")

    def test_a_second_start_hands_over_and_a_killed_first_blocks_nothing(self):
        session, first, item = self.start_tray()
        wait_for_first_pass(session, item)

        second = session.start_program()
        self.assert_handed_over(second, first, session)
        self.assertEqual(len(session.watcher.registrations()), 1, "only the first item registered")
        self.assertTrue(first.running())

        # Another configuration directory is another instance.
        other = session.start_program(env={"XDG_CONFIG_HOME": session.root / "other-config"})
        session.wait_for_item(other)

        first.send_signal(signal.SIGKILL)
        first.wait_exit(EXIT_LIMIT)
        third = session.start_program()
        session.wait_for_item(third)
        self.assertTrue(third.running())
        self.assertEqual(already_running_lines(third), [])

    def test_two_starts_at_once_leave_one_running(self):
        session = self.open_session()
        session.write_config(**settings())
        starts = [session.start_program(), session.start_program()]
        session.wait_until(lambda: any(not p.running() for p in starts), STARTUP_LIMIT,
                           "one of two simultaneous starts to hand over")
        [ended] = [p for p in starts if not p.running()]
        [running] = [p for p in starts if p.running()]
        self.assertEqual(ended.returncode, 0, f"stderr: {ended.stderr()!r}")
        self.assertEqual(len(already_running_lines(ended)), 1, ended.stderr())
        session.wait_for_item(running)
        time.sleep(0.5)
        self.assertEqual(len(session.watcher.registrations()), 1)

    def test_without_a_session_bus_the_guard_holds_too(self):
        require_tools("trayer", "xwininfo", "xdotool")
        session = self.open_session(watcher=False, trayer=True, bus=False)
        session.write_config(**settings())
        first = session.start_program()
        session.wait_until(lambda: session.docked_windows(first.pid), STARTUP_LIMIT,
                           "the icon docked in trayer's panel")
        second = session.start_program()
        self.assert_handed_over(second, first, session)
        time.sleep(0.5)
        self.assertEqual(session.docked_windows(second.pid), [])


class TrayClickTest(TraySessionTest):
    def test_activate_on_the_item_opens_the_settings_window(self):
        require_tools("xprop")
        session, program, item = self.start_tray()
        item.activate()
        windows = session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                                     "the settings window opened by Activate")
        # It carries the program's own icon, for the title bar and the task bar.
        [window] = windows
        icon = subprocess.run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"],
                              env=session.program_env(), capture_output=True, text=True, timeout=10)
        values = [int(v) for v in icon.stdout.split("=", 1)[1].replace(",", " ").split()]
        sizes = []
        while values:
            width, height = values[0], values[1]
            sizes.append((width, height))
            values = values[2 + width * height:]
        self.assertIn((64, 64), sizes)
        self.assertIn((16, 16), sizes)

        # Another click raises that window instead of opening a second one.
        item.activate()
        time.sleep(0.5)
        self.assertEqual(settings_windows(session, program.pid), windows)

    def test_a_left_click_on_the_docked_icon_opens_the_settings_window(self):
        require_tools("trayer", "xwininfo", "xdotool")
        session = self.open_session(watcher=False, trayer=True)
        session.write_config(**settings())
        program = session.start_program()
        icon = session.wait_until(lambda: session.docked_windows(program.pid), STARTUP_LIMIT,
                                  "the icon docked in trayer's panel")[0]
        session.xdotool("mousemove", icon.x + icon.width // 2, icon.y + icon.height // 2, "click", "1")
        session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                           "the settings window opened by a left click")


class TrayNotificationTest(TraySessionTest):
    def open_notified_session(self, player):
        trigger, session = self.open_ring_session(lead_seconds=4, player=player)
        session.start_notification_server()
        config = json.loads((session.config_dir / "config.json").read_text())
        meeting = trigger + datetime.timedelta(seconds=config["offset_seconds"])
        return trigger, meeting, session

    def wait_for_notifications(self, session, count, trigger):
        server = session.notification_server
        limit = max(trigger.timestamp() - time.time(), 0) + 10
        session.wait_until(lambda: len(server.notifications()) >= count, limit,
                           f"{count} notification(s)")
        return server.notifications()

    def test_a_ring_shows_the_meeting_and_how_soon_it_begins(self):
        trigger, meeting, session = self.open_notified_session("ffplay")
        program = session.start_program()
        session.wait_for_item(program)
        [notice] = self.wait_for_notifications(session, 1, trigger)
        self.assertEqual(len(session.player_calls()), 1)
        self.assertEqual(notice["app_name"], "Varnolt")
        self.assertEqual(notice["summary"], f"Meeting at {meeting:%H:%M}")
        seconds = round((meeting - trigger).total_seconds())
        soon = f"{seconds} seconds" if seconds < 120 else f"{seconds // 60} minutes"
        self.assertEqual(notice["body"], f"It begins in {soon}.")
        # It goes when the meeting begins.
        self.assertAlmostEqual(notice["expire_timeout"], seconds * 1000, delta=1500)
        image = notice["hints"]["image-data"]
        self.assertEqual((image["width"], image["height"], image["channels"]), (64, 64, 4))
        self.assertEqual(image["bytes"], image["rowstride"] * image["height"])
        self.assertEqual(notice["hints"]["desktop-entry"], "org.varnolt.Varnolt")
        self.assertEqual(notice["hints"]["urgency"], 2)

    def test_a_ring_that_cannot_play_and_a_failing_test_sound_are_still_seen(self):
        trigger, meeting, session = self.open_notified_session(player=None)
        # Only the (empty) directory of fake players: no real player is found either.
        program = session.start_program(env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        [notice] = self.wait_for_notifications(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Meeting at {meeting:%H:%M}")
        self.assertIn(NO_PLAYER, notice["body"])
        self.assertTrue(notice["body"].startswith("It begins in "), notice["body"])
        # The status line shows the failure as it always has.
        session.wait_until(lambda: item.menu.layout()[0].label.startswith("Error: "), STARTUP_LIMIT,
                           "the failure on the status line")

        item.menu.click(item.menu.entry("Test sound"))
        notices = self.wait_for_notifications(session, 2, trigger)
        self.assertEqual(notices[1]["summary"], "Test sound failed")
        self.assertIn(NO_PLAYER, notices[1]["body"])
        self.assertEqual(notices[1]["replaces_id"], 0, "the meeting's notification stays")
        session.wait_until(lambda: "Test sound failed" in program.stderr(), STARTUP_LIMIT,
                           "the failure on standard error")

    def test_a_ring_whose_players_all_fail_says_so_in_its_notification(self):
        # As with no sound server: each player starts, and ends with a failure at once.
        trigger, meeting, session = self.open_notified_session(player=None)
        session.write_fake_player("ffplay", exit_status=1)
        session.write_fake_player("paplay", exit_status=1)
        program = session.start_program(env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        first, second = self.wait_for_notifications(session, 2, trigger)[:2]
        self.assertEqual([call.program for call in session.player_calls()], ["ffplay", "paplay"])
        self.assertTrue(first["body"].startswith("It begins in "), first["body"])
        self.assertNotIn(COULD_NOT_PLAY, first["body"])
        # The same notification, replaced, now says why the ring was silent.
        self.assertEqual(second["replaces_id"], first["id"])
        self.assertEqual(second["summary"], first["summary"])
        self.assertEqual(second["body"], first["body"] + COULD_NOT_PLAY + "paplay ended with status 1")
        # The status line shows the next trigger: the ring itself did start.
        wait_for_first_pass(session, item)

        item.menu.click(item.menu.entry("Test sound"))
        notices = self.wait_for_notifications(session, 3, trigger)
        self.assertEqual(notices[2]["summary"], "Test sound failed")
        self.assertEqual(notices[2]["body"], "paplay ended with status 1")
        self.assertEqual(notices[2]["replaces_id"], 0, "the meeting's notification stays")
        self.assertEqual(len(notices), 3, notices)
        self.assertEqual([call.program for call in session.player_calls()],
                         ["ffplay", "paplay", "ffplay", "paplay"])

    def test_a_real_ffplay_that_cannot_open_the_sound_device_hands_over(self):
        session = self.open_session(notifications=True)
        session.write_config(**settings())
        session.link_real_program("ffplay")
        session.write_fake_player("paplay")
        # A sound driver that does not exist: ffplay starts, cannot open it, and exits with 1.
        program = session.start_program(env={"SDL_AUDIODRIVER": "no-such-driver"})
        item = session.wait_for_item(program)
        item.menu.click(item.menu.entry("Test sound"))
        session.wait_until(session.player_calls, PLAYER_LIMIT, "paplay after ffplay failed")
        self.assertIn("no-such-driver", program.stderr(), "ffplay's own message")
        time.sleep(0.5)  # room for a wrong notification
        self.assertEqual(session.notification_server.notifications(), [])

        # With paplay failing as well, Test sound says so.
        session.write_fake_player("paplay", exit_status=1)
        item.menu.click(item.menu.entry("Test sound"))
        session.wait_until(session.notification_server.notifications, PLAYER_LIMIT,
                           "the failure notification")
        [notice] = session.notification_server.notifications()
        self.assertEqual((notice["summary"], notice["body"]),
                         ("Test sound failed", "paplay ended with status 1"))
        self.assertEqual(len(session.player_calls()), 2)

    def test_the_windows_test_sound_hands_over_and_says_when_no_player_played(self):
        session = self.open_session(notifications=True)
        session.write_config(**settings())
        session.write_fake_player("ffplay", exit_status=1)
        session.write_fake_player("paplay", exit_status=1)
        program = session.start_program(env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        item.menu.click(item.menu.entry("Open settings"))
        [window] = session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                                      "the settings window")
        # Backwards from the first field: Close, then Test sound.
        session.xdotool("windowfocus", "--sync", window)
        session.xdotool("key", "--clearmodifiers", "shift+Tab", "shift+Tab", "space")
        session.wait_until(session.notification_server.notifications, PLAYER_LIMIT,
                           "the failure notification")
        [notice] = session.notification_server.notifications()
        self.assertEqual((notice["summary"], notice["body"]),
                         ("Test sound failed", "paplay ended with status 1"))
        self.assertEqual([call.program for call in session.player_calls()], ["ffplay", "paplay"])

    def test_config_help_whose_opener_fails_names_the_folder(self):
        session = self.open_session(notifications=True)
        session.write_config(**settings())
        # xdg-open with no file manager to hand the folder to: "no method available", status 3.
        session.write_fake_player("xdg-open", exit_status=3)
        program = session.start_program()
        item = session.wait_for_item(program)
        item.menu.click(item.menu.entry("Config help"))
        session.wait_until(session.notification_server.notifications, PLAYER_LIMIT,
                           "the notification about the folder")
        [notice] = session.notification_server.notifications()
        self.assertEqual(notice["summary"], "Could not open the configuration folder")
        self.assertEqual(notice["body"],
                         f"Open it by hand: {session.config_dir}\n(xdg-open ended with status 3)")
        [call] = session.player_calls()
        self.assertEqual(call.args, [str(session.config_dir)])
        self.assertTrue(program.running())

    def test_without_a_notification_service_the_ring_goes_on(self):
        trigger, session = self.open_ring_session(lead_seconds=4)
        program = session.start_program("--verbose")
        session.wait_for_item(program)
        session.wait_until(session.player_calls, trigger.timestamp() - time.time() + 10, "the ring")
        session.wait_until(lambda: "no notification could be shown" in program.stdout(), STARTUP_LIMIT,
                           "the log line about the missing notification")
        self.assertTrue(program.running())
        self.assertEqual(len(session.player_calls()), 1)


class TrayStartupFailureTest(TraySessionTest):
    def test_a_settings_file_that_does_not_load_is_shown_in_a_window(self):
        require_tools("xdotool", "xwininfo")
        session = self.open_session(watcher=False)
        session.config_dir.mkdir(parents=True)
        config_file = session.config_dir / "config.json"
        config_file.write_text('{"meeting_time": "13:00",}\n')
        program = session.start_program()
        windows = session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                                     "the error box titled Varnolt")
        self.assertTrue(program.running(), "it waits for the box to be closed")
        [line] = program.stderr().splitlines()
        self.assertTrue(line.startswith("varnolt: error: "), line)
        self.assertIn(str(config_file), line)
        session.screenshot("startup-failure.png")

        # A start made while the box is open, with the file fixed, runs as the tray.
        config_file.write_text(json.dumps(settings()))
        fixed = session.start_program()
        session.wait_until(lambda: "waiting for a system tray" in fixed.stderr() or not fixed.running(),
                           STARTUP_LIMIT, "the fixed start to wait for a tray")
        self.assertTrue(fixed.running(), fixed.stderr())

        window = next(iter(windows))
        session.xdotool("windowfocus", "--sync", window)
        session.xdotool("key", "Return")
        self.assertEqual(program.wait_exit(EXIT_LIMIT), 1)

    def test_without_a_display_the_failure_comes_as_a_notification(self):
        session = self.open_session(watcher=False, notifications=True)
        session.config_dir.mkdir(parents=True)
        config_file = session.config_dir / "config.json"
        config_file.write_text('{"meeting_time": "13:00", "colour": 1}\n')
        program = session.start_program(env={"DISPLAY": None})
        self.assertEqual(program.wait_exit(EXIT_LIMIT), 1)
        [line] = program.stderr().splitlines()
        self.assertTrue(line.startswith("varnolt: error: "), line)
        [notice] = session.notification_server.notifications()
        self.assertEqual(notice["app_name"], "Varnolt")
        self.assertEqual(notice["summary"], "Varnolt could not start")
        self.assertEqual("varnolt: error: " + notice["body"], line)


class NoticeCloseTest(TraySessionTest):
    def ring_and_wait_for_its_closing(self, offset_seconds, reply_delay):
        trigger, meeting, config = schedule_meeting_ahead(offset_seconds)
        session = self.open_session()
        server = session.start_notification_server(reply_delay=reply_delay)
        session.write_config(**config)
        session.install_ring()
        session.write_fake_player("ffplay")
        program = session.start_program()
        session.wait_for_item(program)
        session.wait_until(server.notifications, trigger.timestamp() - time.time() + 10,
                           "the ring's notification")
        [notice] = server.notifications()
        limit = max(meeting.timestamp(), notice["time"] + 30) - time.time() + 10
        [closing] = session.wait_until(
            lambda: [c for c in server.closings() if c["id"] == notice["id"]], limit,
            f"a CloseNotification for the ring's notification {notice['id']}")
        self.assertEqual(len(server.notifications()), 1)
        self.assertTrue(program.running())
        return meeting, notice, closing


class TrayRingNoticeCloseTest(NoticeCloseTest):
    def test_the_rings_notification_goes_when_the_meeting_begins(self):
        # Rung a fraction of a second more than 31 s ahead: it stays until the meeting.
        meeting, notice, closing = self.ring_and_wait_for_its_closing(31, reply_delay=0)
        self.assertEqual(notice["body"], "It begins in 31 seconds.")
        self.assertGreater(notice["expire_timeout"], 31_000)
        self.assertLess(notice["expire_timeout"], 32_100)
        self.assertGreater(closing["time"], meeting.timestamp() - 0.5)
        self.assertLess(closing["time"], meeting.timestamp() + 1.5)


class TraySlowNotificationServerTest(NoticeCloseTest):
    def test_a_ring_at_its_meeting_stays_30_seconds_and_goes_once_the_server_answers(self):
        # Rung a second ahead, to a server that answers 2 s late: the notification stays
        # 30 s, and is closed once its id is known.
        meeting, notice, closing = self.ring_and_wait_for_its_closing(1, reply_delay=2)
        self.assertEqual(notice["body"], "It begins in 1 second.")
        self.assertEqual(notice["expire_timeout"], 30_000)
        self.assertGreater(closing["time"] - notice["time"], 29.5)
        self.assertLess(closing["time"] - notice["time"], 32.0)


if __name__ == "__main__":
    unittest.main()
