"""KDE's compositor, kwin_wayland, for one run of the tray program.

    with KwinSession("my-test") as session:
        program = session.start_program()         # a Wayland client of kwin
        session.window_captions()                 # the captions kwin gives its windows
        session.windows()                         # its windows, bottom first, with their state

kwin_wayland runs nested in the session's Xvfb display, on the session's bus; the program
runs on its Wayland socket (QT_QPA_PLATFORM=wayland, no DISPLAY). Keys that xdotool sends to
the Xvfb display reach the Wayland window that has kwin's focus. Debian's kwin_wayland
carries file capabilities that stop it in a container, so a copy of the binary runs.
kwin's scripting answers what it knows of the windows: a script loaded over D-Bus prints each
window's caption, suffix included, on kwin's standard error.
"""

import json
import shutil
import subprocess
from types import SimpleNamespace

from .session import STARTUP_TIMEOUT, ManagedProcess, TraySession, require_tools, wait_until

SOCKET_NAME = "wayland-kwin"
# kwin's output, drawn into its window at the top left of the Xvfb display.
WIDTH, HEIGHT = 1024, 700
WINDOWS_MARK = "js: WINDOWS "
# All windows on one line, in the order kwin made them or, sorted, bottom first. (KWin 6,
# Debian 13's, names the list windowList; KWin 5 clientList.)
WINDOWS_SCRIPT = """var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
if ({stacked}) {{
    windows.sort(function(a, b) {{ return a.stackingOrder - b.stackingOrder; }});
}}
print("WINDOWS " + JSON.stringify(windows.map(function(w) {{
    return {{caption: w.caption, pid: w.pid, active: w.active, fullScreen: w.fullScreen,
             keepAbove: w.keepAbove, x: w.x, y: w.y, width: w.width, height: w.height}};
}})));
"""


class KwinSession(TraySession):
    def __init__(self, name, **options):
        super().__init__(name, **options)
        self.kwin = None
        self._scripts = 0
        self.width, self.height = WIDTH, HEIGHT

    _kind = "kwin"

    def _require_tools(self):
        super()._require_tools()
        require_tools("kwin_wayland", "gdbus")

    def start(self):
        super().start()
        binary = self.root / "kwin_wayland"
        shutil.copyfile(shutil.which("kwin_wayland"), binary)
        binary.chmod(0o755)
        proc, out, err = self._spawn("kwin", [str(binary), "--x11-display", self.display, "--socket",
                                              SOCKET_NAME, "--width", str(WIDTH), "--height", str(HEIGHT)],
                                     self._base_env())
        self.kwin = ManagedProcess("kwin", proc, out, err)
        socket = self.runtime_dir / SOCKET_NAME
        wait_until(lambda: socket.exists() or not self.kwin.running(), STARTUP_TIMEOUT, "kwin's socket")
        if not self.kwin.running():
            raise AssertionError(f"kwin ended early: {self.kwin.stderr()[-2000:]}")
        wait_until(lambda: self.client.name_has_owner("org.kde.KWin"), STARTUP_TIMEOUT,
                   "kwin on the session bus")

    def program_env(self, extra=None):
        wayland = {"WAYLAND_DISPLAY": SOCKET_NAME, "QT_QPA_PLATFORM": "wayland",
                   "XDG_SESSION_TYPE": "wayland", "DISPLAY": None}
        return super().program_env({**wayland, **(extra or {})})

    def start_client(self, name, argv):
        """Starts another Wayland client of kwin (a program of the session's, not the one
        under test) and returns it."""
        env = self._base_env()
        env.update({"WAYLAND_DISPLAY": SOCKET_NAME, "XDG_SESSION_TYPE": "wayland"})
        env.pop("DISPLAY", None)
        proc, out, err = self._spawn(name, argv, env)
        return ManagedProcess(name, proc, out, err)

    def window_captions(self, pid=None):
        """The captions of kwin's windows (of process `pid` only, when given), as its title
        bars show them: "Varnolt", "Varnolt <2>"."""
        return [w.caption for w in self._window_list(stacked=False) if pid is None or w.pid == pid]

    def windows(self, pid=None):
        """kwin's windows (of process `pid` only, when given), bottom first: caption, pid,
        active, fullScreen, keepAbove and the frame's x, y, width and height."""
        return [w for w in self._window_list(stacked=True) if pid is None or w.pid == pid]

    def _window_list(self, stacked):
        self._scripts += 1
        script = self.root / f"windows-{self._scripts}.js"
        script.write_text(WINDOWS_SCRIPT.format(stacked="true" if stacked else "false"))
        before = self.kwin.stderr().count(WINDOWS_MARK)
        self._gdbus("/Scripting", "org.kde.kwin.Scripting.loadScript", str(script), f"windows{self._scripts}")
        self._gdbus("/Scripting", "org.kde.kwin.Scripting.start")
        wait_until(lambda: self.kwin.stderr().count(WINDOWS_MARK) > before or not self.kwin.running(),
                   STARTUP_TIMEOUT, "kwin's script")
        line = [line for line in self.kwin.stderr().splitlines() if line.startswith(WINDOWS_MARK)][before]
        return [SimpleNamespace(**fields) for fields in json.loads(line[len(WINDOWS_MARK):])]

    def _gdbus(self, path, method, *args):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", path,
                        "--method", method, *args], env=self._base_env(), check=True,
                       capture_output=True, timeout=10)
