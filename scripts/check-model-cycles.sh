#!/usr/bin/env bash
# Fails when the object files of the given static libraries call each other
# in a cycle. An edge a.o -> b.o stands for a symbol that a.o needs and b.o
# defines; only strong global definitions count (an inline function or a
# template instantiated in several files defines nothing of one file's own).
# Usage: check-model-cycles.sh LIB.a...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 LIB.a..." >&2; exit 2; }
NM="${NM:-nm}"
edges="$(
  for lib in "$@"; do
    [ -f "$lib" ] || { echo "no library $lib" >&2; exit 2; }
    # "lib.a:member.o: [address] TYPE symbol"; the library keeps two members
    # of one name apart.
    "$NM" -A "$lib" | awk -v lib="$(basename "$lib")" '{
      n = split($1, p, ":"); obj = lib ":" p[n - 1];
      if (NF == 4) { type = $3; sym = $4 } else if (NF == 3) { type = $2; sym = $3 } else next;
      print obj, type, sym }'
  done | awk '
    $2 ~ /^[TDBRGS]$/ { def[$3] = $1; next }
    $2 == "U" { n++; user[n] = $1; need[n] = $3 }
    END { for (i = 1; i <= n; i++) if ((need[i] in def) && def[need[i]] != user[i]) print user[i], def[need[i]] }' |
    sort -u
)"
if ! out="$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null)" || [ -n "$out" ]; then
  echo "object files that call each other in a cycle:" >&2
  printf '%s\n' "$out" | sed -n 's/^tsort: //p' >&2
  exit 1
fi
echo "no cycle among $(printf '%s\n' "$edges" | wc -l) calls between the object files of: $(for l in "$@"; do basename "$l"; done | tr '\n' ' ')"
