#!/usr/bin/env bash
# Tool 0 (clip an orthophoto by a polygon) on a 10000 x 10000 three-band Byte
# GeoTIFF, beside a plain copy of the same window by gdal_translate -srcwin.
# usage: bench/runner/clip.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

size=${LQ_BENCH_SIZE:-10000}
gdal_create -of GTiff -outsize "$size" "$size" -bands 3 -ot Byte -burn 90 -burn 140 -burn 200 \
  -a_srs EPSG:4547 -a_ullr 500000 $((3000000 + size)) $((500000 + size)) 3000000 "$work/in.tif" >/dev/null
# a diamond touching the four edges: half of the raster's area
cx=$((500000 + size / 2)); cy=$((3000000 + size / 2)); h=$((size / 2))
printf 'id,WKT\n1,"POLYGON((%d %d,%d %d,%d %d,%d %d,%d %d))"\n' \
  $((cx - h)) $cy $cx $((cy + h)) $((cx + h)) $cy $cx $((cy - h)) $((cx - h)) $cy > "$work/clip.csv"
ogr2ogr -q -f "ESRI Shapefile" "$work/clip.shp" "$work/clip.csv" -oo GEOM_POSSIBLE_NAMES=WKT -nlt POLYGON
cat "$work/in.tif" > /dev/null  # into the page cache

measure copy gdal_translate -q -srcwin 0 0 "$size" "$size" "$work/in.tif" "$work/copy.tif"
measure clip "$build/bin/lq-run-tool" 0 "$work/in.tif" "$work/out.tif" --aux "$work/clip.shp"
echo "clip / copy time: $(ratio "$WALL_clip" "$WALL_copy")  (target <= 2.0)"
echo "clip peak memory: ${PEAK_clip} MB  (target < 512)"
