# Sourced by the vector benchmarks after common.sh: builds the toolbox's
# vector library, lq-run-tool and the data generator (vec_bench) into $work,
# and, with an argument, a GEOS reference program of that name beside them.
# Sets $root. Named .bash since bench/run-all.sh runs every .sh as a benchmark.
root=$(cd "$here/../.." && pwd)
ninja -C "$build" lq_vector lq-run-tool >/dev/null
g++ -O2 -std=c++20 -I"$root" -I/usr/include/gdal "$here/vec_bench.cpp" "$build/vector/liblq_vector.a" \
  "$build/core/liblq_core.a" -lpolyclipping -ldl -lpthread -o "$work/vec_bench"
if [ $# -gt 0 ]; then
  gcc -O2 "$here/$1.c" -I/usr/include/gdal -lgdal -lgeos_c -o "$work/$1"
fi

# usage: make_country FILE -> a made-up national boundary of one record with
# $LQ_BENCH_ISLANDS parts (islands, lakes) and a rough coast of
# $LQ_BENCH_COAST vertices, its parts and vertices printed through OGR.
make_country() {
  "$work/vec_bench" country "$1" "${LQ_BENCH_ISLANDS:-2000}" "${LQ_BENCH_COAST:-60000}"
  local layer
  layer=$(basename "$1" .shp)
  ogrinfo -q -dialect SQLite -sql "SELECT ST_NumGeometries(geometry) AS parts, ST_NPoints(geometry) AS vertices FROM $layer" \
    "$1" | grep -E "parts|vertices" || true
}
