#!/usr/bin/env bash
# Builds the benchmarks (the plain build is the optimised Release build, -O3,
# in build/) and runs them.
#   scripts/bench.sh [Google Benchmark options...]
#   e.g. scripts/bench.sh --benchmark_filter=Capture
#   scripts/bench.sh --instructions [--benchmark_filter=REGEX]
#     runs each capture benchmark under valgrind's callgrind tool and prints
#     the instructions per frame of what runs inside the driver's ISRs, DPCs
#     and pin processing (the device models and the platform's thread
#     wake-ups left out), split by whose code ran them: the driver's own, the
#     platform's (the kernel and kernel-streaming stand-ins and the
#     framework's buffer handling, which Windows would run) and the rest (the
#     benchmark's rig), and the register reads and writes per frame of the
#     same run; counts that do not depend on the machine's load.
#     OCQ_CALLGRIND_MIN_TIME sets each run's minimum time (default 0.2 s).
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
"$root/scripts/build.sh" --targets ocq_callgrind_hwy >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# Whose code each function is, by the library that defines it (the meter's
# own bookkeeping apart).
{
  nm --defined-only "$dir/driver/libocq_driver.a" | awk 'NF == 3 { print "driver", $3 }'
  nm --defined-only "$dir/platform/libocq_platform.a" |
    awk 'NF == 3 { print ($3 ~ /5meter|SeamMeter/ ? "meter" : "platform"), $3 }'
  nm --defined-only "$dir/sim/libocq_sim.a" | awk 'NF == 3 { print "models", $3 }'
} | awk '!seen[$2]++' >"$out/owners"
# libavcodec loads libhwy, whose start-up code valgrind cannot run on every
# processor: runs under callgrind load the stand-in beside the benchmarks.
preload="$dir/bench/callgrind"
echo "Instructions per frame, under callgrind, of what runs inside the driver's ISRs, DPCs and pin"
echo "processing (device models and thread wake-ups left out), by whose code ran them: the driver's,"
echo "the platform's (kernel, kernel streaming and the framework's buffer handling) and the rest"
echo "(the benchmark's rig); and the register reads and writes per frame of the same run."
printf '%-40s %10s %10s %8s %8s %8s %8s %s\n' benchmark driver platform rest reads writes frames stream
# The benchmarks that report per-frame seam counters (they write the counts out).
for name in $("$dir/bench/ocq_bench" --benchmark_list_tests --benchmark_filter="${filter:-Capture|CardsStreaming|AnalogVideoPin}"); do
  rm -f "$out"/cg.*
  LD_LIBRARY_PATH="$preload${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  valgrind --tool=callgrind --demangle=no --collect-atstart=no --callgrind-out-file="$out/cg.%p" \
    "$dir/bench/ocq_bench" --benchmark_filter="^$name\$" --benchmark_min_time="${OCQ_CALLGRIND_MIN_TIME:-0.2}" \
    --benchmark_format=json >"$out/report" 2>"$out/log" || {
    echo "$name: the run under callgrind failed:" >&2; tail -5 "$out/log" >&2; continue; }
  # The last dump is the run Google Benchmark reports.
  # (None when the benchmark skipped itself, e.g. a stream index past a card's streams.)
  last="$(ls -v "$out"/cg.*.* 2>/dev/null | tail -n 1 || true)"
  [ -n "$last" ] || { printf '%-40s %10s\n' "$name" "(no frames)"; continue; }
  frames="$(sed -n 's/^desc: Trigger: Client Request: driver frames=\([0-9]*\).*/\1/p' "$last")"
  if [ -n "$frames" ] && [ "$frames" -gt 0 ]; then
    read -r total driver platform models rest < <(awk -v exe="$dir/bench/ocq_bench" \
      -f "$root/scripts/callgrind-split.awk" "$out/owners" "$last")
    counter() { sed -n "s/^ *\"$1\": \([-0-9.e+]*\),*$/\1/p" "$out/report" | tail -n 1; }
    label="$(sed -n 's/^ *"label": "\(.*\)",*$/\1/p' "$out/report" | tail -n 1)"
    printf '%-40s %10d %10d %8d %8.2f %8.2f %8d %s\n' "$name" $((driver / frames)) $((platform / frames)) \
      $(((rest + models) / frames)) "$(counter reg_reads)" "$(counter reg_writes)" "$frames" "$label"
  fi
done
