#!/usr/bin/env bash
# A geocentric 3D Tiles set (b3dm tiles with an ECEF RTC_CENTER) is taken
# vertex by vertex into UTM. Measures tool 7's first run on the set against
# the same set declared projected (lq_crs.txt, no conversion) and against
# PROJ's cs2cs turning the same vertices from ECEF to UTM.
# usage: bench/model_input/geocentric.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/ecef" "$work/proj"
tiles=${LQ_BENCH_TILES:-256}
tn=${LQ_BENCH_TILE_GRID:-100}
g++ -O2 -std=c++17 "$here/mi_bench_helper.cpp" -o "$work/helper"
"$work/helper" tiles "$work/ecef" "$tiles" "$tn"
"$work/helper" tiles "$work/proj" "$tiles" "$tn"
echo 4547 > "$work/proj/lq_crs.txt"
"$work/helper" points "$work/points.txt" "$tiles" "$tn"
echo "$tiles tiles of ${tn}x${tn}: $(wc -l < "$work/points.txt") vertices"
tool="$build/bin/lq-run-tool"
v="--values 0.5,0,0,0,0,0"
measure geocentric_first "$tool" 7 "$work/ecef" "$work/out1" $v
measure projected_first "$tool" 7 "$work/proj" "$work/out2" $v
measure cs2cs_same_points sh -c "cs2cs -f %.4f EPSG:4978 EPSG:32650 < '$work/points.txt' > '$work/utm.txt'"
extra=$(awk -v a="$WALL_geocentric_first" -v b="$WALL_projected_first" 'BEGIN { printf "%.2f", a - b }')
echo "conversion cost ${extra} s; geocentric / projected first run: $(ratio "$WALL_geocentric_first" "$WALL_projected_first")"
echo "conversion cost / cs2cs on the same vertices: $(ratio "$extra" "$WALL_cs2cs_same_points")"
