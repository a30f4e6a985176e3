#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. As root it runs apt-get itself; otherwise it prints the one
# command to run (with sudo, or as root) and fails.
set -euo pipefail

packages=(g++ make cmake libgtest-dev libbenchmark-dev clang libclang-rt-dev
          octave liboctave-dev octave-image libgmp-dev
          python3-dev python3-numpy python3-venv python3-pip python3-setuptools python3-wheel
          python3-build python3-pytest python3-skimage python3-matplotlib python3-dask
          python3-distributed
          googletest g++-aarch64-linux-gnu g++-mingw-w64-x86-64 qemu-user wine64
          libgmp-dev:arm64)
# make cross-test links GMP for 64-bit Arm from Debian's arm64 packages.
foreign=()
for p in "${packages[@]}"; do
    case $p in *:*) foreign+=("${p#*:}") ;; esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    steps=""
    for a in $(printf '%s\n' "${foreign[@]}" | sort -u); do
        steps+="dpkg --add-architecture $a && "
    done
    echo "Missing Debian packages. Run this line with sudo (or as root), then run the command again:"
    echo "  sh -c '${steps}apt-get update && apt-get install -y ${missing[*]}'"
    exit 1
fi
echo "Installing missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for a in $(printf '%s\n' "${foreign[@]}" | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
done
apt-get update -q
apt-get install -y -q "${missing[@]}"
