#!/usr/bin/env bash
# Configures and builds the project with CMake and Ninja.
#   scripts/build.sh [--sanitize] [extra cmake args...]
# Plain builds go to build/, sanitizer builds to build-asan/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
args=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  dir="$root/build-asan"
  args+=(-DOCQ_SANITIZE=ON -DOCQ_BUILD_BENCHMARKS=OFF)
fi
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" "$@" >&2
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
