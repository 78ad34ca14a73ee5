#!/usr/bin/env bash
# The tests' home folder: "prepare" empties it before the tests, "check" fails, naming what
# is there, when a test has written into it.
#   test-home.sh prepare|check FOLDER
set -euo pipefail
folder=$2
case $1 in
prepare)
    rm -rf "$folder"
    mkdir -p "$folder"
    ;;
check)
    left=$(find "$folder" -mindepth 1 2>/dev/null | sort)
    if [ -n "$left" ]; then
        echo "the tests wrote into the home folder:" >&2
        echo "$left" >&2
        exit 1
    fi
    echo "the home folder is as the tests found it"
    ;;
*)
    echo "usage: test-home.sh prepare|check FOLDER" >&2
    exit 2
    ;;
esac
