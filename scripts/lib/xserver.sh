# shellcheck shell=bash
# What the scripts that drive the programs under a virtual X server share: the server, the
# windows by title and size, a pointer click, a free port near the usual one, and folders
# of the run's own. Sourced, under bash with set -euo pipefail.

# Starts an X server of the script's own and exports DISPLAY; its pid is in XSERVER_PID, for
# the script's clean-up to end it. Its display number comes from the server itself
# (-displayfd), so parallel runs cannot race for one, and it is written only once the
# server listens. The server never resets: by default an X server resets whenever its last
# client leaves, and a client that connects meanwhile (a program starting while a probe
# such as xwininfo ends) is refused ("could not connect to display"). $1: a folder for its
# files; $2: the screen, WIDTHxHEIGHTxDEPTH (800x600x24).
xserver_start() {
    local work=$1 screen=${2:-800x600x24}
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    # shellcheck disable=SC2034 # for the sourcing script
    XSERVER_PID=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$XSERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
        return 1
    fi
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
    # The programs draw on this server.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# The id of the first window whose line in the window tree matches the extended regular
# expression $1 (a title stands there in double quotes) and, when $2 (WIDTHxHEIGHT) is
# given, whose client area has that size.
x_window() {
    xwininfo -root -tree |
        awk -v t="$1" -v s="${2:+ $2+}" '$0 ~ t && (s == "" || index($0, s)) { print $1; exit }'
}

# x_window, waiting up to fifteen seconds for the window to show.
x_wait_window() {
    local id
    for _ in $(seq 150); do
        id=$(x_window "$@")
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# The screen position of a window's client area: "X Y".
x_origin() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'
}

# A picture (PNG) of what the screen shows where a window's client area lies: the window
# with whatever stands over it, its dialogs and pop-ups. A picture of the window alone
# (import -window ID) holds only the window's own pixels; where another window covers it,
# such as its input box or an open list, the X server hands back black.
x_capture() { # window file
    local x y size
    read -r x y < <(x_origin "$1")
    size=$(xwininfo -id "$1" | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h }')
    import -window root -crop "$size+$x+$y" +repage "$2"
}

# A pointer click through the XTest extension at a point of a window's client area.
x_click() { # window x y
    local x y
    read -r x y < <(x_origin "$1")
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

# The hub's default port when it is free, so that a picture shows the usual one, else one
# near it.
free_port() {
    python3 - <<'PY'
import socket
for port in [3242] + list(range(43242, 43300)):
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
        print(port)
        break
    except OSError:
        pass
    finally:
        s.close()
PY
}

# Folders of the run's own for what the programs keep (the hub's state file and control
# socket, the desk's history, caches such as fontconfig's), so that a run neither reads nor
# changes the user's.
own_folders() { # folder
    export XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache \
        XDG_STATE_HOME=$1/state XDG_RUNTIME_DIR=$1/run
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}
