#!/usr/bin/env bash
# Installs what is missing, builds, and starts the hub and the desk. Without a desktop
# (neither DISPLAY nor WAYLAND_DISPLAY set) it starts the hub alone, headless on port 3242,
# and keeps it in the foreground until Ctrl+C. A program that fails to start makes the
# command fail with the program's message.
#   scripts/run.sh
# For the tests: MURMELO_RUN_BUILD=DIR starts the programs of the build folder DIR as they
# are, without installing or building; MURMELO_RUN_PORT=N makes the headless hub listen on N.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${MURMELO_RUN_BUILD:-}" ]; then
    bin=$MURMELO_RUN_BUILD
else
    scripts/install-deps.sh
    cmake --preset default -DMURMELO_TESTS=OFF >/dev/null
    cmake --build --preset default
    bin=build/default
fi
hub=$bin/server/murmelo_hub
desk=$bin/client/murmelo_desk
port=${MURMELO_RUN_PORT:-3242}

say() { echo "run.sh: $*" >&2; }

# Waits for a started program; on Ctrl+C (which reaches the programs themselves as well) it
# goes on waiting while they end in order. Returns the program's exit status.
wait_for() { # pid
    while kill -0 "$1" 2>/dev/null; do wait "$1" || true; done
    local status=0
    wait "$1" || status=$?
    return "$status"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    [ -x "$hub" ] || { say "no hub has been built in $bin"; exit 1; }
    say "no desktop here, so the hub runs alone, headless on port $port (the desk needs a desktop); Ctrl+C stops it"
    log=$(mktemp)
    hub_pid=
    trap 'if [ -n "$hub_pid" ]; then kill "$hub_pid" 2>/dev/null || true; fi' INT TERM
    trap 'rm -f "$log"' EXIT
    # The log goes on to the terminal; the copy keeps the hub's reason when it cannot start.
    # The copying outlives Ctrl+C, so the farewell lines still show.
    "$hub" --port "$port" > >(trap '' INT; exec tee "$log") &
    hub_pid=$!
    # The hub is ready once it answers on its control socket (or, where it could make none,
    # once its log says it listens); one that cannot listen says why and exits.
    ready=
    for ((i = 0; i < 300; i++)); do
        if "$hub" ctl --port "$port" status >/dev/null 2>&1 ||
            grep -q "Сервер запущен на порту $port\$" "$log"; then
            ready=1
            break
        fi
        kill -0 "$hub_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        if kill -0 "$hub_pid" 2>/dev/null; then
            kill "$hub_pid" 2>/dev/null || true
            wait "$hub_pid" 2>/dev/null || true
            say "the hub did not answer on port $port within 30 seconds"
            exit 1
        fi
        status=0
        wait "$hub_pid" || status=$?
        if grep -q "Не удалось запустить сервер на порту" "$log"; then
            say "the hub could not listen on port $port (exit status $status)"
        else
            say "the hub did not start (exit status $status)"
        fi
        exit $((status == 0 ? 1 : status))
    fi
    status=0
    wait_for "$hub_pid" || status=$?
    wait || true # the log copy's last lines
    ((status == 0)) || say "the hub ended with exit status $status"
    exit "$status"
fi

declare -A names=()
if [ -x "$hub" ]; then
    "$hub" &
    names[$!]=murmelo_hub
fi
if [ -x "$desk" ]; then
    "$desk" &
    names[$!]=murmelo_desk
fi
[ ${#names[@]} -gt 0 ] || { say "no program has been built yet"; exit 1; }
result=0
for pid in "${!names[@]}"; do
    status=0
    wait_for "$pid" || status=$?
    if ((status != 0)); then
        say "${names[$pid]} failed (exit status $status)"
        ((result != 0)) || result=$status
    fi
done
exit "$result"
