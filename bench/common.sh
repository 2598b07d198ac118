# Shared helpers of the benchmark scripts: a private work folder ($work),
# removed on exit, and a timer that reads back a command's wall time (s) and
# peak resident memory (MB) through GNU time.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# usage: measure NAME command args...   -> sets WALL_<NAME> and PEAK_<NAME>
measure() {
  local name=$1; shift
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "command failed: $*"; tail -5 "$log"; rm -f "$log"; return 1; }
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2/1024}' "$log")
  rm -f "$log"
  printf -v "WALL_$name" '%s' "$wall"
  printf -v "PEAK_$name" '%s' "$peak"
  printf '%-28s wall %8.2f s   peak %8.1f MB\n' "$name" "$wall" "$peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
