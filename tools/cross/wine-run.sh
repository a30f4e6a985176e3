#!/bin/sh
# Runs a Windows program under wine64, headless and quiet, in a scratch prefix
# of its own. The prefix is made on first use, the slow start (seconds), once
# even when several programs start at the same time; without a program the
# script only makes it.
# Usage: tools/cross/wine-run.sh PREFIX [PROGRAM [ARGUMENT...]]
set -e
prefix=$1
shift
mkdir -p "$prefix"
# Wine takes only an absolute prefix.
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -e "$prefix/.ready" ]; then
    flock "$prefix/.lock" sh -c '[ -e "$WINEPREFIX/.ready" ] ||
        { /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 && touch "$WINEPREFIX/.ready"; }'
fi
[ $# -eq 0 ] || exec /usr/lib/wine/wine64 "$@"
