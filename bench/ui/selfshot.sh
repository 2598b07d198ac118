#!/usr/bin/env bash
# Whole-process time and peak memory of `lqtoolbox --selfshot` (which waits
# 120 ms by design), without a display and, where xvfb-run exists, with a
# real X window; the reference is the bare 120 ms wait. Then the repaint
# time of a hover change.  Usage: bash bench/ui/selfshot.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
exe="$build/bin/lqtoolbox"
work=$(mktemp -d "${TMPDIR:-/tmp}/lq-bench-ui.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

measure() {  # label, command...
  local label=$1; shift
  local best=999 mem=0
  for _ in 1 2 3 4 5; do
    /usr/bin/time -v -o t.txt "$@" >/dev/null 2>&1
    local wall; wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2,a,":"); print a[1]*60+a[2]}' t.txt)
    local rss; rss=$(awk -F': ' '/Maximum resident/ {print $2}' t.txt)
    best=$(awk -v a="$best" -v b="$wall" 'BEGIN{print (b<a)?b:a}')
    [ "$rss" -gt "$mem" ] && mem=$rss
  done
  echo "$label: best wall ${best} s, peak RSS $((mem / 1024)) MB"
  echo "$best" > last.txt
}

measure "reference (sleep 0.12)" sleep 0.12
ref=$(cat last.txt)
measure "selfshot, no display" env -u DISPLAY -u WAYLAND_DISPLAY "$exe" --selfshot
own=$(cat last.txt)
echo "ratio to the bare wait: $(awk -v a="$own" -v b="$ref" 'BEGIN{printf "%.2f", a/b}')"
if command -v xvfb-run >/dev/null; then
  export -f measure
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c "cd '$work'; $(declare -f measure); measure 'selfshot, Xvfb window' '$exe' --selfshot"
fi
if [ -x "$build/bin/lq-ui-bench" ]; then "$build/bin/lq-ui-bench"; fi
