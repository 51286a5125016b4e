#!/usr/bin/env python3
"""Runs every benchmark and prints one table (Markdown), with the machine it ran on.

The idle tray is measured three times: without calendars, with a calendar file and with a
calendar folder (bench_tray.py --calendar).

Usage: bench/run_all.py [BUILD_DIR] [--runs N] [--idle-seconds S] [--rings N]
Build first (scripts/build.sh). Needs Debian's python3 with python3-dbus and python3-gi
for the tray rows, Xvfb and dbus-daemon. Prints figures only; asserts nothing.
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_headless  # noqa: E402
import bench_tray  # noqa: E402

TARGETS = {
    "headless": "< 2 ms above the floor",
    "rss": "<= 30 MiB",
    "rss_calendar": "<= 40 MiB",
    "cpu": "<= 0.05 s",
    "ring": "within the last second",
    "startup": "<= 300 ms",
    "wakeups": "<= 10",
    "guard": "<= 20 ms",
    "hand_over": "< 1 s",
}


def machine():
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory_kib = int(Path("/proc/meminfo").read_text().split()[1])
    return f"{cpu}, {os.cpu_count()} cores, {memory_kib / 1024 / 1024:.0f} GiB, {platform.platform()}"


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=str(root / "build"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=180)
    parser.add_argument("--rings", type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    os.environ.setdefault("VARNOLT_BINARY", str(build / "bin" / "varnolt"))

    rows = []
    for name, wall_ms, above, peak, count in bench_headless.headless_rows(str(build), args.runs):
        figure = f"{wall_ms:.2f} ms median, peak {peak:.1f} MiB"
        if count:
            figure += f", {count / 1e6:.2f} M instructions"
        if above:
            figure += f" ({above:+.2f} ms above the floor)"
        rows.append((name, figure, TARGETS["headless"] if above else ""))
    idle = bench_tray.measure_idle(args.idle_seconds)
    rows += [
        ("tray: start-up to first status", f"{idle['startup'] * 1000:.0f} ms", TARGETS["startup"]),
        ("tray: idle resident memory", f"{idle['rss']:.1f} MiB (PSS {idle['pss']:.1f} MiB)", TARGETS["rss"]),
        ("tray: CPU per 10 idle minutes", f"{idle['cpu_per_10min']:.3f} s (over {idle['idle_seconds']:.0f} s)",
         TARGETS["cpu"]),
        ("tray: wakeups per idle minute", f"{idle['wakeups_per_min']:.1f}", TARGETS["wakeups"]),
    ]
    # The same idle tray with a calendar set: a file as Google exports it, a folder as a CalDAV
    # sync tool keeps it.
    for kind in ("file", "folder"):
        idle = bench_tray.measure_idle(args.idle_seconds, kind)
        size = f"{idle['calendar_bytes'] / 1024:.0f} KiB"
        name = (f"tray with a calendar file ({bench_tray.CALENDAR_FILE_EVENTS} events, {size})" if kind == "file"
                else f"tray with a calendar folder ({idle['calendar_files']} files, {size})")
        rows += [
            (f"{name}: start-up to first status, to the next meeting in the menu",
             f"{idle['startup'] * 1000:.0f} ms, {idle['calendar_startup'] * 1000:.0f} ms", TARGETS["startup"]),
            (f"{name}: idle resident memory", f"{idle['rss']:.1f} MiB (PSS {idle['pss']:.1f} MiB)",
             TARGETS["rss_calendar"]),
            (f"{name}: CPU per 10 idle minutes",
             f"{idle['cpu_per_10min']:.3f} s (over {idle['idle_seconds']:.0f} s)", TARGETS["cpu"]),
            (f"{name}: wakeups per idle minute", f"{idle['wakeups_per_min']:.1f}", TARGETS["wakeups"]),
        ]
    guard_median, guard_max = subprocess.run([str(build / "bench" / "varnolt_bench_instance_guard")],
                                             capture_output=True, text=True, check=True).stdout.split()
    rows.append(("tray: single-instance guard at start-up", f"{guard_median} µs median, slowest {guard_max} µs",
                 TARGETS["guard"]))
    # Its rows after its own header; the floor's figure is in each row's "above the floor".
    calendar = subprocess.run([str(build / "bench" / "varnolt_bench_calendar")],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    for line in calendar[2:]:
        name, figure, target = (cell.strip() for cell in line.strip("|").split("|"))
        if not name.startswith("floor"):
            rows.append((f"calendar: {name}", figure, target))
    hand_over = bench_tray.measure_hand_over(20)
    rows.append(("tray: second start, until it exits having handed over",
                 f"{statistics.median(hand_over) * 1000:.1f} ms median, slowest {max(hand_over) * 1000:.1f} ms",
                 TARGETS["hand_over"]))
    stopped = bench_tray.measure_stopped_hand_over(20)
    rows.append(("tray: start against a stopped tray, until it exits",
                 f"{statistics.median(stopped) * 1000:.1f} ms median, slowest {max(stopped) * 1000:.1f} ms",
                 TARGETS["hand_over"]))
    for busy in (False, True):
        offsets = bench_tray.measure_rings(args.rings, busy)
        inside = sum(-1.0 <= o <= 0 for o in offsets)
        rows.append((f"ring offset from trigger, {'every core busy' if busy else 'idle cores'}",
                     f"median {statistics.median(offsets):+.3f} s, range {min(offsets):+.3f} to "
                     f"{max(offsets):+.3f} s, {inside}/{len(offsets)} in the last second", TARGETS["ring"]))

    commit = subprocess.run(["git", "-C", str(root), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    print(f"Machine: {machine()}; commit {commit or 'unknown'}\n")
    print("| measure | figure | target |")
    print("| --- | --- | --- |")
    for name, figure, target in rows:
        print(f"| {name} | {figure} | {target} |")


if __name__ == "__main__":
    main()
