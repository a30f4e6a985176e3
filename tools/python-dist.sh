#!/bin/bash
# Writes the Python sdist and, built from that sdist, the wheel of spot_paint
# into OUT_DIR, and prints the wheel's path. Builds from a copy of the
# sources, so that nothing is written in the source tree, and offline, with
# the build tools Debian installs (no build isolation). A wheel built from
# the same sources, by the same script and interpreter, is kept as it is.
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
find "$stage" -name __pycache__ -prune -exec rm -rf {} +
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")

stamp=$out/spot_paint-$version.sources
sources=$( (cd "$stage" && find . -type f -print0 | sort -z | xargs -0 sha256sum
            sha256sum "$root/tools/python-dist.sh" | cut -d' ' -f1
            /usr/bin/python3 -c 'import sys, numpy; print(sys.version, numpy.__version__)') |
          sha256sum | cut -d' ' -f1)
wheels=("$out/spot_paint-$version"-*.whl)
if [ -f "$out/spot_paint-$version.tar.gz" ] && [ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] &&
   [ "$(cat "$stamp" 2>/dev/null)" = "$sources" ]; then
    echo "${wheels[0]}"
    exit 0
fi

rm -f "$stamp" "$out/spot_paint-$version.tar.gz" "$out/spot_paint-$version"-*.whl
/usr/bin/python3 -m build --no-isolation --outdir "$out" "$stage/python" >"$stage/build.log" 2>&1 ||
    { cat "$stage/build.log"; exit 1; }
echo "$sources" >"$stamp"
ls "$out/spot_paint-$version"-*.whl
