"""One tray per configuration directory, whatever the directories around it allow: three
starts leave one tray, the other two hand over to it (its settings window opens), and the
player starts once at the trigger. Also starts against a stopped tray, and starts made while
the first is still starting."""

import os
import signal
import subprocess
import sys
import time
import unittest

from harness.session import program_binary, require_tools
from test_tray_dbus import EXIT_LIMIT, STARTUP_LIMIT, TraySessionTest, schedule_trigger_soon
from test_tray_settings import settings_windows

HANDED_OVER = "varnolt: already running; asked it to open its settings window"
NOT_ANSWERED = "varnolt: already running; it did not answer: "
# Permissions do not restrict root: as root, the starts that need them to count run as
# "nobody"; an ordinary user is restricted already.
RESTRICTED_USER = 65534 if os.geteuid() == 0 else None
LEAD_SECONDS = 10


def fnv1a_64(text):
    value = 14695981039346656037
    for byte in text.encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return f"{value:016x}"


def directory_identity(path):
    """What names a configuration directory in the guard's names: its device and inode."""
    status = os.stat(path)
    return f"{status.st_dev}:{status.st_ino}"


def instance_name(config_dir):
    """The abstract socket name of a configuration directory's guard, for this user."""
    return f"varnolt-{os.getuid()}-{fnv1a_64(directory_identity(config_dir))}"


# Another user's process on the guard's name: it takes the name (listening, only bound, or
# listening with its one-place queue filled by itself) and says so, or knocks on it without end.
OTHER_USER_SCRIPT = r"""
import signal, socket, sys
name, how = b"\0" + sys.argv[1].encode(), sys.argv[2]
if how == "flood":
    print("ready", flush=True)
    while True:
        knock = socket.socket(socket.AF_UNIX)
        try:
            knock.connect(name)
        except OSError:
            pass
        knock.close()
holder = socket.socket(socket.AF_UNIX)
holder.bind(name)
if how != "bound":
    holder.listen(0)
fillers = []
while how == "full":
    filler = socket.socket(socket.AF_UNIX)
    filler.setblocking(False)
    try:
        filler.connect(name)
    except BlockingIOError:
        break
    fillers.append(filler)
print("ready", flush=True)
signal.pause()
"""


class InstanceGuardTest(TraySessionTest):
    def setUp(self):
        require_tools("xdotool", "xwininfo")

    def ring_session(self, user=None, **options):
        """A session whose next trigger is about LEAD_SECONDS away, with a fake ffplay; with
        `user`, one whose files that user owns."""
        trigger, config = schedule_trigger_soon(LEAD_SECONDS)
        session = self.open_session(**options)
        session.write_config(**config)
        session.install_ring()
        session.write_fake_player("ffplay")
        if user is not None:
            # Everything the program needs, open to that user.
            session.root.chmod(0o755)
            session.player_record.touch(mode=0o666)
            session.player_record.chmod(0o666)
            for path in (session.home, session.config_home, session.config_dir, session.runtime_dir):
                os.chown(path, user, user)
        return trigger, session

    def start(self, session, *args, env=None, user=None):
        if user is None:
            return session.start_program(*args, env=env)
        # setpriv replaces itself with the program: the pid stays the program's.
        return session.start_program(f"--reuid={user}", f"--regid={user}", "--clear-groups",
                                     program_binary(), *args, env=env, binary="/usr/bin/setpriv")

    def wait_up(self, session, program):
        if session.watcher is not None:
            session.wait_for_item(program)
            return
        session.wait_until(lambda: session.docked_windows(program.pid) or not program.running(),
                           STARTUP_LIMIT, "the icon docked in trayer's panel")
        self.assertTrue(program.running(), f"the tray ended: {program.stderr()!r}")

    def assert_handed_over(self, program):
        status = program.wait_exit(EXIT_LIMIT)
        self.assertEqual(status, 0, f"stderr: {program.stderr()!r}")
        self.assertEqual(program.stderr().splitlines(), [HANDED_OVER])

    def assert_one_tray_and_one_ring(self, session, first, trigger):
        self.assertTrue(first.running(), first.stderr())
        session.wait_until(lambda: settings_windows(session, first.pid), STARTUP_LIMIT,
                           "the first tray's settings window, opened by a later start")
        self.assertNotIn("a second start", first.stdout())
        session.wait_until(session.player_calls, max(trigger.timestamp() - time.time(), 0) + 10,
                           "the ring")
        time.sleep(1.5)
        self.assertEqual(len(session.player_calls()), 1, session.player_calls())
        self.assertTrue(first.running(), first.stderr())

    def three_starts(self, session, trigger, envs=(None, None, None), user=None):
        """The first start runs the tray; the two after it, started at once, hand over."""
        first = self.start(session, "--verbose", env=envs[0], user=user)
        self.wait_up(session, first)
        later = [self.start(session, env=env, user=user) for env in envs[1:]]
        for program in later:
            self.assert_handed_over(program)
        self.assert_one_tray_and_one_ring(session, first, trigger)
        return first


