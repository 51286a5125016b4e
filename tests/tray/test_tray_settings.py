"""The settings window of the real program on an Xvfb display: opened from the tray's menu
over dbusmenu, typed into with xdotool, and saved; plus Quit right after a ring."""

import datetime
import json
import time
import unittest

from test_tray_dbus import (EXIT_LIMIT, STARTUP_LIMIT, TraySessionTest, title_text,
                            wait_for_first_pass)


def settings_windows(session, pid):
    """Ids of the program's visible top-level windows titled "Varnolt"."""
    windows = session.windows_of_pid(pid, visible_only=True)
    return {w.id for w in session.x_windows() if w.id in windows and w.name == "Varnolt"}


class TraySettingsWindowTest(TraySessionTest):
    def test_save_from_the_window_updates_the_file_and_the_tooltip_at_once(self):
        session, program, item = self.start_tray()
        wait_for_first_pass(session, item)

        item.menu.click(item.menu.entry("Open settings"))
        windows = session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                                     "the settings window")
        self.assertEqual(len(windows), 1)
        window = next(iter(windows))

        # A second activation raises the open window instead of opening another.
        item.menu.click(item.menu.entry("Open settings"))
        time.sleep(0.5)
        self.assertEqual(settings_windows(session, program.pid), windows)

        session.xdotool("windowfocus", "--sync", window)
        session.xdotool("key", "--clearmodifiers", "ctrl+a")
        session.xdotool("type", "--delay", "20", "14:00")
        session.screenshot("settings-window.png")
        session.xdotool("key", "Return")

        config_file = session.config_dir / "config.json"
        session.wait_until(lambda: config_file.exists() and
                           json.loads(config_file.read_text())["meeting_time"] == "14:00",
                           STARTUP_LIMIT, "the saved meeting time in config.json")
        saved = json.loads(config_file.read_text())
        self.assertEqual(saved, {"meeting_time": "14:00", "offset_seconds": 58,
                                 "launch_on_login": False, "verbose": False})

        # The tooltip moves before the scheduler's next pass, which is up to 30 s away.
        now = datetime.datetime.now()
        trigger = now.replace(hour=13, minute=59, second=2, microsecond=0)
        if trigger <= now:
            trigger += datetime.timedelta(days=1)
        session.wait_until(lambda: item.tooltip.title == title_text(trigger), 5,
                           "the new trigger in the tooltip")
        self.assertEqual(item.menu.layout()[0].label, f"Next trigger: {trigger:%Y-%m-%d %H:%M:%S}")
        session.screenshot("settings-saved.png")

        item.menu.click(item.menu.entry("Quit"))
        self.assert_exits_with_zero(program)


class TrayQuitAfterRingTest(TraySessionTest):
    def test_quit_in_the_pause_after_a_ring_ends_at_once(self):
        trigger, session = self.open_ring_session(lead_seconds=4)
        program = session.start_program()
        item = session.wait_for_item(program)
        session.wait_until(session.player_calls, trigger.timestamp() - time.time() + 5, "the ring")
        # The scheduler now sleeps its second after the ring; Quit must not wait for it.
        item.menu.click(item.menu.entry("Quit"))
        self.assert_exits_with_zero(program, EXIT_LIMIT)
        self.assertEqual(program.stderr(), "")


if __name__ == "__main__":
    unittest.main()
