#!/usr/bin/env bash
# The X server the scripts and the X test binaries run under (scripts/lib/xserver.sh and
# tests/support/xserver-run.sh): clients that come and go while others connect all reach
# it, it keeps its state when its last client leaves, runs beside each other get servers
# of their own, and the runner hands back its command's status and ends its server.
#   tests/e2e/x-server.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/xserver.sh
. "$here/../../scripts/lib/xserver.sh"
run=$here/../support/xserver-run.sh
work=$(mktemp -d)
XSERVER_PID=
cleanup() {
    if [ -n "$XSERVER_PID" ]; then kill "$XSERVER_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "x-server: FAIL: $*" >&2; exit 1; }

xserver_start "$work" || fail "no X server"

# Short clients, one after another in two rows at once, as a script's probe (xwininfo)
# polls while a program starts: each leaving client is at times the last one.
probe() { # count
    local failed=0
    for _ in $(seq "$1"); do xdpyinfo >/dev/null 2>&1 || failed=$((failed + 1)); done
    echo "$failed"
}
probe 200 >"$work/row" &
row=$!
mine=$(probe 200)
wait "$row"
if [ "$mine" -ne 0 ] || [ "$(cat "$work/row")" -ne 0 ]; then
    fail "$mine and $(cat "$work/row") of 200 connections each were refused"
fi

# What a client leaves on the root window stays after it has gone.
xprop -root -f MURMELO_PROBE 8s -set MURMELO_PROBE kept
sleep 0.5
xprop -root MURMELO_PROBE | grep -q '"kept"' || fail "the server reset when its last client left"
echo "x-server: clients come and go, the server keeps its state"

# A capture shows what covers a window: a white window with a red one over part of it,
# both painted by the server itself, as a dialog stands over the window that opened it.
cat >"$work/windows.py" <<'PY'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_ulong]
x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(d)
under = x11.XCreateSimpleWindow(d, root, 20, 20, 200, 100, 0, 0, 0xFFFFFF)
over = x11.XCreateSimpleWindow(d, root, 70, 50, 80, 40, 0, 0, 0xFF0000)
x11.XMapRaised(d, under)
x11.XMapRaised(d, over)
x11.XSync(d, 0)
print("0x%x" % under, flush=True)
sys.stdin.read()
PY
coproc WINDOWS { python3 "$work/windows.py"; }
read -r under <&"${WINDOWS[0]}"
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# Mapped windows with a background are painted by the server at once; the first capture
# can still come before the server has done so.
for _ in $(seq 50); do
    x_capture "$under" "$work/capture.png"
    [ "$(pixel "$work/capture.png" 90 40)" = "srgb(255,0,0)" ] && break
    sleep 0.1
done
[ "$(pixel "$work/capture.png" 90 40)" = "srgb(255,0,0)" ] ||
    fail "the capture does not show the window over it: $(pixel "$work/capture.png" 90 40)"
[ "$(pixel "$work/capture.png" 10 10)" = "srgb(255,255,255)" ] ||
    fail "the capture does not show the window itself: $(pixel "$work/capture.png" 10 10)"
kill "$WINDOWS_PID"
echo "x-server: a capture shows the windows over the one captured"

# The runner: two at once, each its own server, Qt's X11 platform, the command's status.
# These commands run under the runner, where their variables have their values.
# shellcheck disable=SC2016
report='echo "$DISPLAY $QT_QPA_PLATFORM $(xdpyinfo | grep -c "640x480 pixels")"; sleep 1'
"$run" 640x480x24 bash -c "$report" >"$work/first" &
first=$!
"$run" 640x480x24 bash -c "$report" >"$work/second"
wait "$first"
read -r d1 p1 s1 <"$work/first"
read -r d2 p2 s2 <"$work/second"
[ "$d1" != "$d2" ] || fail "two runs shared display $d1"
[ "$p1 $s1 $p2 $s2" = "xcb 1 xcb 1" ] || fail "runs saw: $(cat "$work/first" "$work/second")"
# The command finds its server among the runner's children.
# shellcheck disable=SC2016
server_of_runner='for s in /proc/[0-9]*/stat; do
    read -r pid comm _ parent _ <"$s" 2>/dev/null || continue
    [ "$comm" = "(Xvfb)" ] && [ "$parent" = "$PPID" ] && echo "$pid"
done >"$0"; exit 3'
status=0
"$run" 640x480x24 bash -c "$server_of_runner" "$work/server" || status=$?
[ "$status" -eq 3 ] || fail "the runner gave $status for a command that exited 3"
[ -s "$work/server" ] || fail "no X server under the runner"
! kill -0 "$(cat "$work/server")" 2>/dev/null || fail "the runner left its server running"
echo "x-server: runs beside each other get servers of their own"
