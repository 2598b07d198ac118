#!/usr/bin/env bash
# The topology check (op 40) of a made-up national boundary of one record
# with 2,000 parts (islands, lakes, a long rough coastline), beside a plain
# GEOS pairwise loop that intersects the same parts pair by pair.
# usage: bench/vector/topology.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
source "$here/../common.sh"
source "$here/vec_setup.bash" geos_topology

make_country "$work/country.shp"
measure lq_topology "$build/bin/lq-run-tool" --vector 40 "$work/country.shp" "$work/topo.csv" --values 0.01
measure geos_pairwise "$work/geos_topology" "$work/country.shp" 0.01
"$work/geos_topology" "$work/country.shp" 0.01
echo "lq rows of the report: $(($(wc -l < "$work/topo.csv") - 1))"
echo "topology check / GEOS pairwise: $(ratio "$WALL_lq_topology" "$WALL_geos_pairwise")"
