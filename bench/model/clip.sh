#!/usr/bin/env bash
# Tool 8 (clip by a polygon with exact boundary cuts) on a generated set of
# 2,000 tiles, cut by a diamond over half of the set, beside a plain read and
# write of every tile through OpenSceneGraph on all cores.
# usage: bench/model/clip.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

tiles=${LQ_BENCH_TILES:-2000}
g++ -O2 -std=c++17 "$here/osg_bench_helper.cpp" -o "$work/helper" $(pkg-config --cflags --libs openscenegraph-osgDB openscenegraph-osg)
mkdir -p "$work/set"
"$work/helper" gen "$work/set" "$tiles"
echo "set: $tiles tiles, $(du -sm "$work/set" | cut -f1) MB"
cat $(find "$work/set" -name '*.osgb') > /dev/null
# the generator lays tiles 128 units apart on a square grid
side=$(awk -v n="$tiles" 'BEGIN { s = 1; while (s * s < n) s++; print s }')
ext=$((side * 128)); cx=$((500000 + ext / 2)); cy=$((3000000 + ext / 2)); h=$((ext / 2))
printf 'id,WKT\n1,"POLYGON((%d %d,%d %d,%d %d,%d %d,%d %d))"\n' \
  $((cx - h)) $cy $cx $((cy + h)) $((cx + h)) $cy $cx $((cy - h)) $((cx - h)) $cy > "$work/clip.csv"
ogr2ogr -q -f "ESRI Shapefile" "$work/clip.shp" "$work/clip.csv" -oo GEOM_POSSIBLE_NAMES=WKT -nlt POLYGON

measure plain_copy "$work/helper" copy "$work/set" "$work/copy"
measure clip "$build/bin/lq-run-tool" 8 "$work/set" "$work/out" --aux "$work/clip.shp"
"$build/bin/lq-run-tool" 8 "$work/set" "$work/out2" --aux "$work/clip.shp" 2>/dev/null | sed -n 2p
echo "clip / plain read+write: $(ratio "$WALL_clip" "$WALL_plain_copy")"
echo "clip peak memory: ${PEAK_clip} MB"
