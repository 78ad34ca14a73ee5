#!/usr/bin/env bash
# The picture of the desk's tray icon for the README, docs/desk-tray.png: the pictures and
# the tooltip the desk's StatusNotifierItem offers a tray, read over a session bus of the
# run's own while lines wait unread (tests/client/TrayPicture.cpp says what it shows).
#   scripts/screenshot-tray.sh [build-dir]     (default: build/default; built with tests)
# Needs dbus-daemon.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/xserver.sh
. "$root/scripts/lib/xserver.sh"

build=$(realpath -m "${1:-"$root/build/default"}")
program=$build/tests/client/desk_tray_picture
[ -x "$program" ] || { echo "screenshot-tray: no program $program: build it first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
own_folders "$work"
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$program" "$root/docs/desk-tray.png"
echo "screenshot-tray: wrote docs/desk-tray.png"
