"""A private Wayland desktop session for one run of the tray program.

    with WaylandSession("my-test", watcher=True) as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        program = session.start_program()
        item = session.wait_for_item(program)
        ...
        session.toplevels(pid=program.pid)        # the compositor's view of its windows
        client_requests(program.stderr())         # the program's own Wayland trace

A WaylandSession is a TraySession whose display is a headless weston compositor in place of
Xvfb: the program runs with WAYLAND_DISPLAY and QT_QPA_PLATFORM=wayland, never with DISPLAY,
and its tray goes over the same private session bus and StatusNotifierWatcher double.
Weston's socket lives in the session's own 0700 runtime directory, so parallel sessions
never meet. Weston runs with its debug protocol on, which lets `weston-debug scene-graph`
list every mapped surface with its role, the PID of its client, its title and app id.
The program runs with WAYLAND_DEBUG=client, so its standard error carries a trace of every
Wayland request it makes and every event it receives.
"""

import os
import re
import shutil
import subprocess
import unittest
from dataclasses import dataclass
from pathlib import Path

from .session import STARTUP_TIMEOUT, SYSTEM_PATH, ManagedProcess, TraySession, require_tools, wait_until

SOCKET_NAME = "wayland-varnolt"
# The platform plugin and the shell integration that gives Qt's windows xdg_toplevel roles.
QT_WAYLAND_PLUGINS = (("platforms", ("libqwayland-generic.so", "libqwayland-egl.so")),
                      ("wayland-shell-integration", ("libxdg-shell.so",)))


def _qt_plugin_dirs():
    """Where the program's Qt may look for plugins: qtpaths6's answer, and the directory that
    the distribution's layout puts beside the libQt6Core.so the program is linked with."""
    dirs = []
    qtpaths = shutil.which("qtpaths6", path=SYSTEM_PATH) or shutil.which("qtpaths6")
    if qtpaths is not None:
        result = subprocess.run([qtpaths, "--query", "QT_INSTALL_PLUGINS"], capture_output=True,
                                text=True, timeout=10)
        if result.returncode == 0 and result.stdout.strip():
            dirs.append(Path(result.stdout.strip()))
    binary = os.environ.get("VARNOLT_BINARY")
    if binary and shutil.which("ldd", path=SYSTEM_PATH):
        result = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=10)
        match = re.search(r"libQt6Core\.so\S* => (\S+)", result.stdout)
        if match:
            dirs.append(Path(match[1]).resolve().parent / "qt6" / "plugins")
    return dirs


def qt_version():
    """The version of the Qt the program is linked with, as (major, minor): the name of its
    libQt6Core.so.6.N.M."""
    binary = os.environ.get("VARNOLT_BINARY")
    if binary and shutil.which("ldd", path=SYSTEM_PATH):
        result = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=10)
        match = re.search(r"libQt6Core\.so\S* => (\S+)", result.stdout)
        if match:
            version = re.search(r"\.so\.(\d+)\.(\d+)", Path(match[1]).resolve().name)
            if version:
                return int(version[1]), int(version[2])
    return (6, 0)


def qt_wayland_missing():
    """The Qt Wayland plugins that none of Qt's plugin directories holds ([] if all are there)."""
    dirs = _qt_plugin_dirs()
    missing = []
    for kind, names in QT_WAYLAND_PLUGINS:
        if not any((d / kind / name).exists() for d in dirs for name in names):
            missing.append(f"{kind}/{names[0]}")
    return missing


def require_wayland():
    """Skips the test without weston, its debug client or Qt's Wayland plugins (qt6-wayland)."""
    require_tools("weston", "weston-debug", "dbus-daemon")
    missing = qt_wayland_missing()
    if missing:
        raise unittest.SkipTest("Qt's Wayland plugins are not installed (qt6-wayland): "
                                + ", ".join(missing))


@dataclass(frozen=True)
class Toplevel:
    """A mapped xdg_toplevel as the compositor lists it in its scene graph."""

    pid: int
    title: str
    app_id: str
    x: int
    y: int
    width: int
    height: int


