#!/usr/bin/env bash
# bench/fuzz/run.sh SECONDS [TARGET...]
# Builds the fuzz targets of the parsers with clang (libFuzzer, address and
# undefined-behaviour sanitizers) in build-fuzz/, seeds each from tests/data/
# and from small generated inputs, and runs each for SECONDS. Prints one line
# per target; a crash, a leak, a timeout or an out-of-memory stops that
# target, is kept in build-fuzz/findings/<target>/ and makes the script fail.
set -uo pipefail
secs="${1:?usage: bench/fuzz/run.sh SECONDS [TARGET...]}"
shift
# `make bench` hands every script its build folder: a short pass then.
case "$secs" in ''|*[!0-9]*) secs=10; set -- ;; esac
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
jobs="${JOBS:-6}"
all=(las ply text_points dbf shp json gltf b3dm tileset metadata srs_origin exif ply_mesh)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

cc="${FUZZ_CC:-clang-14}"
cxx="${FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (apt-get install clang-14 libclang-rt-14-dev)"; exit 2; }
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLQ_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >"$build.configure.log" 2>&1 ||
    { echo "fuzz: configure failed (see $build.configure.log)"; exit 2; }
fi
cmake --build "$build" -j "$jobs" --target fuzz_all >"$build/fuzz-build.log" 2>&1 ||
  { echo "fuzz: build failed (see $build/fuzz-build.log)"; tail -20 "$build/fuzz-build.log"; exit 2; }

seeds="$build/seeds"
rm -rf "$seeds"
python3 "$root/bench/fuzz/make_seeds.py" "$seeds" || exit 2
# The real files of the repository (LAZ is compressed: not LAS bytes).
data="$root/tests/data"
mkdir -p "$seeds/las" "$seeds/dbf" "$seeds/metadata"
cp "$data"/las/*.las "$seeds/las/" 2>/dev/null
# Point-cloud PLY headers are mesh headers without faces.
cp "$seeds"/ply/* "$seeds/ply_mesh/" 2>/dev/null
cp "$data"/shp/*.dbf "$seeds/dbf/" 2>/dev/null
find "$data" -name metadata.xml -exec cp {} "$seeds/metadata/data-metadata.xml" \; 2>/dev/null
# The fuzzer's own regression inputs: every crash found so far.
for t in "${all[@]}"; do
  [ -d "$root/tests/fuzz/regressions/$t" ] && mkdir -p "$seeds/$t" && cp "$root/tests/fuzz/regressions/$t"/* "$seeds/$t/" 2>/dev/null
done

failed=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz: no target $t"; failed=1; continue; }
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$build/findings/$t.log"
  # The runs read small files: inputs beyond 1 MB and 2 GB of memory are
  # not what the parsers are tried for here.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$seeds/$t" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  if [ $rc -eq 0 ]; then
    printf '%-12s ok      %10s runs  cov %s\n' "$t" "${runs:-?}" "${cov:-?}"
  else
    art=$(ls -t "$findings" 2>/dev/null | head -1)
    printf '%-12s FAILED  %10s runs  (%s; see %s)\n' "$t" "${runs:-?}" "${art:-no artifact}" "$log"
    grep -m3 -E 'ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' "$log" | sed 's/^/    /'
    failed=1
  fi
done
exit $failed
