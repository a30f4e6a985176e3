#!/bin/sh
# Runs a Windows program under wine64, headless and quiet, in a scratch prefix
# of its own. The prefix is made on first use, the slow start (seconds), once
# even when several programs start at the same time; without a program the
# script only makes it.
# Address-space randomisation is turned off for Wine's processes: now and
# then it places a mapping where Wine must put the shared user data, and the
# program then fails to start ("failed to map the shared user data"): 3
# tests in 180 runs of the suite on a loaded machine, none in 200 without
# it. Wine's own errors are shown.
# Usage: tools/cross/wine-run.sh PREFIX [PROGRAM [ARGUMENT...]]
set -e
prefix=$1
shift
mkdir -p "$prefix"
# Wine takes only an absolute prefix.
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX="$prefix" WINEDEBUG=-all,err+all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -e "$prefix/.ready" ]; then
    flock "$prefix/.lock" sh -c '[ -e "$WINEPREFIX/.ready" ] ||
        { setarch "$(uname -m)" -R /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 && touch "$WINEPREFIX/.ready"; }'
fi
[ $# -eq 0 ] || exec setarch "$(uname -m)" -R /usr/lib/wine/wine64 "$@"
