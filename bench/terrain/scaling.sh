#!/usr/bin/env bash
# Terrain scaling benchmark.
# 1. TIN build time at 50,000 and 400,000 random points (no thinning) and
#    the ratio of the two (linear time would give 8), beside a Delaunay
#    triangulation of the same points by SciPy (Qhull) in the same run; then
#    the same over the nodes of a 1 m grid with one point in ten duplicated.
# 2. Classification chain (noise, two-stage, ground, buildings) and DEM of a
#    generated cloud, then of the same cloud with one point 100 km away: both
#    times and whether every result agrees.
# 3. The same chain over one site, and over that site with a second one 5 km
#    away (2 % more points): both times.
# Usage: bench/terrain/scaling.sh [build-dir] [stray-points]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
stray_points=${2:-2000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-terrainscale-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

# The reference triangulation comes from Debian's SciPy.
if ! /usr/bin/python3 -c 'import scipy.spatial, numpy' 2>/dev/null; then
  apt-get install -y python3-scipy python3-numpy >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 && apt-get install -y python3-scipy python3-numpy >/dev/null 2>&1; } ||
    { echo "python3-scipy could not be installed: no reference"; }
fi

ninja -C "$build" lq_terrain >/dev/null
g++ -std=c++20 -O2 -I"$root" "$here/scaling_bench.cpp" "$build/terrain/liblq_terrain.a" \
    "$build/pointcloud/liblq_pointcloud.a" "$build/core/liblq_core.a" -ldl -lpthread -o "$work/scaling_bench"

ref_delaunay() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, time, numpy as np
from scipy.spatial import Delaunay
p = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 2)
p = p - p.min(axis=0)
t = time.perf_counter(); d = Delaunay(p); s = time.perf_counter() - t
print("%.3f %d" % (s, len(d.simplices)))
PY
}

for layout in tin lattice; do
  declare -A tin=() ref=()
  for n in 50000 400000; do
    "$work/scaling_bench" "$layout" "$n" "$work/pts_$n.bin" | tee "$work/tin_$n.txt"
    tin[$n]=$(awk '{print $4}' "$work/tin_$n.txt")
    if /usr/bin/python3 -c 'import scipy.spatial' 2>/dev/null; then
      read -r s tri < <(ref_delaunay "$work/pts_$n.bin")
      ref[$n]=$s
      echo "scipy_delaunay_points $n s $s triangles $tri"
    else
      ref[$n]=0
    fi
  done
  printf '%-29s: %s  (at most 12; linear is 8)\n' "$layout 400k / 50k" "$(ratio "${tin[400000]}" "${tin[50000]}")"
  printf '%-29s: %s\n' "scipy 400k / 50k" "$(ratio "${ref[400000]}" "${ref[50000]}")"
  printf '%-29s: %s\n' "$layout / scipy at 50k" "$(ratio "${tin[50000]}" "${ref[50000]}")"
  printf '%-29s: %s\n' "$layout / scipy at 400k" "$(ratio "${tin[400000]}" "${ref[400000]}")"
done

"$work/scaling_bench" sites "$stray_points" | tee "$work/sites.txt"
read -r a b < <(awk '/^sites_points/ {print $6, $4}' "$work/sites.txt")
echo "two sites / one site         : $(ratio "${a:-0}" "${b:-0}")  (the second site adds 2 % of the points)"

/usr/bin/time -v "$work/scaling_bench" stray "$stray_points" >"$work/stray.txt" 2>"$work/time.txt" || true
cat "$work/stray.txt"
awk -F: '/Maximum resident set size/ {gsub(/ /,"",$2); printf "stray_peak_mb %.1f\n", $2/1024}' "$work/time.txt"
read -r a b < <(awk '/^stray_points/ {print $6, $4}' "$work/stray.txt")
echo "with stray / without         : $(ratio "${a:-0}" "${b:-0}")"
