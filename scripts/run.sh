#!/usr/bin/env bash
# Builds the project and runs the driver on a simulated card.
#   scripts/run.sh [ocqsim options...]   (scripts/run.sh --help lists them)
# Without options the default card (5631) runs for 200 ms of real time with the
# registry seeded as a Windows 7 Media Center machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" | tail -n 1)"
if [ "$#" -eq 0 ]; then
  set -- --registry "$root/tools/ocqsim/seeds/windows7-mce.reg"
fi
exec "$dir/tools/ocqsim" "$@"
