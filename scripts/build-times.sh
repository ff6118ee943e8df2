#!/usr/bin/env bash
# Build times as a newcomer meets them, on fresh clones of this repository's
# HEAD: `make run` to the login screen and `make build` with nothing taken
# from the compiler cache (CCACHE_RECACHE: every file compiled, the results
# stored), rebuilds after touching one core file and one client file, and
# `make run` on another fresh clone with the cache the builds left.
# Prints a table; asserts nothing.
# Usage: build-times.sh [--skip-cold]   (--skip-cold: build with the cache as found)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cold=1
[ "${1:-}" = "--skip-cold" ] && cold=0
scratch=$(mktemp -d /tmp/corvel-build-times.XXXXXX)
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill -- -"$run_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

rows=()
row() { rows+=("$(printf '%-44s %8s' "$1" "$2")"); }
seconds() { printf '%ds' "$1"; }

clone() {
  git clone --quiet "$root" "$1"
}

# timed NAME DIR COMMAND...: runs COMMAND in DIR and records its wall time.
timed() {
  local name=$1 dir=$2 start
  shift 2
  start=$SECONDS
  (cd "$dir" && "$@") >"$scratch/$name.log" 2>&1 ||
    { tail -n 30 "$scratch/$name.log" >&2; echo "build-times: $name failed" >&2; exit 1; }
  row "$name" "$(seconds $((SECONDS - start)))"
}

cache_dir=$(ccache -k cache_dir)
version=$(sed -n 's/^project(CorvelPro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# run_to_login NAME DIR [VAR=VALUE...]: `make run` in DIR until the login
# screen logs the program's version, then stops it.
run_to_login() {
  local name=$1 dir=$2 start up=""
  shift 2
  start=$SECONDS
  # The client gets a throw-away home; the compiler cache stays the user's.
  (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY "$@" CCACHE_DIR="$cache_dir" \
    HOME="$scratch/home-$RANDOM" \
    CORVEL_DEMO_PORT_BASE=${CORVEL_DEMO_PORT_BASE:-28080} QT_QPA_PLATFORM=offscreen \
    setsid make run >"$scratch/$name.log" 2>&1) &
  run_pid=$!
  for _ in $(seq 1 7200); do
    if grep -q "version: $version" "$scratch/$name.log"; then up=1; break; fi
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -- -"$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  run_pid=""
  if [ -n "$up" ]; then
    row "$name" "$(seconds $((SECONDS - start)))"
  else
    tail -n 30 "$scratch/$name.log" >&2
    row "$name" "failed"
  fi
}

cache_state="cold, nothing from the cache"
((cold)) || cache_state="cache as found"
cache_env=()
((cold)) && cache_env=(CCACHE_RECACHE=1)

clone "$scratch/run-cold"
run_to_login "make run to the login screen ($cache_state)" "$scratch/run-cold" "${cache_env[@]}"
rm -rf "$scratch/run-cold"

first="$scratch/first"
clone "$first"
timed "make build ($cache_state)" "$first" env "${cache_env[@]}" make build
steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$scratch/make build ($cache_state).log" | tail -n 1 | tr -d '[]' | cut -d/ -f2)
row "  build steps" "$steps"

touch "$first/core/src/net/dial.cpp"
timed "rebuild after touching one core file" "$first" make build
touch "$first/app/src/service/rule_set_payloads.cpp"
timed "rebuild after touching one client file" "$first" make build

# A second fresh clone: the cache now holds the first clone's objects.
clone "$scratch/second"
run_to_login "make run to the login screen (warm cache)" "$scratch/second"

echo
echo "build times on $(nproc) cores, $(git -C "$root" rev-parse --short HEAD):"
printf '%s\n' "${rows[@]}"
