#!/usr/bin/env python3
"""Takes the README's screenshots of the tray menu, the icon in a desktop panel, the settings
window and a ring's notification under Xvfb.

Usage: docs/make-screenshots.py [BUILD_DIR [SHOT...]]   (writes docs/screenshots/SHOT.png)
SHOT is tray-menu, tray-panel, tray-panel-xfce, day-menu, settings-window, notification,
join-notification, reminder-window or waybar; without any, all nine are taken. Needs Debian's
python3 with python3-dbus and python3-gi, Xvfb, dbus-daemon, trayer, lxqt-panel, xfce4-panel
(with xfconf), xfce4-notifyd, openbox, xdotool, xwininfo and ImageMagick; sway, waybar and grim
for the bar.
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


WAYBAR_CONFIG = """{
    "layer": "top", "position": "top", "height": 30,
    "modules-left": ["sway/workspaces"], "modules-center": ["custom/meeting"], "modules-right": ["clock"],
    "custom/meeting": {"exec": "VARNOLT --watch --json", "return-type": "json", "escape": true,
                       "on-click": "VARNOLT --join-next"}
}
"""
WAYBAR_STYLE = """* { font-family: sans-serif; font-size: 14px; }
window#waybar { background: #282c34; color: #dcdfe4; }
#custom-meeting { padding: 0 12px; }
#custom-meeting.soon { color: #e5c07b; }
#custom-meeting.now { color: #e06c75; font-weight: bold; }
#clock { padding: 0 10px; }
"""


def waybar_bar():
    """waybar on sway, nested in Xvfb, with the README's module: a calendar meeting 7 minutes
    away ("soon"). sway refuses to run as root, so as root it runs as nobody."""
    import datetime
    import tempfile

    def stamp(minutes):
        moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=minutes)
        return f"{moment:%Y%m%dT%H%M00Z}"

    events = [("Design review", 7, "LOCATION:https://meet.google.com/abc-defg-hij\r\n"),
              ("1:1 with Sam", 50, ""), ("Sprint planning", 180, "")]
    with tempfile.TemporaryDirectory(prefix="varnolt-waybar-") as work:
        root = Path(work)
        for sub in ("run", "cfg/varnolt", "cfg/waybar", "cfg/sway"):
            (root / sub).mkdir(parents=True)
        (root / "run").chmod(0o700)
        calendar = root / "cfg" / "meetings.ics"
        calendar.write_text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//screenshot//EN\r\n" + "".join(
            f"BEGIN:VEVENT\r\nUID:{n}@example.com\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:{stamp(minutes)}\r\n"
            f"SUMMARY:{title}\r\n{extra}END:VEVENT\r\n" for n, (title, minutes, extra) in enumerate(events))
            + "END:VCALENDAR\r\n")
        (root / "cfg/varnolt/config.json").write_text(
            '{"calendars": ["%s"], "daily_meeting": false}\n' % calendar)
        binary = root / "varnolt"
        binary.write_bytes(Path(os.environ["VARNOLT_BINARY"]).read_bytes())
        binary.chmod(0o755)
        (root / "cfg/waybar/config").write_text(WAYBAR_CONFIG.replace("VARNOLT", str(binary)))
        (root / "cfg/waybar/style.css").write_text(WAYBAR_STYLE)
        (root / "cfg/sway/config").write_text(
            "output * bg #3b4252 solid_color\n"
            f"exec waybar -c {root}/cfg/waybar/config -s {root}/cfg/waybar/style.css\n")
        as_user = []
        if os.geteuid() == 0:
            root.chmod(0o755)
            for path in [root, *root.rglob("*")]:
                os.chown(path, 65534, 65534)
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        display = f":{60 + os.getpid() % 200}"
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x300x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(root), "XDG_RUNTIME_DIR": str(root / "run"),
               "XDG_CONFIG_HOME": str(root / "cfg"), "TZ": os.environ.get("TZ", "America/New_York"),
               "DISPLAY": display, "WLR_BACKENDS": "x11", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        sway = None
        try:
            time.sleep(1)
            sway = subprocess.Popen([*as_user, "sway", "-c", str(root / "cfg/sway/config")], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + LIMIT
            while not list((root / "run").glob("wayland-*")) and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(4)  # waybar starts and the module prints its first line
            shot = root / "bar.png"
            subprocess.run([*as_user, "grim", "-g", "0,0 1024x34", str(shot)], check=True,
                           env={**env, "WAYLAND_DISPLAY": "wayland-1"})
            (OUT / "waybar.png").write_bytes(shot.read_bytes())
        finally:
            for process in (sway, xvfb):
                if process is not None:
                    process.terminate()
                    process.wait(10)


SHOTS = {"tray-menu": tray_menu, "tray-panel": tray_panel, "tray-panel-xfce": tray_panel_xfce,
         "day-menu": day_menu,
         "settings-window": settings_window, "notification": notification,
         "join-notification": join_notification, "reminder-window": reminder_window,
         "waybar": waybar_bar}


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
