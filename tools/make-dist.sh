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
mkdir -p "$top/inst" "$top/src/buffer" "$top/src/paint" "$top/src/gateway"
cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/post_install.m" \
   "$root/COPYING" "$top/"
cp "$root/gateway/spot_paint.m" "$top/inst/"
cp "$root/package/src/Makefile" "$root/sources.txt" "$top/src/"
cp "$root"/buffer/*.h "$root"/buffer/*.cc "$top/src/buffer/"
cp "$root"/paint/*.h "$root"/paint/*.cc "$top/src/paint/"
cp "$root"/gateway/*.h "$root"/gateway/*.cc "$top/src/gateway/"
tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
