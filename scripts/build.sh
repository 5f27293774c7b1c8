#!/usr/bin/env bash
# Configures and builds the project with CMake and Ninja.
#   scripts/build.sh [--sanitize | --tsan | --fuzz | --release] [--targets "t1 t2 ..."] [extra cmake args...]
# Plain builds go to build/: the optimised Release build (g++ -O3, warnings
# as errors) of the programs, tests and benchmarks (--release names the same
# build). AddressSanitizer + UndefinedBehaviorSanitizer builds (--sanitize)
# go to build-asan/: clang, the tests and beside them the libFuzzer targets
# (--fuzz names the same build). ThreadSanitizer builds (--tsan, g++) go to
# build-tsan/. Sanitizer builds leave out the benchmarks; --targets builds
# only the given targets (default: everything the build defines).
# OCQ_JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
# CI builds a fresh clone in another folder: let ccache match objects across
# checkouts by rewriting paths under the project root; the precompiled
# GoogleTest headers of the test executables need the pch sloppiness.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# clang's precompiled test header is keyed by the checksum the build writes
# beside it (cmake/PchChecksum.cmake), not by its bytes, which hold the build
# folder's path. g++'s is over 100 MB: ccache hashes it once a build (its
# inode cache), not once for every test source that uses it.
export CCACHE_PCH_EXTSUM=true
export CCACHE_INODECACHE=true
args=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize | --fuzz)
      dir="$root/build-asan"
      args+=(-DOCQ_SANITIZE=address -DOCQ_BUILD_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    --tsan) dir="$root/build-tsan"; args+=(-DOCQ_SANITIZE=thread -DOCQ_BUILD_BENCHMARKS=OFF) ;;
    --release) ;;
    --targets) shift; read -r -a targets <<<"$1" ;;
    *) args+=("$1") ;;
  esac
  shift
done
# A build folder configured with another compiler (build-asan/ was a g++
# build before it became a clang one) is configured afresh: CMake would drop
# its cache and lose the options given here.
for arg in "${args[@]}"; do
  case "$arg" in
    -DCMAKE_CXX_COMPILER=*)
      if [ -f "$dir/CMakeCache.txt" ]; then
        cached="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")"
        if [ "$(basename "$cached")" != "${arg#-DCMAKE_CXX_COMPILER=}" ]; then
          rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
        fi
      fi ;;
  esac
done
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >&2
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j "${OCQ_JOBS:-$(nproc)}" --target "${targets[@]}" >&2
else
  cmake --build "$dir" -j "${OCQ_JOBS:-$(nproc)}" >&2
fi
echo "$dir"
