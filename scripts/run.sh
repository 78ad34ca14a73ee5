#!/usr/bin/env bash
# Installs what is missing, builds, and starts the hub and the desk.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default -DMURMELO_TESTS=OFF >/dev/null
cmake --build --preset default
bin=build/default
started=0
if [ -x "$bin/server/murmelo_hub" ]; then "$bin/server/murmelo_hub" & started=1; fi
if [ -x "$bin/client/murmelo_desk" ]; then "$bin/client/murmelo_desk" & started=1; fi
[ "$started" -eq 1 ] || { echo "no program has been built yet" >&2; exit 1; }
wait
