#!/usr/bin/env bash
# The core's tests under AddressSanitizer and UndefinedBehaviorSanitizer, in
# a build folder of their own (BUILD_DIR-asan; the client is not built). Any
# report fails the run: sanitizer errors abort the test that hit them, and
# leaks are reported when a test process ends.
# Usage: sanitize-core.sh [BUILD_DIR] [extra ctest arguments]
set -euo pipefail

build=${1:-build}
shift $(($# > 0 ? 1 : 0))
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
asan_build="$build-asan"

# -O1 with line tables only: quick to build, fast enough to run, readable reports.
flags="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$asan_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCORVEL_BUILD_APP=OFF -DCORVEL_BUILD_DEMO_PANEL=OFF -DCORVEL_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$asan_build" -j "${JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
exec "$root/scripts/run-tests.sh" "$asan_build" "$@"
