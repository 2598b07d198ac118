#!/usr/bin/env bash
# The file browser's listing of a 50 000-file folder (read, sort, Shapefile
# grouping and the list texts) beside `ls -la` of the same folder, and the
# picker's search per keystroke over the system's proj.db.
# Usage: bash bench/ui2/listing.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/common.sh"
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
exe="$build/bin/lq-ui2-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-bench-ui2.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/big"
( cd "$work/big"
  for i in $(seq 1 10000); do : > "r$i.shp"; : > "r$i.dbf"; : > "r$i.shx"; : > "p$i.las"; : > "t$i.tif"; done
  mkdir d1 d2 d3 )
echo "folder: $(ls -f "$work/big" | wc -l) names"
# warm the directory cache once for both
ls -la "$work/big" > /dev/null
measure LIST "$exe" list "$work/big"
"$exe" list "$work/big"
measure LS ls -la --time-style=+%Y-%m-%d\ %H:%M "$work/big"
echo "ratio list/ls: $(ratio "$WALL_LIST" "$WALL_LS")"
if "$exe" crs > /dev/null 2>&1; then
  measure CRS "$exe" crs
  "$exe" crs
fi