# weston 10's scene-graph lines for a shell window, for example
#   View 0 (role xdg_toplevel, PID 2701, surface ID 7, top-level window 'Varnolt' of
#   org.varnolt.Varnolt, 0x55d50ded01b0):
#       position: (415, 358) -> (701, 571)
# The title and the app id are each left out when the client set none.
_VIEW_LINE = re.compile(r"^\s*View \d+ \(role xdg_toplevel, PID (?P<pid>-?\d+), surface ID \d+, "
                        r"top-level window(?: '(?P<title>.*)')?(?: of (?P<app_id>\S+))?, 0x[0-9a-f]+\):$")
_POSITION_LINE = re.compile(r"^\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)$")


def parse_scene_graph(text):
    """The xdg_toplevel views of a `weston-debug scene-graph` dump, in its order."""
    toplevels = []
    pending = None
    for line in text.splitlines():
        view = _VIEW_LINE.match(line)
        if view:
            pending = view
            continue
        position = _POSITION_LINE.match(line)
        if position and pending is not None:
            x1, y1, x2, y2 = (int(v) for v in position.groups())
            toplevels.append(Toplevel(int(pending["pid"]), pending["title"] or "",
                                      pending["app_id"] or "", x1, y1, x2 - x1, y2 - y1))
        pending = None
    return toplevels


@dataclass(frozen=True)
class Message:
    """One line of a WAYLAND_DEBUG trace: a request sent (outgoing) or an event received."""

    outgoing: bool
    interface: str
    object_id: int
    name: str
    args: str


# libwayland 1.21 (Debian 12) writes an object as interface@id:
#   [1234567.890]  -> xdg_surface@13.get_toplevel(new id xdg_toplevel@14)
# 1.23 (Debian 13) as interface#id, after the name of the message's event queue:
#   [1234567.890] {Default Queue}  -> xdg_surface#13.get_toplevel(new id xdg_toplevel#14)
#   [1234567.891] {Default Queue} wl_registry#2.global(1, "wl_compositor", 6)
_TRACE_LINE = re.compile(r"^\[\s*\d+\.\d+\]\s+(?:\{[^}]*\}\s+)?(?P<dir>->)?\s*(?P<iface>\w+)[@#](?P<id>\d+)\."
                         r"(?P<name>\w+)\((?P<args>.*)\)$")
_NEW_ID = re.compile(r"new id (?:\w+|\[unknown\])[@#](\d+)")


def trace_messages(text):
    """Every message of a client's WAYLAND_DEBUG trace, in order; other lines are left out."""
    messages = []
    for line in text.splitlines():
        match = _TRACE_LINE.match(line)
        if match:
            messages.append(Message(match["dir"] is not None, match["iface"], int(match["id"]),
                                    match["name"], match["args"]))
    return messages


def new_ids(message):
    """The ids of the objects a message creates ("new id xdg_toplevel@14" or "#14")."""
    return [int(i) for i in _NEW_ID.findall(message.args)]


def client_requests(text, interface=None, name=None):
    """The requests in a trace, optionally only those of one interface and one name."""
    return [m for m in trace_messages(text) if m.outgoing
            and (interface is None or m.interface == interface) and (name is None or m.name == name)]


# Every line libwayland's trace writes starts with a timestamp in milliseconds: the
# messages, and notes such as "discarded [unknown]@7.[event 1](0 fd, 12 byte)".
_TRACE_PREFIX = re.compile(r"^\[\s*\d+\.\d+\] ")


def untraced_lines(text):
    """The lines of a standard error that are not part of the Wayland trace."""
    return [line for line in text.splitlines() if line.strip() and not _TRACE_PREFIX.match(line)]


def offered_globals(text):
    """The interfaces the compositor announced to the client (wl_registry.global events)."""
    names = []
    for message in trace_messages(text):
        if not message.outgoing and message.interface == "wl_registry" and message.name == "global":
            match = re.match(r'\d+, "([^"]+)"', message.args)
            if match:
                names.append(match[1])
    return names


