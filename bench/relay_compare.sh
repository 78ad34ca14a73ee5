#!/usr/bin/env bash
# Runs the relay comparison: the yardstick, the hub's connection handling and ngircd, each
# on loopback, three runs, medians and ratios. Loopback only; takes about seven minutes.
#
#   bench/relay_compare.sh [BUILD_DIR] [relay_compare options...]
#
# BUILD_DIR defaults to build/ci (the bench programs are part of that preset's build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
shift || true

if [[ ! -d $build ]]; then
    cmake --preset ci
fi
cmake --build "$build" --target yardstick_relay hub_server relay_compare

ngircd=$(command -v ngircd || true)
[[ -z $ngircd && -x /usr/sbin/ngircd ]] && ngircd=/usr/sbin/ngircd
if [[ -z $ngircd ]]; then
    if [[ $(id -u) -eq 0 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ngircd >/dev/null
        ngircd=/usr/sbin/ngircd
    else
        echo "ngircd is not installed; to compare with it: sudo apt-get install ngircd" >&2
    fi
fi
# The package may have started its own daemon; ours listen on free ports of their own, so
# it is left alone.

workdir=$(mktemp -d /tmp/relay_compare.XXXXXX)
trap 'rm -rf "$workdir"' EXIT
# 255 clients, their servers and the probes: more descriptors than the default soft limit.
ulimit -n 4096 2>/dev/null || true

args=(--yardstick "$build/bench/yardstick_relay" --hub "$build/bench/hub_server"
      --workdir "$workdir")
[[ -n $ngircd ]] && args+=(--ngircd "$ngircd")
"$build/bench/relay_compare" "${args[@]}" "$@"
