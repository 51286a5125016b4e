"""What the tray does at start-up and for desktops that do little: it rings while the
session bus or the X server does not answer, it says once when no tray shows its icon, and
it opens its own menu for a host that asks the item for one (ContextMenu, as swaybar does)."""

import datetime
import json
import signal
import time
import unittest

from harness.session import require_tools
from test_tray_dbus import (EXIT_LIMIT, PLAYER_LIMIT, STARTUP_LIMIT, TraySessionTest, settings,
                            title_text, wait_for_first_pass)

# How long after its start the program tells of a missing tray.
NO_TRAY_DELAY = 3.0
NO_TRAY_SUMMARY = "Varnolt is running"
NOTICE_START = "It rings as scheduled, but this desktop shows no system tray, so its icon cannot be seen. "
GNOME_NOTICE = (NOTICE_START + "On GNOME, enable the AppIndicator extension: gnome-extensions enable "
                "ubuntu-appindicators@ubuntu.com, or turn it on in the Extensions app.")


def settings_offset(session):
    return json.loads((session.config_dir / "config.json").read_text())["offset_seconds"]


class TrayFrozenDesktopTest(TraySessionTest):
    """A session bus or an X server stopped (SIGSTOP) before the program starts: every
    connection to it hangs, none fails."""

    def assert_rings_while_frozen(self, freeze, thaw):
        trigger, session = self.open_ring_session(lead_seconds=6)
        server = session.start_notification_server()
        freeze(session)
        try:
            program = session.start_program("--verbose")
            session.wait_until(session.player_calls, trigger.timestamp() - time.time() + PLAYER_LIMIT,
                               "the ring while the desktop does not answer")
            time.sleep(max(0.0, trigger.timestamp() + 1.5 - time.time()))  # room for a second ring
            self.assertTrue(program.running(), f"ended with {program.returncode}: {program.stderr()!r}")
        finally:
            thaw(session)
        calls = session.player_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertGreaterEqual(calls[0].time, trigger.timestamp() - 1.0, "rang too early")
        self.assertLessEqual(calls[0].time, trigger.timestamp() + 0.05, "rang after the trigger")

        # Once the desktop answers again, the tray comes up as at any start.
        item = session.wait_for_item(program)
        following = trigger + datetime.timedelta(days=1)
        session.wait_until(lambda: item.tooltip.title == title_text(following), STARTUP_LIMIT,
                           "the following day's trigger in the title")
        # The ring's notification waited for the desktop and was not lost.
        [notice] = session.wait_until(server.notifications, STARTUP_LIMIT, "the ring's notification")
        meeting = trigger + datetime.timedelta(seconds=settings_offset(session))
        self.assertEqual(notice["summary"], f"Meeting at {meeting:%H:%M}")
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program)
        self.assertEqual(len(session.player_calls()), 1)

    def test_rings_at_the_trigger_while_the_session_bus_is_stopped(self):
        self.assert_rings_while_frozen(lambda s: s.freeze_bus(), lambda s: s.thaw_bus())

    def test_rings_at_the_trigger_while_the_x_server_is_stopped(self):
        self.assert_rings_while_frozen(lambda s: s.freeze_display(), lambda s: s.thaw_display())


    def test_waiting_for_a_tray_on_a_stopped_bus_leaves_the_program_answering(self):
        # The wait for a tray asks the bus without waiting for its answer, so the main
        # thread still takes SIGTERM (through its event loop) at once.
        session = self.open_session(watcher=False)
        session.write_config(**settings())
        program = session.start_program()
        session.wait_until(lambda: "waiting for a system tray" in program.stderr() or not program.running(),
                           STARTUP_LIMIT, "the notice about waiting for a tray")
        session.freeze_bus()
        try:
            time.sleep(2.5)  # the wait's next questions meet the stopped bus
            program.send_signal(signal.SIGTERM)
            self.assert_exits_with_zero(program, EXIT_LIMIT)
        finally:
            session.thaw_bus()


