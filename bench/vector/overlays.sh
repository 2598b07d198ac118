#!/usr/bin/env bash
# Vector tools on 100,000 overlapping squares: intersect and union with a
# shifted copy, dissolve by a field, and the topology check, beside ogr2ogr
# copying the same layer in the same run.
# usage: bench/vector/overlays.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

count=${LQ_BENCH_FEATURES:-100000}
source "$here/vec_setup.bash"

"$work/vec_bench" gen "$work/a.shp" "$count"
"$work/vec_bench" gen "$work/b.shp" "$count" 5
cat "$work"/a.* "$work"/b.* > /dev/null
measure ogr2ogr_copy ogr2ogr -f "ESRI Shapefile" "$work/copy.shp" "$work/a.shp"
measure lq_intersect "$work/vec_bench" op 23 "$work/a.shp" "$work/i.shp" 0 "$work/b.shp"
measure lq_union "$work/vec_bench" op 25 "$work/a.shp" "$work/u.shp" 0 "$work/b.shp"
measure lq_dissolve "$work/vec_bench" op 2 "$work/a.shp" "$work/d.shp" 1
measure lq_topology "$work/vec_bench" op 40 "$work/a.shp" "$work/t.csv" 0.01
echo "intersect / copy: $(ratio "$WALL_lq_intersect" "$WALL_ogr2ogr_copy")"
echo "union / copy:     $(ratio "$WALL_lq_union" "$WALL_ogr2ogr_copy")"
echo "dissolve / copy:  $(ratio "$WALL_lq_dissolve" "$WALL_ogr2ogr_copy")"
echo "topology / copy:  $(ratio "$WALL_lq_topology" "$WALL_ogr2ogr_copy")"
