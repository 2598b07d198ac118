#!/usr/bin/env bash
# Raster tools on a 10000 x 10000 three-band Byte GeoTIFF, each beside the
# GDAL utility that does the same job: resample to half resolution, mosaic of
# four 5000 x 5000 tiles, pyramids, reprojection between two Gauss-Kruger
# zones, and a clip by a polygon in the raster's system and in another.
# usage: bench/raster/raster.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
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
# Tool 5 builds the levels into a copy of the file that replaces it only when
# complete, and makes the copy durable first. On a file system that clones
# (XFS, btrfs) the copy costs nothing; elsewhere it is a copy of the whole file
# and its sync, which the second reference, gdaladdo followed by a sync of the
# file, pays in part.
for f in p_ref p_sync p; do cp "$work/in.tif" "$work/$f.tif"; done
sync
measure gdaladdo gdaladdo -q -r average "$work/p_ref.tif" 2 4 8 16 32
measure gdaladdo_sync bash -c "gdaladdo -q -r average '$work/p_sync.tif' 2 4 8 16 32 && sync '$work/p_sync.tif'"
measure tool5_pyramids "$run" 5 "$work/p.tif" ""
echo "pyramids / gdaladdo time: $(ratio "$WALL_tool5_pyramids" "$WALL_gdaladdo")  (target <= 1.5 where the file system clones)"
echo "pyramids / gdaladdo+sync time: $(ratio "$WALL_tool5_pyramids" "$WALL_gdaladdo_sync")"
rm -f "$work"/p_ref.tif "$work"/p_sync.tif "$work"/p.tif

echo "-- reprojection EPSG:4547 -> EPSG:4546 (bilinear)"
measure gdalwarp gdalwarp -q -r bilinear -t_srs EPSG:4546 "$work/in.tif" "$work/ref_w.tif"
measure tool22_reproject "$run" 22 "$work/in.tif" "$work/w.tif" --values 0,4546,0,0,0,0
echo "reprojection / gdalwarp time: $(ratio "$WALL_tool22_reproject" "$WALL_gdalwarp")  (target <= 1.5)"

rm -f "$work"/ref_w.tif "$work"/w.tif

echo "-- clip by a 2,000-vertex polygon, in the raster's system and in longitude/latitude"
awk -v x0=$x0 -v s="$size" 'BEGIN { pi = atan2(0, -1); printf "id,WKT\n1,\"POLYGON(("
  for (i = 0; i <= 2000; i++) { a = 2 * pi * (i % 2000) / 2000; r = s * (0.42 + 0.05 * sin(7 * a))
    printf "%s%.3f %.3f", (i ? "," : ""), x0 + s / 2 + r * cos(a), 3000000 + s / 2 + r * sin(a) }
  printf "))\"\n" }' > "$work/cut.csv"
ogr2ogr -q -a_srs EPSG:4547 -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO "$work/cut.shp" "$work/cut.csv"
ogr2ogr -q -t_srs EPSG:4490 "$work/cut_ll.shp" "$work/cut.shp"
measure gdalwarp_cutline gdalwarp -q -cutline "$work/cut.shp" -crop_to_cutline -dstnodata 0 "$work/in.tif" "$work/ref_k.tif"
measure tool0_clip "$run" 0 "$work/in.tif" "$work/k.tif" --aux "$work/cut.shp"
echo "clip / gdalwarp -cutline time: $(ratio "$WALL_tool0_clip" "$WALL_gdalwarp_cutline")"
rm -f "$work"/ref_k.tif "$work"/k.tif
measure gdalwarp_cutline_ll gdalwarp -q -cutline "$work/cut_ll.shp" -crop_to_cutline -dstnodata 0 "$work/in.tif" "$work/ref_k.tif"
measure tool0_clip_ll "$run" 0 "$work/in.tif" "$work/k.tif" --aux "$work/cut_ll.shp"
echo "clip (polygon in EPSG:4490) / gdalwarp -cutline time: $(ratio "$WALL_tool0_clip_ll" "$WALL_gdalwarp_cutline_ll")"
rm -f "$work"/ref_k.tif "$work"/k.tif "$work"/cut*

echo "-- band composite, format conversion and 8-bit CAD export (time and memory)"
measure gdal_translate_b gdal_translate -q -b 3 -b 2 -b 1 "$work/in.tif" "$work/ref_c.tif"
measure tool2_composite "$run" 2 "$work/in.tif" "$work/c.tif" --aux "3,2,1"
echo "composite / gdal_translate -b time: $(ratio "$WALL_tool2_composite" "$WALL_gdal_translate_b")"
rm -f "$work"/ref_c.tif "$work"/c.tif
measure gdal_translate_hfa gdal_translate -q -of HFA "$work/in.tif" "$work/ref.img"
measure tool13_convert "$run" 13 "$work/in.tif" "$work/conv.tif" --values 1,0,0,0,0,0
echo "conversion / gdal_translate -of HFA time: $(ratio "$WALL_tool13_convert" "$WALL_gdal_translate_hfa")"
rm -f "$work"/ref.img "$work"/conv.img "$work"/conv.prj "$work"/*.aux.xml
mkdir -p "$work/cad"
measure gdal_translate_jpeg gdal_translate -q -co COMPRESS=JPEG -co JPEG_QUALITY=85 "$work/in.tif" "$work/ref_j.tif"
measure tool23_cad "$run" 23 "$work/in.tif" "$work/cad" --values 0,0,0,0,0,0
echo "CAD export / gdal_translate JPEG GeoTIFF time: $(ratio "$WALL_tool23_cad" "$WALL_gdal_translate_jpeg")"

echo "peak memory (MB): clip $PEAK_tool0_clip, clip (EPSG:4490 polygon) $PEAK_tool0_clip_ll, resample $PEAK_tool1_resample, mosaic $PEAK_tool4_mosaic, pyramids $PEAK_tool5_pyramids, reprojection $PEAK_tool22_reproject, composite $PEAK_tool2_composite, conversion $PEAK_tool13_convert, CAD export $PEAK_tool23_cad  (target < 1024)"
