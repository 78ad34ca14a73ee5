#!/usr/bin/env bash
# Screenshots of the desk under a virtual X server: the splash, the main window in the
# built-in look and in each sample skin. Writes docs/desk-*.png.
#   scripts/screenshot-desk.sh [build-dir]     (default: build/default)
# Needs xvfb-run, ImageMagick's import and xwininfo; the desk must have been built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/default"}
desk="$build/client/murmelo_desk"
[ -x "$desk" ] || { echo "no desk at $desk: build it first" >&2; exit 1; }
out="$root/docs"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of the desk in a fresh profile whose chat.ini selects the skin $1; $2 names the
# PNG; with $3 = splash the picture is taken while the splash shows.
shoot() {
    local skin=$1 name=$2 when=${3:-main}
    local profile="$work/$name"
    mkdir -p "$profile/Application Data/Murmelo"
    printf '[Global]\r\nPort=3242\r\nIP=192.168.0.10\r\nSkin=%s\r\n\r\n[NickSettings]\r\nNickName=%s\r\nNickColor=%s\r\n' \
        "$(printf '%s' "$skin" | iconv -f UTF-8 -t CP1251)" \
        "$(printf 'Аня' | iconv -f UTF-8 -t CP1251)" 33023 \
        >"$profile/Application Data/Murmelo/chat.ini"
    USERPROFILE="$profile" xvfb-run -a -s "-screen 0 800x600x24" bash -c '
        desk=$1 png=$2 when=$3
        "$desk" & pid=$!
        title=Murmelo
        # The splash carries no title; the main window is mapped once the splash has gone.
        for _ in $(seq 100); do
            if [ "$when" = splash ]; then
                id=$(xwininfo -root -children | awk "/\"murmelo_desk\"|\"Murmelo client\"/ && /500x375/ {print \$1; exit}")
            else
                id=$(xwininfo -root -children | awk "/\"$title/ && /692x523/ {print \$1; exit}")
            fi
            [ -n "$id" ] && break
            sleep 0.1
        done
        [ -n "$id" ] || { echo "window not found" >&2; kill $pid; exit 1; }
        sleep 1 # the fade-in and the first paint are over by then
        import -window "$id" "$png"
        kill $pid; wait $pid 2>/dev/null || true
    ' _ "$desk" "$out/$name.png" "$when"
    echo "$out/$name.png"
}

shoot "Обычный" desk-splash splash
shoot "Обычный" desk-builtin
shoot "Ночь" desk-skin-night
shoot "День" desk-skin-day
