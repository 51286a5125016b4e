"""Tray mode on GNOME Shell: the real program on a headless GNOME Shell (43 on Debian 12, 48 on 13; Wayland, mutter),
its item in GNOME's own tray (the AppIndicator extension), its windows read as mutter holds
them, and keys typed through the shell. The settings window's message boxes are dialogs that
mutter centres over the window, with Qt's title bar and the whole title, and the fixed-size
window never maximizes. A click in GNOME's tray brings the settings window to the front with
the activation token that the tray hands over.

Each test class is one ctest entry (tests/tray/CMakeLists.txt); skipped where gnome-shell is
not installed.
"""

import re
import time
import unittest

from harness.gnome_shell import (KEY_ESCAPE, KEY_RETURN, WINDOW_MODAL_DIALOG, WINDOW_NORMAL,
                                 GnomeShellSession)
from harness.session import WaitTimeout, require_tools
from harness.wayland import (activations, client_requests, first_frame_position, qt_version,
                             toplevel_surfaces, trace_messages, untraced_lines)
from test_tray_dbus import EXIT_LIMIT, PLAYER_LIMIT, STARTUP_LIMIT, settings, wait_for_first_pass

# Qt's title bar on Wayland (its "bradient" decoration): 30 pixels high, a 3-pixel border
# elsewhere, and the maximize button second from the right (18-pixel buttons, 5 apart, 8 from
# the edge), its centre 40 pixels from the right.
TITLE_BAR_HEIGHT = 30
BORDER = 3
MAXIMIZE_BUTTON_FROM_RIGHT = 8 + 18 + 5 + 9
# Whether the program's Qt counts its title bar into the sizes it gives the compositor.
QT_COUNTS_DECORATIONS = qt_version() >= (6, 8)


def toplevel_sizes(trace, request):
    """{xdg_toplevel id: (width, height)} of the last set_min_size or set_max_size of each."""
    sizes = {}
    for message in client_requests(trace, "xdg_toplevel", request):
        width, height = (int(v) for v in message.args.split(", "))
        sizes[message.object_id] = (width, height)
    return sizes


def drawn_since_keyboard_focus(trace):
    """True once the client has committed a new frame of the surface that last received the
    keyboard focus: Qt has taken the activation in (its title bar turns active), so a key
    typed now reaches the focused field."""
    focused = None
    for message in trace_messages(trace):
        if not message.outgoing and message.interface == "wl_keyboard" and message.name == "enter":
            # "wl_surface@12" (libwayland 1.21) or "wl_surface#12" (1.23)
            focused = re.split(r"[@#]", message.args.split(", ")[1])[-1]
            drawn = False
        elif focused and message.outgoing and message.interface == "wl_surface" \
                and str(message.object_id) == focused and message.name == "commit":
            drawn = True
    return focused is not None and drawn


def settled_windows(session, program, count):
    """The program's `count` windows once all are on the screen, one has the focus, and none
    has moved for a few looks (mutter places a window when its first frame comes)."""
    seen = []
    deadline = time.monotonic() + STARTUP_LIMIT
    while time.monotonic() < deadline:
        windows = [w for w in session.windows(pid=program.pid) if w.shown]
        if len(windows) == count and any(w.focus for w in windows):
            seen.append(windows)
            if len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3]:
                return windows
        time.sleep(0.1)
    raise AssertionError(f"{count} settled windows expected; the last looks: {seen[-3:]}")


