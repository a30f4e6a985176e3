#!/bin/bash
# Builds the Python wheel into BUILD_DIR/python-dist, installs it in a scratch
# venv (tools/python-venv.sh) and runs python/tests there, against the Octave
# module of BUILD_DIR.
# Usage: tools/python-test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python=$("$root/tools/python-venv.sh" "$scratch/venv" "$build/python-dist")
# From the scratch folder, so that the installed package is the one imported;
# no bytecode, which Python would write beside the tests in the source tree.
cd "$scratch"
PYTHONDONTWRITEBYTECODE=1 SPOT_PAINT_OCTAVE_BUILD="$build" \
    "$python" -m pytest -p no:cacheprovider --rootdir "$root/python" "$root/python/tests"