class TrayNoTrayNoticeTest(TraySessionTest):
    def no_tray_notices(self, session):
        return [n for n in session.notification_server.notifications()
                if n["summary"] == NO_TRAY_SUMMARY]

    def test_without_a_tray_one_notification_says_so_after_three_seconds(self):
        session = self.open_session(watcher=False, notifications=True)
        session.write_config(**settings())
        program = session.start_program(env={"XDG_CURRENT_DESKTOP": "ubuntu:GNOME"})
        [notice] = session.wait_until(lambda: self.no_tray_notices(session), STARTUP_LIMIT,
                                      "the notification about the missing tray")
        waited = notice_time = time.time() - program.started_at
        self.assertGreaterEqual(waited, NO_TRAY_DELAY - 0.1, "told before the tray had its time")
        self.assertEqual(notice["app_name"], "Varnolt")
        self.assertEqual(notice["app_icon"], "org.varnolt.Varnolt")
        self.assertEqual(notice["body"], GNOME_NOTICE)
        # Nothing more while it waits, and nothing in the place of a ring.
        time.sleep(max(0.0, 2 * NO_TRAY_DELAY - notice_time) + 1.0)
        self.assertEqual(len(session.notification_server.notifications()), 1,
                         session.notification_server.notifications())
        self.assertEqual(session.notification_server.closed_ids(), [])
        self.assertTrue(program.running())

        # A tray that comes late still gets the icon; the notice, untrue now, goes, and no
        # second one follows.
        session.start_watcher()
        session.wait_for_item(program)
        session.wait_until(lambda: notice["id"] in session.notification_server.closed_ids(),
                           STARTUP_LIMIT, "the notice taken down")
        time.sleep(0.5)
        self.assertEqual(len(session.notification_server.notifications()), 1)

    def test_the_notice_speaks_of_the_desktop_in_use(self):
        cases = [("sway", "On sway, let the bar show a tray (tray_output * in the bar block of its "
                          "configuration), or run a bar with a tray such as waybar."),
                 (None, "Start a panel that has a system tray (such as tint2, xfce4-panel, lxqt-panel "
                        "or waybar); the icon shows in it at once.")]
        for desktop, advice in cases:
            with self.subTest(desktop=desktop):
                session = self.open_session(watcher=False, notifications=True)
                session.write_config(**settings())
                session.start_program(env={"XDG_CURRENT_DESKTOP": desktop})
                [notice] = session.wait_until(lambda: self.no_tray_notices(session), STARTUP_LIMIT,
                                              "the notification about the missing tray")
                self.assertEqual(notice["body"], NOTICE_START + advice)
                session.close()

    def test_a_tray_there_in_time_means_no_notification(self):
        cases = [
            # (what the watcher double does: delay before it claims its name)
            ("at start", 0.0),
            ("after one second", 1.0),
        ]
        for name, delay in cases:
            with self.subTest(tray=name):
                session = self.open_session(watcher=True, watcher_delay=delay, notifications=True)
                session.write_config(**settings())
                program = session.start_program()
                item = session.wait_for_item(program)
                wait_for_first_pass(session, item)
                time.sleep(max(0.0, program.started_at + NO_TRAY_DELAY + 1.5 - time.time()))
                self.assertEqual(session.notification_server.notifications(), [])


class TrayNoTrayNoticeDunstTest(TraySessionTest):
    """The notice on a real notification daemon: dunst, set to keep a notification until it
    is closed, as mako does by default."""

    def displayed(self, session):
        return int(session.run_desktop_tool(["dunstctl", "count", "displayed"]).strip() or -1)

    def test_dunst_shows_the_notice_until_a_tray_comes(self):
        require_tools("dunst", "dunstctl")
        session = self.open_session(watcher=False)
        config = session.root / "dunstrc"
        config.write_text("[urgency_normal]\n    timeout = 0\n")
        session.start_desktop_process("dunst", ["dunst", "-config", str(config)])
        session.wait_until(lambda: session.client.name_has_owner("org.freedesktop.Notifications"),
                           STARTUP_LIMIT, "dunst on the session bus")
        session.write_config(**settings())
        program = session.start_program(env={"XDG_CURRENT_DESKTOP": "sway"})
        session.wait_until(lambda: self.displayed(session) == 1, STARTUP_LIMIT, "the notice in dunst")
        session.screenshot("dunst-notice.png")
        time.sleep(1.0)
        self.assertEqual(self.displayed(session), 1, "kept while no tray is there")

        session.start_watcher()
        session.wait_for_item(program)
        session.wait_until(lambda: self.displayed(session) == 0, STARTUP_LIMIT, "the notice taken down")


class TrayContextMenuTest(TraySessionTest):
    def test_a_context_menu_call_opens_the_menu_at_the_hosts_position(self):
        require_tools("xdotool", "xwininfo")
        session, program, item = self.start_tray()
        wait_for_first_pass(session, item)
        self.assertEqual(session.windows_of_pid(program.pid, visible_only=True), set())

        x, y = 300, 200
        item.context_menu(x, y)
        [menu] = session.wait_until(lambda: session.windows_of_pid(program.pid, visible_only=True),
                                    STARTUP_LIMIT, "the menu opened by ContextMenu")
        [window] = [w for w in session.x_windows() if w.id == menu]
        self.assertLessEqual(abs(window.x - x), 2, window)
        self.assertLessEqual(abs(window.y - y), 2, window)
        session.screenshot("context-menu.png")

        # The menu works: Up from no selection wraps to the last entry, Quit.
        session.xdotool("key", "Up", "Return")
        self.assert_exits_with_zero(program, EXIT_LIMIT)


if __name__ == "__main__":
    unittest.main()