class TrayGnomeShellTest(unittest.TestCase):
    def test_message_boxes_are_centred_over_the_settings_window_which_never_maximizes(self):
        session = self.enterContext(GnomeShellSession(self.id()))
        session.write_config(**settings())
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)

        item.menu.click(item.menu.entry("Open settings"))
        windows = settled_windows(session, program, 1)
        self.assertEqual(len(windows), 1, windows)
        window = windows[0]
        self.assertEqual((window.title, window.type, window.parent), ("Varnolt", WINDOW_NORMAL, None))
        self.assertTrue(window.focus, window)
        self.assertFalse(window.can_maximize, window)

        # Return in the meeting-time field saves: "Settings saved." in a box.
        session.wait_until(lambda: drawn_since_keyboard_focus(program.stderr()), STARTUP_LIMIT,
                           "the settings window drawn as active")
        session.press_key(KEY_RETURN)
        windows = settled_windows(session, program, 2)
        session.screenshot("settings-saved-box.png")
        window, = [w for w in windows if not w.parent]
        box, = [w for w in windows if w.parent]
        self.assertEqual((box.title, box.parent, box.parent_frame), ("\u200bVarnolt", "Varnolt", window.frame))
        # A modal dialog of the window to mutter, which places it so: centred across the
        # window (to the width of Qt's border) and inside it, under its title bar. GNOME
        # Shell attaches it to the window, which it dims; plain mutter puts it a third of the
        # free height down.
        self.assertEqual(box.type, WINDOW_MODAL_DIALOG, box)
        self.assertTrue(window.frame.contains(box.frame), (window.frame, box.frame))
        self.assertLessEqual(abs(box.frame.center[0] - window.frame.center[0]), BORDER + 1,
                             (window.frame, box.frame))
        self.assertGreaterEqual(box.frame.y, window.frame.y + TITLE_BAR_HEIGHT, (window.frame, box.frame))
        # Qt's title bar is there: the box's frame is its fixed content size plus the bar.
        # (Qt 6.4 gives mutter the content's size; Qt 6.8 counts its title bar in, and then
        # the fixed size is the frame's.)
        trace = program.stderr()
        content = (box.frame.width - 2 * BORDER, box.frame.height - TITLE_BAR_HEIGHT - BORDER)
        sizes = toplevel_sizes(trace, "set_max_size")
        decorated = [toplevel for toplevel, size in sizes.items() if size == content]
        if not decorated and QT_COUNTS_DECORATIONS:
            decorated = [toplevel for toplevel, size in sizes.items()
                         if size == (box.frame.width, box.frame.height)]
        self.assertEqual(len(decorated), 1, f"no window of fixed size {content} under the box's frame "
                                            f"{box.frame}, the box has no title bar: {sizes}")
        box_toplevel = decorated[0]
        titles = {m.object_id: m.args for m in client_requests(trace, "xdg_toplevel", "set_title")}
        # "Varnolt" behind a zero-width space, apart from the window's own title (for KWin).
        self.assertEqual(titles[box_toplevel], '"\u200bVarnolt"')
        requests = client_requests(trace)
        self.assertIn("set_modal", [m.name for m in requests if m.interface == "gtk_surface1"])

        session.press_key(KEY_ESCAPE)
        session.wait_until(lambda: len(session.windows(pid=program.pid)) == 1, STARTUP_LIMIT,
                           "the box to close")

        # The maximize button that Qt 6.4's title bar draws anyway leaves the window where it
        # is. (A click right after the box closes can go astray while the shell ends its
        # dimming, so it is repeated until Qt has sent the request.) Qt 6.8 draws none.
        for _ in range(1 if QT_COUNTS_DECORATIONS else 5):
            session.click(window.frame.x + window.frame.width - MAXIMIZE_BUTTON_FROM_RIGHT,
                          window.frame.y + TITLE_BAR_HEIGHT // 2)
            try:
                session.wait_until(lambda: client_requests(program.stderr(), "xdg_toplevel", "set_maximized"),
                                   1.0, "the title bar's maximize request")
                break
            except WaitTimeout:
                continue
        self.assertEqual(bool(client_requests(program.stderr(), "xdg_toplevel", "set_maximized")),
                         not QT_COUNTS_DECORATIONS)
        time.sleep(1.0)
        after, = session.windows(pid=program.pid)
        self.assertEqual((after.frame, after.maximized), (window.frame, 0))

        item.menu.click(item.menu.entry("Quit"))
        status = program.wait_exit(EXIT_LIMIT)
        self.assertEqual(status, 0, program.stderr()[-4000:])
        # Qt 6.8's text-input-v3 warns of a leave event for the surface of the box that has
        # gone; a warning of Qt's own about its own bookkeeping, not of the program's.
        self.assertEqual([line for line in untraced_lines(program.stderr())
                          if not line.startswith("qt.qpa.wayland.textinput: ")], [])


def settings_window_surface(trace):
    """The wl_surface of the program's only toplevel, the settings window."""
    surfaces = list(toplevel_surfaces(trace).values())
    if len(surfaces) != 1:
        raise AssertionError(f"one toplevel expected, the trace has {surfaces}")
    return surfaces[0]


class TrayGnomeShellActivationTest(unittest.TestCase):
    """The focus a click on the tray item hands over on Wayland: GNOME's tray gives the item an
    xdg-activation token before the click (ProvideXdgActivationToken), and mutter raises and
    focuses the window that the click opens only when that window is activated with it."""

    def open_session(self):
        session = self.enterContext(GnomeShellSession(self.id()))
        session.write_config(**settings())
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        return session, program, item

    @staticmethod
    def focused(session, title):
        """True when the window titled `title` alone has the focus."""
        return [w.title for w in session.windows() if w.shown and w.focus] == [title]

    def test_a_double_click_in_gnomes_tray_brings_the_settings_window_back_in_front(self):
        require_tools("weston-flower")
        session, program, item = self.open_session()
        item.menu.click(item.menu.entry("Open settings"))
        settled_windows(session, program, 1)
        # Another program's window takes the focus from the settings window.
        session.start_client("flower", ["weston-flower"])
        session.wait_until(lambda: self.focused(session, "Flower"), STARTUP_LIMIT,
                           "the other program's window in front, with the focus")

        # The user double-clicks the item in GNOME's top bar: the tray extension asks mutter
        # for a token, hands it to the item and calls Activate.
        frame = session.wait_until(lambda: session.item_frame("varnolt"), STARTUP_LIMIT,
                                   "the item in GNOME's top bar")
        session.double_click(*frame.center)
        session.wait_until(lambda: self.focused(session, "Varnolt"), STARTUP_LIMIT,
                           "the settings window in front again, with the focus")
        trace = program.stderr()
        [activation] = activations(trace)
        self.assertEqual(activation.surface, settings_window_surface(trace))
        self.assertTrue(activation.token, activation)

        item.menu.click(item.menu.entry("Quit"))
        self.assertEqual(program.wait_exit(EXIT_LIMIT), 0, program.stderr()[-4000:])
        self.assertEqual(untraced_lines(program.stderr()), [])

    def test_each_token_activates_the_window_of_its_own_click_only(self):
        session, program, item = self.open_session()
        opened = session.root / "opener.log"
        opener = session.fake_bin / "xdg-open"
        opener.write_text(f"#!/bin/sh\necho \"${{XDG_ACTIVATION_TOKEN-none}}\" >> '{opened}'\n")
        opener.chmod(0o755)

        def click_with(token, click=item.activate):
            item.provide_xdg_activation_token(token)
            click()
            session.wait_until(lambda: token in [a.token for a in activations(program.stderr())],
                               STARTUP_LIMIT, f"the activation with {token!r}")

        # The window that the click opens, once its first frame is on the screen (sway, for
        # one, ignores a surface that is not mapped yet).
        click_with("first-token")
        trace = program.stderr()
        surface = settings_window_surface(trace)
        [first] = activations(trace)
        self.assertEqual((first.token, first.surface), ("first-token", surface))
        frame = first_frame_position(trace, surface)
        self.assertIsNotNone(frame, "no frame of the settings window before its activation")
        self.assertLess(frame, first.position)

        # A click without a token activates nothing: the first token served its click.
        item.activate()
        click_with("second-token")
        # A click that opened Config help gave its token to the opener, not to the window
        # that the next click raises.
        item.provide_xdg_activation_token("help-token")
        item.menu.click(item.menu.entry("Config help"))
        session.wait_until(opened.exists, PLAYER_LIMIT, "the opener")
        item.menu.click(item.menu.entry("Open settings"))
        click_with("third-token")
        # A click that ran nothing (on the greyed status entry) leaves its token behind; a
        # second start of the program raises the window too, but is no click and never uses it.
        item.provide_xdg_activation_token("stale-token")
        item.menu.click(item.menu.layout()[0])
        second = session.start_program()
        self.assertEqual(second.wait_exit(EXIT_LIMIT), 0, second.stderr())
        click_with("fourth-token")
        # A token too long for a Wayland request is dropped; the program goes on.
        item.provide_xdg_activation_token("x" * 5000)
        item.activate()
        click_with("fifth-token", click=lambda: item.menu.click(item.menu.entry("Open settings")))

        self.assertEqual(opened.read_text().splitlines(), ["help-token"])
        self.assertEqual([(a.token, a.surface) for a in activations(program.stderr())],
                         [(token, surface) for token in ("first-token", "second-token", "third-token",
                                                         "fourth-token", "fifth-token")])
        self.assertEqual(len(session.windows(pid=program.pid)), 1)
        item.menu.click(item.menu.entry("Quit"))
        self.assertEqual(program.wait_exit(EXIT_LIMIT), 0, program.stderr()[-4000:])
        self.assertEqual(untraced_lines(program.stderr()), [])


if __name__ == "__main__":
    unittest.main()
