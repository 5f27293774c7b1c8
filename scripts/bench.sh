#!/usr/bin/env bash
# Builds the benchmarks (the plain build is the optimised Release build, -O3,
# in build/) and runs them.
#   scripts/bench.sh [Google Benchmark options...]
#   e.g. scripts/bench.sh --benchmark_filter=Capture
#   scripts/bench.sh --instructions [--benchmark_filter=REGEX]
#     runs each capture benchmark once under valgrind's callgrind tool and
#     prints the driver's instructions per frame (its ISRs, DPCs and pin
#     processing, with the device models and the platform's thread wake-ups
#     left out): a count that does not depend on the machine's load.
# Each capture benchmark reports, per frame, the driver's own CPU time with the
# time spent inside the device models taken out, the models' CPU time,
# register reads and writes, interrupts and DPCs, and a memcpy of the same
# frame measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" --targets ocq_bench | tail -n 1)"
if [ "${1:-}" != --instructions ]; then
  exec "$dir/bench/ocq_bench" "$@"
fi
shift
filter="${1:-}"
filter="${filter#--benchmark_filter=}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-40s %12s %8s\n' benchmark instructions frames
# The benchmarks that report per-frame seam counters (they write the counts out).
for name in $("$dir/bench/ocq_bench" --benchmark_list_tests --benchmark_filter="${filter:-Capture|CardsStreaming|AnalogVideoPin}"); do
  rm -f "$out"/cg.*
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.%p" \
    "$dir/bench/ocq_bench" --benchmark_filter="^$name\$" --benchmark_min_time=0.01 >/dev/null 2>"$out/log" || {
    echo "$name: the run under callgrind failed:" >&2; tail -5 "$out/log" >&2; continue; }
  # The last dump is the run Google Benchmark reports.
  last="$(ls -v "$out"/cg.*.* 2>/dev/null | tail -n 1)"
  [ -n "$last" ] || { printf '%-40s %12s\n' "$name" "(no frames)"; continue; }
  frames="$(sed -n 's/^desc: Trigger: Client Request: driver frames=\([0-9]*\).*/\1/p' "$last")"
  total="$(sed -n 's/^summary: \([0-9]*\).*/\1/p; s/^totals: \([0-9]*\).*/\1/p' "$last" | head -n 1)"
  if [ -n "$frames" ] && [ "$frames" -gt 0 ]; then
    printf '%-40s %12d %8d\n' "$name" $(( ${total:-0} / frames )) "$frames"
  fi
done
