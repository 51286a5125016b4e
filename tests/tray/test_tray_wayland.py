"""Tray mode on Wayland: the program runs on a headless weston compositor with no X display,
its tray item is read and clicked over the private session bus as on X11, and its windows are
checked in the compositor's scene graph and in the program's own Wayland protocol trace.

Each test class is one ctest entry (tests/tray/CMakeLists.txt); every session has its own
compositor, runtime directory and bus, so the entries run side by side.
"""

import time
import unittest

from harness.wayland import (WaylandSession, activations, client_requests, new_ids, offered_globals,
                             untraced_lines)
from test_tray_dbus import (EXIT_LIMIT, PLAYER_LIMIT, STARTUP_LIMIT, schedule_trigger_soon, settings,
                            wait_for_first_pass)

WAITING_NOTICE = "varnolt: waiting for a system tray to appear; the schedule runs meanwhile"


def process_environment(pid):
    """The environment a running process was started with."""
    with open(f"/proc/{pid}/environ", "rb") as handle:
        entries = handle.read().split(b"\0")
    return dict(entry.decode(errors="replace").split("=", 1) for entry in entries if b"=" in entry)


def created_toplevels(trace):
    """Ids of the xdg_toplevel objects the client created (xdg_surface.get_toplevel)."""
    ids = []
    for request in client_requests(trace, "xdg_surface", "get_toplevel"):
        ids.extend(new_ids(request))
    return ids


class WaylandSessionTest(unittest.TestCase):
    def open_session(self, **options):
        return self.enterContext(WaylandSession(self.id(), **options))

    def assert_exits_with_zero(self, program, limit=EXIT_LIMIT):
        status = program.wait_exit(limit)
        self.assertEqual(status, 0, f"exit status {status}; stderr: {program.stderr()[-4000:]!r}")


