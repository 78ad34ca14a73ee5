#!/usr/bin/env bash
# The desk's load programs run the real window, which reads and writes chat.ini and appends
# every line to the history: they must do so in a profile of their own, never the user's.
#
#   bench-profile.sh DESK_LOAD TRANSCRIPT_BENCH
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for program in "$1 --lines 2000 --repeats 1" "$2"; do
    # shellcheck disable=SC2086 # the program and its options, split on purpose
    env -u USERPROFILE -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen $program >/dev/null
done
left=$(find "$home" -mindepth 1)
if [[ -n $left ]]; then
    echo "written into the user's home:" >&2
    echo "$left" >&2
    exit 1
fi
echo "the user's home untouched"
