#!/usr/bin/env bash
# Memory of a large geocentric 3D Tiles set: the set is read one tile content
# at a time (twice: the box, then the tiles), so peak memory follows the
# largest tile, not the set. Runs tool 7 as a user does on a set of about
# 2 GB of b3dm tiles (512 tiles of about 4 MB) and on a quarter of it, and
# prints the peak memory of both: the ratio should stay near 1, far below
# the size ratio of 4. Reference in the same run: a plain read of the set.
# usage: bench/model_input/large_set.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/big" "$work/quarter"
tiles=${LQ_BENCH_BIG_TILES:-512}
tn=${LQ_BENCH_BIG_GRID:-270}
g++ -O2 -std=c++17 "$here/mi_bench_helper.cpp" -o "$work/helper"
"$work/helper" tiles "$work/big" "$tiles" "$tn"
"$work/helper" tiles "$work/quarter" "$((tiles / 4))" "$tn"
echo "sets: $(du -sm "$work/big" | cut -f1) MB and $(du -sm "$work/quarter" | cut -f1) MB of b3dm ($tn x $tn vertices a tile)"
tool="$build/bin/lq-run-tool"
v="--values 0.5,0,0,0,0,0"
measure plain_read sh -c "cat '$work/big'/*.b3dm > /dev/null"
measure quarter_first "$tool" 7 "$work/quarter" "$work/out1" $v
rm -rf "$work/out1" "$TMPDIR"/LanqiModelAdapt-*
measure big_first "$tool" 7 "$work/big" "$work/out2" $v
echo "peak memory big / quarter: $(ratio "$PEAK_big_first" "$PEAK_quarter_first")  (size ratio 4; bounded: near 1)"
echo "big first run / plain read: $(ratio "$WALL_big_first" "$WALL_plain_read")"
