#!/usr/bin/env bash
# Checks a Windows ZIP package as a user takes it: what it holds, that its
# DLLs and programs carry no debug sections, and, as the README's "Using the
# Windows package" says, unpacks it, builds the client project (this
# directory) with a MinGW-w64 toolchain file as users write one, which
# re-roots package searches into the cross compiler's sysroot, copies the
# package's bin/ beside the program, nothing else, and runs it under Wine.
# The package's ondrel_spectrum.exe runs under Wine from a copy of bin/ and
# nothing else, on a WAV file and a text file.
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
         bin/ondrel_spectrum.exe bin/libsndfile-1.dll \
         lib/cmake/ONDRELDLL/ONDRELDLLConfig.cmake include/ondrel/fft.h include/ondrel/spectrum.h include/ondrel/analysis.h \
         include/ondrel/analysis/common.h include/ondrel/analysis/windows.h include/ondrel/analysis/spectral.h \
         include/ondrel/analysis/tones.h include/ondrel/analysis/sine.h include/ondrel/analysis/cross.h \
         include/ondrel/wisdom.h lib/libONDRELDLL_wisdom.a lib/libfftw3.dll.a \
         share/doc/ONDRELDLL/LICENSE share/doc/fftw3/COPYING share/doc/fftw3/COPYRIGHT \
         share/doc/fftw3/BUILT-FROM.txt share/doc/libsndfile/COPYING share/doc/libsndfile/copyright.debian \
         share/doc/libsndfile/Apache-2.0 share/doc/libsndfile/BUILT-FROM.txt; do
  [ -f "$name/$f" ] || fail "the package lacks $f"
done
for lib in fftw3 libsndfile; do
  ls "$name/share/doc/$lib"/source/*.dsc "$name/share/doc/$lib"/source/*.orig.tar.* >/dev/null ||
    fail "the package lacks the source of $lib"
done
for module in "$name"/bin/*.dll "$name"/bin/*.exe; do
  ! "$triple-objdump" -h "$module" | grep -q ' \.debug_' || fail "$(basename "$module") has debug sections"
done
echo "check_zip: $name holds the DLLs, the tool, headers, CMake package, licences and the sources" \
  "of FFTW and libsndfile; no debug sections"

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
# Each client is judged by its exit status and by what it printed: Wine has
# returned 0 from a program that crashed, and a program can print the right
# line and then fail. Wine's reports on standard error show with the output.
client_output() {  # PROGRAM WHAT [ARGS...]: runs build/PROGRAM.exe, prints and keeps its output
  local program=$1 what=$2 status=0
  shift 2
  out=$(wine "build/$program.exe" "$@" </dev/null 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || fail "$what failed under Wine (status $status)"
}
client_output consumer "the client"
grep -Eq '^round trip of 64 samples, worst error [0-9.e+-]+$' <<<"$out" ||
  fail "the client printed nothing it should"
# One tone, read right, and the PSD's power within 1 % of the tone's.
client_output layer_consumer "the layers' client"
awk '/^1 tone at 101\.3000 Hz, amplitude 0\.5000; power [0-9.]+ of [0-9.]+$/ {
       r = $9 / $11; if (r > 0.99 && r < 1.01) found = 1 }
     END { exit !found }' <<<"$out" || fail "the layers' client printed nothing it should"
# The wisdom target's C++14 client: saved by one process, loaded by the next.
client_output wisdom_consumer "the wisdom client's save" save wisdom
grep -Eq '^wisdom saved: [0-9]+ lines before .*, [0-9]+ after$' <<<"$out" || fail "the wisdom client saved nothing"
client_output wisdom_consumer "the wisdom client's load" load wisdom
grep -Eq '^wisdom loaded: yes, [0-9]+ lines, .*: yes$' <<<"$out" || fail "the wisdom client loaded nothing"
echo "check_zip: the clients ran with nothing but the package's bin/ beside it"

# The tool, from a copy of bin/ alone. cos(pi n / 2) as text at 1000 Hz,
# and as 16-bit WAV samples of +-16384 (0.5 once scaled) at 8000 Hz.
cp -r "$name/bin" tool-bin
for _ in $(seq 256); do printf '1\n0\n-1\n0\n'; done >tone.txt
python3 -c '
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(struct.pack("<4h", 16384, 0, -16384, 0) * 1024)' tone.wav
for run in "tone.txt --rate 1000|250 1 " "tone.wav|2000 0.5 "; do
  args=${run%%|*} want=${run#*|}
  out=$(wine tool-bin/ondrel_spectrum.exe $args </dev/null 2>&1) ||
    fail "ondrel_spectrum.exe $args failed under Wine (status $?): $out"
  grep -q "^$want" <<<"$out" || fail "ondrel_spectrum.exe $args did not find the tone: $out"
done
echo "check_zip: ondrel_spectrum.exe read a WAV and a text file with nothing but the package's bin/"
