#!/usr/bin/env bash
# Builds the Debian package in a fresh build-package/, checks it with lintian and by its
# contents, installs it on this machine with apt, checks the installed program, its menu
# entry and its autostart example, then removes and purges the package and checks that
# nothing of it is left.
# Needs root (or sudo), apt-get, dpkg-dev, lintian, desktop-file-utils, appstream, man-db,
# xvfb, dbus, libgtk-3-bin (gtk-launch), xdotool and x11-utils (xprop).
# Ends with "N passed, M failed"; the exit status is non-zero when any check failed.
# shellcheck disable=SC2317  # the functions below run through check and the EXIT trap
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-package"
tree=/usr/lib/varnolt
program="$tree/bin/varnolt"
ring="$tree/assets/default-ring.mp3"
docdir=/usr/share/doc/varnolt
desktop_id=org.varnolt.Varnolt
autostart_example="$docdir/examples/$desktop_id-autostart.desktop"
icon_sizes=(16 22 32 48 64 128 256)
# initial-upload-closes-no-bugs: Debian wants the first upload to close its ITP bug; this
# package is built outside the archive, so there is no bug to close.
# appstream-metadata-validation-failed: lintian's name for AppStream 1.0's url-homepage-missing
# (Debian 13), accepted below with the appstreamcli checks, which still fail on anything else.
lintian_accepted=(initial-upload-closes-no-bugs appstream-metadata-validation-failed)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
# Another apt or dpkg on the machine (an upgrade, a parallel install) may hold the dpkg lock
# for a while: apt waits for it up to 15 minutes, and dpkg, which has no such option, is
# retried for as long.
lock_wait=900
apt_get() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$lock_wait" "$@"
}
dpkg_waiting() {  # dpkg_waiting ARGS...: dpkg ARGS, again each second while the lock is held
  local out status i
  for ((i = 0; ; i++)); do
    out=$("${sudo_cmd[@]}" dpkg "$@" 2>&1)
    status=$?
    if [[ $status -eq 0 || $i -ge $lock_wait ]] ||
       ! grep -qE 'locked by another process|database is locked' <<<"$out"; then
      [[ -n $out ]] && printf '%s\n' "$out"
      return $status
    fi
    sleep 1
  done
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
    [[ -n $state && $state != not-installed ]]
}
# Both keep their log in the scratch directory, where the removal checks read it.
remove_package() {
  apt_get remove -y -q varnolt >"$scratch/remove.log" 2>&1 || { cat "$scratch/remove.log"; false; }
}
# After the removal apt no longer knows a package installed from a file, so dpkg purges it;
# that works for an installed or half-installed package as well.
purge_package() {
  dpkg_waiting --purge varnolt >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log"; false; }
}

