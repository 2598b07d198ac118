#!/usr/bin/env bash
# Raster tools on a 10000 x 10000 three-band Byte GeoTIFF, each beside the
# GDAL utility that does the same job: resample to half resolution, mosaic of
# four 5000 x 5000 tiles, pyramids, and reprojection between two
# Gauss-Kruger zones.
# usage: bench/raster/raster.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run="$build/bin/lq-run-tool"

size=${LQ_BENCH_SIZE:-10000}
half=$((size / 2))
x0=500000; y0=$((3000000 + size))
gdal_create -of GTiff -outsize "$size" "$size" -bands 3 -ot Byte -burn 90 -burn 140 -burn 200 \
  -a_srs EPSG:4547 -a_ullr $x0 $y0 $((x0 + size)) 3000000 "$work/in.tif" >/dev/null
for r in 0 1; do
  for c in 0 1; do
    gdal_translate -q -srcwin $((c * half)) $((r * half)) $half $half "$work/in.tif" "$work/t$r$c.tif"
  done
done
cat "$work"/*.tif > /dev/null  # into the page cache

echo "-- resample to half resolution (1 m -> 2 m)"
measure gdal_translate_tr gdal_translate -q -r near -tr 2 2 "$work/in.tif" "$work/ref_res.tif"
measure tool1_resample "$run" 1 "$work/in.tif" "$work/res.tif" --values 2,0,0,0,0,0
echo "resample / gdal_translate time: $(ratio "$WALL_tool1_resample" "$WALL_gdal_translate_tr")  (target <= 1.5)"
rm -f "$work"/ref_res.tif "$work"/res.tif

echo "-- mosaic of four tiles"
measure gdalbuildvrt_translate bash -c "gdalbuildvrt -q '$work/m.vrt' '$work'/t??.tif && gdal_translate -q '$work/m.vrt' '$work/ref_m.tif'"
measure tool4_mosaic "$run" 4 "$work/t00.tif" "$work/m.tif" --aux "$work/t01.tif;$work/t10.tif;$work/t11.tif"
echo "mosaic / gdalbuildvrt+gdal_translate time: $(ratio "$WALL_tool4_mosaic" "$WALL_gdalbuildvrt_translate")  (target <= 1.5)"
rm -f "$work"/ref_m.tif "$work"/m.tif "$work"/m.vrt

echo "-- pyramids (AVERAGE, 2..32)"
cp "$work/in.tif" "$work/p_ref.tif"
cp "$work/in.tif" "$work/p.tif"
measure gdaladdo gdaladdo -q -r average "$work/p_ref.tif" 2 4 8 16 32
measure tool5_pyramids "$run" 5 "$work/p.tif" ""
echo "pyramids / gdaladdo time: $(ratio "$WALL_tool5_pyramids" "$WALL_gdaladdo")  (target <= 1.5)"
rm -f "$work"/p_ref.tif "$work"/p.tif

echo "-- reprojection EPSG:4547 -> EPSG:4546 (bilinear)"
measure gdalwarp gdalwarp -q -r bilinear -t_srs EPSG:4546 "$work/in.tif" "$work/ref_w.tif"
measure tool22_reproject "$run" 22 "$work/in.tif" "$work/w.tif" --values 0,4546,0,0,0,0
echo "reprojection / gdalwarp time: $(ratio "$WALL_tool22_reproject" "$WALL_gdalwarp")  (target <= 1.5)"

echo "peak memory (MB): resample $PEAK_tool1_resample, mosaic $PEAK_tool4_mosaic, pyramids $PEAK_tool5_pyramids, reprojection $PEAK_tool22_reproject  (target < 1024)"
