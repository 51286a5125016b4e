#!/usr/bin/env bash
# Sets up what is missing, builds with warnings as errors and runs every test.
# With --package, or in CI (CI=true), it then also builds the Debian package, installs it on
# this machine, checks it and removes it again (tests/package/test_deb.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

package=0
if [[ "${1:-}" == "--package" || "${CI:-}" == "true" ]]; then
  package=1
fi

bash scripts/install-deps.sh --test

cmake --preset default -DVARNOLT_WERROR=ON -DVARNOLT_BUILD_TESTS=ON >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"

if [[ $package -eq 1 ]]; then
  bash tests/package/test_deb.sh
fi

if [[ "${CI:-}" == "true" ]]; then
  # In CI also: formatting and clang-tidy findings fail the run,
  bash scripts/lint.sh
  # and the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
  # unit tests and the tray's widget tests under ThreadSanitizer, and each fuzz target for
  # 30 seconds.
  cmake --preset asan-ubsan -DVARNOLT_WERROR=ON -DVARNOLT_BUILD_TESTS=ON >/dev/null
  cmake --build --preset asan-ubsan -j "$(nproc)"
  ctest --preset asan-ubsan -j "$(nproc)"
  cmake --preset tsan -DVARNOLT_WERROR=ON -DVARNOLT_BUILD_TESTS=ON >/dev/null
  cmake --build --preset tsan -j "$(nproc)"
  ctest --preset tsan -j "$(nproc)"
  # The tray's own threads (scheduler thread, window Save) under ThreadSanitizer, in-process.
  cmake --preset tsan-tray -DVARNOLT_WERROR=ON -DVARNOLT_BUILD_TESTS=ON >/dev/null
  cmake --build --preset tsan-tray -j "$(nproc)"
  ctest --preset tsan-tray -L widgets -j "$(nproc)"
  bash scripts/fuzz.sh 30
fi