scratch=$(mktemp -d)
we_installed=0
session_pids=()   # Xvfb and dbus-daemon of the desktop checks
program_pids=()   # programs those checks started, also when started through gtk-launch
stop_pid() {  # stop_pid PID: SIGTERM, then SIGKILL after 5 s; quiet when it has ended already
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    has_ended "$pid" && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  return 0
}
has_ended() {  # gone, or a zombie its parent has not reaped yet
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [[ -z $state || $state == Z ]]
}
cleanup() {
  # Leave the machine as it was, even when a check aborted the run halfway.
  local pid
  for pid in "${program_pids[@]}"; do
    # Only while the id still names the installed program (shown "(deleted)" once removed).
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program"* ]] && stop_pid "$pid"
  done
  for pid in "${session_pids[@]}"; do
    stop_pid "$pid"
  done
  if [[ $we_installed -eq 1 ]] && is_present; then
    echo "purging the varnolt package left installed by this run" >&2
    purge_package
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Interrupted (Ctrl+C, a time-out's SIGTERM), the script still ends through the EXIT trap.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Installing over a varnolt that someone else put here, and then removing it, would break
# their setup; refuse instead.
if is_present || [[ -e /usr/bin/varnolt || -L /usr/bin/varnolt || -e $tree || -e $docdir ]]; then
  check "no varnolt installed before the test (found a package, /usr/bin/varnolt, $tree or $docdir)" false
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
check "packaging/changelog begins with the entry for the package version" \
  test -z "$(grep 'packaging/changelog begins with' "$log")"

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

# --- lintian -------------------------------------------------------------------------------
# Errors and warnings fail; the accepted warnings above are listed but pass. Informational
# tags are shown for the record.
echo "--- lintian --display-info $(basename "$deb")"
lintian --fail-on none --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$scratch/lintian.log" | tee "$scratch/lintian.tags"
echo "---"
check "lintian checked the package (exit status 0)" test $lintian_status -eq 0
check "lintian printed nothing but its tags" test -z "$(grep -vE '^[EWI]: varnolt: ' "$scratch/lintian.tags")"
lintian_findings() {
  local accepted
  accepted=$(IFS='|'; echo "${lintian_accepted[*]}")
  ! grep -E '^(E|W): ' "$scratch/lintian.tags" | grep -vE "^W: varnolt: ($accepted) "
}
check "lintian reports no errors and no warnings beyond: ${lintian_accepted[*]}" lintian_findings

# --- contents ------------------------------------------------------------------------------
# Exactly these files and links, in the directories that hold them, and nothing else.
{
  echo ./usr/bin/varnolt
  echo ".$program"
  echo ".$ring"
  echo "./usr/share/applications/$desktop_id.desktop"
  echo "./usr/share/metainfo/$desktop_id.metainfo.xml"
  for size in "${icon_sizes[@]}"; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/$desktop_id.png"
  done
  echo ./usr/share/man/man1/varnolt.1.gz
  echo ".$docdir/copyright"
  echo ".$docdir/changelog.Debian.gz"
  echo ".$autostart_example"
} | sort >"$scratch/expected-files"
awk '$1 !~ /^d/ {print $6}' "$scratch/contents" | sort >"$scratch/actual-files"
same_files() { diff -u "$scratch/expected-files" "$scratch/actual-files"; }
check "the package holds exactly the expected files and links" same_files
# Every directory is a parent of one of those files: no empty or stray directories.
awk '$1 ~ /^d/ {sub("/$", "", $6); print $6}' "$scratch/contents" | sort >"$scratch/actual-dirs"
while IFS= read -r path; do
  while path=$(dirname "$path") && [[ $path != . ]]; do echo "$path"; done
done <"$scratch/expected-files" | sort -u >"$scratch/expected-dirs"
same_dirs() { diff -u "$scratch/expected-dirs" "$scratch/actual-dirs"; }
check "the package's directories are exactly the parents of its files" same_dirs
bad_modes() {  # prints each entry whose owner or mode is not what the package needs
  awk -v program=".$program" '
    $2 != "root/root" { print; next }
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x") print; next }
    $1 ~ /^l/ { next }
    $6 == program { if ($1 != "-rwxr-xr-x") print; next }
    $1 != "-rw-r--r--" { print }' "$scratch/contents"
}
check "root owns everything; directories 0755, the program 0755, other files 0644" \
  test -z "$(bad_modes)"
check "/usr/bin/varnolt is a relative link to ../lib/varnolt/bin/varnolt" \
  grep -qE '^l.* \./usr/bin/varnolt -> \.\./lib/varnolt/bin/varnolt$' "$scratch/contents"

unpacked="$scratch/unpacked"
dpkg-deb -x "$deb" "$unpacked"
sections=$(readelf -SW "$unpacked$program" 2>&1)
check "the program is an ELF file (readelf reads its sections)" grep -q '\.text' <<<"$sections"
check "the program is stripped: no .symtab, .debug_* or .comment" \
  test -z "$(grep -E '\] \.(symtab|debug_[a-z]+|comment) ' <<<"$sections")"
check "the ring is the source tree's assets/default-ring.mp3" \
  cmp -s "$unpacked$ring" "$root/assets/default-ring.mp3"
check "the autostart example is docs/$desktop_id-autostart.desktop" \
  cmp -s "$unpacked$autostart_example" "$root/docs/$desktop_id-autostart.desktop"

dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./md5sums
md5_matches() { (cd "$unpacked" && md5sum --quiet -c "$scratch/md5sums"); }
check "md5sums holds a sum for each regular file" \
  test "$(sed 's/^[0-9a-f]*  //' "$scratch/md5sums" | sort)" = \
       "$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort)"
check "md5sums matches the unpacked files" md5_matches

# Compressed with gzip -n: no file name (FLG bit 3) and a zero time stamp in the header.
gzip_without_name() {
  local header
  header=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
  [[ ${header:0:6} == 1f8b08 && $((16#${header:6:2} & 8)) -eq 0 && ${header:8:8} == 00000000 ]]
}
for file in "$docdir/changelog.Debian.gz" /usr/share/man/man1/varnolt.1.gz; do
  check "$file is compressed without a name or time stamp" gzip_without_name "$unpacked$file"
done
zcat "$unpacked$docdir/changelog.Debian.gz" >"$scratch/changelog"
check "changelog.Debian.gz is packaging/changelog" cmp -s "$scratch/changelog" "$root/packaging/changelog"
changelog_field() { dpkg-parsechangelog -l "$scratch/changelog" -S "$1" 2>/dev/null; }
check "the changelog's entry is for ${version}-1" test "$(changelog_field Version)" = "${version}-1"
check "the changelog's entry is for unstable" test "$(changelog_field Distribution)" = unstable
check "the changelog's entry is signed by the package's maintainer" \
  test "$(changelog_field Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)"

copyright="$unpacked$docdir/copyright"
check "copyright is machine-readable (DEP-5 Format line)" \
  test "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# The stand-alone licence paragraph, unfolded, is the text of LICENSE after its notice.
licence_matches() {
  diff -u <(sed -n '/^Permission/,$p' "$root/LICENSE") \
          <(awk '/^License: / {text = ""; next} /^ / {sub(/^ /, ""); if ($0 == ".") $0 = "";
                 text = text $0 "\n"} END {printf "%s", text}' "$copyright")
}
check "copyright carries the licence text of LICENSE" licence_matches

field() { dpkg-deb -f "$deb" "$1"; }
has_relation() {  # has_relation FIELD "a | b": FIELD lists exactly that entry
  field "$1" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -qxF "$2"
}
check "control: Package varnolt" test "$(field Package)" = varnolt
check "control: Version ${version}-1" test "$(field Version)" = "${version}-1"
check "control: Section utils" test "$(field Section)" = utils
check "control: a one-line summary and a longer description" \
  test "$(field Description | sed -n 1p)" != "" -a "$(field Description | wc -l)" -gt 1
check "control: Depends lists the Qt libraries (dpkg-shlibdeps ran)" \
  grep -q "libqt6widgets6" <<<"$(field Depends)"
# The calendar reader's libraries: libical3 reads calendars (linked, so dpkg-shlibdeps finds
# it), libcurl4 fetches their links (loaded at run time, so named by hand). Debian 13 names
# them libical3t64 and libcurl4t64 (64-bit time_t).
depends_on_library() {  # depends_on_library NAME: an entry of Depends is NAME or NAMEt64, any version
  field Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*$//' | grep -qxE "$1(t64)?"
}
check "control: Depends on libical3 (dpkg-shlibdeps ran)" depends_on_library libical3
# ICU maps Windows time zone names (linked, so dpkg-shlibdeps finds it; libicu72 on Debian
# 12, libicu76 on 13).
check "control: Depends on libicu (dpkg-shlibdeps ran)" depends_on_library "libicu[0-9]+"
check "control: Depends on libcurl4 (loaded to fetch calendar addresses)" depends_on_library libcurl4
check "control: Depends on xdg-utils (Config help runs xdg-open)" has_relation Depends xdg-utils
check "control: Depends on ffmpeg | pulseaudio-utils (a player for the MP3 ring)" \
  has_relation Depends "ffmpeg | pulseaudio-utils"
check "control: Recommends qt6-wayland" has_relation Recommends qt6-wayland
check "control: Recommends ca-certificates (https:// calendar addresses)" has_relation Recommends ca-certificates
check "control: Recommends evolution-data-server (the desktop's calendars)" has_relation Recommends evolution-data-server

# --- install -------------------------------------------------------------------------------
echo "installing $(basename "$deb")"
# From here on the cleanup removes what is installed, also after an interrupted or partial
# install.
we_installed=1
if (cd "$build" && apt_get install -y -q "./$(basename "$deb")") >"$scratch/install.log" 2>&1; then
  check "apt-get install ./$(basename "$deb")" true
else
  cat "$scratch/install.log"
  check "apt-get install ./$(basename "$deb")" false
  finish
fi
dpkg-query -L varnolt >"$scratch/owned"

check "dpkg --verify varnolt finds every file as packaged" test -z "$(dpkg --verify varnolt 2>&1)"
check "dpkg owns /usr/bin/varnolt" test "$(dpkg-query -S /usr/bin/varnolt 2>/dev/null)" = "varnolt: /usr/bin/varnolt"
check "/usr/bin/varnolt links to ../lib/varnolt/bin/varnolt" \
  test "$(readlink /usr/bin/varnolt)" = ../lib/varnolt/bin/varnolt
check "/usr/bin/varnolt resolves to $program" test "$(readlink -f /usr/bin/varnolt)" = "$program"
hash -r
check "command -v varnolt resolves to /usr/bin/varnolt" test "$(command -v varnolt)" = /usr/bin/varnolt
on_path() { command -v "$1" >/dev/null; }
mp3_player_on_path() { on_path ffplay || on_path paplay; }
check "the dependencies put a player for the MP3 ring on PATH (ffplay or paplay)" mp3_player_on_path
check "the dependencies put xdg-open on PATH" on_path xdg-open

# The self-test through the PATH link, the link itself and the program's own path must all
# name the ring in the program's tree: the program resolves links before looking for assets/.
mkdir -p "$scratch/config" "$scratch/home"
for command in varnolt /usr/bin/varnolt "$program"; do
  out=$(XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home" "$command" --self-test 2>&1)
  status=$?
  while IFS= read -r line; do echo "  [$command] $line"; done <<<"$out"
  check "$command --self-test exits with 0" test $status -eq 0
  check "$command --self-test names $ring" test "$(sed -n 's/^ring: //p' <<<"$out")" = "$ring"
done
check "$ring exists" test -f "$ring"
check "the self-test wrote its configuration in XDG_CONFIG_HOME only" \
  test -f "$scratch/config/varnolt/README.txt" -a -z "$(ls -A "$scratch/home")"

# The installed program reads a calendar file with the libraries its dependencies brought:
# one event tomorrow at 12:00 UTC, which lies within the next 8 days whatever the time now.
calendar_home="$scratch/calendar"
mkdir -p "$calendar_home/config/varnolt" "$calendar_home/home"
printf '%s\r\n' BEGIN:VCALENDAR VERSION:2.0 "PRODID:-//Varnolt//package check//EN" BEGIN:VEVENT \
  UID:package-check DTSTAMP:20260101T000000Z "DTSTART:$(date -u -d tomorrow +%Y%m%d)T120000Z" \
  "SUMMARY:Package check" END:VEVENT END:VCALENDAR >"$calendar_home/work.ics"
printf '{"calendars": ["%s"]}\n' "$calendar_home/work.ics" >"$calendar_home/config/varnolt/config.json"
out=$(XDG_CONFIG_HOME="$calendar_home/config" HOME="$calendar_home/home" varnolt --self-test 2>&1)
status=$?
while IFS= read -r line; do echo "  [calendar] $line"; done <<<"$out"
check "varnolt --self-test with a calendar file exits with 0" test $status -eq 0
check "varnolt --self-test reads the calendar file's meeting" \
  grep -qxF "calendar: work.ics: 1 meeting in the next 8 days" <<<"$out"
check "varnolt --self-test names it as the next calendar meeting" \
  grep -qE "^next calendar meeting: .* Package check\$" <<<"$out"
# A link loads libcurl at run time: a port nobody listens on must fail as a fetch, not a load.
printf '{"calendars": ["http://127.0.0.1:9/work.ics"]}\n' >"$calendar_home/config/varnolt/config.json"
out=$(XDG_CONFIG_HOME="$calendar_home/config" XDG_CACHE_HOME="$calendar_home/cache" HOME="$calendar_home/home" \
  varnolt --self-test 2>&1)
while IFS= read -r line; do echo "  [calendar link] $line"; done <<<"$out"
check "varnolt --self-test loads libcurl for a calendar address" \
  grep -qxF "calendar: http://127.0.0.1:9: cannot fetch it (the server does not take connections)" <<<"$out"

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
check "desktop-file-validate $desktop_file" validate_desktop "$desktop_file"
check "desktop-file-validate $autostart_example" validate_desktop "$autostart_example"
# Accepted: the component id has upper-case letters, as the desktop file's name, the icon's
# name and the program's desktop file name all do (a pedantic note); AppStream 1.0 (Debian 13)
# asks for a homepage, which the project does not have (url-homepage-missing, a warning);
# AppStream 0.16 (Debian 12) does not know the <developer> tag that 1.0 asks for (an info).
appstream_accepted=("cid-contains-uppercase-letter $desktop_id" url-homepage-missing
                    "unknown-tag developer")
appstream_findings() {  # appstream_findings LEVELS [OPTION]: what appstreamcli reports at LEVELS
  local levels=$1 accepted
  shift
  accepted=$(IFS='|'; echo "${appstream_accepted[*]}")
  appstreamcli validate --no-net "$@" "$metainfo_file" 2>&1 | grep -E "^[$levels]: " |
    grep -vE ": ($accepted)\$"
}
appstream_clean() {  # appstream_clean LEVELS [OPTION]: nothing beyond the accepted findings
  local findings
  findings=$(appstream_findings "$@")
  [[ -n $findings ]] && echo "$findings"
  [[ -z $findings ]]
}
check "appstreamcli validate --no-net $metainfo_file: no errors or warnings beyond the accepted" \
  appstream_clean EW
check "appstreamcli validate --pedantic finds nothing beyond the accepted" appstream_clean EWIP --pedantic
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop_file")
check "the desktop entry's Exec=$exec_name is found on PATH" on_path "$exec_name"
icon_name=$(sed -n 's/^Icon=//p' "$desktop_file")
icon_count=$(find /usr/share/icons/hicolor -path "*/apps/$icon_name.png" | wc -l)
check "the theme holds Icon=$icon_name at every rendered size (${#icon_sizes[@]})" \
  test "$icon_count" -eq ${#icon_sizes[@]}
check "man finds the installed manual page" test "$(man -w varnolt 2>/dev/null)" = /usr/share/man/man1/varnolt.1.gz
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man1/varnolt.1.gz 2>&1 >/dev/null)
check "the manual page renders without warnings" test -z "$man_warnings"

# --- start it from the desktop -------------------------------------------------------------
# A display of its own (Xvfb picks a free number) and a private session bus that activates
# no services; no tray runs, so the program says it waits for one and keeps running.
session="$scratch/session"
mkdir -p "$session/runtime" "$session/config" "$session/data" "$session/home"
chmod 0700 "$session/runtime"
cat >"$session/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$session</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
start_session() {
  local display_number="" bus_address="" i
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$session/display" \
    >"$session/xvfb.log" 2>&1 &
  session_pids+=($!)
  dbus-daemon --config-file="$session/bus.conf" --nofork --print-address=1 \
    >"$session/bus" 2>"$session/bus.log" &
  session_pids+=($!)
  for ((i = 0; i < 100; i++)); do
    display_number=$(head -n 1 "$session/display" 2>/dev/null)
    bus_address=$(head -n 1 "$session/bus" 2>/dev/null)
    [[ -n $display_number && -n $bus_address ]] && break
    sleep 0.1
  done
  [[ -n $display_number && -n $bus_address ]] || { cat "$session/xvfb.log" "$session/bus.log"; return 1; }
  # What the desktop session hands a program it starts, with private directories.
  session_env=(env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM
               DISPLAY=":$display_number" DBUS_SESSION_BUS_ADDRESS="$bus_address"
               XDG_RUNTIME_DIR="$session/runtime" XDG_CONFIG_HOME="$session/config"
               XDG_DATA_HOME="$session/data" XDG_DATA_DIRS=/usr/share HOME="$session/home"
               NO_AT_BRIDGE=1 GTK_A11Y=none)
}
session_programs() {  # the installed program's processes running in this session
  local dir
  for dir in /proc/[0-9]*; do
    [[ $(readlink "$dir/exe" 2>/dev/null) == "$program" ]] || continue
    tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$session/runtime" &&
      echo "${dir#/proc/}"
  done
}
# wait_for_program LOG: waits up to 10 s for one program of the session that has written
# the waiting line to LOG; records it for the cleanup and sets started_pid.
waiting_line="waiting for a system tray to appear"
wait_for_program() {
  local i pids found
  started_pid=""
  for ((i = 0; i < 100; i++)); do
    pids=$(session_programs)
    if [[ -n $pids ]] && grep -qF "$waiting_line" "$1"; then
      break
    fi
    sleep 0.1
  done
  [[ -n $pids ]] || return 1
  read -r -a found <<<"$pids"
  program_pids+=("${found[@]}")
  [[ $(wc -w <<<"$pids") -eq 1 ]] && started_pid=$pids
}
is_running() { ! has_ended "$1"; }
ended_within() {  # ended_within PID SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    has_ended "$1" && return 0
    sleep 0.1
  done
  return 1
}

if start_session; then
  check "a private display and session bus for the desktop checks" true

  # The menu entry, started the way a menu starts it: by its desktop id, through GIO.
  launch_log="$session/gtk-launch.log"
  "${session_env[@]}" gtk-launch "$desktop_id" >"$launch_log" 2>&1
  check "gtk-launch $desktop_id exits with 0" test $? -eq 0
  wait_for_program "$launch_log"
  sed 's/^/  [gtk-launch] /' "$launch_log"
  check "the menu entry started one $program" test -n "$started_pid"
  check "the started program says: $waiting_line" grep -qF "$waiting_line" "$launch_log"
  if [[ -n $started_pid ]]; then
    sleep 1
    check "the started program is still running a second later" is_running "$started_pid"
    # A second start hands over to it: it opens its settings window, whose X11 class is what
    # the menu entry's StartupWMClass names, so that a desktop ties the window to the entry.
    "${session_env[@]}" "$program" >"$session/second-start.log" 2>&1
    sed 's/^/  [second start] /' "$session/second-start.log"
    wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")
    window_class() {  # the class part of WM_CLASS of the started program's "Varnolt" window
      local id i
      for ((i = 0; i < 50; i++)); do
        for id in $("${session_env[@]}" xdotool search --all --pid "$started_pid" --name '^Varnolt$' 2>/dev/null); do
          "${session_env[@]}" xprop -id "$id" WM_CLASS 2>/dev/null |
            sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p' | grep . && return 0
        done
        sleep 0.1
      done
      return 1
    }
    settings_class=$(window_class)
    echo "  settings window's WM_CLASS class: ${settings_class:-(none)}; StartupWMClass: ${wm_class:-(none)}"
    check "the settings window's X11 class is the menu entry's StartupWMClass" \
      test -n "$wm_class" -a "$settings_class" = "$wm_class"
    kill -TERM "$started_pid"
    check "the started program ends on SIGTERM" ended_within "$started_pid" 10
  fi

  # The autostart example, started the way a session starts an autostart entry: its Exec
  # line, split into words, with no field codes to expand.
  exec_line=$(sed -n 's/^Exec=//p' "$autostart_example")
  read -r -a autostart_command <<<"$exec_line"
  check "the autostart example has one Exec line without field codes: $exec_line" \
    test "$(grep -c '^Exec=' "$autostart_example")" -eq 1 -a ${#autostart_command[@]} -gt 0 \
    -a -z "$(grep -E '%[a-zA-Z]' <<<"$exec_line")"
  # The session's PATH is this script's.
  resolved=$(readlink -f "$(command -v "${autostart_command[0]}")")
  check "the autostart example's Exec=${autostart_command[0]} is the installed program" \
    test "$resolved" = "$program"
  autostart_log="$session/autostart.log"
  "${session_env[@]}" "${autostart_command[@]}" >"$autostart_log" 2>&1 &
  autostart_pid=$!
  program_pids+=("$autostart_pid")
  wait_for_program "$autostart_log"
  sed 's/^/  [autostart] /' "$autostart_log"
  check "the autostart example's Exec line started $program" test "$started_pid" = "$autostart_pid"
  check "the program started at login says: $waiting_line" grep -qF "$waiting_line" "$autostart_log"
  kill -TERM "$autostart_pid" 2>/dev/null
  wait "$autostart_pid"
  check "the program started at login ends on SIGTERM with exit status 0" test $? -eq 0
else
  check "a private display and session bus for the desktop checks" false
fi
for pid in "${session_pids[@]}"; do
  stop_pid "$pid"
done
session_pids=()

# --- remove --------------------------------------------------------------------------------
echo "removing the package"
check "apt-get remove -y varnolt" remove_package
check "the removal left no directory behind (no \"not empty so not removed\")" \
  test -z "$(grep -i 'not empty so not removed' "$scratch/remove.log")"
check "dpkg --purge varnolt" purge_package
check "the purge left no directory behind" \
  test -z "$(grep -i 'not empty so not removed' "$scratch/purge.log")"
is_absent() { ! is_present; }
check "dpkg no longer knows varnolt" is_absent
hash -r
# dpkg removes each file it installed, and each directory that no other package owns and
# that has nothing else in it.
left_behind() {
  local path
  while IFS= read -r path; do
    [[ $path == /. ]] && continue
    if [[ -d $path && ! -L $path ]]; then
      [[ -n $(dpkg-query -S "$path" 2>/dev/null) || -n $(ls -A "$path") ]] || echo "$path"
    elif [[ -e $path || -L $path ]]; then
      echo "$path"
    fi
  done <"$scratch/owned"
}
leftovers=$(left_behind)
[[ -n $leftovers ]] && while IFS= read -r path; do echo "  left behind: $path"; done <<<"$leftovers"
check "nothing dpkg -L listed is left" test -z "$leftovers"
for path in /usr/bin/varnolt "$tree" "$docdir" "$desktop_file" "$metainfo_file"; do
  check "$path is gone" test ! -e "$path" -a ! -L "$path"
done
check "varnolt is no longer on PATH" test -z "$(command -v varnolt)"

finish
