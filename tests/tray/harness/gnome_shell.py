"""A private GNOME Shell desktop for one run of the tray program.

    with GnomeShellSession("my-test") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        program = session.start_program()
        item = session.wait_for_item(program)       # registered with GNOME's own tray
        ...
        session.windows(pid=program.pid)             # mutter's view of its windows
        session.press_key(KEY_RETURN)                # typed into the focused window
        session.screenshot("shot.png")

A GnomeShellSession is a TraySession whose display is `gnome-shell --headless --wayland`: a
real GNOME Shell 43 (mutter) with one virtual monitor and no screen, its tray given by the
AppIndicator extension (the StatusNotifierWatcher and host the program registers with), on the
session's own session bus and a private system bus. A small extension of the tests' own
(harness/gnome-shell-probe) lists mutter's windows with their type, parent and frame, hides
the overview the shell starts in, and types keys and clicks through virtual input devices.
The shell's settings live in a key file of the session, never in the machine's dconf.
"""

import json
import re
import shutil
import subprocess
import unittest
from dataclasses import dataclass
from pathlib import Path

from .session import STARTUP_TIMEOUT, ManagedProcess, TraySession, require_tools, wait_until
from .wayland import qt_wayland_missing

SOCKET_NAME = "wayland-gnome"
PROBE_UUID = "varnolt-probe@varnolt.test"
PROBE_DIR = Path(__file__).resolve().parent / "gnome-shell-probe"
APPINDICATOR_UUID = "ubuntu-appindicators@ubuntu.com"
SYSTEM_EXTENSIONS = Path("/usr/share/gnome-shell/extensions")
PROBE_NAME = "org.varnolt.ShellProbe"
PROBE_PATH = "/org/varnolt/ShellProbe"
# GNOME Shell needs a while longer than weston: it loads its whole user interface first.
SHELL_STARTUP_TIMEOUT = 3 * STARTUP_TIMEOUT

KEY_RETURN = 0xFF0D
KEY_ESCAPE = 0xFF1B

# mutter's MetaWindowType values.
WINDOW_NORMAL = 0
WINDOW_MODAL_DIALOG = 4

SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def require_gnome_shell():
    """Skips the test without gnome-shell, its AppIndicator extension or Qt's Wayland plugins."""
    require_tools("gnome-shell", "dbus-daemon")
    if not (SYSTEM_EXTENSIONS / APPINDICATOR_UUID).is_dir():
        raise unittest.SkipTest("not installed: gnome-shell-extension-appindicator")
    missing = qt_wayland_missing()
    if missing:
        raise unittest.SkipTest("Qt's Wayland plugins are not installed (qt6-wayland): "
                                + ", ".join(missing))


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    @property
    def center(self):
        return (self.x + self.width / 2, self.y + self.height / 2)

    def contains(self, other):
        return (self.x <= other.x and self.y <= other.y and other.x + other.width <= self.x + self.width
                and other.y + other.height <= self.y + self.height)


@dataclass(frozen=True)
class ShellWindow:
    """A window as mutter holds it: its frame is what the client declared as its window
    geometry (with Qt's own title bar, on GNOME), in screen coordinates."""

    shown: bool
    title: str
    pid: int
    type: int
    frame: Rect
    parent: str
    parent_frame: Rect
    can_maximize: bool
    maximized: int
    focus: bool


def _window(fields):
    return ShellWindow(fields["shown"], fields["title"], fields["pid"], fields["type"], Rect(*fields["frame"]),
                       fields["parent"], Rect(*fields["parent_frame"]) if fields["parent_frame"] else None,
                       fields["can_maximize"], fields["maximized"], fields["focus"])


def _shell_major_version():
    """GNOME Shell's major version, as `gnome-shell --version` says it (43 on Debian 12)."""
    out = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"(\d+)\.", out).group(1))


def _install_probe(target):
    """Copies the probe extension to `target` in the form this shell loads: GNOME Shell 45
    and later load extensions as ES modules, with their own imports and a default export."""
    major = _shell_major_version()
    target.mkdir(parents=True)
    metadata = json.loads((PROBE_DIR / "metadata.json").read_text())
    metadata["shell-version"] = [str(major)]
    (target / "metadata.json").write_text(json.dumps(metadata))
    source = (PROBE_DIR / "extension.js").read_text()
    if major >= 45:
        source = source.replace(
            "const {Clutter, Gio, GLib} = imports.gi;\nconst Main = imports.ui.main;\n",
            "import Clutter from 'gi://Clutter';\nimport Gio from 'gi://Gio';\nimport GLib from 'gi://GLib';\n"
            "import * as Main from 'resource:///org/gnome/shell/ui/main.js';\n")
        source = source.replace("\nfunction init() {\n    return new Probe();\n}\n", "\nexport default Probe;\n")
    (target / "extension.js").write_text(source)


