#!/usr/bin/env bash
# Installs the Debian packages needed to build Varnolt and, with --test, to run its tests.
# Uses sudo when not run as root. Skips apt entirely when everything is present already.
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-base-private-dev libwayland-dev wayland-protocols
            libx11-dev nlohmann-json3-dev)
test_pkgs=(libgtest-dev xvfb xauth dbus python3 python3-dbus python3-gi trayer
           xdotool imagemagick faketime x11-utils procps
           desktop-file-utils appstream man-db lintian libgtk-3-bin xdg-utils
           weston qt6-wayland lxqt-panel xfce4-panel xfconf
           gnome-shell gnome-shell-extension-appindicator gjs
           clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format-14 clang-tidy-14)

# What the program starts or loads at run time: ffplay (ffmpeg), the first player the ring is
# tried with, which plays MP3 everywhere; xdg-open for Config help; Qt's Wayland platform.
run_pkgs=(ffmpeg xdg-utils qt6-wayland)

pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=("${test_pkgs[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