class TrayInstanceOtherUserTest(InstanceGuardTest):
    """Another user's process on the guard's name neither doubles the tray nor stops it."""

    def other_user(self, name, how):
        """Runs OTHER_USER_SCRIPT as RESTRICTED_USER until the test ends."""
        process = subprocess.Popen(["setpriv", f"--reuid={RESTRICTED_USER}", f"--regid={RESTRICTED_USER}",
                                    "--clear-groups", sys.executable, "-c", OTHER_USER_SCRIPT, name, how],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline().strip(), "ready", f"the other user's {how} process")
        return process

    def setUp(self):
        super().setUp()
        if RESTRICTED_USER is None:
            self.skipTest("needs root, to run a process as another user")

    def test_a_name_another_user_took_first(self):
        for how in ("listening", "bound", "full"):
            with self.subTest(how=how):
                trigger, session = self.ring_session()
                squatter = self.other_user(instance_name(session.config_dir), how)
                first = self.three_starts(session, trigger)
                self.assertEqual(len(session.watcher.registrations()), 1)
                self.assertIn(f"the instance name is held by a process of user {RESTRICTED_USER}", first.stdout())
                # Once the other user's process is gone, a start takes the free name for a moment,
                # finds the tray on its own guard and hands over to it.
                squatter.kill()
                squatter.wait()
                self.assert_handed_over(self.start(session))
                self.assertEqual(len(session.watcher.registrations()), 1)
                session.close()

    def test_a_flood_of_requests_from_another_user(self):
        trigger, session = self.ring_session()
        first = self.start(session, "--verbose")
        self.wait_up(session, first)

        def cpu_seconds():
            with open(f"/proc/{first.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before, started = cpu_seconds(), time.monotonic()
        flood = self.other_user(instance_name(session.config_dir), "flood")
        time.sleep(2)
        # This user's start in the middle of it gets its answer.
        self.assert_handed_over(self.start(session))
        time.sleep(2)
        flood.kill()
        used, elapsed = cpu_seconds() - before, time.monotonic() - started
        lines = [line for line in first.stdout().splitlines() if "other user" in line]
        print(f"\nthe tray's CPU time while refusing a flood: {used:.2f} s in {elapsed:.1f} s; "
              f"log lines: {lines}", file=sys.stderr)
        # One line for the first refusal; the count comes once per 10 s.
        self.assertEqual(lines, ["[varnolt] a request from another user's process was refused"])
        # A guard against refusing at full speed (which took a whole core), not a speed target.
        self.assertLess(used, 0.5 * elapsed)
        self.assert_one_tray_and_one_ring(session, first, trigger)


class TrayInstanceBindMountTest(InstanceGuardTest):
    def test_a_start_through_a_bind_mount_of_the_configuration_directory(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, for a private mount namespace")
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest(f"no private mount namespace: {probe.stderr.strip()}")
        trigger, session = self.ring_session()
        first = self.start(session, "--verbose")
        self.wait_up(session, first)
        # The configuration's parent directory seen at a second path, in a mount namespace of the
        # second start's own.
        mounted = session.root / "mounted-config"
        mounted.mkdir()
        second = session.start_program(
            "-m", "--propagation", "private", "sh", "-c", 'mount --bind "$1" "$2" && exec "$3"', "sh",
            str(session.config_home), str(mounted), str(program_binary()),
            env={"XDG_CONFIG_HOME": mounted}, binary="/usr/bin/unshare")
        self.assert_handed_over(second)
        self.assert_one_tray_and_one_ring(session, first, trigger)
        self.assertEqual(len(session.watcher.registrations()), 1)


class TrayInstanceTokenTest(InstanceGuardTest):
    def test_the_activation_token_of_a_second_start_reaches_the_tray(self):
        require_tools("xev", "xprop")
        trigger, session = self.ring_session()
        first = self.start(session, "--verbose")
        self.wait_up(session, first)
        # Startup notification messages go to the root window's PropertyChange listeners.
        messages = session.root / "root-events.txt"
        with open(messages, "w") as record:
            xev = subprocess.Popen(["xev", "-root", "-event", "property"], env=session._base_env(), stdout=record)
        self.addCleanup(xev.wait)
        self.addCleanup(xev.kill)

        def listening():
            # A property of its own set on the root window shows once xev listens.
            subprocess.run(["xprop", "-root", "-f", "VARNOLT_TEST_MARK", "8s", "-set", "VARNOLT_TEST_MARK", "x"],
                           env=session._base_env(), check=True, timeout=10)
            return "(VARNOLT_TEST_MARK)" in messages.read_text()

        session.wait_until(listening, STARTUP_LIMIT, "xev's start")
        # As an X11 launcher starts it: with a startup id only. The window it opens ends the
        # launcher's startup notification (the tray itself was started without one).
        self.assert_handed_over(self.start(session, env={"XDG_ACTIVATION_TOKEN": None,
                                                         "DESKTOP_STARTUP_ID": "launcher-1_TIME7"}))
        session.wait_until(lambda: settings_windows(session, first.pid), STARTUP_LIMIT, "the settings window")
        session.wait_until(lambda: "(_NET_STARTUP_INFO_BEGIN)" in messages.read_text(), STARTUP_LIMIT,
                           "the startup notification's end on the root window")
        # As a Wayland launcher starts it; and with a token no compositor issues, which stays
        # with the start that has it.
        self.assert_handed_over(self.start(session, env={"XDG_ACTIVATION_TOKEN": "token-of-the-launcher",
                                                         "DESKTOP_STARTUP_ID": None}))
        self.assert_handed_over(self.start(session, env={"XDG_ACTIVATION_TOKEN": "two words",
                                                         "DESKTOP_STARTUP_ID": None}))
        session.wait_until(lambda: first.stdout().count("a later start asked") >= 3, STARTUP_LIMIT,
                           "the three requests in the log")
        lines = [line for line in first.stdout().splitlines() if "a later start asked" in line]
        self.assertEqual(lines, [
            '[varnolt] a later start asked for the settings window, with the activation token "launcher-1_TIME7"',
            '[varnolt] a later start asked for the settings window, with the activation token '
            '"token-of-the-launcher"',
            "[varnolt] a later start asked for the settings window, with no activation token",
        ])
        self.assert_one_tray_and_one_ring(session, first, trigger)


class TrayInstanceUnwritableTest(InstanceGuardTest):
    """Where no guard file can be made, the guard still holds."""

    def test_a_read_only_configuration_directory_without_a_runtime_directory(self):
        require_tools("trayer")
        trigger, session = self.ring_session(user=RESTRICTED_USER, watcher=False, trayer=True, bus=False)
        session.config_dir.chmod(0o555)
        self.three_starts(session, trigger, envs=[{"XDG_RUNTIME_DIR": None}] * 3, user=RESTRICTED_USER)

    def test_a_runtime_directory_with_mode_0500(self):
        require_tools("trayer")
        trigger, session = self.ring_session(user=RESTRICTED_USER, watcher=False, trayer=True, bus=False)
        session.runtime_dir.chmod(0o500)
        self.three_starts(session, trigger, user=RESTRICTED_USER)

    def test_a_full_runtime_directory(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to mount a small tmpfs")
        trigger, session = self.ring_session()
        full = session.root / "full-runtime"
        full.mkdir(mode=0o700)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=4,mode=0700", "tmpfs",
                                  str(full)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(full)], capture_output=True)
        # Every inode taken: nothing more can be made there.
        for i in range(8):
            try:
                (full / f"filler{i}").touch()
            except OSError:
                break
        with self.assertRaises(OSError):
            (full / "one-more").touch()
        self.three_starts(session, trigger, envs=[{"XDG_RUNTIME_DIR": full}] * 3)


class TrayInstanceLockPathTest(InstanceGuardTest):
    """Whatever lies where a lock file could be looked for takes no part."""

    def test_a_directory_a_fifo_or_a_symlink_at_the_lock_path(self):
        for kind in ("directory", "fifo", "symlink"):
            for runtime in (True, False):
                with self.subTest(kind=kind, runtime_directory=runtime):
                    trigger, session = self.ring_session()
                    if runtime:
                        name = f"varnolt-{fnv1a_64(directory_identity(session.config_dir))}.lock"
                        path, env = session.runtime_dir / name, None
                    else:
                        path, env = session.config_dir / ".instance.lock", {"XDG_RUNTIME_DIR": None}
                    if kind == "directory":
                        path.mkdir()
                    elif kind == "fifo":
                        os.mkfifo(path)
                    else:
                        path.symlink_to(session.root / "nowhere")
                    self.three_starts(session, trigger, envs=[env] * 3)
                    session.close()


class TrayInstanceEnvironmentTest(InstanceGuardTest):
    def test_starts_with_and_without_a_runtime_directory_share_one_guard(self):
        trigger, session = self.ring_session()
        other_runtime = session.root / "other-runtime"
        other_runtime.mkdir(mode=0o700)
        # As su gives it: one start with XDG_RUNTIME_DIR, one without, one with another.
        self.three_starts(session, trigger,
                          envs=[None, {"XDG_RUNTIME_DIR": None}, {"XDG_RUNTIME_DIR": other_runtime}])

    def test_a_configuration_path_too_long_for_a_socket_address(self):
        trigger, session = self.ring_session()
        # The socket a file guard would use there is 162 bytes long.
        base = f"{session.root}/"
        home = session.root / ("h" * (162 - len(base) - len("/varnolt/.instance.socket")))
        self.assertEqual(len(f"{home}/varnolt/.instance.socket"), 162)
        (home / "varnolt").mkdir(parents=True)
        for name in ("config.json", "ring.mp3"):
            (home / "varnolt" / name).write_bytes((session.config_dir / name).read_bytes())
        env = {"XDG_CONFIG_HOME": home, "XDG_RUNTIME_DIR": None}
        self.three_starts(session, trigger, envs=[env] * 3)

    def test_a_first_start_that_makes_the_configuration_directory(self):
        session = self.open_session()
        # No runtime directory and no configuration directory yet, reached through a link and
        # a "..": the first start makes it, the second finds the same guard.
        (session.root / "real").mkdir()
        (session.root / "link").symlink_to(session.root / "real" / "inner", target_is_directory=True)
        (session.root / "real" / "inner").mkdir()
        env = {"XDG_CONFIG_HOME": f"{session.root}/link/../new-home", "XDG_RUNTIME_DIR": None}
        first = session.start_program(env=env)
        session.wait_for_item(first)
        self.assertTrue((session.root / "real" / "new-home" / "varnolt").is_dir())
        second = session.start_program(env=env)
        self.assert_handed_over(second)
        session.wait_until(lambda: settings_windows(session, first.pid), STARTUP_LIMIT,
                           "the first tray's settings window")
        self.assertEqual(len(session.watcher.registrations()), 1)


class TrayInstanceStoppedTest(InstanceGuardTest):
    def test_starts_against_a_stopped_tray_return_at_once(self):
        trigger, session = self.ring_session()
        first = self.start(session, "--verbose")
        self.wait_up(session, first)
        first.send_signal(signal.SIGSTOP)
        try:
            starts = [self.start(session) for _ in range(20)]
            for program in starts:
                # The limit is 0.8 s; the rest is the start itself on a loaded machine.
                remaining = max(program.started_at + 3.0 - time.time(), 0.1)
                self.assertEqual(program.wait_exit(remaining), 0, program.stderr())
                [line] = program.stderr().splitlines()
                self.assertTrue(line.startswith(NOT_ANSWERED), line)
        finally:
            first.send_signal(signal.SIGCONT)
        # Once it runs again, the requests still waiting open its window.
        self.assert_one_tray_and_one_ring(session, first, trigger)
        self.assertEqual(len(session.watcher.registrations()), 1)


    def test_a_player_that_outlives_a_killed_tray_holds_nothing(self):
        trigger, session = self.ring_session()
        # The player goes on long after the ring, as a long ring file would.
        player = session.fake_bin / "ffplay"
        player_pid = session.root / "player.pid"
        recorded = player.read_text().replace("exit 0\n", "")
        player.write_text(recorded + f"echo $$ > '{player_pid}'\nexec sleep 60\n")
        first = self.start(session)
        self.wait_up(session, first)
        session.wait_until(session.player_calls, max(trigger.timestamp() - time.time(), 0) + 10, "the ring")
        first.send_signal(signal.SIGKILL)
        first.wait_exit(EXIT_LIMIT)
        os.kill(int(session.wait_until(player_pid.read_text, EXIT_LIMIT, "the player's pid")), 0)
        next_start = self.start(session)
        self.wait_up(session, next_start)
        self.assertEqual(next_start.stderr(), "")


class TrayInstanceSlowStartTest(InstanceGuardTest):
    def test_starts_made_while_the_first_is_still_starting_are_not_lost(self):
        trigger, session = self.ring_session()
        # A watcher that takes no calls: the first start's look for a tray blocks for its
        # whole call timeout before the tray gets to its event loop.
        session.watcher.send_signal(signal.SIGSTOP)
        try:
            first = self.start(session, "--verbose")
            time.sleep(0.5)
            later = [self.start(session), self.start(session)]
            for program in later:
                self.assertEqual(program.wait_exit(EXIT_LIMIT), 0, program.stderr())
                [line] = program.stderr().splitlines()
                self.assertTrue(line == HANDED_OVER or line.startswith(NOT_ANSWERED), line)
            session.wait_until(lambda: settings_windows(session, first.pid), STARTUP_LIMIT,
                               "the first tray's settings window, asked for while it started")
        finally:
            session.watcher.send_signal(signal.SIGCONT)
        session.wait_for_item(first)
        self.assert_one_tray_and_one_ring(session, first, trigger)
        self.assertEqual(len(session.watcher.registrations()), 1)


if __name__ == "__main__":
    unittest.main()
