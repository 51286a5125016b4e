#!/usr/bin/env python3
"""Median wall time and peak resident memory of the headless modes against their floor.

Prints figures only; it asserts nothing about speed. Usage:
    bench/bench_headless.py [BUILD_DIR] [--runs N]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, env):
    """(wall seconds, peak resident KiB) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return wall, usage.ru_maxrss


def measure_interleaved(commands, env, runs):
    """Median wall ms and peak MiB of each command, the commands taking turns so that a
    change in the machine's load between rounds touches them all alike."""
    walls = [[] for _ in commands]
    peaks = [0 for _ in commands]
    for _ in range(runs):
        for i, argv in enumerate(commands):
            wall, peak = run_once(argv, env)
            walls[i].append(wall)
            peaks[i] = max(peaks[i], peak)
    return [(statistics.median(w) * 1000, p / 1024) for w, p in zip(walls, peaks)]


def instructions(argv, env):
    """Instructions executed, counted by callgrind: repeatable where wall time is noisy.
    None when valgrind is not installed."""
    if shutil.which("valgrind") is None:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        match = re.search(r"Collected : (\d+)", result.stderr)
        return int(match.group(1)) if match else None


def loaded_libraries(program):
    """The shared libraries the loader maps for `program`, by name (ldd), or None without ldd."""
    if shutil.which("ldd") is None:
        return None
    listing = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return {line.split()[0] for line in listing.splitlines() if line.strip()}


def headless_rows(build_dir, runs):
    """(name, median ms, ms above the floor, peak MiB, instructions) for the floor and the
    two modes."""
    varnolt = os.path.join(build_dir, "bin", "varnolt")
    floor = os.path.join(build_dir, "bench", "varnolt_bench_floor")
    # The floor stands for the start-up cost only while it loads what varnolt loads.
    floor_libraries, varnolt_libraries = loaded_libraries(floor), loaded_libraries(varnolt)
    if floor_libraries != varnolt_libraries:
        print(f"bench_headless: the floor is not varnolt's: only the floor loads "
              f"{sorted(floor_libraries - varnolt_libraries)}, only varnolt "
              f"{sorted(varnolt_libraries - floor_libraries)}", file=sys.stderr)
    with tempfile.TemporaryDirectory() as config_home:
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        rows = [
            ("floor (no work, same libraries)", [floor]),
            ("varnolt --self-test", [varnolt, "--self-test"]),
            ("varnolt --init-config", [varnolt, "--init-config"]),
        ]
        timings = measure_interleaved([argv for _, argv in rows], env, runs)
        results = [(name, wall_ms, peak_mib, instructions(argv, env))
                   for (name, argv), (wall_ms, peak_mib) in zip(rows, timings)]
    floor_ms = results[0][1]
    return [(name, wall_ms, wall_ms - floor_ms, peak_mib, count) for name, wall_ms, peak_mib, count in results]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    print(f"{'command':34} {'median ms':>10} {'above floor':>12} {'peak MiB':>9} {'instructions':>13}"
          f"   ({args.runs} runs each)")
    for name, wall_ms, above, peak_mib, count in headless_rows(args.build_dir, args.runs):
        print(f"{name:34} {wall_ms:10.2f} {above:+11.2f}  {peak_mib:9.1f} {count or 0:13,}")


if __name__ == "__main__":
    main()
