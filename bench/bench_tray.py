#!/usr/bin/env python3
"""The tray mode's running costs, measured on a private Xvfb display and session bus.

Prints idle resident memory, CPU time and wakeups over an idle stretch, the start-up time to
the first status, and for a set of real-time rings the offset of each ring from its trigger,
first with idle cores and then with every core busy. Prints figures only; asserts nothing.

With --meeting-link the tray runs with that link set (a Join meeting entry, the capability
query of a notification double that shows actions) and --join-automatically also opens it at
each ring through a fake xdg-open.

Usage: bench/bench_tray.py [BUILD_DIR] [--idle-seconds S] [--rings N] [--meeting-link URL]
                           [--join-automatically]
Needs python3 with the dbus and gi modules (Debian's /usr/bin/python3 with python3-dbus and
python3-gi), Xvfb and dbus-daemon.
"""
import argparse
import datetime
import json
import multiprocessing
import os
import shutil
import signal
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "tray"))

from harness.session import TraySession, default_ring_path  # noqa: E402



def cpu_seconds(pid):
    """CPU time of each thread so far, in seconds by thread id, from schedstat's nanoseconds
    (clock ticks are too coarse for an idle program)."""
    times = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            times[task.name] = int((task / "schedstat").read_text().split()[0]) / 1e9
        except FileNotFoundError:  # the thread ended meanwhile
            continue
    return times


def resident_mib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def context_switches(pid):
    """Voluntary and involuntary switches of each thread (a wakeup costs one), by thread id."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            lines = (task / "status").read_text().splitlines()
        except FileNotFoundError:  # the thread ended meanwhile
            continue
        counts[task.name] = sum(int(line.split()[1]) for line in lines
                                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
    return counts


def growth(before, after):
    """What per-thread counters grew between two samples; a new thread counts from zero."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def settings_for(trigger):
    meeting = (trigger + datetime.timedelta(seconds=60)).replace(second=0) + datetime.timedelta(minutes=1)
    return {"meeting_time": meeting.strftime("%H:%M"),
            "offset_seconds": int((meeting - trigger).total_seconds()),
            "launch_on_login": False, "verbose": False}


# The meeting link keys the runs are measured with (none by default).
LINK_SETTINGS = {}


def start_link_doubles(session):
    """With a link set: a notification server that shows actions, and an opener that records."""
    if LINK_SETTINGS:
        session.start_notification_server(capabilities=("body", "actions"))
        session.write_fake_opener()


def measure_idle(idle_seconds):
    with TraySession("bench-idle") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58, **LINK_SETTINGS)
        start_link_doubles(session)
        started = time.monotonic()
        program = session.start_program()
        item = session.wait_for_item(program)
        session.wait_until(lambda: item.tooltip.title.startswith("Varnolt \u2014 Next trigger: "), 30,
                           "the first status")
        startup = time.monotonic() - started
        time.sleep(2)  # let start-up work settle
        pid = program.pid
        cpu0, switches0, t0 = cpu_seconds(pid), context_switches(pid), time.monotonic()
        time.sleep(idle_seconds)
        cpu1, switches1, t1 = cpu_seconds(pid), context_switches(pid), time.monotonic()
        minutes = (t1 - t0) / 60
        return {
            "startup": startup,
            "rss": resident_mib(pid),
            "cpu_per_10min": growth(cpu0, cpu1) / minutes * 10,
            "wakeups_per_min": growth(switches0, switches1) / minutes,
            "idle_seconds": t1 - t0,
        }


def measure_hand_over(runs):
    """Wall time of a second start on the same configuration directory, from its start to its
    exit once the running tray has answered, in seconds, one figure a run."""
    with TraySession("bench-hand-over") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        first = session.start_program()
        session.wait_for_item(first)
        times = []
        for _ in range(runs):
            started = time.monotonic()
            second = session.start_program()
            second.wait_exit(10)
            times.append(time.monotonic() - started)
        return times


