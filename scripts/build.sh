#!/usr/bin/env bash
# Configures and builds into build/ (program at build/bin/varnolt); with --run, runs it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

run=0
if [[ "${1:-}" == "--run" ]]; then
  run=1
  shift
fi

cmake --preset default >/dev/null
if [[ $run -eq 1 ]]; then
  cmake --build --preset default -j "$(nproc)" --target varnolt
  exec build/bin/varnolt "$@"
fi
cmake --build --preset default -j "$(nproc)"
