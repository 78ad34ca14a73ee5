#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for its share of about a
# minute on a copy of its seed corpus. Any crash, hang, leak or sanitizer report fails the
# run; what triggered it is kept in the build folder's artifacts/.
#   scripts/fuzz.sh [build folder, default build/fuzz]
#   MURMELO_FUZZ_SECONDS  total running time (default 60)
#   MURMELO_FUZZ_JOBS     build jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build/fuzz}")
total=${MURMELO_FUZZ_SECONDS:-60}
jobs=${MURMELO_FUZZ_JOBS:-4}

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

share=$((total / ${#targets[@]}))
[ "$share" -ge 5 ] || share=5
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
export QT_QPA_PLATFORM=offscreen
failed=()
for target in "${targets[@]}"; do
  exe="$build/fuzz/$target"
  corpus="$scratch/$target/corpus"
  mkdir -p "$corpus" "$scratch/$target/tmp"
  if [ -d "$root/fuzz/corpus/$target" ]; then
    cp -r "$root/fuzz/corpus/$target/." "$corpus/"
  fi
  echo "== $target: ${share}s"
  if TMPDIR="$scratch/$target/tmp" "$exe" -max_total_time="$share" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      "$corpus" >"$scratch/$target/log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$scratch/$target/log" || true
  else
    echo "fuzz.sh: $target failed; its report:" >&2
    tail -n 60 "$scratch/$target/log" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets ran ${share}s each without a finding"
