#!/usr/bin/env python3
"""Median wall time and peak resident memory of the headless modes against their floor.

Prints figures only; it asserts nothing about speed. Usage:
    bench/bench_headless.py [BUILD_DIR] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def measure(argv, env, runs):
    walls, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        walls.append(time.perf_counter() - start)
        peaks.append(usage.ru_maxrss)  # KiB on Linux
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(argv)} failed with status {status}")
    return statistics.median(walls) * 1000, max(peaks) / 1024


def headless_rows(build_dir, runs):
    """(name, median ms, ms above the floor, peak MiB) for the floor and the two modes."""
    varnolt = os.path.join(build_dir, "bin", "varnolt")
    floor = os.path.join(build_dir, "bench", "varnolt_bench_floor")
    with tempfile.TemporaryDirectory() as config_home:
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        rows = [
            ("floor (no work, same libraries)", [floor]),
            ("varnolt --self-test", [varnolt, "--self-test"]),
            ("varnolt --init-config", [varnolt, "--init-config"]),
        ]
        results = [(name, *measure(argv, env, runs)) for name, argv in rows]
    floor_ms = results[0][1]
    return [(name, wall_ms, wall_ms - floor_ms, peak_mib) for name, wall_ms, peak_mib in results]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    print(f"{'command':34} {'median ms':>10} {'above floor':>12} {'peak MiB':>9}   ({args.runs} runs each)")
    for name, wall_ms, above, peak_mib in headless_rows(args.build_dir, args.runs):
        print(f"{name:34} {wall_ms:10.2f} {above:+11.2f}  {peak_mib:9.1f}")


if __name__ == "__main__":
    main()
