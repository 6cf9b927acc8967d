#!/usr/bin/env bash
# One entry point for building and checking the library.
#   ./run.sh test             every test suite (what CI runs)
#   ./run.sh example [ARGS]   build and run the example program
#   ./run.sh bench            build the benchmarks in Release and print the report
#   ./run.sh fuzz             fuzz for ONDREL_FUZZ_SECONDS (default 60)
# On Debian 12, as root, it first installs the packages it needs.
set -euo pipefail
cd "$(dirname "$0")"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

base_packages=(cmake g++ make pkg-config libfftw3-dev libboost-thread-dev libgtest-dev libgmock-dev)

need() {
  local missing=()
  for p in "$@"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "run.sh: installing ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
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

debian_package() {
  cmake --workflow --preset package
  tests/package/check_deb.sh build/package/libondreldll_*.deb
}

# Compile only: no Windows FFTW to link against.
windows_compile() {
  cmake -S tests/windows -B build/windows --toolchain "$PWD/cmake/mingw-w64.cmake" >/dev/null
  cmake --build build/windows
  local obj exports
  obj=$(find build/windows -name 'fft.cpp.obj')
  grep -q ' T DllMain$' <<<"$(x86_64-w64-mingw32-nm "$obj")" || { echo "no DllMain in $obj" >&2; return 1; }
  # Seven entry points; constructor and destructor each come as two symbols.
  exports=$(x86_64-w64-mingw32-objcopy -O binary --only-section=.drectve "$obj" /dev/stdout | grep -ao -- "-export:" | wc -l)
  [ "$exports" -eq 9 ] || { echo "$exports dllexport symbols in $obj, want 9" >&2; return 1; }
  echo "Windows objects compiled: DllMain and 9 dllexport symbols"
}

build_bench() {
  cmake --preset bench >/dev/null
  cmake --build --preset bench
}

bench_smoke() {
  build_bench
  build/bench/bench/ondrel_bench --benchmark_min_time=0.001 --benchmark_format=console |
    tail -n 8
}

memcheck() {
  valgrind --tool=memcheck --error-exitcode=1 --num-callers=40 --track-origins=yes \
    --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --suppressions=tests/valgrind.supp -q build/default/tests/ondrel_tests --gtest_brief=1
}

case "${1:-}" in
  test)
    need "${base_packages[@]}" clang libclang-rt-14-dev valgrind dpkg-dev g++-mingw-w64-x86-64 \
      libbenchmark-dev libeigen3-dev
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
    stage "fuzzing for ${ONDREL_FUZZ_SECONDS:-60} s (clang, libFuzzer, ASan and UBSan)" fuzz
    stage "valgrind memcheck over the default test binary" memcheck
    stage "Debian package: build, unpack, build clients against it" debian_package
    stage "Windows: compile the library and a client with MinGW-w64" windows_compile
    stage "benchmarks: build, and run each once to show they work" bench_smoke
    printf '\nsuites: %d passed, %d failed\n' "$passed" "${#failed[@]}"
    [ ${#failed[@]} -eq 0 ] || { printf 'failed: %s\n' "${failed[@]}" >&2; exit 1; }
    ;;
  bench)
    need "${base_packages[@]}" libbenchmark-dev libeigen3-dev python3
    build_bench
    python3 bench/report.py build/bench/bench/ondrel_bench
    ;;
  fuzz)
    need "${base_packages[@]}" clang libclang-rt-14-dev
    fuzz
    ;;
  example)
    shift
    need "${base_packages[@]}"
    cmake --preset default >/dev/null
    cmake --build build/default --target ondrel_spectrum >/dev/null
    exec build/default/examples/ondrel_spectrum "$@"
    ;;
  *)
    sed -n '2,8p' "$0" >&2
    exit 2
    ;;
esac
