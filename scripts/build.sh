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
cmake --build --preset default -j "$(nproc)"

if [[ $run -eq 1 ]]; then
  exec build/bin/varnolt "$@"
fi
