#!/usr/bin/env bash
# One entry point for building and checking the library.
#   ./run.sh test             every test suite (what CI runs)
#   ./run.sh example [ARGS]   build and run the example program
#   ./run.sh bench            build the benchmarks in Release and print the report
# On Debian 12, as root, it first installs the packages it needs.
set -euo pipefail
cd "$(dirname "$0")"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

base_packages=(cmake g++ make pkg-config libfftw3-dev libboost-thread-dev libgtest-dev libgmock-dev)

need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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

case "${1:-}" in
  test)
    need "${base_packages[@]}"
    for preset in default asan tsan; do
      step "tests: $preset"
      cmake --workflow --preset "$preset"
    done
    ;;
  example)
    shift
    need "${base_packages[@]}"
    cmake --preset default >/dev/null
    cmake --build build/default --target ondrel_spectrum >/dev/null
    exec build/default/examples/ondrel_spectrum "$@"
    ;;
  *)
    sed -n '2,6p' "$0" >&2
    exit 2
    ;;
esac
