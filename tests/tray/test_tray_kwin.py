"""The program's windows on KDE's compositor, kwin_wayland: kwin gives a window a numbered
caption ("Varnolt <2>") when another window of the session has the same one."""

import time
import unittest

from harness.kwin import KwinSession
from test_tray_dbus import STARTUP_LIMIT, settings, wait_for_first_pass


class TrayKwinTest(unittest.TestCase):
    def test_a_message_box_over_the_settings_window_reads_varnolt_unnumbered(self):
        session = self.enterContext(KwinSession(self.id()))
        session.write_config(**settings())
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        item.activate()
        session.wait_until(lambda: session.window_captions(program.pid) == ["Varnolt"], STARTUP_LIMIT,
                           "the settings window")
        time.sleep(0.5)  # its first frame, and kwin's focus
        # Return in the focused field saves; a box says so.
        session.xdotool("key", "Return")
        def window_and_box():
            captions = session.window_captions(program.pid)
            return captions if len(captions) == 2 else None

        captions = session.wait_until(window_and_box, STARTUP_LIMIT, "the message box")
        # Both read "Varnolt" (the box's behind a zero-width space), neither "Varnolt <2>".
        shown = [caption.replace("\u200b", "") for caption in captions]
        self.assertEqual(shown, ["Varnolt", "Varnolt"], captions)


if __name__ == "__main__":
    unittest.main()
