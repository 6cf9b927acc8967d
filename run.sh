#!/usr/bin/env bash
# One entry point for building and checking the library.
#   ./run.sh test             every test suite (what CI runs)
#   ./run.sh example [ARGS]   build and run the tool ondrel_spectrum (alone: its demo)
#   ./run.sh bench            build the benchmarks in Release and print the report
#   ./run.sh windows          build ONDRELDLL.dll and run its suite under Wine
#                             (the 32-bit suite too with ONDREL_WINE32=1 or CI set,
#                             which install 32-bit Wine and the i386 architecture)
#   ./run.sh fuzz             fuzz for ONDREL_FUZZ_SECONDS (default 60)
# On Debian 12, as root, it first installs the packages it needs.
set -euo pipefail
# Functions run inside $(...) stop at their first failure too: otherwise a
# failed fetch or build carries on and marks the Windows cache complete.
shopt -s inherit_errexit
cd "$(dirname "$0")"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# python3-scipy computes the analysis tests' reference values at build time.
base_packages=(cmake g++ make pkg-config libfftw3-dev libboost-thread-dev libgtest-dev libgmock-dev
               python3-numpy python3-scipy)
# The tool ondrel_spectrum reads sound files through libsndfile; its tests
# make their inputs with sox, compare with scipy and measure with GNU time.
tool_packages=(libsndfile1-dev)
tool_test_packages=(sox time)
# The Python package ondrel: pybind11 builds it, pytest and scipy test it,
# Dask runs its cluster estimates; python3-venv for pip's install of it.
python_packages=(python3-pybind11 pybind11-dev python3-pytest python3-dask python3-distributed python3-venv)

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

# apt waits up to ten minutes for another apt or dpkg to let go of its lock.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

need() {
  local missing=()
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt_get update -q
    # What apt is about to do to the machine, from its own dry run.
    local new upgraded
    read -r new upgraded < <(apt_get install -s -q --no-install-recommends "${missing[@]}" |
      awk '$1 == "Inst" { if ($3 ~ /^\[/) u = u "," $2; else n = n "," $2 }
           END { print (n == "" ? "-" : substr(n, 2)), (u == "" ? "-" : substr(u, 2)) }')
    echo "run.sh: installing ${missing[*]}; apt will install: ${new//,/ }; and upgrade: ${upgraded//,/ }"
    apt_get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "run.sh: please install these Debian packages first: ${missing[*]}" >&2
    exit 1
  fi
}

step() { printf '\n=== %s\n' "$*"; }

fuzz() {
  local seconds="${ONDREL_FUZZ_SECONDS:-60}" corpus
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  # New inputs go to a scratch directory; the checked-in seeds stay as they are.
  corpus=$(mktemp -d)
  local rc=0
  ASAN_OPTIONS="detect_leaks=1" build/fuzz/tests/fuzz/ops_fuzzer -max_total_time="$seconds" -rss_limit_mb=6144 \
      -artifact_prefix="$PWD/build/fuzz/" -print_final_stats=1 "$corpus" tests/fuzz/corpus || rc=$?
  rm -rf "$corpus"
  return "$rc"
}

# Checks the four packages this run's cpack wrote, not older ones lying beside them.
debian_package() {
  local since runtime dev tool python
  since=$(mktemp)
  cmake --workflow --preset package
  runtime=$(find build/package -maxdepth 1 -name 'libondreldll1_*.deb' -newer "$since")
  dev=$(find build/package -maxdepth 1 -name 'libondreldll-dev_*.deb' -newer "$since")
  tool=$(find build/package -maxdepth 1 -name 'ondrel-spectrum_*.deb' -newer "$since")
  python=$(find build/package -maxdepth 1 -name 'python3-ondrel_*.deb' -newer "$since")
  rm -f "$since"
  [ -n "$runtime" ] && [ -n "$dev" ] && [ -n "$tool" ] && [ -n "$python" ] ||
    { echo "run.sh: cpack wrote no new Debian packages (the tool's package needs libsndfile1-dev," \
        "the Python package pybind11-dev)" >&2; return 1; }
  tests/package/check_deb.sh "$runtime" "$dev" "$tool" "$python"
}

# The Python package as a user installs it: pip, in a venv that sees
# Debian's NumPy, SciPy and Dask, without downloading anything; then its
# pytest suite, run from outside the tree so that the installed package is
# the one imported.
python_suite() {
  local venv=build/python-venv
  rm -rf "$venv"
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install -q --no-build-isolation --no-deps .
  (cd "$venv" && bin/python -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")
}

# Windows, cross-built with MinGW-w64 and tested under Wine. FFTW, libsndfile
# and GoogleTest for Windows are built once from Debian's own sources and
# kept, keyed by version, outside the tree; libsndfile1-dev gives the version.
windows_packages=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 dpkg-dev libgtest-dev libboost-dev wine wine64
                  libsndfile1-dev)
windows_cache="${ONDREL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ondreldll-windows}"

# debian_source PACKAGE VERSION: Debian's source package, fetched with a
# private apt configuration (its own source list, lists and cache) so the
# machine's apt sources stay as they are; the deb-src line names the archive
# the machine already uses. apt checks the source against the archive's
# signed index. Prints the unpacked tree.
debian_source() {
  local package=$1 version=$2 dir="$windows_cache/src/$1_$2" apt="$windows_cache/apt" site codename
  if [ ! -f "$dir/.unpacked" ]; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    site=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Created-By: Packages' |
      awk -v r="$codename" '$2 == r { print $1; exit }')
    [ -n "$site" ] || { echo "run.sh: no Debian archive for $codename in the apt sources" >&2; return 1; }
    rm -rf "$dir" && mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $site $codename main" \
      >"$apt/sources.list"
    local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" update -q >/dev/null
    (cd "$dir" && apt-get "${opts[@]}" source -q "$package=$version" >/dev/null)
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' -quit
}

