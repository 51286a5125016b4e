"""Real desktop panels as the tray host of a session: LXQt's panel and Xfce's panel.

    with LxqtPanelSession("my-test") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        program = session.start_program()
        item = session.wait_for_registered_item(program)
        icon = session.wait_for_icon()            # where the panel painted the icon
        session.click(icon, 3)
        menu = session.wait_for_popup(before)     # the menu the panel opened

A PanelSession is a TraySession without the watcher double: the panel owns
org.kde.StatusNotifierWatcher on the session bus itself and paints the program's item from
its IconPixmap. The panel reads its configuration from a directory of its own (not the
program's XDG_CONFIG_HOME), which holds a panel with nothing but its tray plugin. Both panels
render the item's dbusmenu themselves, so the menu a right click opens is a window of the
panel's processes, not of the program.
"""

import os
import re
import subprocess
import unittest
from pathlib import Path

from .session import STARTUP_TIMEOUT, ManagedProcess, TraySession, require_tools

AMBER = (255, 196, 0)  # the bell's colour in the program's icon
WATCHER_SERVICE = "org.kde.StatusNotifierWatcher"


def screen_pixels(screen, box):
    """The (red, green, blue) pixels of (x, y, width, height) in a screenshot, row by row."""
    x, y, width, height = box
    ppm = subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-depth", "8", "ppm:-"], check=True, capture_output=True, timeout=30).stdout
    # A binary PPM: "P6", the width, the height and the maximum value, each followed by one
    # whitespace byte, then the samples (which may begin with whitespace bytes of their own).
    header = re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", ppm)
    data = ppm[header.end():]
    return [[tuple(data[(row * width + col) * 3:(row * width + col) * 3 + 3]) for col in range(width)]
            for row in range(height)]