class TrayWaylandTest(WaylandSessionTest):
    def test_traces_of_both_libwayland_formats_read_alike(self):
        # The same client start in libwayland 1.21's form (Debian 12: @ids) and in 1.23's
        # (Debian 13: #ids and the event queue's name).
        traces = {
            "1.21": ('[1234567.001]  -> wl_display@1.get_registry(new id wl_registry@2)\n'
                     '[1234567.002] wl_registry@2.global(1, "wl_compositor", 6)\n'
                     '[1234567.003] wl_registry@2.global(9, "xdg_wm_base", 5)\n'
                     '[1234567.004]  -> xdg_surface@13.get_toplevel(new id xdg_toplevel@14)\n'
                     '[1234567.005]  -> xdg_toplevel@14.set_title("Varnolt")\n'
                     '[1234567.006] discarded [unknown]@7.[event 1](0 fd, 12 byte)\n'),
            "1.23": ('[1234567.001] {Default Queue}  -> wl_display#1.get_registry(new id wl_registry#2)\n'
                     '[1234567.002] {Default Queue} wl_registry#2.global(1, "wl_compositor", 6)\n'
                     '[1234567.003] {Default Queue} wl_registry#2.global(9, "xdg_wm_base", 5)\n'
                     '[1234567.004] {Default Queue}  -> xdg_surface#13.get_toplevel(new id xdg_toplevel#14)\n'
                     '[1234567.005] {Default Queue}  -> xdg_toplevel#14.set_title("Varnolt")\n'
                     '[1234567.006] discarded [unknown]#7.[event 1](0 fd, 12 byte)\n'),
        }
        for version, trace in traces.items():
            with self.subTest(libwayland=version):
                self.assertEqual(offered_globals(trace), ["wl_compositor", "xdg_wm_base"])
                self.assertEqual(created_toplevels(trace), [14])
                self.assertEqual([(r.object_id, r.args) for r in client_requests(trace, "xdg_toplevel")],
                                 [(14, '"Varnolt"')])
                self.assertEqual(untraced_lines(trace + "varnolt: a line of its own\n"),
                                 ["varnolt: a line of its own"])

    def test_item_registers_and_its_menu_opens_one_settings_window_and_quits(self):
        session = self.open_session()
        session.write_config(**settings())
        program = session.start_program()
        item = session.wait_for_item(program)
        self.assertEqual(item.id, "varnolt")
        wait_for_first_pass(session, item)

        # A Wayland client of this compositor, with no X display to fall back on.
        environment = process_environment(program.pid)
        self.assertEqual(environment.get("WAYLAND_DISPLAY"), session.wayland_display)
        self.assertNotIn("DISPLAY", environment)
        self.assertIn("xdg_wm_base", offered_globals(program.stderr()))
        # No window before the menu asks for one.
        self.assertEqual(session.toplevels(pid=program.pid), [])
        self.assertEqual(created_toplevels(program.stderr()), [])

        menu = item.menu
        self.assertTrue(menu.click(menu.entry("Open settings")))
        windows = session.wait_until(lambda: session.toplevels(pid=program.pid), STARTUP_LIMIT,
                                     "the settings window in the compositor's scene graph")
        self.assertEqual([(w.title, w.app_id) for w in windows], [("Varnolt", "org.varnolt.Varnolt")])
        self.assertTrue(windows[0].width > 0 and windows[0].height > 0, windows[0])
        trace = program.stderr()
        toplevels = created_toplevels(trace)
        self.assertEqual(len(toplevels), 1, toplevels)
        titles = {(r.object_id, r.args) for r in client_requests(trace, "xdg_toplevel", "set_title")}
        self.assertEqual(titles, {(toplevels[0], '"Varnolt"')})

        # A second click brings back the open window instead of making another.
        self.assertTrue(menu.click(menu.entry("Open settings")))
        time.sleep(0.5)
        self.assertEqual(len(session.toplevels(pid=program.pid)), 1)
        self.assertEqual(len(created_toplevels(program.stderr())), 1)

        menu.click(menu.entry("Quit"))
        self.assert_exits_with_zero(program)
        # Nothing but the trace on standard error: no warning from Qt's Wayland platform.
        self.assertEqual(untraced_lines(program.stderr()), [])

    def test_a_click_with_an_activation_token_opens_the_settings_window(self):
        session = self.open_session()
        session.write_config(**settings())
        program = session.start_program()
        item = session.wait_for_item(program)
        # As a Wayland panel clicks: the token first (this compositor cannot issue one, so any
        # text stands in), then Activate.
        item.provide_xdg_activation_token("token-from-the-panel")
        item.activate()
        windows = session.wait_until(lambda: session.toplevels(pid=program.pid), STARTUP_LIMIT,
                                     "the settings window opened by Activate")
        self.assertEqual([w.title for w in windows], ["Varnolt"])
        if "xdg_activation_v1" in offered_globals(program.stderr()):
            # A weston that offers xdg_activation_v1 (Debian 12's weston 10 does not) is asked.
            session.wait_until(lambda: activations(program.stderr()), STARTUP_LIMIT, "the activation")
            self.assertEqual([a.token for a in activations(program.stderr())], ["token-from-the-panel"])
        else:
            # With nothing to activate the window with, nothing is asked.
            self.assertEqual(activations(program.stderr()), [])
        # And nothing is said.
        self.assertEqual(untraced_lines(program.stderr()), [])

    def test_a_second_start_hands_its_activation_token_to_the_window_it_opens(self):
        session = self.open_session()
        session.write_config(**settings())
        program = session.start_program("--verbose")
        session.wait_for_item(program)
        # As a launcher starts the program again: with a token of its own in the environment.
        second = session.start_program(env={"XDG_ACTIVATION_TOKEN": "token-of-the-launcher"})
        self.assert_exits_with_zero(second)
        self.assertEqual(untraced_lines(second.stderr()),
                         ["varnolt: already running; asked it to open its settings window"])
        windows = session.wait_until(lambda: session.toplevels(pid=program.pid), STARTUP_LIMIT,
                                     "the settings window the second start asked for")
        self.assertEqual([w.title for w in windows], ["Varnolt"])
        self.assertIn('a later start asked for the settings window, with the activation token '
                      '"token-of-the-launcher"', program.stdout())
        if "xdg_activation_v1" in offered_globals(program.stderr()):
            session.wait_until(lambda: activations(program.stderr()), STARTUP_LIMIT, "the activation")
            self.assertEqual([a.token for a in activations(program.stderr())], ["token-of-the-launcher"])
        else:
            self.assertEqual(activations(program.stderr()), [])

    def test_a_context_menu_call_opens_the_menu_as_a_window_of_fixed_size(self):
        # A host that draws no menu (swaybar) calls ContextMenu. With no window of the program's
        # to hang a popup from, the menu is a window of its own; at a fixed size a tiling
        # compositor floats it instead of giving it the whole screen.
        session = self.open_session()
        session.write_config(**settings())
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        self.assertEqual(created_toplevels(program.stderr()), [])

        item.context_menu(300, 200)
        [menu] = session.wait_until(lambda: created_toplevels(program.stderr()), STARTUP_LIMIT,
                                    "the menu's window")
        trace = program.stderr()
        sizes = {name: [r.args for r in client_requests(trace, "xdg_toplevel", name) if r.object_id == menu]
                 for name in ("set_min_size", "set_max_size")}
        self.assertTrue(sizes["set_min_size"], sizes)
        self.assertEqual(sizes["set_min_size"][-1], sizes["set_max_size"][-1], sizes)
        self.assertNotEqual(sizes["set_min_size"][-1], "0, 0", sizes)

        # Its entries work as the exported menu's do.
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program)
        self.assertEqual(untraced_lines(program.stderr()), [])

    def test_the_panels_activation_token_reaches_the_next_opener_and_nothing_else(self):
        session = self.open_session()
        session.write_config(**settings())
        seen = session.root / "tokens.log"
        # An opener and a player that record the token in their environment.
        for name in ("xdg-open", "ffplay"):
            script = session.fake_bin / name
            script.write_text("#!/bin/sh\n"
                              f"echo \"$(basename \"$0\") ${{XDG_ACTIVATION_TOKEN-none}}\" >> '{seen}'\n")
            script.chmod(0o755)
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)

        item.provide_xdg_activation_token("token-from-the-panel")
        item.menu.click(item.menu.entry("Config help"))
        session.wait_until(seen.exists, PLAYER_LIMIT, "the opener")
        # The program's own environment never held it: a player started after has none.
        item.menu.click(item.menu.entry("Test sound"))
        session.wait_until(lambda: len(seen.read_text().splitlines()) >= 2, PLAYER_LIMIT, "the player")
        self.assertEqual(seen.read_text().splitlines(), ["xdg-open token-from-the-panel", "ffplay none"])

    def test_a_token_goes_with_its_click_when_the_click_did_not_use_it(self):
        # A click that opens no window and starts no opener leaves the token unused; the
        # opener of a later click without a token of its own must not get it.
        session = self.open_session()
        session.write_config(**settings())
        session.write_fake_player("ffplay")
        seen = session.root / "tokens.log"
        opener = session.fake_bin / "xdg-open"
        opener.write_text(f"#!/bin/sh\necho \"${{XDG_ACTIVATION_TOKEN-none}}\" >> '{seen}'\n")
        opener.chmod(0o755)
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)

        clicks = {"Test sound from the menu": lambda: item.menu.click(item.menu.entry("Test sound")),
                  "a middle click": item.secondary_activate,
                  "a scroll on the item": lambda: item.scroll(1, "vertical"),
                  "a click that opened the settings window": item.activate}
        for count, (click, run) in enumerate(clicks.items(), start=1):
            with self.subTest(click=click):
                item.provide_xdg_activation_token(f"token-{count}")
                run()
                item.menu.click(item.menu.entry("Config help"))
                session.wait_until(lambda: seen.exists() and len(seen.read_text().splitlines()) >= count,
                                   PLAYER_LIMIT, "the opener")
                self.assertEqual(seen.read_text().splitlines()[-1], "none")
        self.assertTrue(program.running(), program.stderr()[-4000:])

    def test_a_wayland_display_with_no_compositor_behind_it_fails_with_one_line(self):
        session = self.open_session()
        session.write_config(**settings())
        program = session.start_program(env={"WAYLAND_DISPLAY": "wayland-nobody-listens"})
        status = program.wait_exit(STARTUP_LIMIT)
        self.assertEqual(status, 1, program.stderr())
        lines = untraced_lines(program.stderr())
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("varnolt: error: cannot connect to the display"), lines)
        self.assertEqual(program.stdout(), "")


