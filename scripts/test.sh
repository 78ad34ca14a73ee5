#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test, then
# builds the tests again with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Tests wait for real sockets and windows; more of them at once than cores only slows each.
test_jobs=$(( jobs < 8 ? jobs : 8 ))

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$test_jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$test_jobs"

