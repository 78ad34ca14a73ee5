#!/usr/bin/env bash
# Runs a command under an X server of its own, with Qt's X11 platform, and ends the server
# afterwards: how the test binaries that need a real X server run. The server is the
# scripts' (scripts/lib/xserver.sh): its display number comes from the server itself, so
# runs beside each other, in this build or another, never share or race for one.
#   xserver-run.sh WIDTHxHEIGHTxDEPTH COMMAND [ARGUMENT...]
set -euo pipefail
# shellcheck source=scripts/lib/xserver.sh
. "$(dirname "$0")/../../scripts/lib/xserver.sh"
screen=$1
shift
work=$(mktemp -d)
XSERVER_PID=
cleanup() {
    if [ -n "$XSERVER_PID" ]; then
        kill "$XSERVER_PID" 2>/dev/null || true
        wait "$XSERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
xserver_start "$work" "$screen"
status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
