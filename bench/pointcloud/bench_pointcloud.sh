#!/usr/bin/env bash
# Point-cloud benchmark: a 50-million-point LAS 1.2 file (format 3) is loaded
# beside a plain sequential read of the same bytes, thinned to 5 million
# points, clipped by a 100-vertex polygon and written back as LAS, in one
# process. Prints the ratios and the peak memory against the cloud's arrays.
# Usage: bench/pointcloud/bench_pointcloud.sh [build-dir] [points]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
points=${2:-50000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-pcbench-XXXXXX")
trap 'rm -rf "$work"' EXIT

ninja -C "$build" lq_pointcloud lq_core >/dev/null
g++ -std=c++20 -O2 -I"$root" "$here/pc_bench.cpp" \
    "$build/pointcloud/liblq_pointcloud.a" "$build/core/liblq_core.a" -ldl -lpthread -o "$work/pc_bench"

echo "generating $points points"
"$work/pc_bench" gen "$points" "$work/in.las"
ls -l "$work/in.las" | awk '{printf "file_mb %.1f\n", $5/1048576}'
# twice, so that both runs read from the page cache
"$work/pc_bench" read "$work/in.las" >/dev/null
read_line=$("$work/pc_bench" read "$work/in.las")
echo "$read_line"
/usr/bin/time -v "$work/pc_bench" run "$work/in.las" "$work/out.las" 5000000 >"$work/run.txt" 2>"$work/time.txt"
cat "$work/run.txt"
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}' "$work/time.txt")
awk -v rl="$read_line" -v peak="$peak_kb" '
  BEGIN { split(rl, a, " "); plain = a[2] }
  /^arrays_mb/ { arrays = $4 }
  /^points/ { arrays = $4 }
  /^load_s/ { load = $2 }
  /^thin_s/ { thin = $2 }
  /^clip_s/ { clip = $2 }
  /^write_s/ { wr = $2 }
  END {
    printf "load / plain read : %.2f  (target <= 2)\n", load / plain
    printf "thin / load       : %.2f  (target <= 3)\n", thin / load
    printf "clip / load       : %.2f  (target <= 3)\n", clip / load
    printf "write             : %.2f s\n", wr
    printf "peak memory       : %.1f MB = %.2f x the arrays (%.1f MB; target <= 1.3)\n", peak / 1024, peak / 1024 / arrays, arrays
  }' "$work/run.txt"
