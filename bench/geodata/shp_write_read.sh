#!/usr/bin/env bash
# Shapefile writer and reader on 1,000,000 polygons of 10 vertices with 10
# attribute fields, beside ogr2ogr copying the same file in the same run.
# The write time includes generating the records in memory.
# usage: bench/geodata/shp_write_read.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

count=${LQ_BENCH_FEATURES:-1000000}
root=$(cd "$here/../.." && pwd)
ninja -C "$build" lq_core >/dev/null
g++ -O2 -std=c++20 -I"$root" -I/usr/include/gdal "$here/shp_bench.cpp" "$build/core/liblq_core.a" \
  -ldl -lpthread -o "$work/shp_bench"

measure lq_write "$work/shp_bench" write "$work/a.shp" "$count"
wheld=$("$work/shp_bench" write "$work/c.shp" "$count" 2>&1 | sed -n 's/.*held \([0-9.]*\) MB.*/\1/p')
rm -f "$work"/c.*
echo "records held by the writer's caller: ${wheld} MB"
echo "set: $(du -cm "$work"/a.* | tail -1 | cut -f1) MB on disk"
cat "$work"/a.* > /dev/null  # into the page cache
measure ogr2ogr_copy ogr2ogr -f "ESRI Shapefile" "$work/b.shp" "$work/a.shp"
measure lq_read "$work/shp_bench" read "$work/a.shp"
held=$("$work/shp_bench" read "$work/a.shp" 2>&1 | sed -n 's/.*held \([0-9.]*\) MB.*/\1/p')
echo "records held after reading: ${held} MB"
echo "write / ogr2ogr copy: $(ratio "$WALL_lq_write" "$WALL_ogr2ogr_copy")  (target <= 1)"
echo "read / ogr2ogr copy:  $(ratio "$WALL_lq_read" "$WALL_ogr2ogr_copy")  (target <= 1)"
echo "write peak / records held: $(ratio "$PEAK_lq_write" "$wheld")  (target <= 2)"
echo "read peak / records held: $(ratio "$PEAK_lq_read" "$held")  (target <= 2)"
