#!/usr/bin/env bash
# Builds the Debian package in a fresh build-package/, installs it on this machine, checks the
# installed program and desktop files, then removes the package again.
# Needs root (or sudo), apt-get, dpkg-dev, desktop-file-utils, appstream and man-db.
# Ends with "N passed, M failed"; the exit status is non-zero when any check failed.
# shellcheck disable=SC2317  # the functions below run through check and the EXIT trap
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-package"
prefix=/opt/varnolt
desktop_id=org.varnolt.Varnolt

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
apt_get() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND, counts and reports its outcome
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   - $what"
  else
    failed=$((failed + 1))
    echo "FAIL - $what"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  exit $((failed == 0 ? 0 : 1))
}
is_present() {  # installed, or left half-installed by a failed run
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' varnolt 2>/dev/null) &&
    [[ -n $state && $state != not-installed && $state != config-files ]]
}
remove_package() {
  apt_get remove -y -q varnolt >"$scratch/remove.log" 2>&1 || { cat "$scratch/remove.log"; false; }
}

scratch=$(mktemp -d)
we_installed=0
cleanup() {
  # Leave the machine as it was, even when a check aborted the run halfway.
  if [[ $we_installed -eq 1 ]] && is_present; then
    echo "removing the varnolt package left installed by this run" >&2
    remove_package
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Installing over a varnolt that someone else put here, and then removing it, would break
# their setup; refuse instead.
if is_present || [[ -e /usr/bin/varnolt || -e $prefix ]]; then
  check "no varnolt installed before the test (found a package, /usr/bin/varnolt or $prefix)" false
  finish
fi

# --- build the package ---------------------------------------------------------------------
log="$scratch/build.log"
rm -rf "$build"
echo "building the package in $build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)" &&
       (cd "$build" && cpack); } >"$log" 2>&1; then
  tail -n 40 "$log"
  check "configure, build and cpack" false
  finish
fi
check "configure, build and cpack" true

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
shopt -s nullglob
debs=("$build"/varnolt_*.deb)
shopt -u nullglob
check "cpack wrote one varnolt_*.deb" test ${#debs[@]} -eq 1
[[ ${#debs[@]} -eq 1 ]] || finish
deb=${debs[0]}
check "its file name carries the project version $version" \
  test "$(basename "$deb")" = "varnolt_${version}-1_$(dpkg --print-architecture).deb"

echo "--- dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb" | tee "$scratch/contents"
echo "--- dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb" | tee "$scratch/info"
echo "---"

# Every path the package must own, and nothing outside /opt/varnolt and /usr.
listed() { awk '{print $6}' "$scratch/contents" | grep -qxF "$1"; }
for path in ".$prefix/bin/varnolt" ".$prefix/assets/default-ring.mp3" ./usr/bin/varnolt \
            "./usr/share/applications/$desktop_id.desktop" \
            "./usr/share/metainfo/$desktop_id.metainfo.xml" \
            "./usr/share/icons/hicolor/48x48/apps/$desktop_id.png" \
            ./usr/share/man/man1/varnolt.1.gz; do
  check "the package holds $path" listed "$path"
done
check "the package puts files only under $prefix and /usr" \
  test -z "$(awk '{print $6}' "$scratch/contents" | grep -vE "^\./(opt/|opt/varnolt(/.*)?|usr/.*)?$")"
field() { dpkg-deb -f "$deb" "$1"; }
check "control: Package varnolt" test "$(field Package)" = varnolt
check "control: Version ${version}-1" test "$(field Version)" = "${version}-1"
check "control: Section utils" test "$(field Section)" = utils
check "control: a one-line summary and a longer description" \
  test "$(field Description | sed -n 1p)" != "" -a "$(field Description | wc -l)" -gt 1
check "control: Depends lists the Qt libraries (dpkg-shlibdeps ran)" \
  grep -q "libqt6widgets6" <<<"$(field Depends)"

# --- install -------------------------------------------------------------------------------
echo "installing $(basename "$deb")"
if (cd "$build" && apt_get install -y -q "./$(basename "$deb")") >"$scratch/install.log" 2>&1; then
  we_installed=1
  check "apt-get install ./$(basename "$deb")" true
else
  cat "$scratch/install.log"
  we_installed=1  # a partial install is cleaned up as well
  check "apt-get install ./$(basename "$deb")" false
  finish
fi

check "dpkg owns /usr/bin/varnolt" test "$(dpkg-query -S /usr/bin/varnolt 2>/dev/null)" = "varnolt: /usr/bin/varnolt"
check "/usr/bin/varnolt links to $prefix/bin/varnolt" test "$(readlink /usr/bin/varnolt)" = "$prefix/bin/varnolt"
hash -r
check "command -v varnolt resolves to /usr/bin/varnolt" test "$(command -v varnolt)" = /usr/bin/varnolt

# The self-test through the PATH link and through the program's own path must both name the
# ring inside the package's prefix: the program resolves links before looking for assets/.
mkdir -p "$scratch/config" "$scratch/home"
for program in varnolt "$prefix/bin/varnolt"; do
  out=$(XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home" "$program" --self-test 2>&1)
  status=$?
  while IFS= read -r line; do echo "  [$program] $line"; done <<<"$out"
  check "$program --self-test exits with 0" test $status -eq 0
  ring=$(sed -n 's/^ring: //p' <<<"$out")
  check "$program --self-test names $prefix/assets/default-ring.mp3" \
    test "$ring" = "$prefix/assets/default-ring.mp3"
done
check "$prefix/assets/default-ring.mp3 exists" test -f "$prefix/assets/default-ring.mp3"
check "the self-test wrote its configuration in XDG_CONFIG_HOME only" \
  test -f "$scratch/config/varnolt/README.txt" -a -z "$(ls -A "$scratch/home")"

desktop_file="/usr/share/applications/$desktop_id.desktop"
metainfo_file="/usr/share/metainfo/$desktop_id.metainfo.xml"
# desktop-file-validate exits with 0 on mere warnings; any output counts as a finding.
validate_desktop() {
  local findings status
  findings=$(desktop-file-validate "$1" 2>&1)
  status=$?
  [[ -n $findings ]] && echo "$findings"
  [[ $status -eq 0 && -z $findings ]]
}
on_path() { command -v "$1" >/dev/null; }
check "desktop-file-validate $desktop_file" validate_desktop "$desktop_file"
check "appstreamcli validate --no-net $metainfo_file" appstreamcli validate --no-net "$metainfo_file"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop_file")
check "the desktop entry's Exec=$exec_name is found on PATH" on_path "$exec_name"
icon_name=$(sed -n 's/^Icon=//p' "$desktop_file")
icon_count=$(find /usr/share/icons/hicolor -path "*/apps/$icon_name.png" | wc -l)
check "the theme holds Icon=$icon_name at every rendered size (7)" test "$icon_count" -eq 7
check "man finds the installed manual page" test "$(man -w varnolt 2>/dev/null)" = /usr/share/man/man1/varnolt.1.gz
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man1/varnolt.1.gz 2>&1 >/dev/null)
check "the manual page renders without warnings" test -z "$man_warnings"

# --- remove --------------------------------------------------------------------------------
echo "removing the package"
check "apt-get remove -y varnolt" remove_package
hash -r
check "/usr/bin/varnolt is gone" test ! -e /usr/bin/varnolt -a ! -L /usr/bin/varnolt
check "$prefix is gone" test ! -e "$prefix"
check "$desktop_file is gone" test ! -e "$desktop_file"
check "varnolt is no longer on PATH" test -z "$(command -v varnolt)"

finish
