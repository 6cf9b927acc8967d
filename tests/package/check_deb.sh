#!/usr/bin/env bash
# Checks the Debian packages as a distribution would: lintian on each (any
# error or warning fails), what goes in which package, then installs them
# with dpkg -i, builds and runs clients against /usr with CMake and with
# pkg-config, runs the tool, and purges them again. Needs root. Where the kernel allows,
# the install goes into a private overlay of /usr, /etc and /var, so the
# machine is left as it was; elsewhere (a throwaway CI machine) for real.
#   check_deb.sh libondreldll1_*.deb libondreldll-dev_*.deb ondrel-spectrum_*.deb python3-ondrel_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "check_deb: $*" >&2; exit 1; }

# Files, not directories, of a package.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }

static_checks() {
  local runtime=$1 dev=$2 tool=$3 python=$4 version unexpected f scratch depends deb
  # In a directory of its own: lintian leaves temporary files behind.
  scratch=$(mktemp -d)
  TMPDIR=$scratch lintian --fail-on error,warning "$runtime" "$dev" "$tool" "$python" ||
    fail "lintian reports errors or warnings"
  rm -rf "$scratch"
  echo "lintian: no errors or warnings"

  version=$(dpkg-deb -f "$runtime" Version)
  for pkg in libfftw3-double3 libboost-thread; do
    grep -q "$pkg" <<<"$(dpkg-deb -f "$runtime" Depends)" || fail "libondreldll1 does not depend on $pkg"
  done
  [ "$(dpkg-deb -f "$dev" Depends)" = "libondreldll1 (= $version)" ] ||
    fail "libondreldll-dev depends on '$(dpkg-deb -f "$dev" Depends)'"

  unexpected=$(files "$runtime" | grep -Ev '^usr/lib/[^/]+/libONDRELDLL\.so\.1(\..*)?$|^usr/share/doc/libondreldll1/(copyright|changelog\.gz)$' || true)
  [ -z "$unexpected" ] || fail "libondreldll1 holds more than the library: $unexpected"
  headers="$here/../../fft/include"
  for f in "$headers"/ondrel/*.h "$headers"/ondrel/*/*.h; do
    f=${f#"$headers"/}
    files "$dev" | grep -qx "usr/include/$f" || fail "libondreldll-dev lacks $f"
  done
  for f in 'usr/include/ondrel/export\.h' 'usr/lib/[^/]+/libONDRELDLL\.so' \
           'usr/lib/[^/]+/cmake/ONDRELDLL/ONDRELDLLConfig\.cmake' 'usr/lib/[^/]+/pkgconfig/ONDRELDLL\.pc' \
           'usr/lib/[^/]+/libONDRELDLL_wisdom\.a' 'usr/lib/[^/]+/pkgconfig/ONDRELDLL-wisdom\.pc' \
           'usr/share/doc/libondreldll-dev/copyright' 'usr/share/doc/libondreldll-dev/changelog\.gz'; do
    files "$dev" | grep -Eqx "$f" || fail "libondreldll-dev lacks $f"
  done
  dpkg-deb --fsys-tarfile "$runtime" | tar -xOf - ./usr/share/doc/libondreldll1/copyright |
    grep -q '^License: GPL-2+' || fail "the copyright file does not name FFTW's licence"

  # The tool's package depends on the library's, not the other way round,
  # and its program finds the library where the loader looks by itself.
  depends=$(dpkg-deb -f "$tool" Depends)
  grep -q "libondreldll1 (= $version)" <<<"$depends" || fail "ondrel-spectrum depends on '$depends'"
  grep -q 'libsndfile1' <<<"$depends" || fail "ondrel-spectrum does not depend on libsndfile1"
  for deb in "$runtime" "$dev"; do
    ! grep -q 'ondrel-spectrum' <<<"$(dpkg-deb -f "$deb" Depends Recommends)" ||
      fail "$(dpkg-deb -f "$deb" Package) depends on the tool"
  done
  unexpected=$(files "$tool" | grep -Evx 'usr/bin/ondrel_spectrum|usr/share/man/man1/ondrel_spectrum\.1\.gz|usr/share/doc/ondrel-spectrum/(copyright|changelog\.gz)' || true)
  [ -z "$unexpected" ] || fail "ondrel-spectrum holds more than the tool and its manual page: $unexpected"
  [ "$(files "$tool" | wc -l)" -eq 4 ] || fail "ondrel-spectrum lacks the tool, its manual page or its copyright"

  # The Python package: the module and its Python files in Debian's
  # dist-packages, on the library's package at this version and on NumPy.
  depends=$(dpkg-deb -f "$python" Depends)
  grep -q "libondreldll1 (= $version)" <<<"$depends" || fail "python3-ondrel depends on '$depends'"
  grep -q 'python3-numpy' <<<"$depends" || fail "python3-ondrel does not depend on python3-numpy"
  unexpected=$(files "$python" | grep -Evx 'usr/lib/python3/dist-packages/ondrel/[a-z_]+\.py|usr/lib/python3/dist-packages/ondrel/_ondrel\.cpython-[^/]+\.so|usr/share/doc/python3-ondrel/(copyright|changelog\.gz)' || true)
  [ -z "$unexpected" ] || fail "python3-ondrel holds more than the package ondrel: $unexpected"
  files "$python" | grep -Eqx 'usr/lib/python3/dist-packages/ondrel/_ondrel\.cpython-[^/]+\.so' ||
    fail "python3-ondrel lacks the extension module"
  files "$python" | grep -qx 'usr/lib/python3/dist-packages/ondrel/__init__\.py' || fail "python3-ondrel lacks __init__.py"
  scratch=$(mktemp -d)
  dpkg-deb -x "$python" "$scratch"
  ! readelf -d "$scratch"/usr/lib/python3/dist-packages/ondrel/_ondrel.*.so | grep -Eq '\((RPATH|RUNPATH)\)' ||
    fail "the extension module carries an RPATH"
  rm -rf "$scratch"
  scratch=$(mktemp -d)
  dpkg-deb -x "$tool" "$scratch"
  ! readelf -d "$scratch/usr/bin/ondrel_spectrum" | grep -Eq '\((RPATH|RUNPATH)\)' ||
    fail "/usr/bin/ondrel_spectrum carries an RPATH: $(readelf -d "$scratch/usr/bin/ondrel_spectrum" | grep PATH)"
  rm -rf "$scratch"
}

# The installed tool reads a tone right, and its manual page has an entry
# for every option its --help names.
use_tool() {
  local work=$1 out options page missing o
  for _ in $(seq 256); do printf '1\n0\n-1\n0\n'; done >"$work/tone.txt"
  # cos(pi n / 2) at 1000 Hz: amplitude 1 at 250 Hz.
  out=$(ondrel_spectrum --rate 1000 "$work/tone.txt" 2>/dev/null) || fail "the installed tool failed (status $?)"
  grep -q '^250 1 ' <<<"$out" || fail "the installed tool misread a 250 Hz tone: $out"
  options=$(ondrel_spectrum --help | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p' | sort -u)
  [ -n "$options" ] || fail "ondrel_spectrum --help names no options"
  page=$(zcat /usr/share/man/man1/ondrel_spectrum.1.gz | sed 's/\\-/-/g')
  missing=""
  for o in $options; do
    grep -Eq "^\.B[IR]? $o( |$)" <<<"$page" || missing="$missing $o"
  done
  [ -z "$missing" ] || fail "the manual page has no entry for:$missing"
  echo "the tool read a tone from /usr/bin; its manual page has every option of --help"
}

# Debian's own python3 imports the installed package, which computes
# scipy.signal.welch's numbers.
use_python() {
  (cd / && PYTHONPATH= /usr/bin/python3 -c '
import numpy as np, scipy.signal, ondrel
assert ondrel.__file__.startswith("/usr/lib/python3/dist-packages/ondrel/"), ondrel.__file__
x = np.random.default_rng(1).standard_normal(10000)
p, q = ondrel.welch(x, 1000.0)[1], scipy.signal.welch(x, 1000.0)[1]
assert np.allclose(p, q, rtol=1e-12, atol=0), "welch differs from scipy"
') || fail "the installed Python package failed"
  echo "python3 imported ondrel from /usr/lib/python3/dist-packages; its welch is scipy's"
}

# dpkg -i, clients against /usr, dpkg --purge.
install_and_use() {
  local runtime=$1 dev=$2 tool=$3 python=$4 work flags depends
  work=$(mktemp -d)
  unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH PYTHONPATH
  dpkg -i "$runtime" "$dev" "$tool" "$python" >/dev/null
  ldconfig -p | grep -q 'libONDRELDLL\.so\.1 ' || fail "the ldconfig trigger did not run"

  cmake -S "$here" -B "$work/cmake" -DONDREL_CONSUME=package -DCMAKE_CXX_STANDARD=14 -Werror=dev >/dev/null
  grep -q '^ONDRELDLL_DIR:PATH=/usr/lib/' "$work/cmake/CMakeCache.txt" || fail "CMake found the package elsewhere"
  cmake --build "$work/cmake" >/dev/null
  "$work/cmake/consumer"
  "$work/cmake/layer_consumer" >/dev/null || fail "the layers' client failed against /usr"
  # The wisdom target: saved by one process, loaded by the next.
  "$work/cmake/wisdom_consumer" save "$work/wisdom" && "$work/cmake/wisdom_consumer" load "$work/wisdom" ||
    fail "the wisdom target's client failed against /usr"

  flags=$(pkg-config --cflags --libs ONDRELDLL | xargs)
  echo "pkg-config --cflags --libs ONDRELDLL: $flags"
  [ "$flags" = "-lONDRELDLL" ] || fail "pkg-config gives more than -lONDRELDLL"
  c++ -std=c++11 "$here/consumer.cpp" $flags -o "$work/pc-consumer"
  "$work/pc-consumer"
  flags=$(pkg-config --cflags --libs ONDRELDLL-wisdom | xargs)
  echo "pkg-config --cflags --libs ONDRELDLL-wisdom: $flags"
  c++ -std=c++14 "$here/wisdom_consumer.cpp" $flags -o "$work/pc-wisdom"
  "$work/pc-wisdom" save "$work/pc.wisdom" && "$work/pc-wisdom" load "$work/pc.wisdom" ||
    fail "the wisdom client built with pkg-config failed"

  # What a package of the client would depend on, through the shlibs file.
  mkdir "$work/debian" && touch "$work/debian/control"
  depends=$(cd "$work" && dpkg-shlibdeps -O pc-consumer 2>/dev/null)
  grep -q "libondreldll1 (>= " <<<"$depends" || fail "dpkg-shlibdeps: $depends"

  use_tool "$work"
  use_python

  dpkg --purge python3-ondrel ondrel-spectrum libondreldll-dev libondreldll1 >/dev/null
  ! ldconfig -p | grep -q 'libONDRELDLL' || fail "the library is still in the loader's cache after purge"
  rm -rf "$work"
}

# Run in a private mount namespace: /usr, /etc and /var become overlays
# whose changes, and the clients' builds, go to a tmpfs on the directory
# $1, which disappears with the namespace.
in_overlay() {
  local scratch=$1 d
  shift
  mount -t tmpfs tmpfs "$scratch"
  for d in usr etc var; do
    mkdir -p "$scratch/$d/upper" "$scratch/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
  done
  TMPDIR=$scratch install_and_use "$@"
}

if [ "${1:-}" = --in-overlay ]; then
  shift
  in_overlay "$@"
  exit
fi
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

[ $# -eq 4 ] || fail "usage: check_deb.sh RUNTIME.deb DEV.deb TOOL.deb PYTHON.deb"
runtime=$(realpath "$1")
dev=$(realpath "$2")
tool=$(realpath "$3")
python=$(realpath "$4")
static_checks "$runtime" "$dev" "$tool" "$python"
[ "$(id -u)" -eq 0 ] || fail "installing the packages with dpkg -i needs root"
if unshare --mount --propagation private true 2>/dev/null; then
  echo "installing into a private overlay of /usr, /etc and /var"
  scratch=$(mktemp -d)
  trap 'rmdir "$scratch"' EXIT
  unshare --mount --propagation private "$0" --in-overlay "$scratch" "$runtime" "$dev" "$tool" "$python"
else
  ! installed libondreldll1 && ! installed libondreldll-dev && ! installed ondrel-spectrum &&
    ! installed python3-ondrel || fail "the packages are installed already; remove them first"
  echo "installing into the system, purged again at the end"
  trap 'dpkg --purge python3-ondrel ondrel-spectrum libondreldll-dev libondreldll1 >/dev/null 2>&1 || true' EXIT
  install_and_use "$runtime" "$dev" "$tool" "$python"
fi
echo "package checks passed"
