#!/bin/bash
# Builds the native test suites for another platform with its toolchain file
# beside this script and runs them there through ctest, under the emulator
# the toolchain names: qemu-aarch64 for aarch64-linux-gnu, wine64 for
# x86_64-w64-mingw32. The platform's image hashes must equal those in
# HASHES (another platform's, written by test_platform_hashes). Prints how
# long each step took.
# Usage: tools/cross/cross-test.sh TARGET BUILD_DIR HASHES
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=$1
build=$2
hashes=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
jobs=$(nproc)

start=$SECONDS
# -O2 as in the native build, without its debug information (the longest
# part of these builds otherwise). No Octave module, benchmarks or MATLAB.
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/tools/cross/$target.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DSPOT_PAINT_OCTAVE=OFF -DSPOT_PAINT_BENCH=OFF -DSPOT_PAINT_MATLAB=OFF \
      -DSPOT_PAINT_EXPECTED_HASHES="$hashes" >/dev/null
cmake --build "$build" -j "$jobs"
times="build $((SECONDS - start)) s"

if [[ $target == *mingw* ]]; then
    start=$SECONDS
    "$root/tools/cross/wine-run.sh" "$build/wineprefix"
    # One wineserver for the whole run: when it exits between two tests (it
    # does a few seconds after its last program) the next test can fail to
    # start, silently, in a hundredth of a second (2 runs in 15 on 2 cores).
    # The prefix's services are started here, outside ctest's pipes, which
    # they would otherwise hold open.
    export WINEPREFIX
    WINEPREFIX=$(cd "$build/wineprefix" && pwd)
    # The server that made the prefix may still be there; a second one
    # cannot start beside it.
    /usr/lib/wine/wineserver64 -w
    /usr/lib/wine/wineserver64 -p || echo "$target: no wineserver kept for the run; a test may fail to start" >&2
    trap '/usr/lib/wine/wineserver64 -k || true' EXIT
    "$root/tools/cross/wine-run.sh" "$build/wineprefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
    times+=", Wine prefix $((SECONDS - start)) s"
fi

start=$SECONDS
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=$?
times+=", tests $((SECONDS - start)) s"
echo "$target: $times"
if [ -s "$build/left-out.txt" ]; then
    echo "$target: not built, no GMP for this target: $(cat "$build/left-out.txt")"
fi
exit $status
