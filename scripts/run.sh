#!/usr/bin/env bash
# Sets up what is missing, builds Varnolt and runs it; options pass through to the program.
#   scripts/run.sh              the tray
#   scripts/run.sh --self-test  a headless mode
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

# Packages need root; the program does not. Under sudo, build and run as the calling user.
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then
  exec sudo -u "$SUDO_USER" -- bash "$root/scripts/build.sh" --run "$@"
fi
exec bash scripts/build.sh --run "$@"
