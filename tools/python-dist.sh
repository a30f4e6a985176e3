#!/bin/bash
# Writes the Python sdist and, built from that sdist, the wheel of spot_paint
# into OUT_DIR, and prints the wheel's path. Builds from a copy of the
# sources, so that nothing is written in the source tree, and offline, with
# the build tools Debian installs (no build isolation).
# Usage: tools/python-dist.sh OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The source tree's layout, with what the package's setup.py reads: the
# package, and every folder that holds a core source (sources.txt), whole,
# for the headers the list does not name.
mkdir -p "$stage/package"
cp -r "$root/python" "$stage/"
for dir in $(awk '$1 == "core" && sub("/[^/]*$", "", $2) { print $2 }' "$root/sources.txt" | sort -u); do
    mkdir -p "$stage/$dir"
    find "$root/$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cc' \) -exec cp -t "$stage/$dir/" {} +
done
cp "$root/sources.txt" "$root/COPYING" "$stage/"
cp "$root/package/DESCRIPTION" "$stage/package/"
rm -rf "$stage/python/build" "$stage/python"/*.egg-info
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
rm -f "$out/spot_paint-$version.tar.gz" "$out/spot_paint-$version"-*.whl
/usr/bin/python3 -m build --no-isolation --outdir "$out" "$stage/python" >"$stage/build.log" 2>&1 ||
    { cat "$stage/build.log"; exit 1; }
ls "$out/spot_paint-$version"-*.whl
