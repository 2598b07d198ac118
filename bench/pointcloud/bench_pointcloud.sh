#!/usr/bin/env bash
# Point-cloud benchmark: a LAS 1.2 file of format 3 (20 million points by
# default) is loaded beside a plain sequential read of the same bytes, thinned
# to a quarter of its points, clipped by a 100-vertex polygon and written back
# as LAS, in one process; the disk's own speed for the same bytes (a plain
# write with fsync) is measured in the same run. Two clouds: points along
# scan lines, and uniformly random points over the same square, where no two
# neighbours in the file share a voxel. Prints the ratios and the peak memory
# against the cloud's arrays, with their targets, for each.
# Usage: bench/pointcloud/bench_pointcloud.sh [build-dir] [points]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
points=${2:-20000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-pcbench-XXXXXX")
trap 'rm -rf "$work"' EXIT

ninja -C "$build" lq_pointcloud lq_core >/dev/null
g++ -std=c++20 -O2 -I"$root" "$here/pc_bench.cpp" \
    "$build/pointcloud/liblq_pointcloud.a" "$build/core/liblq_core.a" -ldl -lpthread -o "$work/pc_bench"

for cloud in scan random; do
echo "== $cloud cloud: generating $points points"
"$work/pc_bench" gen "$points" "$work/in.las" "$cloud"
ls -l "$work/in.las" | awk '{printf "file_mb %.1f\n", $5/1048576}'
# twice, so that both runs read from the page cache
"$work/pc_bench" read "$work/in.las" >/dev/null
read_line=$("$work/pc_bench" read "$work/in.las")
echo "$read_line"
target=$((points / 4))
/usr/bin/time -v "$work/pc_bench" run "$work/in.las" "$work/out.las" "$target" >"$work/run.txt" 2>"$work/time.txt"
cat "$work/run.txt"
# the disk's own time for the bytes of the output, flushed like the output
disk_s=$(python3 - "$work/out.las" "$work/disk.bin" <<'PY'
import os, sys, time
size = os.path.getsize(sys.argv[1]); block = b"\1" * (4 << 20)
t = time.time(); fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
left = size
while left > 0:
    left -= os.write(fd, block[:min(left, len(block))])
os.fsync(fd); os.close(fd); os.unlink(sys.argv[2]); print("%.3f" % (time.time() - t))
PY
)
echo "disk_write_fsync_s $disk_s"
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); print $2}' "$work/time.txt")
awk -v rl="$read_line" -v peak="$peak_kb" -v disk="$disk_s" -v cloud="$cloud" '
  BEGIN { split(rl, a, " "); plain = a[2] }
  /^points/ { arrays = $4 }
  /^load_s/ { load = $2 }
  /^thin_s/ { thin = $2 }
  /^clip_s/ { clip = $2 }
  /^write_s/ { wr = $2 }
  /^encode_write_s/ { enc = $2 }
  END {
    printf "[%s] load / plain read : %.2f  (target <= 2)\n", cloud, load / plain
    printf "[%s] thin / load       : %.2f  (target <= 12)\n", cloud, thin / load
    printf "[%s] clip / load       : %.2f  (target <= 3)\n", cloud, clip / load
    printf "[%s] write / load      : %.2f  (target <= 4)\n", cloud, wr / load
    printf "[%s] write / disk      : %.2f  (the same bytes written and flushed by a plain write: %.2f s)\n", cloud, wr / disk, disk
    printf "[%s] encode+write/load : %.2f  (the writer without the flush and rename)\n", cloud, enc / load
    printf "[%s] peak / arrays     : %.2f  (target <= 1.3; peak %.1f MB, arrays %.1f MB)\n", cloud, peak / 1024 / arrays, peak / 1024, arrays
  }' "$work/run.txt"
rm -f "$work/in.las" "$work/out.las"
done
