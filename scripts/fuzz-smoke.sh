#!/usr/bin/env bash
# Short runs of every libFuzzer target over its committed seed corpus, so
# that a parser regression surfaces in `make test`. The fuzzers need clang;
# without it this says so and does nothing. They are built in a folder of
# their own (BUILD_DIR-fuzz) because the main build may use another compiler.
# Usage: fuzz-smoke.sh [BUILD_DIR] [seconds per target, default 5]
set -euo pipefail

build=${1:-build}
seconds=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
fuzz_build="$build-fuzz"

if ! command -v clang++ >/dev/null; then
  echo "fuzz smoke runs skipped: clang++ is not installed"
  exit 0
fi

if [ ! -f "$fuzz_build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" -DCORVEL_BUILD_FUZZERS=ON -DCORVEL_BUILD_APP=OFF \
    -DCORVEL_BUILD_DEMO_PANEL=OFF -DCORVEL_BUILD_TESTS=OFF -DCORVEL_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$fuzz_build" -j "${JOBS:-$(nproc)}" --target corvel_fuzzers

scratch=$(mktemp -d /tmp/corvel-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=()
while IFS= read -r fuzzer; do
  name=$(basename "$fuzzer")
  short=${name#fuzz_}
  seeds=$(find "$root/core/fuzz" "$root/app/fuzz" -type d -path "*/corpus/$short" | head -n 1)
  if [ -z "$seeds" ]; then
    echo "== $name: no seed corpus (corpus/$short)"
    failed+=("$name")
    continue
  fi
  # New inputs go to a scratch copy; the committed corpus stays as it is.
  corpus="$scratch/$short"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$scratch/$name-")
  dict=$(find "$(dirname "$seeds")/.." -maxdepth 1 -name "$short.dict" | head -n 1)
  [ -n "$dict" ] && options+=(-dict="$dict")
  echo "== $name (${seconds}s, seeds from ${seeds#"$root"/})"
  if ! "$fuzzer" "${options[@]}" "$corpus" >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    for artifact in "$scratch/$name-"*; do
      [ -e "$artifact" ] || continue
      echo "-- input that failed ($(basename "$artifact")), base64:"
      base64 "$artifact" | head -n 40
    done
    failed+=("$name")
  else
    grep -E '^Done [0-9]+ runs' "$scratch/$name.log" | sed 's/^/   /' || true
  fi
done < <(find "$fuzz_build" -type f -perm -u+x -name 'fuzz_*' | sort)

if ((${#failed[@]})); then
  echo "fuzz smoke runs failed: ${failed[*]}"
  exit 1
fi
echo "fuzz smoke runs passed"
