#!/usr/bin/env bash
# Shapefile reprojection of the projection-transform page against ogr2ogr on
# the same polygons (EPSG:4326 -> EPSG:4547), wall time and peak memory.
# Usage: bash bench/panel/reproject.sh <build-dir> [polygon count]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
count=${2:-200000}
source "$root/bench/common.sh"
exe="$build/bin/lq-panel-reproject"
command -v ogr2ogr >/dev/null || { echo "ogr2ogr not found"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-bench-panel.XXXXXX")
trap 'rm -rf "$work"' EXIT

# polygons of 21 vertices (a closed 20-gon) around China, one attribute
awk -v n="$count" 'BEGIN {
  print "WKT,NAME"; srand(7);
  for (i = 0; i < n; i++) {
    cx = 110 + rand() * 8; cy = 25 + rand() * 10; r = 0.001 + rand() * 0.01;
    s = "\"POLYGON((";
    for (k = 0; k <= 20; k++) { a = 6.283185307 * (k % 20) / 20;
      s = s sprintf("%s%.8f %.8f", (k ? "," : ""), cx + r * cos(a), cy + r * sin(a)); }
    print s "))\",p" i;
  } }' > "$work/in.csv"
ogr2ogr -f "ESRI Shapefile" -a_srs EPSG:4326 -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO \
  "$work/in.shp" "$work/in.csv" >/dev/null
echo "input: $count polygons, $((count * 21)) vertices, $(du -h "$work/in.shp" | cut -f1) .shp"

measure reference ogr2ogr -f "ESRI Shapefile" -s_srs EPSG:4326 -t_srs EPSG:4547 "$work/ref.shp" "$work/in.shp"
measure panel "$exe" "$work/in.shp" "$work/out.shp" 4326 4547
"$exe" "$work/in.shp" "$work/out2.shp" 4326 4547
echo "time ratio panel/reference: $(ratio "$WALL_panel" "$WALL_reference")"
echo "memory ratio panel/reference: $(ratio "$PEAK_panel" "$PEAK_reference")"
