#!/usr/bin/env bash
# Both programs, started as a user starts them on a system set to English, show Qt's own
# dialogs in Russian: the hub's save dialog and the desk's colour dialog, each opened by a
# click on its button under a virtual X server of this test's own.
#   tests/e2e/qt-russian.sh HUB DESK
set -euo pipefail
# shellcheck source=scripts/lib/xserver.sh
. "$(dirname "$0")/../../scripts/lib/xserver.sh"
hub=$1 desk=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "qt-russian: FAIL: $*" >&2; exit 1; }

xserver_start "$work" || fail "no X server"
pids+=("$XSERVER_PID")
own_folders "$work"
unset LANGUAGE
# English for the programs; UTF-8 so that xwininfo prints the titles as they are.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# program, its window's title and size, the button's centre, the dialog's Russian title and
# the English one it must not have.
check() {
    local program=$1 title=$2 size=$3 bx=$4 by=$5 russian=$6 english=$7 id
    "$program" >"$work/out" 2>&1 &
    local pid=$!
    pids+=("$pid")
    # The desk's main window follows its splash's four seconds.
    id=$(x_wait_window "\"$title\"" "$size") || fail "no window \"$title\" $size: $(cat "$work/out")"
    sleep 0.3
    x_click "$id" "$bx" "$by"
    x_wait_window "\"$russian\"" >/dev/null ||
        fail "$(basename "$program"): no dialog \"$russian\"; windows: $(xwininfo -root -tree | grep -o '"[^"]*"' | sort -u | tr '\n' ' ')"
    [ -z "$(x_window "\"$english\"")" ] || fail "$(basename "$program"): a dialog \"$english\" as well"
    echo "qt-russian: $(basename "$program") opens \"$russian\""
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# "Сохранить" below the hub's log; the palette button below the desk's nick box.
check "$hub" "Murmelo Server" 500x300 122 277 "Сохранить как" "Save As"
USERPROFILE=$work check "$desk" "Murmelo" 692x523 572 357 "Выбор цвета" "Select Color"
