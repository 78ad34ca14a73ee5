#!/usr/bin/env bash
# The run command against a built tree: without a desktop the hub alone runs headless in the
# foreground until Ctrl+C; a hub that cannot listen, and programs that cannot reach their
# display, make the command fail with their message.
#   tests/e2e/run-script.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
run=$1/scripts/run.sh
export MURMELO_RUN_BUILD=$2
work=$(mktemp -d)
holder=
cleanup() {
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
    if [ -n "${group:-}" ]; then kill -KILL -- "-$group" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "run-script: FAIL: $*" >&2; exit 1; }
# Each command below runs in a process group of its own, as a terminal's foreground job does:
# Ctrl+C is a SIGINT to that group.
set -m
unset QT_QPA_PLATFORM
# Settings, history, the hub's state file and its control socket in folders of the test's own.
export USERPROFILE=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_until() { # seconds command...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

finished() { ! kill -0 "$group" 2>/dev/null; }
# What still runs in the command's process group (an exited process waiting to be reaped
# by init does not count).
left_over() { ps -e -o pgid=,stat=,args= | awk -v g="$group" '$1 == g && $2 !~ /^Z/'; }
exit_status() { local s=0; wait "$group" || s=$?; echo "$s"; }

# No desktop, a free port: the hub listens, the desk does not start, Ctrl+C ends it in order.
port=$(free_port)
env -u DISPLAY -u WAYLAND_DISPLAY MURMELO_RUN_PORT="$port" "$run" >"$work/out" 2>"$work/err" &
group=$!
wait_until 20 grep -q "Сервер запущен на порту $port\$" "$work/out" ||
    fail "the headless hub did not start: $(cat "$work/out" "$work/err")"
[ "$(grep -c 'desk needs a desktop' "$work/err")" = 1 ] || fail "no one line about the desk: $(cat "$work/err")"
(exec 3<>"/dev/tcp/127.0.0.1/$port") || fail "nothing listens on $port"
! left_over | grep -q murmelo_desk || fail "the desk was started without a desktop"
sleep 0.5
finished && fail "the command did not stay in the foreground"
kill -INT -- "-$group"
wait_until 10 finished || fail "Ctrl+C did not end the command"
status=$(exit_status)
[ "$status" = 0 ] || fail "exit status $status after Ctrl+C: $(cat "$work/err")"
grep -q 'Сервер остановлен' "$work/out" || fail "the hub's stop did not show: $(cat "$work/out")"
[ -z "$(left_over)" ] || fail "a program outlived the command: $(left_over)"
echo "run-script: headless hub on $port, stopped by Ctrl+C"

# No desktop, the port held by another program: the command fails and leaves nothing running.
port=$(free_port)
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); print(flush=True); time.sleep(60)' "$port" >"$work/holder" &
holder=$!
wait_until 10 test -s "$work/holder" || fail "could not hold port $port"
env -u DISPLAY -u WAYLAND_DISPLAY MURMELO_RUN_PORT="$port" "$run" >"$work/out" 2>"$work/err" &
group=$!
wait_until 20 finished || fail "a busy port left the command running"
status=$(exit_status)
[ "$status" != 0 ] || fail "a busy port gave exit status 0"
grep -q "could not listen on port $port" "$work/err" || fail "no word of the busy port: $(cat "$work/err")"
[ -z "$(left_over)" ] || fail "the hub outlived the command: $(left_over)"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
echo "run-script: a busy port fails with status $status"

# A display that nobody serves: both programs abort, and so does the command.
n=50
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
DISPLAY=:$n "$run" >"$work/out" 2>"$work/err" &
group=$!
wait_until 20 finished || fail "an unreachable display left the command running"
status=$(exit_status)
[ "$status" != 0 ] || fail "programs without their display gave exit status 0"
for text in "could not connect to display" "murmelo_hub failed" "murmelo_desk failed"; do
    grep -q "$text" "$work/err" || fail "no \"$text\": $(cat "$work/err")"
done
echo "run-script: an unreachable display fails with status $status"
