#!/usr/bin/env bash
# Builds the driver's simulator, ocqsim, and runs it.
#   scripts/run.sh [ocqsim options...]   (scripts/run.sh --help lists them)
# Without options the default card (5631) runs for 200 ms of real time with the
# registry seeded as a Windows 7 Media Center machine (the built-in seed, used
# whenever --registry is not given; --no-seed runs without one).
#
# Only ocqsim and what it links are built (not the tests or benchmarks); the
# build's output goes to build/ocqsim-build.log and is shown when it fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$root/build"
log="$dir/ocqsim-build.log"
mkdir -p "$dir"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
echo "building ocqsim and the libraries it needs in build/ (the first build takes a few minutes) ..." >&2
if ! { cmake -S "$root" -B "$dir" -G Ninja && cmake --build "$dir" -j "$(nproc)" --target ocqsim; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi
exec "$dir/tools/ocqsim" "$@"
