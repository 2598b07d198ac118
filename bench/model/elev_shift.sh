#!/usr/bin/env bash
# Tool 7 (height shift) on a generated set of 2,000 tiles: all cores against
# one core, and against a plain read and write of every tile through
# OpenSceneGraph on all cores (same write options as the tool).
# usage: bench/model/elev_shift.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

tiles=${LQ_BENCH_TILES:-2000}
g++ -O2 -std=c++17 "$here/osg_bench_helper.cpp" -o "$work/helper" $(pkg-config --cflags --libs openscenegraph-osgDB openscenegraph-osg)
mkdir -p "$work/set"
"$work/helper" gen "$work/set" "$tiles"
echo "set: $tiles tiles, $(du -sm "$work/set" | cut -f1) MB"
cat $(find "$work/set" -name '*.osgb') > /dev/null  # into the page cache

cores=$(nproc)
# Each run is repeated and the fastest kept, so that a busy machine disturbs
# the ratios less.
repeat=${LQ_BENCH_REPEAT:-3}
best() {  # best NAME command...: keeps the smallest wall time in BEST_<NAME>
  local name=$1; shift
  local b=""
  for ((i = 0; i < repeat; i++)); do
    rm -rf "$work/out"
    measure "$name" "$@"
    local w; w=$(eval echo "\$WALL_$name")
    if [ -z "$b" ] || awk -v a="$w" -v c="$b" 'BEGIN { exit !(a < c) }'; then b=$w; fi
  done
  printf -v "BEST_$name" '%s' "$b"
}
best plain_copy "$work/helper" copy "$work/set" "$work/out"
best shift_all "$build/bin/lq-run-tool" 7 "$work/set" "$work/out" --values 0.5,0,0,0,0,0
best shift_one taskset -c 0 "$build/bin/lq-run-tool" 7 "$work/set" "$work/out" --values 0.5,0,0,0,0,0
cmp -s "$work/set/metadata.xml" "$work/out/metadata.xml" || echo "metadata.xml differs"
speedup=$(ratio "$BEST_shift_one" "$BEST_shift_all")
target=$(awk -v c="$cores" 'BEGIN { if (c > 8) c = 8; printf "%.1f", 0.7 * c }')
echo "shift speed-up, $cores cores over one: $speedup  (target >= $target)"
echo "shift / plain read+write: $(ratio "$BEST_shift_all" "$BEST_plain_copy")  (target <= 1.3)"
echo "shift peak memory: ${PEAK_shift_all} MB"
