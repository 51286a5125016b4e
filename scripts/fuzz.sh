#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz and runs each for SECONDS (default 60) on a
# copy of its seed corpus. Exits non-zero when a target finds a crash, a sanitizer report,
# a time-out or a memory blow-up; the input that caused it is left in build-fuzz/fuzz-runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (seconds per target, a whole number above 0)" >&2
  exit 2
fi
cxx=${VARNOLT_FUZZ_CXX:-clang++-$(bash scripts/clang-version.sh)}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: $cxx not found; run scripts/install-deps.sh --test" >&2
  exit 2
fi

build=build-fuzz
targets=(fuzz_settings_file fuzz_trigger fuzz_calendar)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNOLT_BUILD_TRAY=OFF -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# Fuzzing mutates inputs up to this length (long enough for any nesting that matters to a
# recursion), so runs stay fast; the seeds themselves, some far larger, are first run whole.
max_len=${VARNOLT_FUZZ_MAX_LEN:-4096}
limits=(-timeout=5 -rss_limit_mb=2048)

status=0
for target in "${targets[@]}"; do
  run="$build/fuzz-runs/$target"
  rm -rf "$run"
  mkdir -p "$run/artifacts"
  # libFuzzer adds what it finds to the corpus it is given; the seeds stay as they are.
  cp -R "fuzz/corpus/$target" "$run/corpus"
  echo "== $target: seeds, then ${seconds}s"
  if ! "$build/fuzz/$target" -runs=0 "${limits[@]}" -artifact_prefix="$run/artifacts/" \
      "fuzz/corpus/$target" >"$run/seeds-log.txt" 2>&1; then
    echo "$target fails on a seed; log: $run/seeds-log.txt" >&2
    tail -n 40 "$run/seeds-log.txt" >&2
    status=1
    break
  fi
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" "${limits[@]}" \
      -dict="fuzz/dict/${target#fuzz_}.dict" -artifact_prefix="$run/artifacts/" \
      -print_final_stats=1 "$run/corpus" >"$run/log.txt" 2>&1; then
    status=1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$run/log.txt" || true
  if [[ -n "$(ls -A "$run/artifacts")" ]]; then
    status=1
  fi
  if [[ $status -ne 0 ]]; then
    echo "$target found a problem; log: $run/log.txt, inputs: $run/artifacts/" >&2
    tail -n 40 "$run/log.txt" >&2
    break
  fi
done
exit "$status"
