#!/usr/bin/env bash
# Starts the toolbox: the main window where a display exists, otherwise the
# window-less end-to-end run on the sample raster and polygon, whose result
# file is printed.  Usage: bash scripts/run.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
exe="$build/bin/lqtoolbox"
if [ ! -x "$exe" ]; then
  echo "找不到 $exe（请先构建）" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe"
fi
sample="$root/data/sample"
work=$(mktemp -d "${TMPDIR:-/tmp}/lqtoolbox-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "没有可用的显示：以 --e2e 模式运行示例数据 $sample" >&2
rc=0
(cd "$work" && "$exe" --e2e "$sample/in.tif" "$sample/clip.shp" "$work/out.tif") || rc=$?
if [ -f "$work/_e2e_result.txt" ]; then cat "$work/_e2e_result.txt"; fi
echo "退出码 $rc" >&2
exit "$rc"
