#!/usr/bin/env bash
# Builds the driver's simulator, ocqsim, and runs it.
#   scripts/run.sh [ocqsim options...]   (scripts/run.sh --help lists them)
# Without options the default card (5631) runs for 200 ms of real time with the
# registry seeded as a Windows 7 Media Center machine (the built-in seed, used
# whenever --registry is not given; --no-seed runs without one).
#
# Only ocqsim and what it links are built (not the tests or benchmarks); the
# build's output goes to build/ocqsim-build.log and is shown when it fails,
# and its progress (ninja's step count) is printed every few seconds.
# OCQ_JOBS sets the number of parallel build jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$root/build"
log="$dir/ocqsim-build.log"
mkdir -p "$dir"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
echo "building ocqsim and the libraries it needs in build/ (a first build on a cold cache takes minutes) ..." >&2

# Copies the build's output into the log and prints ninja's latest step
# ("[12/345] Building CXX object ...") at most every 5 seconds.
progress() {
  local line next=0
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line == \[*/*\]\ * ]] && [ "$SECONDS" -ge "$next" ]; then
      echo "  $line" >&2
      next=$((SECONDS + 5))
    fi
  done
}

if ! { cmake -S "$root" -B "$dir" -G Ninja && cmake --build "$dir" -j "${OCQ_JOBS:-$(nproc)}" --target ocqsim; } 2>&1 | progress; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi
exec "$dir/tools/ocqsim" "$@"
