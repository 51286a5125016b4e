"""A private desktop session for one run of the tray program.

    with TraySession("my-test", watcher=True) as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        session.write_fake_player("ffplay")
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)
        ...

A session owns an Xvfb display, a dbus-daemon session bus and, on request, a
StatusNotifierWatcher (sni_watcher.py, possibly claiming its name late) and a trayer panel
(an XEmbed system tray). The program runs with an environment built from scratch: its
configuration and home directories live in the session's temporary directory and its
search path starts with a directory of fake players. Every process runs in its own process
group, and closing the session kills all of them, whatever state the test left them in;
their logs are copied into the artifacts directory first.
"""

import ctypes
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

HARNESS_DIR = Path(__file__).resolve().parent
WATCHER_SCRIPT = HARNESS_DIR / "sni_watcher.py"
NOTIFICATION_SERVER_SCRIPT = HARNESS_DIR / "notification_server.py"
MPRIS_PLAYER_SCRIPT = HARNESS_DIR / "mpris_player.py"
SYSTEM_PATH = "/usr/bin:/bin"
STARTUP_TIMEOUT = 15.0

SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={socket_dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Evolution Data Server's services, as Debian's evolution-data-server installs them.
EDS_SERVICES = ("org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8",
                "org.gnome.evolution.dataserver.AddressBook10", "org.gnome.evolution.dataserver.UserPrompter0")

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # Runs in the child between fork and exec: if the test runner itself is killed
    # (a ctest timeout), the kernel ends the session's processes too.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class WaitTimeout(AssertionError):
    pass


def wait_until(predicate, timeout, what, interval=0.05, pump=None):
    """Calls predicate until it returns a true value, and returns that value.

    Fails the test with WaitTimeout after `timeout` seconds; `what` names the awaited
    condition in the message. `pump` runs before each try (to deliver D-Bus signals).
    """
    deadline = time.monotonic() + timeout
    while True:
        if pump is not None:
            pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def require_tools(*tools):
    """Skips the test when one of the named programs is not installed."""
    missing = [tool for tool in tools if shutil.which(tool, path=SYSTEM_PATH) is None
               and shutil.which(tool) is None]
    if missing:
        raise unittest.SkipTest("not installed: " + ", ".join(missing))


def program_binary():
    """The program under test, from VARNOLT_BINARY. A missing program fails the test."""
    value = os.environ.get("VARNOLT_BINARY")
    if not value:
        raise AssertionError("VARNOLT_BINARY must name the program under test")
    path = Path(value)
    if not os.access(path, os.X_OK):
        raise AssertionError(f"VARNOLT_BINARY is not an executable file: {path}")
    return path


def default_ring_path():
    """The installed default ring: VARNOLT_RING, else assets/ beside the program's bin/."""
    value = os.environ.get("VARNOLT_RING")
    if value:
        return Path(value)
    return program_binary().resolve().parent.parent / "assets" / "default-ring.mp3"


_artifacts_root = None


def artifacts_root():
    """VARNOLT_TEST_ARTIFACTS, else one temporary directory per test process."""
    global _artifacts_root
    if _artifacts_root is None:
        value = os.environ.get("VARNOLT_TEST_ARTIFACTS")
        if value:
            _artifacts_root = Path(value)
            _artifacts_root.mkdir(parents=True, exist_ok=True)
        else:
            _artifacts_root = Path(tempfile.mkdtemp(prefix="varnolt-test-artifacts-"))
    return _artifacts_root


def _read_line(stream_fd, timeout, what):
    """Reads one line from a pipe without blocking past `timeout`."""
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {what}")
        ready, _, _ = select.select([stream_fd], [], [], remaining)
        if ready:
            chunk = os.read(stream_fd, 4096)
            if not chunk:
                raise AssertionError(f"{what}: the pipe closed after {data!r}")
            data += chunk
    return data.decode().strip()


def _has_ended(proc):
    """Whether the process has ended, without reaping it: an ended child stays a zombie, and
    its id, which also names its process group, cannot pass to another process until then."""
    if proc.returncode is not None:
        return True
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def _kill_group(proc, grace=2.0, signals=(signal.SIGTERM, signal.SIGKILL)):
    """Ends a process and everything left in its process group.

    The group is signalled only while its leader is not reaped. A leader reaped long before
    (a program that a test saw exit) may have passed its id on to a process of a parallel
    session, the leader of its own group, such as that session's X server.
    """
    if proc.returncode is not None:
        # Reaped already. While members of the group are left, no process can have taken its
        # id; a process that has it now is someone else's.
        if not os.path.exists(f"/proc/{proc.pid}"):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        return
    for sig in signals:
        if _has_ended(proc):
            break
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + grace
        while not _has_ended(proc) and time.monotonic() < deadline:
            time.sleep(0.02)
    while not _has_ended(proc):
        time.sleep(0.05)
    # Children that outlived the leader (players it started) still carry its group id, which
    # the unreaped leader keeps reserved.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()


@dataclass(frozen=True)
class PlayerCall:
    """One start of a fake player: when (seconds since the epoch), which program, its args."""

    time: float
    program: str
    args: list


@dataclass(frozen=True)
class XWindow:
    id: int
    name: str
    wm_class: str
    width: int
    height: int
    x: int
    y: int
    parent: int
    depth: int


_XWININFO_LINE = re.compile(
    r'^(?P<indent>\s*)(?P<id>0x[0-9a-f]+) (?:"(?P<name>.*)"|\(has no name\)): '
    r'\((?:"(?P<res>[^"]*)" "(?P<cls>[^"]*)")?\)\s+'
    r'(?P<w>\d+)x(?P<h>\d+)\+(?P<rx>-?\d+)\+(?P<ry>-?\d+)\s+\+(?P<x>-?\d+)\+(?P<y>-?\d+)')


def parse_xwininfo_tree(text):
    """The windows that `xwininfo -root -tree` lists, each with its parent's id."""
    windows = []
    stack = []  # (indent, id) of the open ancestors
    root_id = 0
    for line in text.splitlines():
        if line.startswith("xwininfo: Window id:"):
            root_id = int(line.split()[3], 16)
            stack = [(-1, root_id)]
            continue
        match = _XWININFO_LINE.match(line)
        if not match:
            continue
        indent = len(match["indent"])
        while stack and stack[-1][0] >= indent:
            stack.pop()
        parent = stack[-1][1] if stack else root_id
        window_id = int(match["id"], 16)
        windows.append(XWindow(window_id, match["name"] or "", match["cls"] or "",
                               int(match["w"]), int(match["h"]), int(match["x"]), int(match["y"]),
                               parent, len(stack)))
        stack.append((indent, window_id))
    return windows


class ManagedProcess:
    """A process started by the session, with its output in files."""

    def __init__(self, name, proc, stdout_path, stderr_path):
        self.name = name
        self.proc = proc
        self.pid = proc.pid
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.started_at = time.time()

    def stdout(self):
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def stdout_lines(self):
        return self.stdout().splitlines()

    @property
    def returncode(self):
        return self.proc.poll()

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        """Waits for the process to end and returns its exit status (negative: a signal)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"{self.name} (pid {self.pid}) still running after {timeout:g} s; "
                              f"stderr: {self.stderr()[-2000:]!r}") from None

    def send_signal(self, sig):
        self.proc.send_signal(sig)


class Watcher(ManagedProcess):
    """The StatusNotifierWatcher double; its stdout is its event log."""

    def events(self):
        return [line.split() for line in self.stdout_lines() if line.strip()]

    def ready(self):
        return any(fields[0] == "READY" for fields in self.events())

    def registrations(self):
        """(service, path, sender) of every ITEM_REGISTERED event, in order."""
        return [tuple(fields[1:4]) for fields in self.events() if fields[0] == "ITEM_REGISTERED"]

    def wait_ready(self, timeout=STARTUP_TIMEOUT):
        wait_until(lambda: self.ready() or not self.running(), timeout, "the watcher's READY line")
        if not self.ready():
            raise AssertionError(f"the watcher ended early: {self.stderr()}")


class NotificationServer(ManagedProcess):
    """The org.freedesktop.Notifications double; its stdout holds one JSON event a line."""

    def events(self):
        return [json.loads(line) for line in self.stdout_lines() if line.strip()]

    def notifications(self):
        """The Notify calls, in order."""
        return [event for event in self.events() if event["event"] == "Notify"]

    def closed_ids(self):
        return [event["id"] for event in self.events() if event["event"] == "CloseNotification"]

    def closings(self):
        """The CloseNotification calls, in order."""
        return [event for event in self.events() if event["event"] == "CloseNotification"]

    def capability_queries(self):
        return [event for event in self.events() if event["event"] == "GetCapabilities"]

    def invoke_action(self, client, notification_id, key, token=None):
        """What a click on a notification's button (or, for "default", its body) does; with
        `token`, the xdg-activation token a server on Wayland sends just before."""
        import dbus
        server = client.connection.get_object("org.freedesktop.Notifications",
                                              "/org/freedesktop/Notifications", introspect=False)
        if token is not None:
            server.InvokeActionWithToken(dbus.UInt32(notification_id), key, token,
                                         dbus_interface="org.varnolt.Test.NotificationDouble")
            return
        server.InvokeAction(dbus.UInt32(notification_id), key,
                            dbus_interface="org.varnolt.Test.NotificationDouble")

    def dismiss(self, client, notification_id):
        """What the user's closing a notification (its x, a swipe) does."""
        import dbus
        server = client.connection.get_object("org.freedesktop.Notifications",
                                              "/org/freedesktop/Notifications", introspect=False)
        server.DismissNotification(dbus.UInt32(notification_id),
                                   dbus_interface="org.varnolt.Test.NotificationDouble")

    def wait_ready(self, timeout=STARTUP_TIMEOUT):
        wait_until(lambda: any(e["event"] == "READY" for e in self.events()) or not self.running(),
                   timeout, "the notification server's READY line")
        if not self.running():
            raise AssertionError(f"the notification server ended early: {self.stderr()}")


class MediaPlayer(ManagedProcess):
    """A fake MPRIS player (mpris_player.py); its stdout holds one JSON event a line."""

    def events(self):
        return [json.loads(line) for line in self.stdout_lines() if line.strip()]

    def controls(self):
        """The playback methods called on it (Pause, Play, PlayPause, Stop, ...), in order."""
        return [event["event"] for event in self.events()
                if event["event"] not in ("READY", "Get", "GetAll")]

    def status_queries(self):
        return [event for event in self.events()
                if event["event"] == "Get" and event["property"] == "PlaybackStatus"]

    def wait_ready(self, timeout=STARTUP_TIMEOUT):
        wait_until(lambda: any(e["event"] == "READY" for e in self.events()) or not self.running(),
                   timeout, f"{self.name}'s READY line")
        if not self.running():
            raise AssertionError(f"{self.name} ended early: {self.stderr()}")


class TraySession:
    def __init__(self, name, *, watcher=True, watcher_delay=0.0, trayer=False,
                 notifications=False, bus=True, screen="1280x800x24", eds=False):
        self.name = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
        self.want_watcher = watcher
        self.watcher_delay = watcher_delay
        self.want_trayer = trayer
        self.want_notifications = notifications
        # Without a bus the session is an XEmbed-only desktop: no watcher, no notifications.
        self.want_bus = bus
        # Evolution Data Server's services on the bus, started on demand in the session's
        # own XDG directories.
        self.want_eds = eds
        self.screen = screen
        self.root = None
        self.display = None
        self.bus_address = None
        self.watcher = None
        self.trayer = None
        self._xvfb = None
        self._dbus = None
        self.notification_server = None
        self.programs = []
        self._processes = []  # every process started, in order
        self._client = None
        self._open_files = []

    # lifecycle

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        self._require_tools()
        self.root = Path(tempfile.mkdtemp(prefix=f"varnolt-{self._kind}-{self.name[:40]}-"))
        self.config_home = self.root / "config"
        self.config_dir = self.config_home / "varnolt"
        self.home = self.root / "home"
        self.fake_bin = self.root / "fake-bin"
        self.runtime_dir = self.root / "runtime"
        self.logs = self.root / "logs"
        self.player_record = self.root / "players.log"
        for directory in (self.config_home, self.home, self.fake_bin, self.runtime_dir, self.logs):
            directory.mkdir(parents=True)
        self.runtime_dir.chmod(0o700)
        self._start_display()
        if not self.want_bus:
            if self.want_watcher or self.want_notifications:
                raise ValueError("a session without a bus has no watcher and no notifications")
            # An address that leads nowhere: no bus is found, and none is started on demand.
            self.bus_address = f"unix:path={self.root / 'no-bus'}"
        else:
            self._start_dbus()
        if self.want_watcher:
            self.start_watcher(self.watcher_delay)
        if self.want_notifications:
            self.start_notification_server()
        if self.want_trayer:
            self.start_trayer()

    # What a session on another display (a Wayland compositor) replaces.
    _kind = "tray"

    def _require_tools(self):
        require_tools(*(["Xvfb"] + (["dbus-daemon"] if self.want_bus else [])
                        + (["trayer", "xwininfo"] if self.want_trayer else [])))

    def _start_display(self):
        self._start_xvfb()

    def close(self):
        for proc in (self._dbus, self._xvfb):
            if proc is not None and proc.poll() is None:
                os.kill(proc.pid, signal.SIGCONT)  # a frozen server would hold up the others' exit
        for proc in reversed(self._processes):
            # An X server that ends cleanly unlinks its socket by name; by then a server of a
            # parallel session may own that display number, and would lose its socket. Killed,
            # it leaves a stale socket and lock that the next server takes over.
            if proc is self._xvfb:
                _kill_group(proc, signals=(signal.SIGKILL,))
            else:
                _kill_group(proc)
        if self._client is not None:
            try:
                self._client.close()
            except Exception:
                pass
            self._client = None
        for handle in self._open_files:
            handle.close()
        self._open_files.clear()
        if self.root is not None and self.root.exists():
            self._save_logs()
            shutil.rmtree(self.root, ignore_errors=True)

    def _save_logs(self):
        target = self.artifacts_dir()
        for path in list(self.logs.iterdir()) + [self.player_record]:
            if path.exists():
                shutil.copy(path, target / path.name)

    def artifacts_dir(self):
        path = artifacts_root() / self.name
        path.mkdir(parents=True, exist_ok=True)
        return path

    # processes

    def _spawn(self, name, argv, env, pass_fds=(), stdout=None):
        stdout_path = self.logs / f"{name}.stdout"
        stderr_path = self.logs / f"{name}.stderr"
        out = stdout if stdout is not None else open(stdout_path, "wb")
        err = open(stderr_path, "wb")
        try:
            proc = subprocess.Popen(
                [str(a) for a in argv], env=env, cwd=self.root, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, pass_fds=pass_fds, start_new_session=True,
                preexec_fn=_die_with_parent)
        finally:
            if stdout is None:
                out.close()
            err.close()
        self._processes.append(proc)
        return proc, stdout_path, stderr_path

    def _base_env(self):
        env = {"PATH": SYSTEM_PATH, "HOME": str(self.home), "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": str(self.runtime_dir)}
        if "TZ" in os.environ:
            env["TZ"] = os.environ["TZ"]
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _start_xvfb(self):
        # -displayfd makes Xvfb pick a free display and write its number once it accepts
        # clients. Two X servers that start at once may still both take a display whose lock
        # a killed server left behind (each finds the old lock stale, and the second removes
        # the first's new lock), and one then loses its socket: the starts of all sessions on
        # this machine take turns.
        with open(Path(tempfile.gettempdir()) / "varnolt-tray-tests-xvfb.lock", "a") as turn:
            fcntl.flock(turn, fcntl.LOCK_EX)
            self._start_xvfb_now()

    def _start_xvfb_now(self):
        read_fd, write_fd = os.pipe()
        try:
            self._xvfb, _, stderr_path = self._spawn(
                "xvfb", ["Xvfb", "-displayfd", write_fd, "-nolisten", "tcp",
                         "-screen", "0", self.screen], self._base_env(), pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            number = _read_line(read_fd, STARTUP_TIMEOUT, "Xvfb's display number")
        except AssertionError as error:
            raise AssertionError(f"{error}; Xvfb said: {stderr_path.read_text()}") from None
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
        self.display = f":{number}"

    def _start_dbus(self):
        # A session bus with no service directories: nothing installed on the machine (a
        # notification daemon, a panel's helpers) starts on demand behind a test's back.
        config = self.root / "session-bus.conf"
        text = SESSION_BUS_CONFIG.format(socket_dir=self.root)
        env = self._base_env()
        if self.want_eds:
            services = self.root / "dbus-services"
            services.mkdir()
            for name in EDS_SERVICES:
                shutil.copy(Path("/usr/share/dbus-1/services") / f"{name}.service", services)
            text = text.replace("</busconfig>", f"  <servicedir>{services}</servicedir>\n</busconfig>")
            # Services started on demand inherit the daemon's environment.
            env.update(self.eds_env())
        config.write_text(text)
        proc, _, _ = self._spawn(
            "dbus-daemon", ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            env, stdout=subprocess.PIPE)
        self._dbus = proc
        # The daemon writes nothing more on the pipe; it stays open until the session ends.
        self._open_files.append(proc.stdout)
        self.bus_address = _read_line(proc.stdout.fileno(), STARTUP_TIMEOUT,
                                      "dbus-daemon's address")

    def eds_env(self):
        """The XDG directories EDS keeps its sources, calendars and caches in."""
        return {"XDG_CONFIG_HOME": str(self.config_home), "XDG_DATA_HOME": str(self.root / "data"),
                "XDG_CACHE_HOME": str(self.root / "cache"), "GSETTINGS_BACKEND": "memory"}

    # a desktop that stops answering

    def freeze_bus(self):
        """Stops the session bus's daemon (SIGSTOP): connections and calls hang, none fails."""
        os.kill(self._dbus.pid, signal.SIGSTOP)

    def thaw_bus(self):
        os.kill(self._dbus.pid, signal.SIGCONT)

    def freeze_display(self):
        """Stops the X server (SIGSTOP): a client's connection and requests hang."""
        os.kill(self._xvfb.pid, signal.SIGSTOP)

    def thaw_display(self):
        os.kill(self._xvfb.pid, signal.SIGCONT)

    def start_watcher(self, delay=0.0):
        """Starts the watcher; with a delay, it claims its bus name that much later."""
        if self.watcher is not None:
            raise RuntimeError("this session already has a watcher")
        argv = [sys.executable, WATCHER_SCRIPT]
        if delay > 0:
            argv += ["--delay", f"{delay:g}"]
        proc, out, err = self._spawn("watcher", argv, self._base_env())
        self.watcher = Watcher("watcher", proc, out, err)
        if delay <= 0:
            self.watcher.wait_ready()
        return self.watcher

    def start_notification_server(self, reply_delay=0.0, capabilities=("body",)):
        """Starts the org.freedesktop.Notifications double and waits until it owns its name.

        `reply_delay` makes it answer each Notify that many seconds late; it answers
        GetCapabilities with `capabilities`."""
        proc, out, err = self._spawn("notifications",
                                     [sys.executable, NOTIFICATION_SERVER_SCRIPT,
                                      "--reply-delay", str(reply_delay),
                                      "--capabilities", " ".join(capabilities)],
                                     self._base_env())
        self.notification_server = NotificationServer("notifications", proc, out, err)
        self.notification_server.wait_ready()
        return self.notification_server

    def start_media_player(self, name, status):
        """Starts a fake MPRIS player, org.mpris.MediaPlayer2.`name`, whose PlaybackStatus is
        `status` ("Playing", "Paused", "Stopped"), and waits until it owns its name."""
        proc, out, err = self._spawn(f"mpris-{name}", [sys.executable, MPRIS_PLAYER_SCRIPT, name, status],
                                     self._base_env())
        player = MediaPlayer(f"mpris-{name}", proc, out, err)
        player.wait_ready()
        return player

    def start_desktop_process(self, name, argv):
        """Starts a program of the desktop's own (a notification daemon, say) on the session's
        display and bus; it ends with the session."""
        proc, out, err = self._spawn(name, argv, self._base_env())
        return ManagedProcess(name, proc, out, err)

    def run_desktop_tool(self, argv, timeout=10):
        """Runs a command-line tool (dunstctl, say) on the session's display and bus; returns
        its standard output."""
        return subprocess.run(argv, env=self._base_env(), capture_output=True, text=True,
                              timeout=timeout).stdout

    def start_trayer(self):
        """Starts a trayer panel (an XEmbed system tray) and waits for its window."""
        proc, out, err = self._spawn(
            "trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                       "--height", "32"], self._base_env())
        self.trayer = ManagedProcess("trayer", proc, out, err)
        self.wait_until(lambda: self.trayer_window() is not None or not self.trayer.running(),
                        STARTUP_TIMEOUT, "trayer's panel window")
        if not self.trayer.running():
            raise AssertionError(f"trayer ended early: {self.trayer.stderr()}")
        return self.trayer

    def program_env(self, extra=None):
        """The program's environment: nothing of the test runner's but TZ.

        `extra` adds or replaces variables; a value of None removes one.
        """
        env = self._base_env()
        env["PATH"] = f"{self.fake_bin}:{SYSTEM_PATH}"
        env["XDG_CONFIG_HOME"] = str(self.config_home)
        if self.want_eds:
            env.update(self.eds_env())
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = str(value)
        return env

    def start_program(self, *args, env=None, binary=None, stdout=None):
        """Starts the program under test (VARNOLT_BINARY) with the given arguments.

        `stdout`, a file object or descriptor, replaces the log file as standard output."""
        name = "program" if not self.programs else f"program{len(self.programs) + 1}"
        proc, out, err = self._spawn(name, [binary or program_binary(), *args],
                                     self.program_env(env), stdout=stdout)
        program = ManagedProcess(name, proc, out, err)
        self.programs.append(program)
        return program

    # files the program reads

    def write_config(self, **settings):
        """Writes config.json with the given keys (and only those)."""
        self.config_dir.mkdir(parents=True, exist_ok=True)
        path = self.config_dir / "config.json"
        path.write_text(json.dumps(settings, indent=2) + "\n")
        return path

    def install_ring(self, source=None):
        """Copies a ring (the default ring unless told) to the override ring.mp3."""
        self.config_dir.mkdir(parents=True, exist_ok=True)
        target = self.config_dir / "ring.mp3"
        shutil.copy(source or default_ring_path(), target)
        return target

    def write_fake_player(self, name, exit_status=0):
        """A player on the program's search path that only records that it was started, then
        ends with `exit_status` (1: a player that cannot open the sound device)."""
        path = self.fake_bin / name
        record = str(self.player_record).replace("'", "'\\''")
        # date by its full path: the program may run with a search path of fake players only.
        date = shutil.which("date", path=SYSTEM_PATH)
        path.write_text("#!/bin/sh\n"
                        f"echo \"$({date} +%s.%N) $0 $@\" >> '{record}'\n"
                        f"exit {int(exit_status)}\n")
        path.chmod(0o755)
        return path

    def link_real_program(self, name):
        """Puts the installed program `name` on the search path through the fake-bin dir."""
        real = shutil.which(name, path=SYSTEM_PATH)
        if real is None:
            raise unittest.SkipTest(f"not installed: {name}")
        path = self.fake_bin / name
        path.symlink_to(real)
        return path

    def write_fake_opener(self, status=0):
        """An xdg-open first on the program's search path that records its arguments, one
        line per start, each argument as JSON text, and exits with `status`."""
        path = self.fake_bin / "xdg-open"
        record = str(self.opener_record).replace("'", "'\\''")
        path.write_text("#!/usr/bin/python3\n"
                        "import json, sys\n"
                        f"with open('{record}', 'a') as record:\n"
                        "    record.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                        f"sys.exit({int(status)})\n")
        path.chmod(0o755)
        return path

    def write_fake_hook(self, name="ring-hook", status=0):
        """A program in the fake programs' directory that records, one JSON object a line, its
        arguments ("args") and the VARNOLT_ variables of its environment ("env"), then exits
        with `status`. Returns its path."""
        path = self.fake_bin / name
        path.write_text("#!/usr/bin/python3\n"
                        "import json, os, sys\n"
                        "env = {k: v for k, v in os.environ.items() if k.startswith('VARNOLT_')}\n"
                        f"with open({str(self.hook_record)!r}, 'a') as record:\n"
                        "    record.write(json.dumps({'args': sys.argv[1:], 'env': env}) + '\\n')\n"
                        f"sys.exit({int(status)})\n")
        path.chmod(0o755)
        return path

    @property
    def hook_record(self):
        return self.root / "hook-calls.jsonl"

    def hook_calls(self):
        """What the fake hook recorded at each start, in order."""
        if not self.hook_record.exists():
            return []
        return [json.loads(line) for line in self.hook_record.read_text().splitlines() if line]

    @property
    def opener_record(self):
        return self.root / "opener-calls.jsonl"

    def opener_calls(self):
        """The argument lists the fake xdg-open was started with, in order."""
        if not self.opener_record.exists():
            return []
        return [json.loads(line) for line in self.opener_record.read_text().splitlines() if line]

    def remove_fake_programs(self):
        for path in self.fake_bin.iterdir():
            path.unlink()

    def player_calls(self):
        if not self.player_record.exists():
            return []
        calls = []
        for line in self.player_record.read_text().splitlines():
            stamp, program, *args = line.split(" ")
            calls.append(PlayerCall(float(stamp), Path(program).name, args))
        return calls

    # waiting and observing

    @property
    def client(self):
        """A D-Bus client on the session bus (made on first use)."""
        if self._client is None:
            from .sni_client import SniClient
            self._client = SniClient(self.bus_address)
        return self._client

    def wait_until(self, predicate, timeout, what, interval=0.05):
        pump = self._client.pump if self._client is not None else None
        return wait_until(predicate, timeout, what, interval, pump)

    def item_of(self, program, registrations):
        """The item among `registrations`, (service, path) pairs, whose service `program` owns."""
        for service, path in registrations:
            owner = self.client.name_owner(service)
            try:
                if owner and self.client.connection_pid(owner) == program.pid:
                    return self.client.item(service, path)
            except Exception:  # the owner left between the two calls
                continue
        return None

    def wait_for_item(self, program, timeout=STARTUP_TIMEOUT):
        """The StatusNotifierItem of `program`, once it has registered.

        With a watcher, waits for the program's registration there; without one, for an
        item object on any of the program's bus connections.
        """

        def registered_item():
            if not program.running():
                raise AssertionError(f"{program.name} exited with status {program.returncode} "
                                     f"before registering; stderr: {program.stderr()[-2000:]!r}")
            if self.watcher is None:
                return self.client.find_item(pid=program.pid)
            return self.item_of(program, [(service, path) for service, path, _sender
                                          in self.watcher.registrations()])

        return self.wait_until(registered_item, timeout, f"{program.name}'s tray item")

    def x_windows(self):
        """The window tree of the display, as `xwininfo -root -tree` shows it."""
        result = subprocess.run(["xwininfo", "-root", "-tree"], env=self._base_env(),
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise AssertionError(f"xwininfo failed: {result.stderr}")
        return parse_xwininfo_tree(result.stdout)

    def trayer_window(self):
        """trayer's top-level panel window, or None."""
        for window in self.x_windows():
            if window.name == "panel" and window.wm_class == "trayer":
                return window
        return None

    def docked_windows(self, pid):
        """The windows of process `pid` that sit inside trayer's panel (XEmbed icons)."""
        windows = self.x_windows()
        by_id = {w.id: w for w in windows}
        panel = self.trayer_window()
        if panel is None:
            return []
        owned = self.windows_of_pid(pid)
        docked = []
        for window in windows:
            if window.id not in owned:
                continue
            ancestor = by_id.get(window.parent)
            while ancestor is not None and ancestor.id != panel.id:
                ancestor = by_id.get(ancestor.parent)
            if ancestor is not None:
                docked.append(window)
        return docked

    def windows_of_pid(self, pid, visible_only=False):
        """Ids of the windows whose _NET_WM_PID is `pid` (only mapped ones if told)."""
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
        result = subprocess.run(argv, env=self._base_env(),
                                capture_output=True, text=True, timeout=10)
        return {int(line) for line in result.stdout.split()}

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self._base_env(),
                              capture_output=True, text=True, timeout=10, check=True).stdout

    def screenshot(self, filename):
        """Saves the whole screen into the artifacts directory and returns the path."""
        path = self.artifacts_dir() / filename
        subprocess.run(["import", "-window", "root", str(path)], env=self._base_env(),
                       capture_output=True, timeout=30, check=True)
        return path
