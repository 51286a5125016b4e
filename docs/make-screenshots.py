#!/usr/bin/env python3
"""Takes the README's screenshots of the tray menu, the icon in a desktop panel, the settings
window and a ring's notification under Xvfb.

Usage: docs/make-screenshots.py [BUILD_DIR [SHOT...]]   (writes docs/screenshots/SHOT.png)
SHOT is tray-menu, tray-panel, tray-panel-xfce, day-menu, settings-window, notification,
join-notification or reminder-window; without any, all eight are taken. Needs Debian's python3
with python3-dbus and python3-gi, Xvfb, dbus-daemon, trayer, lxqt-panel, xfce4-panel (with
xfconf), xfce4-notifyd, openbox, xdotool, xwininfo and ImageMagick.
"""
import datetime
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "tray"))

from harness.panels import LxqtPanelSession, XfcePanelSession  # noqa: E402
from harness.session import TraySession  # noqa: E402
from test_tray_calendar import calendar, event  # noqa: E402
from test_tray_day_menu import noon_zone  # noqa: E402
from test_tray_dbus import schedule_trigger_soon  # noqa: E402

OUT = ROOT / "docs" / "screenshots"
LIMIT = 15


def crop(screen, box, target):
    """Cuts (x, y, width, height) out of a full-screen shot into `target`."""
    x, y, width, height = box
    subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(target)],
                   check=True)


def panel_with_menu(session, target, config=None, env=None):
    """Shoots the panel's left end with the menu it opens on a right click on the icon, on a
    plain backdrop without the bare root window."""
    panel_window = session.panel_window()
    session.write_config(**(config or {"meeting_time": "13:00", "offset_seconds": 58}))
    program = session.start_program(env=env)
    session.wait_for_registered_item(program, LIMIT)
    # The panel reads the item's pixmap and paints it; the shot below must show it.
    icon = session.wait_for_icon(LIMIT)
    time.sleep(1)  # the first scheduler pass fills in the status line
    session.click(icon, 3)
    menu = session.wait_for_popup(timeout=LIMIT)
    time.sleep(0.5)
    screen = session.screenshot("panel-menu-screen.png")
    if not program.running():
        raise SystemExit(f"the program ended: {program.stderr()}")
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
                    str(target)], check=True)


def tray_panel():
    """The icon in a real desktop panel (LXQt's), with the menu the panel opens on a right click."""
    with LxqtPanelSession("screenshot-panel") as session:
        panel_with_menu(session, OUT / "tray-panel.png")


def tray_panel_xfce():
    """The same in Xfce's panel, whose systray plugin hosts the item."""
    with XfcePanelSession("screenshot-panel-xfce") as session:
        panel_with_menu(session, OUT / "tray-panel-xfce.png")


def day_menu():
    """The menu with a day of calendar meetings, in a zone where it is about noon."""
    zone_name, zone = noon_zone()
    now = datetime.datetime.now(zone).replace(second=0, microsecond=0)
    minutes = datetime.timedelta(minutes=1)
    link = "https://meet.google.com/abc-defg-hij"
    events = [event("shot-review", "Design review", now - 10 * minutes, location=link),
              event("shot-lunch", "Lunch talk: R&D roadmap", now + 55 * minutes),
              event("shot-sam", "1:1 with Sam", now + 95 * minutes, location=link),
              event("shot-retro", "Sprint retro", now + 185 * minutes, location=link)]
    with LxqtPanelSession("screenshot-day-menu") as session:
        path = session.root / "work.ics"
        path.write_text(calendar(*events))
        config = {"meeting_time": f"{now + 125 * minutes:%H:%M}", "offset_seconds": 60,
                  "meeting_link": "https://zoom.us/j/85512345678", "calendars": [str(path)]}
        panel_with_menu(session, OUT / "day-menu.png", config, {"TZ": zone_name})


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


def notifyd():
    """Xfce's notification daemon, which Debian installs under its multiarch library directory."""
    found = sorted(Path("/usr/lib").glob("*/xfce4/notifyd/xfce4-notifyd"))
    if not found:
        raise SystemExit("not installed: xfce4-notifyd")
    return found[0]


