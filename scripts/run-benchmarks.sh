#!/usr/bin/env bash
# Runs every benchmark the build produced and prints its figures. Benchmarks
# measure; they never pass or fail on a number.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac

found=0
while IFS= read -r bench; do
  found=1
  echo "== $(basename "$bench")"
  "$bench"
done < <(find "$build" -type f -perm -u+x -name 'bench_*' | sort)
for script in "$root"/scripts/bench-*.sh; do
  [ -e "$script" ] || continue
  found=1
  echo "== $(basename "$script")"
  "$script" "$build"
done
[ "$found" = 1 ] || echo "no benchmarks were built"