class TrayWaylandJoinTokenTest(WaylandSessionTest):
    def test_the_notification_servers_token_reaches_the_joins_opener_only(self):
        link = "https://meet.jit.si/VarnoltStandup"
        trigger, config = schedule_trigger_soon(lead_seconds=4)
        session = self.open_session()
        session.write_config(**config, meeting_link=link)
        session.install_ring()
        session.write_fake_player("ffplay")
        seen = session.root / "tokens.log"
        opener = session.fake_bin / "xdg-open"
        opener.write_text(f"#!/bin/sh\necho \"${{XDG_ACTIVATION_TOKEN-none}} $1\" >> '{seen}'\n")
        opener.chmod(0o755)
        server = session.start_notification_server(capabilities=("body", "actions"))
        program = session.start_program()
        item = session.wait_for_item(program)
        session.wait_until(server.notifications, trigger.timestamp() - time.time() + PLAYER_LIMIT,
                           "the ring's notification")
        [notice] = server.notifications()

        # Another notification's token is not the ring's; the ring's goes with its Join.
        server.invoke_action(session.client, notice["id"] + 100, "join", token="another-programs-token")
        server.invoke_action(session.client, notice["id"], "join", token="token-from-the-server")
        session.wait_until(seen.exists, PLAYER_LIMIT, "the opener of the join")
        self.assertEqual(seen.read_text().splitlines(), [f"token-from-the-server {link}"])
        # It served that join alone: the menu's join after it has none.
        item.menu.click(item.menu.entry("Join meeting"))
        session.wait_until(lambda: len(seen.read_text().splitlines()) >= 2, PLAYER_LIMIT, "the menu's join")
        self.assertEqual(seen.read_text().splitlines()[1], f"none {link}")


