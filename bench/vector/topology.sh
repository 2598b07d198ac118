#!/usr/bin/env bash
# The topology check (op 40) of a made-up national boundary of one record
# with 2,000 parts (islands, lakes, a long rough coastline), beside a plain
# GEOS pairwise loop that intersects the same parts pair by pair.
# usage: bench/vector/topology.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
root=$(cd "$here/../.." && pwd)
islands=${LQ_BENCH_ISLANDS:-2000}
coast=${LQ_BENCH_COAST:-60000}

ninja -C "$build" lq_vector lq-run-tool >/dev/null
g++ -O2 -std=c++20 -I"$root" "$here/vec_bench.cpp" "$build/vector/liblq_vector.a" "$build/core/liblq_core.a" \
  -lpolyclipping -ldl -lpthread -o "$work/vec_bench"
gcc -O2 "$here/geos_topology.c" -I/usr/include/gdal -lgdal -lgeos_c -o "$work/geos_topology"

"$work/vec_bench" country "$work/country.shp" "$islands" "$coast"
ogrinfo -q -dialect SQLite -sql "SELECT ST_NumGeometries(geometry) AS parts, ST_NPoints(geometry) AS vertices FROM country" \
  "$work/country.shp" | grep -E "parts|vertices" || true
measure lq_topology "$build/bin/lq-run-tool" --vector 40 "$work/country.shp" "$work/topo.csv" --values 0.01
measure geos_pairwise "$work/geos_topology" "$work/country.shp" 0.01
"$work/geos_topology" "$work/country.shp" 0.01
echo "lq rows of the report: $(($(wc -l < "$work/topo.csv") - 1))"
echo "topology check / GEOS pairwise: $(ratio "$WALL_lq_topology" "$WALL_geos_pairwise")"
