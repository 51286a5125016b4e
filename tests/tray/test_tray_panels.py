"""The tray on real desktop panels, as a user meets it: LXQt's panel and Xfce's panel each
host the program's StatusNotifierItem on an Xvfb display, paint its icon, open the settings
window on a left click and show the menu they build from the program's dbusmenu on a right
click. The panels own the StatusNotifierWatcher themselves; no watcher double runs."""

import datetime
import time
import unittest

from harness.panels import LxqtPanelSession, XfcePanelSession
from test_tray_calendar import calendar, event, write_atomically
from test_tray_dbus import STARTUP_LIMIT, TraySessionTest, settings, wait_for_first_pass
from test_tray_settings import settings_windows

# A calendar title with the mark of an access key in it, QMenu's and GTK's.
AMPERSAND_TITLE = "R&D design_review"


class PanelChecks:
    """The checks every panel passes; a subclass names the panel's session class."""

    session_class = None
    shot_prefix = None

    def start_on_panel(self, calendar_text=None):
        """A session with the panel running, and the program registered and painted in it;
        with `calendar_text`, the program reads that calendar."""
        session = self.enterContext(self.session_class(self.id()))
        self.assertIsNone(session.find_icon(), "the panel shows no amber before the program runs")
        changes = {}
        if calendar_text is not None:
            path = session.root / "calendars" / "work.ics"
            write_atomically(path, calendar_text)
            changes["calendars"] = [str(path)]
        session.write_config(**settings(**changes))
        program = session.start_program()
        item = session.wait_for_registered_item(program)
        icon = session.wait_for_icon()
        return session, program, item, icon

    def test_the_panel_registers_and_paints_the_icon_and_a_left_click_opens_the_settings(self):
        session, program, item, icon = self.start_on_panel()
        self.assertEqual(item.id, "varnolt")
        # The watcher that lists the item is the panel's own (or its plugin process's).
        self.assertIn(session.watcher_pid(), session.panel_pids())
        _x, _y, width, height = icon
        self.assertGreaterEqual(min(width, height), 6, f"a bell, not a stray pixel: {icon}")
        session.screenshot(f"{self.shot_prefix}-icon.png")
        self.assertEqual(settings_windows(session, program.pid), set())

        session.click(icon, 1)
        windows = session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                                     "the settings window opened by a left click on the icon")
        self.assertEqual(len(windows), 1)
        session.screenshot(f"{self.shot_prefix}-settings.png")

        # Without a window manager the window opens over the panel; moved aside, the icon
        # is clickable again, and a second click raises that window instead of opening another.
        window = next(iter(windows))
        session.xdotool("windowmove", "--sync", window, 300, 200)
        self.assertEqual(session.wait_until(session.find_icon, STARTUP_LIMIT, "the icon uncovered"), icon)
        session.click(icon, 1)
        time.sleep(0.5)
        self.assertEqual(settings_windows(session, program.pid), windows)
        self.assertTrue(program.running())

    def test_a_right_click_opens_the_panels_menu_and_quit_from_it_ends_the_program(self):
        # A calendar meeting in two hours, whose title the menu shows as written (the
        # screenshot shows no letter underlined).
        start = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=2)).replace(
            second=0, microsecond=0)
        session, program, item, icon = self.start_on_panel(
            calendar(event("rnd@example.com", AMPERSAND_TITLE, start)))
        wait_for_first_pass(session, item)  # the status line the menu shows first
        line = f"Next meeting: {AMPERSAND_TITLE} at {start.astimezone():%H:%M}"
        session.wait_until(lambda: [e for e in item.menu.layout() if e.shown_label == line],
                           STARTUP_LIMIT, "the meeting in the menu")
        [entry] = [e for e in item.menu.layout() if e.shown_label == line]
        self.assertEqual(entry.qt_panel_label, (line, "\u200b"), "no letter marked on LXQt's or KDE's")
        before = {w.id for w in session.panel_popups()}
        program_windows = session.windows_of_pid(program.pid, visible_only=True)

        session.click(icon, 3)
        # The panel builds the menu from the item's dbusmenu and shows it in its own window.
        menu = session.wait_for_popup(before)
        _px, py, _pwidth, pheight = session.panel_box()
        self.assertGreaterEqual(menu.y, py + pheight - 2, f"the menu {menu} opens below the panel")
        self.assertEqual(session.windows_of_pid(program.pid, visible_only=True), program_windows,
                         "the program shows no menu of its own")
        time.sleep(0.3)  # let the panel finish painting the menu for the screenshot
        session.screenshot(f"{self.shot_prefix}-menu.png")

        # Up from no selection wraps to the last entry, Quit; Return chooses it.
        session.xdotool("key", "Up")
        time.sleep(0.3)
        session.screenshot(f"{self.shot_prefix}-menu-quit.png")
        session.xdotool("key", "Return")
        self.assert_exits_with_zero(program)
        # The panel drops the item and its icon once the program has gone.
        session.wait_until(lambda: not session.client.registered_items(), STARTUP_LIMIT,
                           "the item leaving the panel's watcher")
        session.wait_until(lambda: session.find_icon() is None, STARTUP_LIMIT,
                           "the icon leaving the panel")
        self.assertTrue(session.panel.running())


class TrayLxqtPanelTest(PanelChecks, TraySessionTest):
    session_class = LxqtPanelSession
    shot_prefix = "lxqt-panel"


class TrayXfcePanelTest(PanelChecks, TraySessionTest):
    session_class = XfcePanelSession
    shot_prefix = "xfce-panel"


if __name__ == "__main__":
    unittest.main()