# What the licence of a DLL built here asks to go with it: the licence and
# copyright notices, Debian's copyright file, and the corresponding source,
# here the Debian source package it was built from, with how it was built.
# source_docs TREE DIR DLL NAME "NOTICES" CMAKE-ARGS...: NOTICES are files of
# TREE, or absolute paths.
source_docs() {
  local tree=$1 dir=$2 dll=$3 name=$4 notices=$5 package f
  package=$(dirname "$tree")
  shift 5
  rm -rf "$dir" && mkdir -p "$dir/source"
  for f in $notices; do
    case $f in /*) cp "$f" "$dir/" ;; *) cp "$tree/$f" "$dir/" ;; esac
  done
  cp "$tree/debian/copyright" "$dir/copyright.debian"
  cp "$package"/*.dsc "$package"/*.orig.tar.* "$package"/*.debian.tar.* "$dir/source/"
  printf '%s\n' "$dll is $name $(basename "$tree" | sed 's/^.*-//'), built from the Debian source" \
    "package in source/ (unpack it with: dpkg-source -x $(cd "$dir/source" && ls *.dsc))" \
    "by its CMake build with MinGW-w64 GCC, configured with" "  $*" >"$dir/BUILT-FROM.txt"
}

# cross_dependency NAME ARCH SOURCE CMAKE-ARGS...: builds and installs SOURCE
# into the cache once; prints the prefix.
cross_dependency() {
  local arch=$2 source=$3 prefix="$windows_cache/$1-$2"
  shift 3
  if [ ! -f "$prefix/.complete" ]; then
    rm -rf "$prefix" "$prefix.build" && mkdir -p "$windows_cache"
    # Quiet unless it fails; then the end of its log says why.
    { cmake -S "$source" -B "$prefix.build" --toolchain "$PWD/cmake/mingw-w64-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
      cmake --build "$prefix.build" && cmake --install "$prefix.build"; } >"$prefix.log" 2>&1 ||
      { tail -n 40 "$prefix.log" >&2; return 1; }
    rm -rf "$prefix.build" "$prefix.log"
    touch "$prefix/.complete"
  fi
  echo "$prefix"
}

# libsndfile for the tool, without the codecs that need further libraries
# (FLAC, Ogg Vorbis, Opus, MPEG): WAV, AIFF, CAF, W64, RF64 and the other
# formats it reads by itself. Its canonical DLL name, libsndfile-1.dll.
sndfile_args=(-DBUILD_SHARED_LIBS=ON -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF
              -DENABLE_COMPATIBLE_LIBSNDFILE_NAME=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
              -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DINSTALL_PKGCONFIG_MODULE=OFF)

# windows_build ARCH BUILD-DIR: configures the project for Windows, builds it
# and installs it to BUILD-DIR/install.
windows_build() {
  local arch=$1 build=$2 fftw_version gtest_version sndfile_version simd=ON fftw_tree fftw gtest
  local sndfile_tree sndfile
  fftw_version=$(dpkg-query -W -f='${source:Version}' libfftw3-dev)
  gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
  sndfile_version=$(dpkg-query -W -f='${source:Version}' libsndfile1-dev)
  # SIMD code takes most of FFTW's build time; 32-bit is checked for
  # correctness, not speed.
  [ "$arch" = i686 ] && simd=OFF
  local fftw_args=(-DBUILD_TESTS=OFF -DDISABLE_FORTRAN=ON -DENABLE_SSE2=$simd -DENABLE_AVX=$simd
                   -DENABLE_AVX2=$simd -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC)
  fftw_tree=$(debian_source fftw3 "$fftw_version")
  fftw=$(cross_dependency "fftw-$fftw_version-simd$simd" "$arch" "$fftw_tree" "${fftw_args[@]}")
  source_docs "$fftw_tree" "$build/fftw3-docs" libfftw3.dll FFTW "COPYING COPYRIGHT" \
    -DCMAKE_BUILD_TYPE=Release "${fftw_args[@]}"
  sndfile_tree=$(debian_source libsndfile "$sndfile_version")
  sndfile=$(cross_dependency "sndfile-$sndfile_version" "$arch" "$sndfile_tree" "${sndfile_args[@]}")
  # Its ALAC decoder is under the Apache licence, which asks for its text.
  source_docs "$sndfile_tree" "$build/libsndfile-docs" libsndfile-1.dll libsndfile \
    "COPYING AUTHORS /usr/share/common-licenses/Apache-2.0" -DCMAKE_BUILD_TYPE=Release "${sndfile_args[@]}"
  gtest=$(cross_dependency "googletest-$gtest_version" "$arch" /usr/src/googletest)
  # Release, as the ZIP package ships it.
  cmake -S . -B "$build" --toolchain "$PWD/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$fftw;$sndfile;$gtest" \
    -DBoost_DIR="$PWD/cmake/boost-headers" -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DONDREL_FFTW_DOCS="$PWD/$build/fftw3-docs" -DONDREL_SNDFILE_DOCS="$PWD/$build/libsndfile-docs" \
    -DCMAKE_INSTALL_PREFIX="$PWD/$build/install" >/dev/null
  cmake --build "$build"
  cmake --install "$build" >/dev/null
}

# A private Wine prefix, started once with its standard streams detached:
# otherwise Wine's helpers hold CTest's output pipe open.
wine_start() {
  export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
  # A prefix made before 32-bit Wine was installed has no 32-bit system DLLs,
  # and no 32-bit program starts in it; it is made again.
  if installed wine32:i386 && [ -d "$WINEPREFIX/drive_c/windows" ] &&
     [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  trap wine_stop EXIT
  # Fails only when a server already runs for this prefix, which then serves.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot -i </dev/null >/dev/null 2>&1
}
wine_stop() { wineserver -k </dev/null >/dev/null 2>&1 || true; }

# The Windows ZIP package, made by cpack and checked as a user takes it:
# unpacked, found by a cross-built client with find_package, and run under
# Wine with only the package's bin/ beside it (tests/package/check_zip.sh).
windows_zip() {  # ARCH BUILD-DIR [--no-run]
  local arch=$1 build=$2
  rm -f "$build"/*.zip
  (cd "$build" && cpack -G ZIP >/dev/null)
  tests/package/check_zip.sh "$arch" "$(ls "$build"/ondreldll-*.zip)" "$PWD/$build/zip-client" ${3:-}
}

wine32_wanted() { [ "${ONDREL_WINE32:-}" = 1 ] || [ -n "${CI:-}" ]; }

windows() {
  windows_build x86_64 build/windows
  windows_build i686 build/windows-i686
  # 32-bit Windows programs need Debian's i386 Wine, which needs the i386
  # architecture, and apt may upgrade many installed packages so that their
  # amd64 and i386 versions match: done only when asked (ONDREL_WINE32=1, or
  # CI set), and then a failed install fails the stage. It comes before the
  # Wine prefix is made, since the prefix takes its 32-bit half from it.
  if ! installed wine32:i386 && wine32_wanted; then
    [ "$(id -u)" -eq 0 ] || { echo "run.sh: installing 32-bit Wine (ONDREL_WINE32 or CI) needs root" >&2; return 1; }
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      echo "run.sh: adding the i386 architecture (dpkg --add-architecture i386)"
      dpkg --add-architecture i386
    fi
    need wine32:i386
  fi
  wine_start
  (cd build/windows && ctest --output-on-failure --timeout 300)
  windows_zip x86_64 build/windows
  if installed wine32:i386; then
    (cd build/windows-i686 && ctest --output-on-failure --timeout 300)
    windows_zip i686 build/windows-i686
  else
    windows_zip i686 build/windows-i686 --no-run
    echo "run.sh: the i686 suite was built, not run, for want of 32-bit Wine;" \
      "ONDREL_WINE32=1 ./run.sh windows (as root) installs wine32:i386, which adds dpkg's i386" \
      "architecture and may upgrade installed packages (libc6 and others) to match their i386 versions"
  fi
}

build_bench() {
  cmake --preset bench >/dev/null
  cmake --build --preset bench
}

# Every benchmark once, except at 2^20 and the prime 1048573, whose
# FFTW_MEASURE plans took most of the time; ./run.sh bench runs those too.
# Then the Welch floor's numbers against scipy.signal.welch's.
bench_smoke() {
  build_bench
  build/bench/bench/ondrel_bench --benchmark_min_time=0.001 --benchmark_format=console \
    --benchmark_filter='-/104857[36]($|/)'
  python3 bench/report.py --check-floor build/bench/bench/ondrel_bench
}

memcheck() {
  valgrind --tool=memcheck --error-exitcode=1 --num-callers=40 --track-origins=yes \
    --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --suppressions=tests/valgrind.supp -q build/default/tests/ondrel_tests --gtest_brief=1
}

case "${1:-}" in
  test)
    need "${base_packages[@]}" "${tool_packages[@]}" "${tool_test_packages[@]}" clang \
      libclang-rt-14-dev valgrind dpkg-dev lintian libbenchmark-dev libeigen3-dev "${windows_packages[@]}" \
      "${python_packages[@]}"
    passed=0 failed=()
    # Each stage runs in a subshell with -e of its own, so that a failure
    # ends that stage only and the next one still runs.
    stage() {  # title, command...
      local title=$1 rc=0
      step "$title"
      shift
      set +e
      (set -e; "$@")
      rc=$?
      set -e
      if [ "$rc" -eq 0 ]; then passed=$((passed + 1)); else failed+=("$title"); fi
    }
    for preset in default asan tsan; do
      stage "tests: $preset build" cmake --workflow --preset "$preset"
    done
    stage "Python: pip install into a venv, its pytest suite (scipy, streams, GIL, a Dask LocalCluster)" \
      python_suite
    stage "fuzzing for ${ONDREL_FUZZ_SECONDS:-60} s (clang, libFuzzer, ASan and UBSan)" fuzz
    stage "valgrind memcheck over the default test binary" memcheck
    stage "Debian packages: build, lintian, dpkg -i, build clients against /usr" debian_package
    stage "Windows: ONDRELDLL.dll for x86_64 and i686 (MinGW-w64), its suite under Wine" windows
    stage "benchmarks: build, and run each once to show they work" bench_smoke
    printf '\nsuites: %d passed, %d failed\n' "$passed" "${#failed[@]}"
    [ ${#failed[@]} -eq 0 ] || { printf 'failed: %s\n' "${failed[@]}" >&2; exit 1; }
    ;;
  bench)
    need "${base_packages[@]}" libbenchmark-dev libeigen3-dev python3 "${python_packages[@]}"
    build_bench
    python3 bench/report.py build/bench/bench/ondrel_bench
    ;;
  windows)
    need "${base_packages[@]}" "${windows_packages[@]}"
    windows
    ;;
  fuzz)
    need "${base_packages[@]}" clang libclang-rt-14-dev
    fuzz
    ;;
  example)
    shift
    need "${base_packages[@]}" "${tool_packages[@]}"
    cmake --preset default >/dev/null
    cmake --build build/default --target ondrel_spectrum >/dev/null
    # Alone, the demo, whatever standard input is (a script's or an IDE's
    # is no terminal); '-' reads it.
    [ $# -gt 0 ] || set -- --demo
    exec build/default/tools/ondrel_spectrum/ondrel_spectrum "$@"
    ;;
  *)
    sed -n '2,10p' "$0" >&2
    exit 2
    ;;
esac
