#!/usr/bin/env bash
# Fails on a formatting difference (clang-format) or a finding (clang-tidy, .clang-tidy's
# checks) in the project's C++ files. Needs a configured build/ (compile_commands.json).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The release's clang tools (clang-format-14 and run-clang-tidy-14 on Debian 12, -19 on 13).
version=$(bash scripts/clang-version.sh)
for tool in "clang-format-$version" "run-clang-tidy-$version"; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint.sh: ${tool} not found; run scripts/install-deps.sh --test" >&2
    exit 2
  fi
done

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "clang-format-$version: ${#files[@]} files"
"clang-format-$version" --dry-run --Werror "${files[@]}"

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
