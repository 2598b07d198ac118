#!/usr/bin/env bash
# The model input layer on a large glTF mesh and on a 3D Tiles set, through
# tool 7 (height shift) as a user runs it: the first run normalises the input,
# the second reuses the cached project. References in the same run: a plain
# read of the input, OpenSceneGraph's own osgconv turning the same mesh (as
# OBJ) into OSGB, and tool 7 on the cached project directly.
# usage: bench/model_input/adapt.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

n=${LQ_BENCH_GRID:-1500}          # n x n vertices, 2 (n-1)^2 triangles
tiles=${LQ_BENCH_TILES:-256}
tn=${LQ_BENCH_TILE_GRID:-100}
g++ -O2 -std=c++17 "$here/mi_bench_helper.cpp" -o "$work/helper"
"$work/helper" glb "$work/grid.glb" "$work/grid.obj" "$n"
mkdir -p "$work/tiles"
"$work/helper" tiles "$work/tiles" "$tiles" "$tn"
echo "glTF: ${n}x${n} vertices, $(du -m "$work/grid.glb" | cut -f1) MB GLB; 3D Tiles: $tiles tiles of ${tn}x${tn}, $(du -sm "$work/tiles" | cut -f1) MB"

tool="$build/bin/lq-run-tool"
v="--values 0.5,0,0,0,0,0"
measure plain_read cat "$work/grid.glb" "$work/grid.obj"
measure osgconv_obj osgconv "$work/grid.obj" "$work/ref.osgb"
measure glb_first "$tool" 7 "$work/grid.glb" "$work/out1" $v
measure glb_reused "$tool" 7 "$work/grid.glb" "$work/out2" $v
cache=$(ls -d "$TMPDIR"/LanqiModelAdapt-*/*/ | head -1)
measure shift_cached "$tool" 7 "$cache" "$work/out3" $v
echo "glb first run / osgconv of the same mesh: $(ratio "$WALL_glb_first" "$WALL_osgconv_obj")"
echo "glb reused run / tool 7 on the cached project: $(ratio "$WALL_glb_reused" "$WALL_shift_cached")  (target ~1)"
measure tiles_first "$tool" 7 "$work/tiles" "$work/out4" $v
measure tiles_reused "$tool" 7 "$work/tiles" "$work/out5" $v
echo "3D Tiles reused / first: $(ratio "$WALL_tiles_reused" "$WALL_tiles_first")"
