#!/bin/bash
# Builds the Python wheel into DIST_DIR (tools/python-dist.sh), makes VENV_DIR
# from Debian's interpreter with Debian's packages visible (NumPy,
# scikit-image, matplotlib, Dask, pytest), installs the wheel there offline
# and prints the venv's python. A venv that already holds this very wheel is
# kept as it is.
# Usage: tools/python-venv.sh VENV_DIR DIST_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wheel=$("$root/tools/python-dist.sh" "$2")
stamp=$1/spot_paint-wheel.sha256
installed=$(sha256sum "$wheel" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$installed" ] || ! "$1/bin/python" -c '' 2>/dev/null; then
    rm -rf "$1"
    /usr/bin/python3 -m venv --system-site-packages "$1"
    "$1/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
    echo "$installed" >"$stamp"
fi
echo "$1/bin/python"