def toplevel_surfaces(text):
    """{xdg_toplevel id: wl_surface id} of the toplevels a client made, as its trace shows
    them (get_xdg_surface, then get_toplevel); an id used again maps to its latest object."""
    xdg_surfaces = {}
    toplevels = {}
    for message in trace_messages(text):
        if not message.outgoing:
            continue
        if message.interface == "xdg_wm_base" and message.name == "get_xdg_surface":
            match = re.match(r"new id xdg_surface[@#](\d+), wl_surface[@#](\d+)$", message.args)
            if match:
                xdg_surfaces[int(match[1])] = int(match[2])
        elif message.interface == "xdg_surface" and message.name == "get_toplevel":
            match = re.match(r"new id xdg_toplevel[@#](\d+)$", message.args)
            if match and message.object_id in xdg_surfaces:
                toplevels[int(match[1])] = xdg_surfaces[message.object_id]
    return toplevels


@dataclass(frozen=True)
class Activation:
    """An xdg_activation_v1.activate request: the token and the wl_surface it is for, and
    where it stands among the trace's messages."""

    token: str
    surface: int
    position: int


def activations(text):
    """The xdg_activation_v1.activate requests of a client's trace, in order."""
    found = []
    for position, message in enumerate(trace_messages(text)):
        if message.outgoing and message.interface == "xdg_activation_v1" and message.name == "activate":
            match = re.match(r'"(.*)", wl_surface[@#](\d+)$', message.args)
            if match:
                found.append(Activation(match[1], int(match[2]), position))
    return found


def first_frame_position(text, surface):
    """Where in the trace the first commit of wl_surface `surface` with a buffer attached
    stands (the surface's first frame on the screen), or None before there is one."""
    attached = False
    for position, message in enumerate(trace_messages(text)):
        if message.outgoing and message.interface == "wl_surface" and message.object_id == surface:
            if message.name == "attach" and not message.args.startswith("nil"):
                attached = True
            elif message.name == "commit" and attached:
                return position
    return None


class WaylandSession(TraySession):
    """A TraySession on a headless weston compositor instead of an Xvfb display."""

    def __init__(self, name, *, watcher=True, watcher_delay=0.0, width=1024, height=640):
        super().__init__(name, watcher=watcher, watcher_delay=watcher_delay, trayer=False)
        self.width = width
        self.height = height
        self.wayland_display = None
        self.compositor = None

    # TraySession.start with weston in place of Xvfb; no trayer (an X11 panel).
    _kind = "wayland"

    def _require_tools(self):
        require_wayland()

    def _start_display(self):
        self._start_weston()

    def _start_weston(self):
        socket = self.runtime_dir / SOCKET_NAME
        argv = ["weston", "--backend=headless-backend.so", f"--socket={SOCKET_NAME}",
                f"--width={self.width}", f"--height={self.height}",
                # No screen blanking or lock, no weston.ini from anywhere, and the debug
                # protocol for weston-debug's scene graph.
                "--idle-time=0", "--no-config", "--debug", f"--log={self.logs / 'weston.log'}"]
        proc, out, err = self._spawn("weston", argv, self._base_env())
        self.compositor = ManagedProcess("weston", proc, out, err)
        wait_until(lambda: socket.exists() or not self.compositor.running(), STARTUP_TIMEOUT,
                   "weston's socket")
        if not self.compositor.running():
            log = self.logs / "weston.log"
            raise AssertionError(f"weston ended early with status {self.compositor.returncode}: "
                                 f"{log.read_text() if log.exists() else self.compositor.stderr()}")
        self.wayland_display = SOCKET_NAME

    def _base_env(self):
        env = super()._base_env()
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
        return env

    def program_env(self, extra=None):
        """The program's environment on Wayland: WAYLAND_DISPLAY, Qt's wayland platform and
        a client-side protocol trace on standard error; never DISPLAY."""
        wayland = {"QT_QPA_PLATFORM": "wayland", "XDG_SESSION_TYPE": "wayland",
                   "WAYLAND_DEBUG": "client", "DISPLAY": None}
        return super().program_env({**wayland, **(extra or {})})

    def scene_graph(self):
        """The compositor's scene graph as `weston-debug scene-graph` prints it."""
        result = subprocess.run(["weston-debug", "scene-graph"], env=self._base_env(),
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise AssertionError(f"weston-debug failed with status {result.returncode}: "
                                 f"{result.stderr}")
        return result.stdout

    def toplevels(self, pid=None):
        """The mapped xdg_toplevel windows (only those of client `pid` if given)."""
        return [t for t in parse_scene_graph(self.scene_graph()) if pid is None or t.pid == pid]
