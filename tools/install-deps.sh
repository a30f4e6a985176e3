#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are missing (every
# group when none is named): each make target names the groups it runs, so a
# command installs what it needs and no more. As root it runs apt-get itself;
# otherwise it prints the line to run as root and fails.
# Usage: tools/install-deps.sh [GROUP...]
set -euo pipefail

declare -A groups=(
    # Every build of the native code.
    [compiler]="g++ make cmake"
    # The Octave module and its end-to-end tests.
    [octave]="octave liboctave-dev"
    # The Python wheel, built offline from its sdist.
    [wheel]="g++ python3-dev python3-numpy python3-setuptools python3-wheel python3-build"
    # The two demos, beyond the module and the wheel: Octave's image package,
    # and a venv for the wheel with scikit-image and Matplotlib.
    [demo]="octave-image python3-venv python3-numpy python3-skimage python3-matplotlib"
    # The native suites and their GMP oracles, the Python suite and its Dask cluster.
    [tests]="libgtest-dev libgmp-dev python3-pytest python3-dask python3-distributed"
    # The thread sanitizer run and the fuzz target.
    [clang]="clang libclang-rt-dev"
    # The Python benchmark's peer: OpenCV's Python binding.
    [peers]="python3-opencv"
    # The native suites for 64-bit Arm (under qemu, with Debian's arm64 GMP)
    # and for Windows (MinGW-w64, under wine64), GoogleTest built from source.
    [cross]="googletest g++-aarch64-linux-gnu g++-mingw-w64-x86-64 qemu-user wine64 libgmp-dev:arm64"
)
order=(compiler octave wheel demo tests clang peers cross)

for g in "$@"; do
    [ -n "${groups[$g]+set}" ] || { echo "install-deps: no group '$g' (groups: ${order[*]})" >&2; exit 2; }
done
packages=()
for g in "${order[@]}"; do
    if [ $# -eq 0 ] || [[ " $* " == *" $g "* ]]; then
        read -r -a more <<<"${groups[$g]}"
        packages+=("${more[@]}")
    fi
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# A package of another architecture (name:arch) needs that architecture
# added to dpkg first.
foreign=$(printf '%s\n' "${missing[@]}" | sed -n 's/^.*://p' | sort -u)
# Recommended packages are left out: none of the project's commands runs
# them, and they would double what is installed.
install="apt-get install -y --no-install-recommends ${missing[*]}"

if [ "$(id -u)" -ne 0 ]; then
    steps=""
    for a in $foreign; do
        steps+="dpkg --add-architecture $a && "
    done
    line="${steps}apt-get update && $install"
    echo "Missing Debian packages: ${missing[*]}"
    echo "Run this line as root, then run the command again:"
    echo "  su -c '$line'"
    if command -v sudo >/dev/null; then
        echo "or, with sudo:"
        echo "  sudo sh -c '$line'"
    fi
    exit 1
fi
echo "Installing missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for a in $foreign; do
    dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
done
apt-get update -q
$install -q
