#!/usr/bin/env bash
# Builds kvdrvmgr, which runs the driver installation utility on a simulated
# Windows, and runs it.
#   scripts/kvdrvmgr.sh [kvdrvmgr options...]   (scripts/kvdrvmgr.sh --help lists them)
# Without options the utility installs the build's signed package on a 64-bit
# Windows 7 sandbox; the user plugs the card in when asked.
#
# Only kvdrvmgr and what it links are built, with the test packages it runs;
# the build's output goes to build/kvdrvmgr-build.log and is shown when it fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$root/build"
log="$dir/kvdrvmgr-build.log"
mkdir -p "$dir"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
echo "building kvdrvmgr and the libraries it needs in build/ ..." >&2
if ! { cmake -S "$root" -B "$dir" -G Ninja && cmake --build "$dir" -j "$(nproc)" --target kvdrvmgr; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "kvdrvmgr.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi
exec "$dir/tools/kvdrvmgr" "$@"
