#!/bin/bash
# Builds the Python wheel into DIST_DIR (tools/python-dist.sh), makes VENV_DIR
# anew from Debian's interpreter with Debian's packages visible (NumPy,
# scikit-image, matplotlib, Dask, pytest), installs the wheel there offline
# and prints the venv's python.
# Usage: tools/python-venv.sh VENV_DIR DIST_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wheel=$("$root/tools/python-dist.sh" "$2")
rm -rf "$1"
/usr/bin/python3 -m venv --system-site-packages "$1"
"$1/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
echo "$1/bin/python"
