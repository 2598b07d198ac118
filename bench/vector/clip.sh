#!/usr/bin/env bash
# Clip (op 3) of a made-up national boundary of one record with 2,000 parts
# (islands, lakes, a long rough coastline) by a 20 x 20 fishnet over its
# extent, beside GEOS uniting the fishnet and intersecting the boundary with
# it once (read through OGR, and once more with its result written through
# OGR as our clip writes its own), in the same run.
# usage: bench/vector/clip.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
source "$here/vec_setup.bash" geos_clip

make_country "$work/country.shp"
read -r x0 y0 x1 y1 < <(ogrinfo -so -al "$work/country.shp" | sed -n 's/^Extent: (\(.*\), \(.*\)) - (\(.*\), \(.*\))$/\1 \2 \3 \4/p')
w=$(awk -v a="$x0" -v b="$x1" 'BEGIN { printf "%.6f", (b - a) / 20 * 1.000001 }')
h=$(awk -v a="$y0" -v b="$y1" 'BEGIN { printf "%.6f", (b - a) / 20 * 1.000001 }')
"$build/bin/lq-run-tool" --vector 10 "$work/country.shp" "$work/net.shp" --values "$w,$h" >/dev/null
echo "fishnet cells: $(ogrinfo -so -al "$work/net.shp" | sed -n 's/^Feature Count: //p')"
cat "$work"/country.* "$work"/net.* > /dev/null
measure lq_clip "$build/bin/lq-run-tool" --vector 3 "$work/country.shp" "$work/clip.shp" --aux "$work/net.shp"
measure geos_union_intersection "$work/geos_clip" "$work/country.shp" "$work/net.shp"
measure geos_and_write "$work/geos_clip" "$work/country.shp" "$work/net.shp" "$work/geos.shp"
"$work/geos_clip" "$work/country.shp" "$work/net.shp"
ogrinfo -q -dialect SQLite -sql "SELECT COUNT(*) AS lq_pieces, SUM(ST_Area(geometry)) AS lq_area FROM clip" "$work/clip.shp" \
  | grep -E "lq_" || true
echo "clip / GEOS union-then-intersection: $(ratio "$WALL_lq_clip" "$WALL_geos_union_intersection")"
echo "clip / GEOS with its output written:  $(ratio "$WALL_lq_clip" "$WALL_geos_and_write")"