class GnomeShellSession(TraySession):
    """A TraySession on a headless GNOME Shell instead of an Xvfb display; GNOME's own tray
    (the AppIndicator extension) stands in for the watcher double."""

    def __init__(self, name, *, width=1280, height=800):
        super().__init__(name, watcher=False, trayer=False)
        self.width = width
        self.height = height
        self.wayland_display = None
        self.shell = None
        self.system_bus_address = None
        self._probe = None

    _kind = "gnome"

    def _require_tools(self):
        require_gnome_shell()

    def _start_display(self):
        # The shell needs the session bus, which the session starts next: see _start_dbus.
        pass

    def _start_dbus(self):
        super()._start_dbus()
        self._start_system_bus()
        self._start_shell()

    def _start_system_bus(self):
        socket = self.root / "system-bus"
        config = self.root / "system-bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG.format(socket=socket))
        self._spawn("system-dbus", ["dbus-daemon", f"--config-file={config}", "--nofork"],
                    self._base_env())
        wait_until(socket.exists, STARTUP_TIMEOUT, "the system bus's socket")
        self.system_bus_address = f"unix:path={socket}"

    def _shell_env(self):
        env = self._base_env()
        shell_config = self.root / "shell-config"
        env.update({"XDG_CONFIG_HOME": str(shell_config), "XDG_DATA_HOME": str(self.root / "shell-data"),
                    "GSETTINGS_BACKEND": "keyfile", "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus_address,
                    "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME"})
        return env

    def _start_shell(self):
        extensions = self.root / "shell-data" / "gnome-shell" / "extensions"
        extensions.mkdir(parents=True)
        _install_probe(extensions / PROBE_UUID)
        keyfile = self.root / "shell-config" / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True)
        keyfile.write_text("[org/gnome/shell]\n"
                           f"enabled-extensions=['{APPINDICATOR_UUID}', '{PROBE_UUID}']\n"
                           "welcome-dialog-last-shown-version='999'\n")
        argv = ["gnome-shell", "--headless", "--wayland", "--no-x11",
                f"--virtual-monitor={self.width}x{self.height}", f"--wayland-display={SOCKET_NAME}"]
        proc, out, err = self._spawn("gnome-shell", argv, self._shell_env())
        self.shell = ManagedProcess("gnome-shell", proc, out, err)
        wait_until(lambda: self._probe_ready() or not self.shell.running(), SHELL_STARTUP_TIMEOUT,
                   "GNOME Shell and its test extension")
        if not self.shell.running():
            raise AssertionError(f"gnome-shell ended early with status {self.shell.returncode}: "
                                 f"{self.shell.stderr()[-4000:]}")
        self.wayland_display = SOCKET_NAME

    def _probe_ready(self):
        return self.client.name_owner(PROBE_NAME) is not None

    def probe(self):
        if self._probe is None:
            import dbus
            self._probe = dbus.Interface(self.client.connection.get_object(PROBE_NAME, PROBE_PATH, introspect=False),
                                         PROBE_NAME)
        return self._probe

    def program_env(self, extra=None):
        """The program's environment on GNOME: Qt's wayland platform on the shell's display,
        a client-side protocol trace on standard error; never DISPLAY."""
        wayland = {"QT_QPA_PLATFORM": "wayland", "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                   "WAYLAND_DISPLAY": SOCKET_NAME, "WAYLAND_DEBUG": "client", "DISPLAY": None}
        return super().program_env({**wayland, **(extra or {})})

    # the shell's view, and input

    def windows(self, pid=None):
        """The shell's windows (only those of client `pid` if given), bottom first."""
        windows = [_window(fields) for fields in json.loads(str(self.probe().Windows()))]
        return [w for w in windows if pid is None or w.pid == pid]

    def press_key(self, keyval):
        """Presses and releases a key (an X keysym) in the window with the keyboard focus."""
        import dbus
        self.probe().PressKey(dbus.UInt32(keyval))

    def click(self, x, y):
        """Moves the pointer to (x, y) on the screen and clicks the primary button there."""
        self.probe().Click(float(x), float(y))

    def item_frame(self, item_id):
        """The frame on the screen of the tray item with Id `item_id` in GNOME's top bar, or
        None while the bar shows no such item."""
        frame = [float(v) for v in self.probe().ItemFrame(item_id)]
        return Rect(*(round(v) for v in frame)) if frame else None

    def double_click(self, x, y):
        """Two clicks of the primary button at (x, y), as quick as a double click."""
        self.probe().DoubleClick(float(x), float(y))

    def start_client(self, name, argv):
        """Starts another Wayland client of the shell (a program of the session's, not the
        one under test) and returns it."""
        env = self._base_env()
        env.update({"WAYLAND_DISPLAY": SOCKET_NAME, "XDG_SESSION_TYPE": "wayland"})
        env.pop("DISPLAY", None)
        proc, out, err = self._spawn(name, argv, env)
        return ManagedProcess(name, proc, out, err)

    def screenshot(self, filename):
        """Saves the whole screen into the artifacts directory through the shell's own
        screenshot service, which answers only callers that own a screenshot tool's name."""
        import dbus
        path = self.artifacts_dir() / filename
        bus = dbus.bus.BusConnection(self.bus_address)
        try:
            bus.request_name("org.gnome.Screenshot")
            shell = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
            done, _ = shell.Screenshot(False, False, str(path), dbus_interface="org.gnome.Shell.Screenshot")
        finally:
            bus.close()
        if not done:
            raise AssertionError("GNOME Shell took no screenshot")
        return path
