"""KDE's compositor, kwin_wayland, for one run of the tray program.

    with KwinSession("my-test") as session:
        program = session.start_program()         # a Wayland client of kwin
        session.window_captions()                 # the captions kwin gives its windows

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

from .session import STARTUP_TIMEOUT, ManagedProcess, TraySession, require_tools, wait_until

SOCKET_NAME = "wayland-kwin"
CAPTION_MARK = "js: CAPTION "
CAPTION_SCRIPT = """var windows = workspace.clientList();
for (var i = 0; i < windows.length; ++i) {
    print("CAPTION " + JSON.stringify({caption: windows[i].caption, pid: windows[i].pid}));
}
"""


class KwinSession(TraySession):
    def __init__(self, name, **options):
        super().__init__(name, **options)
        self.kwin = None
        self._scripts = 0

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
                                              SOCKET_NAME, "--width", "1024", "--height", "700"],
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

    def window_captions(self, pid=None):
        """The captions of kwin's windows (of process `pid` only, when given), as its title
        bars show them: "Varnolt", "Varnolt <2>"."""
        self._scripts += 1
        script = self.root / f"captions-{self._scripts}.js"
        script.write_text(CAPTION_SCRIPT)
        before = self.kwin.stderr().count(CAPTION_MARK)
        self._gdbus("/Scripting", "org.kde.kwin.Scripting.loadScript", str(script), f"captions{self._scripts}")
        self._gdbus("/Scripting", "org.kde.kwin.Scripting.start")
        wait_until(lambda: self.kwin.stderr().count(CAPTION_MARK) > before or not self.kwin.running(),
                   STARTUP_TIMEOUT, "kwin's script")
        lines = [line for line in self.kwin.stderr().splitlines() if line.startswith(CAPTION_MARK)]
        # The script prints one line a window, all at once; the last run's lines come last.
        windows = [json.loads(line[len(CAPTION_MARK):]) for line in lines]
        count = len(windows) - before
        return [w["caption"] for w in windows[-count:] if pid is None or w["pid"] == pid]

    def _gdbus(self, path, method, *args):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", path,
                        "--method", method, *args], env=self._base_env(), check=True,
                       capture_output=True, timeout=10)