class TrayWaylandLateHostTest(WaylandSessionTest):
    def test_rings_while_no_watcher_exists_then_registers_once_one_appears(self):
        trigger, config = schedule_trigger_soon(lead_seconds=4)
        session = self.open_session(watcher=False)
        session.write_config(**config)
        session.install_ring()
        session.write_fake_player("ffplay")
        program = session.start_program()
        session.wait_until(lambda: WAITING_NOTICE in untraced_lines(program.stderr())
                           or not program.running(), STARTUP_LIMIT, "the notice about waiting for a tray")
        session.wait_until(lambda: session.player_calls() or not program.running(),
                           trigger.timestamp() - time.time() + PLAYER_LIMIT, "the ring while no tray exists")
        self.assertTrue(program.running(), f"exited with {program.returncode} while no tray host "
                                           f"existed; stderr: {program.stderr()[-4000:]!r}")
        self.assertEqual(len(session.player_calls()), 1, session.player_calls())
        # An icon made before a host exists never registers; none may be there yet.
        self.assertIsNone(session.client.find_item(pid=program.pid))

        session.start_watcher()
        item = session.wait_for_item(program)  # fails as well if the program exits
        self.assertEqual(item.id, "varnolt")
        wait_for_first_pass(session, item)
        self.assertEqual(untraced_lines(program.stderr()), [WAITING_NOTICE])
        self.assertEqual(program.stdout(), "")

        item.menu.click(item.menu.entry("Quit"))
        self.assert_exits_with_zero(program)


if __name__ == "__main__":
    unittest.main()
