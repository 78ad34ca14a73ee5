#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with g++ and with clang, warnings
# as errors, and runs the tests of both builds (the whole-program ones, label "long", in the
# g++ build only); then builds the tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Tests wait for real sockets and windows; more of them at once than cores only slows each.
test_jobs=$(( jobs < 8 ? jobs : 8 ))

# Every tracked C++ file as .clang-format has it; tables kept by hand say clang-format off.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$test_jobs"

cmake --preset clang
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$test_jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$test_jobs"
