#!/usr/bin/env python3
"""Takes the README's screenshots of the tray menu and the settings window under Xvfb.

Usage: docs/make-screenshots.py [BUILD_DIR]   (writes docs/screenshots/*.png)
Needs Debian's python3 with python3-dbus and python3-gi, Xvfb, dbus-daemon, trayer,
xdotool, xwininfo and ImageMagick.
"""
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "tray"))

from harness.session import TraySession  # noqa: E402

OUT = ROOT / "docs" / "screenshots"
LIMIT = 15


def crop(screen, box, target):
    """Cuts (x, y, width, height) out of a full-screen shot into `target`."""
    x, y, width, height = box
    subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(target)],
                   check=True)


def tray_menu():
    with TraySession("screenshot-menu", watcher=False, trayer=True) as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        program = session.start_program()
        icon = session.wait_until(lambda: session.docked_windows(program.pid), LIMIT, "the docked icon")[0]
        time.sleep(1)  # the first scheduler pass fills in the status line
        session.xdotool("mousemove", icon.x + icon.width // 2, icon.y + icon.height // 2, "click", "3")
        session.wait_until(lambda: session.windows_of_pid(program.pid, visible_only=True) - {icon.id},
                           LIMIT, "the menu")
        time.sleep(0.5)
        popup = [w for w in session.x_windows()
                 if w.id in session.windows_of_pid(program.pid, visible_only=True) and w.id != icon.id][0]
        screen = session.screenshot("menu-screen.png")
        panel = session.trayer_window()
        left = min(popup.x, panel.x) - 10
        right = max(popup.x + popup.width, panel.x + panel.width) + 10
        crop(screen, (max(left, 0), 0, right - max(left, 0), popup.y + popup.height + 10),
             OUT / "tray-menu.png")


def settings_window():
    with TraySession("screenshot-window") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        program = session.start_program()
        item = session.wait_for_item(program)
        time.sleep(1)
        item.menu.click(item.menu.entry("Open settings"))
        window = session.wait_until(
            lambda: [w for w in session.x_windows()
                     if w.id in session.windows_of_pid(program.pid, visible_only=True) and w.name == "Varnolt"],
            LIMIT, "the settings window")[0]
        time.sleep(0.5)
        screen = session.screenshot("window-screen.png")
        crop(screen, (window.x, window.y, window.width, window.height), OUT / "settings-window.png")


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    os.environ.setdefault("VARNOLT_BINARY", str(build / "bin" / "varnolt"))
    OUT.mkdir(parents=True, exist_ok=True)
    tray_menu()
    settings_window()
    print(f"wrote {OUT / 'tray-menu.png'} and {OUT / 'settings-window.png'}")


if __name__ == "__main__":
    main()
