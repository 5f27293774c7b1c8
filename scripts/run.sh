#!/usr/bin/env bash
# Builds the project and runs the driver on a simulated card.
#   scripts/run.sh [ocqsim options...]   (scripts/run.sh --help lists them)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" | tail -n 1)"
exec "$dir/tools/ocqsim" "$@"
