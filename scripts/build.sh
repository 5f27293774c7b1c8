#!/usr/bin/env bash
# Configures and builds the project with CMake and Ninja.
#   scripts/build.sh [--sanitize] [extra cmake args...]
# Plain builds go to build/, sanitizer builds to build-asan/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
# CI builds a fresh clone in another folder: let ccache match objects across
# checkouts by rewriting paths under the project root.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
args=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  dir="$root/build-asan"
  args+=(-DOCQ_SANITIZE=ON -DOCQ_BUILD_BENCHMARKS=OFF)
fi
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" "$@" >&2
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
