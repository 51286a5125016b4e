#!/usr/bin/env bash
# Installs the Debian packages needed to build Varnolt and, with --test, to run its tests.
# Uses sudo when not run as root. Skips apt entirely when everything is present already.
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-base-private-dev libwayland-dev wayland-protocols
            libx11-dev nlohmann-json3-dev)
test_pkgs=(libgtest-dev xvfb xauth dbus python3 python3-dbus python3-gi trayer
           xdotool imagemagick faketime x11-utils procps
           desktop-file-utils appstream man-db lintian libgtk-3-bin xdg-utils
           weston qt6-wayland lxqt-panel xfce4-panel xfconf dunst kwin-wayland openbox xterm foot
           gnome-shell gnome-shell-extension-appindicator gjs xfwm4 kwin-x11 gir1.2-gtk-3.0
           sway waybar grim
           evolution-data-server gir1.2-ecal-2.0 gir1.2-edataserver-1.2 radicale gnome-keyring)
# With the tests also the clang tools of this release (lint and fuzzing), in the version its
# `clang` package stands for: scripts/clang-version.sh.
clang_tools() {
  local version=$1
  echo "clang-$version libfuzzer-$version-dev libclang-rt-$version-dev clang-format-$version clang-tidy-$version"
}

# What the program starts or loads at run time: ffplay (ffmpeg), the first player the ring is
# tried with, which plays MP3 everywhere; xdg-open for Config help; Qt's Wayland platform.
run_pkgs=(ffmpeg xdg-utils qt6-wayland)
# The calendar layer: libical reads calendars, ICU maps Windows time zone names, libcurl
# fetches subscription links.
build_pkgs+=(libical-dev libicu-dev libcurl4-openssl-dev)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
apt_get() {
  # Waits for a dpkg lock that another apt holds instead of failing at once.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}
updated=0

pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=("${test_pkgs[@]}")
  here=$(dirname "${BASH_SOURCE[0]}")
  version=$(bash "$here/clang-version.sh")
  if [[ -z "$version" ]]; then
    # A fresh machine has no package lists yet to name the release's clang.
    apt_get update -q
    updated=1
    version=$(bash "$here/clang-version.sh")
  fi
  if [[ -z "$version" ]]; then
    echo "install-deps.sh: cannot tell which clang this release has (apt-cache depends clang)" >&2
    exit 1
  fi
  read -r -a clang_pkgs <<<"$(clang_tools "$version")"
  pkgs+=("${clang_pkgs[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
[[ $updated -eq 1 ]] || apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
