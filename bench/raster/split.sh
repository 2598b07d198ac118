#!/usr/bin/env bash
# Raster split (tool 3) of an 8000 x 8000 three-band Byte GeoTIFF into a
# 40 x 50 grid, 2,000 tiles, beside GDAL cutting the same windows in one
# program (GDALTranslate -srcwin per tile, the source opened once). The tool
# also makes the new set durable before it takes its names (one sync of the
# file system); the second reference pays that sync too.
# usage: bench/raster/split.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
run="$build/bin/lq-run-tool"

size=${LQ_BENCH_SIZE:-8000}
rows=${LQ_BENCH_ROWS:-40}
cols=${LQ_BENCH_COLS:-50}
gcc -O2 "$here/gdal_windows.c" -I/usr/include/gdal -lgdal -o "$work/gdal_windows"
gdal_create -of GTiff -outsize "$size" "$size" -bands 3 -ot Byte -burn 90 -burn 140 -burn 200 \
  -a_srs EPSG:4547 -a_ullr 500000 $((3000000 + size)) $((500000 + size)) 3000000 "$work/ortho.tif" >/dev/null
cat "$work/ortho.tif" > /dev/null  # into the page cache
mkdir -p "$work/ref" "$work/ref_sync"
sync

measure gdal_windows "$work/gdal_windows" "$work/ortho.tif" "$work/ref" "$rows" "$cols"
measure gdal_windows_sync bash -c "'$work/gdal_windows' '$work/ortho.tif' '$work/ref_sync' $rows $cols && sync -f '$work/ref_sync'"
measure tool3_split "$run" 3 "$work/ortho.tif" "$work/tiles" --values "1,0,$rows,$cols,0,0"
n=$(find "$work/tiles" -maxdepth 1 -name 'ortho_*.tif' | wc -l)
echo "tiles written: $n (GDAL: $(find "$work/ref" -maxdepth 1 -name 'ortho_*.tif' | wc -l))"
cmp -s <(gdalinfo "$work/tiles/ortho_2000.tif" | grep -E '^(Size|Origin|Pixel Size)') \
       <(gdalinfo "$work/ref/ortho_2000.tif" | grep -E '^(Size|Origin|Pixel Size)') &&
  echo "last tile: same size and georeference as GDAL's" || echo "last tile: DIFFERS from GDAL's"
echo "split / GDAL loop time: $(ratio "$WALL_tool3_split" "$WALL_gdal_windows")  (target <= 1.5)"
echo "split / GDAL loop + sync time: $(ratio "$WALL_tool3_split" "$WALL_gdal_windows_sync")"