def measure_stopped_hand_over(runs):
    """Wall time of starts against a stopped tray (SIGSTOP), from each start to its exit, in
    seconds: they give up at the answer's time limit once the tray's request queue is full."""
    with TraySession("bench-stopped-hand-over") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        first = session.start_program()
        session.wait_for_item(first)
        first.send_signal(signal.SIGSTOP)
        try:
            times = []
            for _ in range(runs):
                started = time.monotonic()
                later = session.start_program()
                later.wait_exit(10)
                times.append(time.monotonic() - started)
            return times
        finally:
            first.send_signal(signal.SIGCONT)


def busy_loop():
    while True:
        pass


def measure_rings(count, busy):
    workers = []
    if busy:
        workers = [multiprocessing.Process(target=busy_loop, daemon=True) for _ in range(os.cpu_count() or 1)]
        for worker in workers:
            worker.start()
    try:
        with TraySession(f"bench-rings-{'busy' if busy else 'idle'}") as session:
            session.write_fake_player("ffplay")
            start_link_doubles(session)
            now = datetime.datetime.now().replace(microsecond=0)
            triggers = [now + datetime.timedelta(seconds=12 + 3 * i) for i in range(count)]
            for index, trigger in enumerate(triggers):
                # One configuration directory each: a second tray on the same one hands over.
                config_home = session.root / f"config-{index}"
                (config_home / "varnolt").mkdir(parents=True)
                (config_home / "varnolt" / "config.json").write_text(json.dumps({**settings_for(trigger), **LINK_SETTINGS}))
                shutil.copy(default_ring_path(), config_home / "varnolt" / "ring.mp3")
                program = session.start_program(env={"XDG_CONFIG_HOME": config_home})
                session.wait_for_item(program)
            session.wait_until(lambda: len(session.player_calls()) >= count,
                               (triggers[-1] - datetime.datetime.now()).total_seconds() + 10, "every ring")
            starts = sorted(call.time for call in session.player_calls())
            return [start - trigger.timestamp() for start, trigger in zip(starts, triggers)]
    finally:
        for worker in workers:
            worker.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--idle-seconds", type=float, default=180)
    parser.add_argument("--rings", type=int, default=5)
    parser.add_argument("--meeting-link")
    parser.add_argument("--join-automatically", action="store_true")
    args = parser.parse_args()
    if args.meeting_link:
        LINK_SETTINGS["meeting_link"] = args.meeting_link
        if args.join_automatically:
            LINK_SETTINGS["join_automatically"] = True
    os.environ.setdefault("VARNOLT_BINARY", str(Path(args.build_dir).resolve() / "bin" / "varnolt"))

    idle = measure_idle(args.idle_seconds)
    print(f"start-up to first status:  {idle['startup'] * 1000:8.0f} ms")
    print(f"idle resident memory:      {idle['rss']:8.1f} MiB")
    print(f"CPU time per 10 idle min:  {idle['cpu_per_10min']:8.3f} s   (over {idle['idle_seconds']:.0f} s)")
    print(f"wakeups per idle minute:   {idle['wakeups_per_min']:8.1f}")
    hand_over = measure_hand_over(20)
    print(f"second start, hand-over:   {statistics.median(hand_over) * 1000:8.1f} ms median "
          f"(max {max(hand_over) * 1000:.1f} ms)")
    stopped = measure_stopped_hand_over(20)
    print(f"start against a stopped tray: {statistics.median(stopped) * 1000:5.1f} ms median "
          f"(max {max(stopped) * 1000:.1f} ms)")
    for busy in (False, True):
        offsets = measure_rings(args.rings, busy)
        label = f"ring offsets, {'every core busy' if busy else 'idle cores'}"
        shown = ", ".join(f"{o:+.3f}" for o in offsets)
        print(f"{label + ':':27}{shown} s (median {statistics.median(offsets):+.3f} s; "
              f"in the last second: {sum(-1.0 <= o <= 0 for o in offsets)}/{len(offsets)})")


if __name__ == "__main__":
    main()
