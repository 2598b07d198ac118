#!/usr/bin/env bash
# The price of reading tiles in worker processes: tool 7 (height shift) and
# tool 12 (STL export, whose tiles are probed in the workers before they are
# read here) on a generated set, once with the worker program beside
# lq-run-tool and once with a copy of lq-run-tool that has none beside it
# (which does the same work in its own process), in the same run.
# usage: bench/model/tile_pool.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

tiles=${LQ_BENCH_TILES:-3751}
g++ -O2 -std=c++17 "$here/osg_bench_helper.cpp" -o "$work/helper" $(pkg-config --cflags --libs openscenegraph-osgDB openscenegraph-osg)
mkdir -p "$work/set" "$work/alone"
"$work/helper" gen "$work/set" "$tiles"
echo "set: $(find "$work/set" -name '*.osgb' | wc -l) tile files, $(du -sm "$work/set" | cut -f1) MB"
cat $(find "$work/set" -name '*.osgb') > /dev/null  # into the page cache
[ -x "$build/bin/lq-tile-worker" ] || { echo "no lq-tile-worker in $build/bin"; exit 1; }
cp "$build/bin/lq-run-tool" "$work/alone/lq-run-tool"

repeat=${LQ_BENCH_REPEAT:-3}
best() {  # best NAME command...: keeps the smallest wall time in BEST_<NAME>
  local name=$1; shift
  local b=""
  for ((i = 0; i < repeat; i++)); do
    rm -rf "$work/out" "$work/stl"
    measure "$name" "$@"
    local w; w=$(eval echo "\$WALL_$name")
    if [ -z "$b" ] || awk -v a="$w" -v c="$b" 'BEGIN { exit !(a < c) }'; then b=$w; fi
  done
  printf -v "BEST_$name" '%s' "$b"
}
best shift_in_process "$work/alone/lq-run-tool" 7 "$work/set" "$work/out" --values 0.5,0,0,0,0,0
best shift_pool "$build/bin/lq-run-tool" 7 "$work/set" "$work/out" --values 0.5,0,0,0,0,0
best stl_in_process "$work/alone/lq-run-tool" 12 "$work/set" "$work/stl/m.stl" --values 2,0,0,0,0,0
best stl_pool "$build/bin/lq-run-tool" 12 "$work/set" "$work/stl/m.stl" --values 2,0,0,0,0,0
echo "shift, pool / in-process: $(ratio "$BEST_shift_pool" "$BEST_shift_in_process")  (target <= 1.5)"
echo "STL export, pool / in-process: $(ratio "$BEST_stl_pool" "$BEST_stl_in_process")"
