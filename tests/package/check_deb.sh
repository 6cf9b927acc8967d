#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root, as dpkg would install it,
# and builds and runs a client against it with CMake and with pkg-config.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for pkg in libfftw3-double3 libboost-thread1.74.0; do
  grep -q "$pkg" <<<"$depends" || { echo "the package does not depend on $pkg" >&2; exit 1; }
done
contents=$(dpkg-deb -c "$deb")
for f in usr/include/ondrel/fft.h usr/include/ondrel/export.h; do
  grep -q "\./$f\$" <<<"$contents" || { echo "the package lacks /$f" >&2; exit 1; }
done

root=$scratch/root
dpkg -x "$deb" "$root"
libdir=$(dirname "$(find "$root" -name 'libONDRELDLL.so' -print -quit)")
export LD_LIBRARY_PATH=$libdir

cmake -S "$here" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$root/usr" -DONDREL_CONSUME=package >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/consumer"

PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
c++ -std=c++17 "$here/consumer.cpp" $(pkg-config --cflags --libs ONDRELDLL) -o "$scratch/pc-consumer"
"$scratch/pc-consumer"
echo "package checks passed"
