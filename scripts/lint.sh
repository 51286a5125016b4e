#!/usr/bin/env bash
# Fails on a formatting difference (clang-format) or a finding (clang-tidy, .clang-tidy's
# checks) in the project's C++ files. Needs a configured build/ (compile_commands.json).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The release's clang tools (clang-tidy 14 on Debian 12, 19 on Debian 13).
version=$(bash scripts/clang-version.sh)
if ! command -v "run-clang-tidy-$version" >/dev/null; then
  echo "lint.sh: run-clang-tidy-$version not found; run scripts/install-deps.sh --test" >&2
  exit 2
fi

# The code is formatted by clang-format 14, the version .clang-format was written for. Other
# versions lay out a few constructs differently whatever the options say (clang-format 19:
# `struct stat status{};`, `Settings::* member`), so the formatting is checked only where
# clang-format-14 is installed (Debian 12); elsewhere this step says that it is skipped.
format_version=14
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if command -v "clang-format-$format_version" >/dev/null; then
  echo "clang-format-$format_version: ${#files[@]} files"
  "clang-format-$format_version" --dry-run --Werror "${files[@]}"
else
  echo "clang-format: skipped (clang-format-$format_version, which the formatting follows, is not installed)"
fi

[[ -f build/compile_commands.json ]] || cmake --preset default >/dev/null
echo "clang-tidy-$version: the sources in build/compile_commands.json"
# GCC-only warning flags in the compile commands are unknown to clang.
"run-clang-tidy-$version" -p build -quiet -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "$root/(src|tools|bench|tests)/" > build/clang-tidy.log 2>&1 || {
  grep -E 'warning:|error:' build/clang-tidy.log | sort -u
  echo "clang-tidy found problems (full log: build/clang-tidy.log)" >&2
  exit 1
}
echo "lint: clean"
