#!/usr/bin/env bash
# Runs every benchmark script under bench/ with the given build folder.
set -u
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
status=0
for s in "$here"/*/*.sh; do
  echo "== ${s#$here/}"
  bash "$s" "$build" || status=1
done
exit $status
