#!/usr/bin/env bash
# Takes the README's pictures of the hub under a virtual X server: the running console
# with a few clients (docs/hub-console.png) and the access-list window after a flooder was
# banned (docs/hub-access-list.png). The clients are real loopback connections; the
# access-list window is opened by a real click on "Конфиг".
#   scripts/screenshot-hub.sh [build-dir]    (default build/default, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
    build=${1:-build/default}
    hub=$build/server/murmelo_hub
    if [ ! -x "$hub" ]; then
        cmake --preset default -DMURMELO_TESTS=OFF >/dev/null
        cmake --build --preset default --target murmelo_hub
        hub=build/default/server/murmelo_hub
    fi
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" --inside "$hub"
fi

hub=$2
work=$(mktemp -d)
hub_pid=
cleanup() {
    [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
    [ -n "${COPROC_PID:-}" ] && kill "$COPROC_PID" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The default port when it is free, so the picture shows the usual one.
port=$(python3 - <<'EOF'
import socket
for port in [3242] + list(range(43242, 43300)):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        print(port)
        break
    except OSError:
        pass
    finally:
        s.close()
EOF
)

wait_for() { # file text
    for _ in $(seq 100); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "screenshot-hub: \"$2\" did not show in $1" >&2
    return 1
}

window_id() { # exact title, client size
    xwininfo -root -tree | awk -v t="\"$1\"" -v s=" $2+" 'index($0, t) && index($0, s) { print $1; exit }'
}

# One fake pointer click through the XTest extension, at absolute screen coordinates.
click() {
    python3 - "$1" "$2" <<'EOF'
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
EOF
}

LANG=ru_RU.UTF-8 "$hub" --port "$port" >"$work/log" 2>"$work/err" &
hub_pid=$!
wait_for "$work/log" "на порту $port"

# Three clients that register and talk; on "flood" a fourth sends ten lines at once.
cat >"$work/clients.py" <<'EOF'
import socket, sys, time
port = int(sys.argv[1])
def client(nick):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\rNICK:" + nick.encode("cp1251") + b"\rNICK_COLOR:255")
    time.sleep(0.3)
    return s
people = [client(n) for n in ("Анна", "Борис", "Вера")]
people[0].sendall("Всем привет!".encode("cp1251"))
time.sleep(0.3)
print("ready")
sys.stdin.readline()
flooder = client("Спамер")
for i in range(10):
    flooder.sendall(b"spam")
    time.sleep(0.05)
time.sleep(0.5)
print("flooded")
time.sleep(600)
EOF
coproc CLIENTS { python3 -u "$work/clients.py" "$port"; }
read -r _ <&"${CLIENTS[0]}"
sleep 0.5

console=$(window_id "Murmelo Server" 500x300)
[ -n "$console" ] || { echo "screenshot-hub: no console window" >&2; exit 1; }
mkdir -p docs
import -window "$console" docs/hub-console.png

echo flood >&"${CLIENTS[1]}"
read -r _ <&"${CLIENTS[0]}"

# "Конфиг" sits at 180, 70 (55 x 25) in the console's client area.
eval "$(xwininfo -id "$console" | awk '/Absolute upper-left X/ { print "x=" $4 } /Absolute upper-left Y/ { print "y=" $4 }')"
click $((x + 207)) $((y + 82))
for _ in $(seq 50); do
    ban=$(window_id "Бан контроль" 392x300)
    [ -n "$ban" ] && break
    sleep 0.1
done
[ -n "$ban" ] || { echo "screenshot-hub: the access-list window did not open" >&2; exit 1; }
sleep 0.5
import -window "$ban" docs/hub-access-list.png
echo "screenshot-hub: docs/hub-console.png, docs/hub-access-list.png"
