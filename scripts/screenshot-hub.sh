#!/usr/bin/env bash
# Takes the README's pictures of the hub under a virtual X server: the running console
# with a few clients (docs/hub-console.png) and the access-list window after a flooder was
# banned (docs/hub-access-list.png). The clients are real loopback connections; the
# access-list window is opened by a real click on "Конфиг".
#   scripts/screenshot-hub.sh [build-dir]    (default build/default, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/xserver.sh
. scripts/lib/xserver.sh

build=${1:-build/default}
hub=$build/server/murmelo_hub
if [ ! -x "$hub" ]; then
    cmake --preset default -DMURMELO_TESTS=OFF >/dev/null
    cmake --build --preset default --target murmelo_hub
    hub=build/default/server/murmelo_hub
fi

work=$(mktemp -d)
hub_pid=
XSERVER_PID=
cleanup() {
    [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null || true
    [ -n "${CLIENTS_PID:-}" ] && kill "$CLIENTS_PID" 2>/dev/null || true
    [ -n "$XSERVER_PID" ] && kill "$XSERVER_PID" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
xserver_start "$work"
# The flooder's ban goes into a state file of the run's own.
own_folders "$work"

port=$(free_port)

wait_for() { # file text
    for _ in $(seq 100); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "screenshot-hub: \"$2\" did not show in $1" >&2
    return 1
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
coproc CLIENTS { exec python3 -u "$work/clients.py" "$port"; }
read -r _ <&"${CLIENTS[0]}"
sleep 0.5

console=$(x_window '"Murmelo Server"' 500x300)
[ -n "$console" ] || { echo "screenshot-hub: no console window" >&2; exit 1; }
mkdir -p docs
x_capture "$console" docs/hub-console.png

echo flood >&"${CLIENTS[1]}"
read -r _ <&"${CLIENTS[0]}"

# "Конфиг" sits at 180, 70 (55 x 25) in the console's client area.
x_click "$console" 207 82
ban=$(x_wait_window '"Бан контроль"' 392x300) ||
    { echo "screenshot-hub: the access-list window did not open" >&2; exit 1; }
sleep 0.5
x_capture "$ban" docs/hub-access-list.png
echo "screenshot-hub: docs/hub-console.png, docs/hub-access-list.png"
