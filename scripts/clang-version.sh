#!/usr/bin/env bash
# Prints the major version of the clang tools to use: VARNOLT_CLANG_VERSION if set, else the
# one the release's own `clang` package depends on (14 on Debian 12, 19 on Debian 13), else
# the newest clang-N installed. Prints nothing when none of these gives an answer (no apt
# lists yet and no clang installed).
set -euo pipefail

if [[ -n "${VARNOLT_CLANG_VERSION:-}" ]]; then
  echo "$VARNOLT_CLANG_VERSION"
  exit 0
fi
version=$(apt-cache depends clang 2>/dev/null |
  sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1 || true)
if [[ -z "$version" ]]; then
  version=$(compgen -c clang++- | sed -n 's/^clang++-\([0-9][0-9]*\)$/\1/p' | sort -n | tail -n 1 || true)
fi
[[ -n "$version" ]] && echo "$version"
exit 0
