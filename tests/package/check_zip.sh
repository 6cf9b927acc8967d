#!/usr/bin/env bash
# Checks a Windows ZIP package as a user takes it: what it holds, that its
# DLLs carry no debug sections, and, as the README's "Using the Windows
# package" says, unpacks it, builds the client project (this directory) with
# a MinGW-w64 toolchain file as users write one, which re-roots package
# searches into the cross compiler's sysroot, copies the package's bin/
# beside the program, nothing else, and runs it under Wine.
#   check_zip.sh ARCH ZIP WORK-DIR [--no-run]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "check_zip: $*" >&2; exit 1; }
[ $# -ge 3 ] || fail "usage: check_zip.sh x86_64|i686 ZIP WORK-DIR [--no-run]"
arch=$1 zip=$(realpath "$2") work=$3 run=${4:-}
triple=$arch-w64-mingw32
name=$(basename "$zip" .zip)

rm -rf "$work" && mkdir -p "$work" && cd "$work"
cmake -E tar xf "$zip"
[ -d "$name" ] || fail "$zip does not unpack into $name/"

runtime=(libstdc++-6.dll libwinpthread-1.dll)
if [ "$arch" = i686 ]; then runtime+=(libgcc_s_dw2-1.dll); else runtime+=(libgcc_s_seh-1.dll); fi
for f in bin/ONDRELDLL.dll bin/libfftw3.dll "${runtime[@]/#/bin/}" lib/ONDRELDLL.dll.a \
         lib/cmake/ONDRELDLL/ONDRELDLLConfig.cmake include/ondrel/fft.h include/ondrel/spectrum.h include/ondrel/analysis.h \
         include/ondrel/analysis/common.h include/ondrel/analysis/windows.h include/ondrel/analysis/spectral.h \
         include/ondrel/analysis/tones.h include/ondrel/wisdom.h lib/libONDRELDLL_wisdom.a lib/libfftw3.dll.a \
         share/doc/ONDRELDLL/LICENSE share/doc/fftw3/COPYING share/doc/fftw3/COPYRIGHT \
         share/doc/fftw3/BUILT-FROM.txt; do
  [ -f "$name/$f" ] || fail "the package lacks $f"
done
ls "$name"/share/doc/fftw3/source/*.dsc "$name"/share/doc/fftw3/source/*.orig.tar.* >/dev/null ||
  fail "the package lacks FFTW's source"
for dll in "$name"/bin/*.dll; do
  ! "$triple-objdump" -h "$dll" | grep -q ' \.debug_' || fail "$(basename "$dll") has debug sections"
done
echo "check_zip: $name holds the DLLs, headers, CMake package, licences and FFTW's source;" \
  "no debug sections"

cat >toolchain.cmake <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
cmake -S "$here" -B build --toolchain "$PWD/toolchain.cmake" -Werror=dev \
      -DCMAKE_PREFIX_PATH="$PWD/$name" \
      -DONDRELDLL_DIR="$PWD/$name/lib/cmake/ONDRELDLL" >/dev/null
cmake --build build >/dev/null
cp "$name"/bin/*.dll build/
if [ "$run" = --no-run ]; then
  echo "check_zip: the client built; not run"
  exit 0
fi
out=$(wine build/consumer.exe </dev/null) || fail "the client failed under Wine (status $?)"
echo "$out"
grep -q '^round trip of 64 samples' <<<"$out" || fail "the client printed nothing it should"
out=$(wine build/layer_consumer.exe </dev/null) || fail "the layers' client failed under Wine (status $?)"
echo "$out"
# The wisdom target's C++14 client: saved by one process, loaded by the next.
for mode in save load; do
  out=$(wine build/wisdom_consumer.exe $mode wisdom </dev/null) ||
    fail "the wisdom client's $mode failed under Wine (status $?): $out"
  echo "$out"
done
echo "check_zip: the client ran with nothing but the package's bin/ beside it"
