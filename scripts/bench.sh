#!/usr/bin/env bash
# Builds the benchmarks in Release (-O3) in build-release/ and runs them.
#   scripts/bench.sh [Google Benchmark options...]
#   e.g. scripts/bench.sh --benchmark_filter=Capture
# Each capture benchmark reports, per frame, the driver's own CPU time with the
# time spent inside the device models taken out, the models' CPU time,
# register reads and writes, interrupts and DPCs, and a memcpy of the same
# frame measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" --release --targets ocq_bench | tail -n 1)"
exec "$dir/bench/ocq_bench" "$@"
