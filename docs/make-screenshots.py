#!/usr/bin/env python3
"""Takes the README's screenshots of the tray menu, the icon in a desktop panel and the
settings window under Xvfb.

Usage: docs/make-screenshots.py [BUILD_DIR [SHOT...]]   (writes docs/screenshots/SHOT.png)
SHOT is tray-menu, tray-panel or settings-window; without any, all three are taken.
Needs Debian's python3 with python3-dbus and python3-gi, Xvfb, dbus-daemon, trayer,
lxqt-panel, xdotool, xwininfo and ImageMagick.
"""
import os
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "tray"))

from harness.session import ManagedProcess, TraySession  # noqa: E402

OUT = ROOT / "docs" / "screenshots"
LIMIT = 15
AMBER = (255, 196, 0)  # the bell's colour in the icon

# An LXQt panel along the top of the screen whose only plugin is its StatusNotifierItem host;
# the panel itself owns org.kde.StatusNotifierWatcher on the session bus.
LXQT_PANEL_CONF = """[General]
__userfile__=true
panels=panel1

[panel1]
position=Top
alignment=-1
panelSize=32
iconSize=22
lineCount=1
width=100
width-percent=true
desktop=0
hidable=false
plugins=statusnotifier

[statusnotifier]
type=statusnotifier
"""
LXQT_CONF = "[General]\ntheme=light\n"


def crop(screen, box, target):
    """Cuts (x, y, width, height) out of a full-screen shot into `target`."""
    x, y, width, height = box
    subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(target)],
                   check=True)


def pixels(screen, box):
    """The (red, green, blue) pixels of (x, y, width, height) in a shot, row by row."""
    x, y, width, height = box
    ppm = subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # A binary PPM: "P6", the width, the height and the maximum value, each followed by one
    # whitespace byte, then the samples (which may begin with whitespace bytes of their own).
    header = re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", ppm)
    data = ppm[header.end():]
    return [[tuple(data[(row * width + col) * 3:(row * width + col) * 3 + 3]) for col in range(width)]
            for row in range(height)]


def find_colour(screen, box, colour, tolerance=24):
    """The bounding box (x, y, width, height) of the pixels near `colour` in `box`, or None."""
    hits = [(box[0] + col, box[1] + row) for row, line in enumerate(pixels(screen, box))
            for col, pixel in enumerate(line)
            if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))]
    if not hits:
        return None
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def tray_panel():
    """The icon in a real desktop panel (LXQt's), with the menu the panel opens on a right click."""
    with TraySession("screenshot-panel", watcher=False, screen="800x600x24") as session:
        config_home = session.root / "panel-config"
        (config_home / "lxqt").mkdir(parents=True)
        panel_conf = config_home / "lxqt" / "panel.conf"
        panel_conf.write_text(LXQT_PANEL_CONF)
        (config_home / "lxqt" / "lxqt.conf").write_text(LXQT_CONF)
        env = session.program_env({"XDG_CONFIG_HOME": config_home})
        proc, out, err = session._spawn("lxqt-panel", ["lxqt-panel", "--configfile", panel_conf], env)
        panel = ManagedProcess("lxqt-panel", proc, out, err)
        session.wait_until(lambda: session.client.name_has_owner("org.kde.StatusNotifierWatcher")
                           or not panel.running(), LIMIT, "the panel's StatusNotifierWatcher")
        if not panel.running():
            raise SystemExit(f"lxqt-panel ended early: {panel.stderr()}")
        panel_window = session.wait_until(
            lambda: [w for w in session.x_windows()
                     if w.wm_class == "lxqt-panel" and w.name == "LXQt Panel"],
            LIMIT, "the panel's window")[0]
        panel_box = (panel_window.x, panel_window.y, panel_window.width, panel_window.height)

        session.write_config(meeting_time="13:00", offset_seconds=58)
        program = session.start_program()
        session.wait_until(session.client.registered_items, LIMIT, "the item registered with the panel")
        # The panel reads the item's pixmap and paints it; the shot below must show it.
        icon = session.wait_until(
            lambda: find_colour(session.screenshot("panel-screen.png"), panel_box, AMBER),
            LIMIT, "the icon painted in the panel")
        time.sleep(1)  # the first scheduler pass fills in the status line
        session.xdotool("mousemove", icon[0] + icon[2] // 2, icon[1] + icon[3] // 2, "click", "3")
        menu = session.wait_until(
            lambda: [w for w in session.x_windows() if w.id != panel_window.id
                     and w.id in session.windows_of_pid(panel.pid, visible_only=True)],
            LIMIT, "the menu the panel opened")[0]
        time.sleep(0.5)
        screen = session.screenshot("panel-menu-screen.png")
        if not program.running():
            raise SystemExit(f"the program ended: {program.stderr()}")
        # The panel's left end and the menu on a plain backdrop, without the bare root window.
        margin = 8
        width = menu.x + menu.width + margin
        height = menu.y + menu.height + margin
        panel_strip = f"{width}x{panel_window.height}+0+{panel_window.y}"
        menu_box = f"{menu.width}x{menu.height}+{menu.x}+{menu.y}"
        subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#d6d6d6",
                        "(", str(screen), "-crop", panel_strip, "+repage", ")",
                        "-geometry", f"+0+{panel_window.y}", "-composite",
                        "(", str(screen), "-crop", menu_box, "+repage", ")",
                        "-geometry", f"+{menu.x}+{menu.y}", "-composite",
                        str(OUT / "tray-panel.png")], check=True)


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


SHOTS = {"tray-menu": tray_menu, "tray-panel": tray_panel, "settings-window": settings_window}


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    names = sys.argv[2:] or list(SHOTS)
    unknown = [name for name in names if name not in SHOTS]
    if unknown:
        raise SystemExit(f"unknown screenshot: {', '.join(unknown)} (known: {', '.join(SHOTS)})")
    os.environ.setdefault("VARNOLT_BINARY", str(build / "bin" / "varnolt"))
    OUT.mkdir(parents=True, exist_ok=True)
    for name in names:
        SHOTS[name]()
    print("wrote " + ", ".join(str(OUT / f"{name}.png") for name in names))


if __name__ == "__main__":
    main()
