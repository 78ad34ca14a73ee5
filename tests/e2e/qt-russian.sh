#!/usr/bin/env bash
# Both programs, started as a user starts them on a system set to English, show Qt's own
# dialogs in Russian: the hub's save dialog and the desk's colour dialog, each opened by a
# click on its button under a virtual X server of this test's own.
#   tests/e2e/qt-russian.sh HUB DESK
set -euo pipefail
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

# -displayfd picks a free display, so parallel tests cannot race for one.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset QT_QPA_PLATFORM WAYLAND_DISPLAY LANGUAGE
# English for the programs; UTF-8 so that xwininfo prints the titles as they are.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

window_id() { # exact title [client size]
    xwininfo -root -tree | awk -v t="\"$1\"" -v s=" ${2:-}" 'index($0, t) && index($0, s) { print $1; exit }'
}

wait_window() { # exact title [client size]
    local id
    for _ in $(seq 150); do
        id=$(window_id "$@")
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# A pointer click through the XTest extension at a point of a window's client area.
click() { # window x y
    local x y
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ { print "x=" $4 } /Absolute upper-left Y/ { print "y=" $4 }')"
    python3 - $((x + $2)) $((y + $3)) <<'PY'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x11.XOpenDisplay(None)
xtst.XTestFakeMotionEvent(d, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
xtst.XTestFakeButtonEvent(d, 1, 1, 50)
xtst.XTestFakeButtonEvent(d, 1, 0, 50)
x11.XFlush(d)
x11.XCloseDisplay(d)
PY
}

# program, its window's title and size, the button's centre, the dialog's Russian title and
# the English one it must not have.
check() {
    local program=$1 title=$2 size=$3 bx=$4 by=$5 russian=$6 english=$7 id
    "$program" >"$work/out" 2>&1 &
    local pid=$!
    pids+=("$pid")
    # The desk's main window follows its splash's four seconds.
    id=$(wait_window "$title" "$size+") || fail "no window \"$title\" $size: $(cat "$work/out")"
    sleep 0.3
    click "$id" "$bx" "$by"
    wait_window "$russian" >/dev/null ||
        fail "$(basename "$program"): no dialog \"$russian\"; windows: $(xwininfo -root -tree | grep -o '"[^"]*"' | sort -u | tr '\n' ' ')"
    [ -z "$(window_id "$english")" ] || fail "$(basename "$program"): a dialog \"$english\" as well"
    echo "qt-russian: $(basename "$program") opens \"$russian\""
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# "Сохранить" below the hub's log; the palette button below the desk's nick box.
check "$hub" "Murmelo Server" 500x300 122 277 "Сохранить как" "Save As"
USERPROFILE=$work check "$desk" "Murmelo" 692x523 572 357 "Выбор цвета" "Select Color"
