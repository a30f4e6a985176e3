#!/bin/bash
# Writes the Octave package OUT_DIR/spot_paint-VERSION.tar.gz (VERSION from
# package/DESCRIPTION) and prints its path.
# Usage: tools/make-dist.sh OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
name=spot_paint-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/$name
mkdir -p "$top/inst" "$top/src"
cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/post_install.m" \
   "$root/COPYING" "$top/"
cp "$root/gateway/spot_paint.m" "$root/gateway/spot_outline.m" "$root/gateway/spot_labels.m" "$top/inst/"
cp "$root/package/src/Makefile" "$root/sources.txt" "$top/src/"
# Every folder that holds a source of the modules (every group of
# sources.txt but python), whole, for the headers the list does not name.
for dir in $(awk '/^[a-z]/ && $1 != "python" && sub("/[^/]*$", "", $2) { print $2 }' \
                 "$root/sources.txt" | sort -u); do
    mkdir -p "$top/src/$dir"
    find "$root/$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cc' \) -exec cp -t "$top/src/$dir/" {} +
done
for source in $(awk '/^[a-z]/ && $1 != "python" { print $2 }' "$root/sources.txt"); do
    [ -f "$top/src/$source" ] || { echo "make-dist: $source is not packed" >&2; exit 1; }
done
tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
