#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a minute on a copy of its
# seed corpus, a few at a time. Any crash, hang, leak, broken invariant or sanitizer report
# fails the run; what triggered it is kept in the build folder's artifacts/.
#   scripts/fuzz.sh [build folder, default build/fuzz]
#   MURMELO_FUZZ_SECONDS  running time of each target (default 60)
#   MURMELO_FUZZ_PARALLEL targets running at once (default 4, at most the cores)
#   MURMELO_FUZZ_JOBS     build jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build/fuzz}")
share=${MURMELO_FUZZ_SECONDS:-60}
parallel=${MURMELO_FUZZ_PARALLEL:-4}
jobs=${MURMELO_FUZZ_JOBS:-4}
cores=$(nproc)
[ "$parallel" -le "$cores" ] || parallel=$cores
[ "$parallel" -ge 1 ] || parallel=1

for tool in clang clang++; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is missing; run: sudo apt-get install -y clang libclang-rt-14-dev" >&2
    exit 1
  fi
done

# Only the fuzz targets are built; tests and benchmarks stay out of this build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMURMELO_FUZZ=ON -DMURMELO_TESTS=OFF -DMURMELO_BENCH=OFF -DMURMELO_SANITIZE=OFF \
  -DMURMELO_WERROR=ON >/dev/null

targets=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  [ -e "$source" ] || continue
  targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in fuzz/" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Targets that write files do it in memory where the system offers it.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/murmelo-fuzz.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Leaks inside system libraries (fontconfig) are not the targets' findings.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
export QT_QPA_PLATFORM=offscreen

# One target on its own copy of the corpus; its exit status is its verdict.
run_target() {
  local target=$1 exe="$build/fuzz/$1" corpus="$scratch/$1/corpus" own="$scratch/$1"
  mkdir -p "$corpus" "$own/tmp" "$own/home" "$own/run"
  chmod 700 "$own/run"
  if [ -d "$root/fuzz/corpus/$target" ]; then
    cp -r "$root/fuzz/corpus/$target/." "$corpus/"
  fi
  # Folders of its own: what Qt or the font library keep leaves the user's home alone.
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
    HOME="$own/home" XDG_RUNTIME_DIR="$own/run" TMPDIR="$own/tmp" \
    "$exe" -max_total_time="$share" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$corpus" >"$scratch/$target/log" 2>&1
}

# Reports a target that has ended, in the order they end.
report() {
  local target=$1 status=$2
  if [ "$status" -eq 0 ]; then
    echo "== $target: ${share}s"
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' \
      "$scratch/$target/log" || true
  else
    echo "fuzz.sh: $target failed; its report:" >&2
    tail -n 60 "$scratch/$target/log" >&2
    failed+=("$target")
  fi
}

echo "fuzz.sh: ${#targets[@]} targets, ${share}s each, $parallel at a time"
failed=()
declare -A running=() # pid -> target
for target in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$parallel" ]; do
    status=0
    wait -n -p done_pid "${!running[@]}" || status=$?
    report "${running[$done_pid]}" "$status"
    unset "running[$done_pid]"
  done
  run_target "$target" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do
  status=0
  wait -n -p done_pid "${!running[@]}" || status=$?
  report "${running[$done_pid]}" "$status"
  unset "running[$done_pid]"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets ran ${share}s each without a finding"
