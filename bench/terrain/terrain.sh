#!/usr/bin/env bash
# Terrain benchmark: a generated cloud (default 10 million points, ~10 per m²,
# hills, flat roofs, low outliers) goes through noise, ground and building
# classification (and the two-stage classifier on a copy), a 1 m DEM, 0.5 m contours and a 50,000-point TIN rasterised
# at 1 m, in one process. References in the same run: gdal_contour on the
# same DEM, and gdal_grid's linear (Delaunay) interpolation of the TIN's
# points onto the same grid. Prints the ratios and the peak memory.
# Usage: bench/terrain/terrain.sh [build-dir] [points]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
points=${2:-10000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-terrainbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

ninja -C "$build" lq_terrain >/dev/null
g++ -std=c++20 -O2 -I"$root" "$here/terrain_bench.cpp" "$build/terrain/liblq_terrain.a" \
    "$build/pointcloud/liblq_pointcloud.a" "$build/core/liblq_core.a" -ldl -lpthread -o "$work/terrain_bench"

/usr/bin/time -v "$work/terrain_bench" "$points" "$work" >"$work/run.txt" 2>"$work/time.txt"
cat "$work/run.txt"
awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); printf "peak_mb %.1f\n", $2/1024}' "$work/time.txt"

measure GDAL_CONTOUR gdal_contour -q -i 0.5 -a elev -f "ESRI Shapefile" "$work/dem.asc" "$work/contours.shp"
cat >"$work/pts.vrt" <<VRT
<OGRVRTDataSource><OGRVRTLayer name="pts"><SrcDataSource>$work/pts.csv</SrcDataSource>
<GeometryType>wkbPoint</GeometryType><GeometryField encoding="PointFromColumns" x="x" y="y" z="z"/>
</OGRVRTLayer></OGRVRTDataSource>
VRT
read -r x0 x1 y0 y1 gx gy <"$work/grid.txt"
measure GDAL_GRID_LINEAR gdal_grid -q -a linear:radius=0 -zfield z -ot Float32 -of GTiff \
    -txe "$x0" "$x1" -tye "$y0" "$y1" -outsize "$gx" "$gy" "$work/pts.vrt" "$work/grid.tif"

contours=$(awk '/^contours_s/ {print $2}' "$work/run.txt")
tin=$(awk '/^tin_s/ {print $2 + $8}' "$work/run.txt")
echo "contours / gdal_contour       : $(ratio "$contours" "$WALL_GDAL_CONTOUR")"
echo "tin+tin_to_dem / gdal_grid lin: $(ratio "$tin" "$WALL_GDAL_GRID_LINEAR")"
