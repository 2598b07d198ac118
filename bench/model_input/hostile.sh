#!/usr/bin/env bash
# Shared sub-trees: a 1 KB glTF whose nodes list one child twice on each of
# 31 levels, and a tile set of 31 external tile sets doing the same, through
# tool 7 as a user runs it. Both must be refused within seconds, with little
# memory and without filling the cache. Reference in the same run: a plain
# read of the files. Prints wall time, peak memory and the bytes the cache
# holds afterwards.
# usage: bench/model_input/hostile.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/fan"
g++ -O2 -std=c++17 "$here/mi_bench_helper.cpp" -o "$work/helper"
"$work/helper" fanout "$work/fan" 31 x
tool="$build/bin/lq-run-tool"
refused=(bash -c '! "$@"' _)
measure plain_read cat "$work/fan/fan.gltf" "$work/fan/tileset.json"
measure gltf_fan_out "${refused[@]}" "$tool" 7 "$work/fan/fan.gltf" "$work/out1" --values 1,0,0,0,0,0
echo "cache after the glTF: $(du -sb "$TMPDIR" | cut -f1) bytes"
measure tiles_fan_out "${refused[@]}" "$tool" 7 "$work/fan" "$work/out2" --values 1,0,0,0,0,0
echo "cache after the tile set: $(du -sb "$TMPDIR" | cut -f1) bytes"
"$tool" 7 "$work/fan/fan.gltf" "$work/out3" --values 1,0,0,0,0,0 | tail -1 || true
echo "glTF refusal / plain read: $(ratio "$WALL_gltf_fan_out" "$WALL_plain_read")  (target: under 10 s, under 100 MB of files)"
