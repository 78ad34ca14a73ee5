#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the programs and the tests need.
# As root it installs what is missing; as anyone else it names the one command to run.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  qt6-httpserver-dev qt6-websockets-dev
  libjpeg-dev libgtest-dev
  fonts-liberation2 fonts-dejavu-core
  xvfb xauth
  chromium chromium-driver python3-selenium
  x11-utils imagemagick dpkg-dev desktop-file-utils libxcb1-dev
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Murmelo needs Debian packages that are not installed. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  echo "then run this command again." >&2
  exit 1
fi