def notification():
    """The notification of a ring that could not play, as Xfce's notification daemon shows it."""
    with TraySession("screenshot-notification") as session:
        trigger, config = schedule_trigger_soon(lead_seconds=3)
        session.write_config(**config)
        session._spawn("notifyd", [notifyd()], session._base_env())
        # Only the empty directory of fake players on PATH: no player is found.
        program = session.start_program(env={"PATH": session.fake_bin})
        session.wait_for_item(program, LIMIT)

        def bubble():
            return next((w for w in session.x_windows() if w.wm_class.lower().startswith("xfce4-notifyd")
                         and w.width > 50 and w.height > 30), None)

        window = session.wait_until(bubble, trigger.timestamp() - time.time() + LIMIT, "the notification")
        time.sleep(1)  # it fades in
        screen = session.screenshot("notification-screen.png")
        crop(screen, (window.x, window.y, window.width, window.height), OUT / "notification.png")


def join_notification():
    """A ring's notification with its Join button, as Xfce's notification daemon shows it; the
    button is then clicked, and the fake opener must have been handed the link."""
    link = "https://meet.google.com/abc-defg-hij"
    with TraySession("screenshot-join") as session:
        trigger, config = schedule_trigger_soon(lead_seconds=4)
        session.write_config(**config, meeting_link=link)
        session.write_fake_player("ffplay")
        session.write_fake_opener()
        session._spawn("notifyd", [notifyd()], session._base_env())
        program = session.start_program()
        session.wait_for_item(program, LIMIT)

        def bubble():
            return next((w for w in session.x_windows() if w.wm_class.lower().startswith("xfce4-notifyd")
                         and w.width > 50 and w.height > 30), None)

        window = session.wait_until(bubble, trigger.timestamp() - time.time() + LIMIT, "the notification")
        time.sleep(1)  # it fades in
        screen = session.screenshot("join-notification-screen.png")
        crop(screen, (window.x, window.y, window.width, window.height), OUT / "join-notification.png")
        # The one button sits at the bubble's foot, on the right.
        session.xdotool("mousemove", window.x + window.width - 60, window.y + window.height - 32, "click", "1")
        calls = session.wait_until(session.opener_calls, LIMIT, "the opener started by the Join button")
        if calls != [[link]]:
            raise SystemExit(f"the Join button opened {calls!r}")


def settings_window():
    with TraySession("screenshot-window") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58,
                             meeting_link="https://us02web.zoom.us/j/85512345678?pwd=bXlQd2Rz")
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


def reminder_window():
    """The reminder over all windows, full-screen on a small screen under openbox, shrunk."""
    with TraySession("screenshot-reminder", screen="960x600x24") as session:
        trigger, config = schedule_trigger_soon(lead_seconds=3)
        session.write_config(**config, meeting_link="https://meet.google.com/abc-defg-hij",
                             reminder_window=True)
        session.write_fake_player("ffplay")
        session._spawn("openbox", ["openbox", "--sm-disable"], session._base_env())
        program = session.start_program()
        session.wait_for_item(program, LIMIT)
        session.wait_until(
            lambda: [w for w in session.x_windows()
                     if w.id in session.windows_of_pid(program.pid, visible_only=True) and w.name == "Varnolt"
                     and w.width >= 960],
            trigger.timestamp() - time.time() + LIMIT, "the reminder window")
        time.sleep(1)
        screen = session.screenshot("reminder-screen.png")
        subprocess.run(["convert", str(screen), "-resize", "60%", "-colors", "64", str(OUT / "reminder-window.png")],
                       check=True)


SHOTS = {"tray-menu": tray_menu, "tray-panel": tray_panel, "tray-panel-xfce": tray_panel_xfce,
         "day-menu": day_menu,
         "settings-window": settings_window, "notification": notification,
         "join-notification": join_notification, "reminder-window": reminder_window}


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
