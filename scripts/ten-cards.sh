#!/usr/bin/env bash
# Ten cards of mixed board profiles streaming every capture pin at once, in
# the plain (optimised) build, for SECONDS (default 10) of real time, or of
# virtual time with --virtual:
#   scripts/ten-cards.sh [SECONDS] [--virtual]
# Prints every stream's frames, rate, drops, frames marking lost data and
# failed frames, and a summary; the exit code is 0 when ten cards started,
# at least ten streams delivered and none dropped, lost or failed a frame.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=10
real=--real
for arg in "$@"; do
  case "$arg" in
    --virtual) real= ;;
    *[!0-9]* | "") echo "usage: scripts/ten-cards.sh [SECONDS] [--virtual]" >&2; exit 2 ;;
    *) seconds="$arg" ;;
  esac
done
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" --targets exerciser | tail -n 1)"
exec "$dir/tests/exerciser/exerciser" --ten-cards "$seconds" $real