def find_colour(screen, box, colour, tolerance=24):
    """The bounding box (x, y, width, height) of the pixels near `colour` in `box`, or None."""
    hits = [(box[0] + col, box[1] + row) for row, line in enumerate(screen_pixels(screen, box))
            for col, pixel in enumerate(line)
            if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))]
    if not hits:
        return None
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def descendant_pids(pid):
    """`pid` and every process below it, from /proc."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:  # the process ended meanwhile
            continue
        # The command name, in parentheses, may hold spaces; the parent's pid follows the state.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        pending.extend(children.get(current, []))
    return found


def split_registration(entry):
    """(service, object path) of one RegisteredStatusNotifierItems entry.

    Watchers list an item as "service/path" (a unique or well-known bus name followed by its
    object path) or as the bare service name when the item sits at /StatusNotifierItem."""
    service, slash, path = entry.partition("/")
    return service, (slash + path) if slash else "/StatusNotifierItem"


class PanelSession(TraySession):
    """A TraySession whose tray host is a real panel started on its display."""

    panel_program = None  # the panel's executable
    panel_tools = ()  # what else it needs installed

    def __init__(self, name, *, screen="800x600x24"):
        super().__init__(name, watcher=False, screen=screen)
        self.panel = None
        self.panel_config_home = None

    _kind = "panel"

    def _require_tools(self):
        require_tools(self.panel_program, *self.panel_tools, "xdotool", "xwininfo", "import",
                      "convert")
        super()._require_tools()

    def start(self):
        super().start()
        self.start_panel()

    # the panel

    def panel_env(self):
        """The panel's environment: the session's, with the panel's own configuration home."""
        env = self._base_env()
        env["XDG_CONFIG_HOME"] = str(self.panel_config_home)
        # No accessibility bus: GTK and Qt would start one through D-Bus activation.
        env["NO_AT_BRIDGE"] = "1"
        env["QT_ACCESSIBILITY"] = "0"
        return env

    def write_panel_config(self, config_home):
        raise NotImplementedError

    def panel_argv(self):
        return [self.panel_program]

    def start_panel_services(self, env):
        """What the panel needs running on the bus before it starts (nothing by default)."""

    def start_panel(self):
        """Starts the panel and waits until it owns the watcher's name and shows its window."""
        self.panel_config_home = self.root / "panel-config"
        self.panel_config_home.mkdir()
        self.write_panel_config(self.panel_config_home)
        env = self.panel_env()
        self.start_panel_services(env)
        self.panel = self.start_managed(self.panel_program, self.panel_argv(), env)
        self.wait_until(lambda: self.client.name_has_owner(WATCHER_SERVICE) or not self.panel.running(),
                        STARTUP_TIMEOUT, f"{self.panel_program}'s StatusNotifierWatcher")
        self.wait_until(lambda: self.panel_window() is not None or not self.panel.running(),
                        STARTUP_TIMEOUT, f"{self.panel_program}'s window")
        if not self.panel.running():
            raise AssertionError(f"{self.panel_program} ended early with status "
                                 f"{self.panel.returncode}: {self.panel.stderr()[-2000:]}")
        return self.panel

    def start_managed(self, name, argv, env):
        proc, out, err = self._spawn(name, argv, env)
        return ManagedProcess(name, proc, out, err)

    def panel_pids(self):
        """The panel's process and its children (the processes that run its plugins)."""
        return descendant_pids(self.panel.pid)

    def watcher_pid(self):
        """The process that owns org.kde.StatusNotifierWatcher on the bus, or None."""
        owner = self.client.name_owner(WATCHER_SERVICE)
        return self.client.connection_pid(owner) if owner else None

    def is_panel_window(self, window):
        raise NotImplementedError

    def panel_window(self):
        """The panel's top-level bar window, or None."""
        for window in self.x_windows():
            if window.depth == 1 and self.is_panel_window(window):
                return window
        return None

    def panel_box(self):
        window = self.panel_window()
        return window.x, window.y, window.width, window.height

    # the item and its icon

    def registered_item(self, program):
        """The item of `program` among the watcher's RegisteredStatusNotifierItems, or None."""
        return self.item_of(program, [split_registration(entry) for entry in self.client.registered_items()])

    def wait_for_registered_item(self, program, timeout=STARTUP_TIMEOUT):
        def registered():
            if not program.running():
                raise AssertionError(f"{program.name} exited with status {program.returncode} "
                                     f"before registering; stderr: {program.stderr()[-2000:]!r}")
            return self.registered_item(program)

        return self.wait_until(registered, timeout,
                               f"{program.name}'s item registered with {self.panel_program}")

    def find_icon(self, shot="panel-screen.png"):
        """Where the icon's amber shows inside the panel in a screenshot now, or None."""
        return find_colour(self.screenshot(shot), self.panel_box(), AMBER)

    def wait_for_icon(self, timeout=STARTUP_TIMEOUT):
        """The box (x, y, width, height) of the icon's amber pixels, once the panel painted it."""
        return self.wait_until(self.find_icon, timeout, f"the icon painted in {self.panel_program}",
                               interval=0.2)

    def click(self, box, button):
        """Moves the pointer to the middle of `box` and clicks `button` (1 left, 3 right)."""
        x, y, width, height = box
        self.xdotool("mousemove", x + width // 2, y + height // 2, "click", button)

    # windows the panel opens

    def panel_popups(self):
        """The visible top-level windows of the panel's processes, but for the bar itself."""
        visible = set()
        for pid in self.panel_pids():
            visible |= self.windows_of_pid(pid, visible_only=True)
        return [w for w in self.x_windows()
                if w.depth == 1 and w.id in visible and not self.is_panel_window(w)]

    def wait_for_popup(self, before=(), timeout=STARTUP_TIMEOUT):
        """A visible top-level window of the panel's that was not in `before` (window ids)."""
        ids = set(before)
        return self.wait_until(lambda: [w for w in self.panel_popups() if w.id not in ids], timeout,
                               f"a window opened by {self.panel_program}")[0]


# A panel along the top of the screen whose only plugin is its StatusNotifierItem host.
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


class LxqtPanelSession(PanelSession):
    """lxqt-panel with its statusnotifier plugin; the panel process owns the watcher itself."""

    panel_program = "lxqt-panel"

    def write_panel_config(self, config_home):
        (config_home / "lxqt").mkdir()
        (config_home / "lxqt" / "panel.conf").write_text(LXQT_PANEL_CONF)
        (config_home / "lxqt" / "lxqt.conf").write_text(LXQT_CONF)

    def panel_argv(self):
        return [self.panel_program, "--configfile", self.panel_config_home / "lxqt" / "panel.conf"]

    def is_panel_window(self, window):
        return window.wm_class == "lxqt-panel" and window.name == "LXQt Panel"


# A panel along the top of the screen (p=6) with one plugin, the systray. configver 2 marks
# the configuration as current, so the panel neither migrates it nor asks for a layout.
XFCE_PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

XFCONFD_NAME = "org.xfce.Xfconf"


def xfconfd_path():
    """Debian's xfconfd (it lives beside the libraries, outside the search path), or None."""
    for libdir in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib",
                   "/usr/libexec"):
        for candidate in (Path(libdir) / "xfce4" / "xfconf" / "xfconfd", Path(libdir) / "xfconfd"):
            if os.access(candidate, os.X_OK):
                return candidate
    return None


class XfcePanelSession(PanelSession):
    """xfce4-panel with its systray plugin, which runs in a wrapper process below the panel
    and owns the watcher there. The panel reads its layout from xfconfd, started here on the
    session bus with the same private configuration home (else D-Bus would start one with the
    bus's environment)."""

    panel_program = "xfce4-panel"

    def __init__(self, name, **options):
        super().__init__(name, **options)
        self.xfconfd = None

    def _require_tools(self):
        super()._require_tools()
        if xfconfd_path() is None:
            raise unittest.SkipTest("not installed: xfconfd (xfconf)")

    def write_panel_config(self, config_home):
        channels = config_home / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        channels.mkdir(parents=True)
        (channels / "xfce4-panel.xml").write_text(XFCE_PANEL_XML)

    def start_panel_services(self, env):
        self.xfconfd = self.start_managed("xfconfd", [xfconfd_path()], env)
        self.wait_until(lambda: self.client.name_has_owner(XFCONFD_NAME) or not self.xfconfd.running(),
                        STARTUP_TIMEOUT, "xfconfd on the session bus")
        if not self.xfconfd.running():
            raise AssertionError(f"xfconfd ended early: {self.xfconfd.stderr()[-2000:]}")

    def panel_argv(self):
        # No window manager runs on the display; the panel would wait for one.
        return [self.panel_program, "--disable-wm-check"]

    def is_panel_window(self, window):
        return window.wm_class == "Xfce4-panel" and window.name == "xfce4-panel" and window.width > 10
