#!/usr/bin/env bash
# Tools 10, 11 and 12 on a generated tile set (half organisational tiles,
# half fine tiles of 32,768 textured triangles each). References in the same
# run: osgconv merging every tile into one STL and one OBJ file, and a plain
# parallel read and write of every tile through OpenSceneGraph. Then the 3D
# Tiles export of a set of thousands of small tiles beside the OBJ export of
# the same set (one b3dm a tile against one file for all: the cost of a file
# each).
# usage: bench/model_export/export.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"

tiles=${LQ_BENCH_TILES:-200}
g++ -O2 -std=c++17 "$here/../model/osg_bench_helper.cpp" -o "$work/helper" \
  $(pkg-config --cflags --libs openscenegraph-osgDB openscenegraph-osg)
mkdir -p "$work/set"
"$work/helper" gen "$work/set" "$tiles"
echo "set: $tiles tiles, $(du -sm "$work/set" | cut -f1) MB"
mapfile -t files < <(find "$work/set/Data" -name '*.osgb' | sort)
cat "${files[@]}" > /dev/null  # into the page cache

tool="$build/bin/lq-run-tool"
mkdir -p "$work/ref" "$work/out"
measure plain_copy "$work/helper" copy "$work/set" "$work/ref/copy"
if command -v osgconv > /dev/null; then
  measure osgconv_stl osgconv "${files[@]}" "$work/ref/all.stl"
  measure osgconv_obj osgconv "${files[@]}" "$work/ref/all.obj"
fi
measure export_stl "$tool" 12 "$work/set/Data" "$work/out/stl/m.stl" --values 2,0,0,0,0,0
measure export_obj "$tool" 12 "$work/set/Data" "$work/out/obj/m.obj" --values 0,0,0,0,0,0
measure export_3dtiles "$tool" 12 "$work/set/Data" "$work/out/tiles" --values 1,0,0,0,0,0
measure sample_las "$tool" 10 "$work/set/Data" "$work/out/p.las" --values 0,0.5,0,0,0,0
measure ortho "$tool" 11 "$work/set/Data" "$work/out/o.tif" --values 0,0.25,0,0,0,0
echo "STL bytes ours $(stat -c %s "$work/out/stl/m.stl")"
if [ -n "${WALL_osgconv_stl:-}" ]; then
  echo "STL export / osgconv STL: $(ratio "$WALL_export_stl" "$WALL_osgconv_stl")"
  echo "OBJ export (with atlas) / osgconv OBJ: $(ratio "$WALL_export_obj" "$WALL_osgconv_obj")"
fi
echo "3D Tiles export / plain read+write: $(ratio "$WALL_export_3dtiles" "$WALL_plain_copy")"
echo "peak MB: stl $PEAK_export_stl, obj $PEAK_export_obj, 3dtiles $PEAK_export_3dtiles, las $PEAK_sample_las, ortho $PEAK_ortho"

blocks=${LQ_BENCH_BLOCKS:-640}
mkdir -p "$work/many_set"
"$work/helper" many "$work/many_set" "$blocks"
mapfile -t many < <(find "$work/many_set/Data" -name '*.osgb')
cat "${many[@]}" > /dev/null
echo "set of small tiles: ${#many[@]} tiles, $(du -sm "$work/many_set" | cut -f1) MB"
measure many_obj "$tool" 12 "$work/many_set/Data" "$work/out/many_obj/m.obj" --values 0,0,0,0,0,0
measure many_3dtiles "$tool" 12 "$work/many_set/Data" "$work/out/many_tiles" --values 1,0,0,0,0,0
echo "3D Tiles export / OBJ export, ${#many[@]} tiles: $(ratio "$WALL_many_3dtiles" "$WALL_many_obj")"
