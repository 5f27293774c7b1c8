#!/usr/bin/env bash
# Builds and runs the tests, pass by pass:
#   scripts/test.sh            plain pass: every test
#   scripts/test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer pass: every test
#   scripts/test.sh --tsan     ThreadSanitizer pass: the tests of the threaded
#                              layers (TSAN_TESTS below)
#   scripts/test.sh --release  Release pass: the benchmarks built optimised
#                              (-O3, warnings as errors) and each run once
#                              for a moment, as a smoke test (no timings judged)
#   scripts/test.sh --all      every pass, as CI runs it
# A sanitizer pass builds only what it tests: no benchmarks, and the TSan
# pass only its test executables.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

# The test executables (and CTest names) of the ThreadSanitizer pass.
TSAN_TESTS="platform_tests driver_frame_tests driver_bridge_tests driver_paths_tests driver_streaming_tests driver_card_tests"

run_pass() {
  local kind="$1" dir
  case "$kind" in
    plain) dir="$("$root/scripts/build.sh" | tail -n 1)" ;;
    asan) dir="$("$root/scripts/build.sh" --sanitize | tail -n 1)" ;;
    tsan) dir="$("$root/scripts/build.sh" --tsan --targets "$TSAN_TESTS" | tail -n 1)" ;;
    release)
      dir="$("$root/scripts/build.sh" --release --targets ocq_bench | tail -n 1)"
      "$dir/bench/ocq_bench" --benchmark_min_time=0.001 >/dev/null
      return ;;
  esac
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
  if [ "$kind" = tsan ]; then
    ctest --test-dir "$dir" --output-on-failure -j "${OCQ_JOBS:-$(nproc)}" -R "^(${TSAN_TESTS// /|})\$"
  else
    ctest --test-dir "$dir" --output-on-failure -j "${OCQ_JOBS:-$(nproc)}"
  fi
}

case "${1:-}" in
  --sanitize) run_pass asan ;;
  --tsan) run_pass tsan ;;
  --release) run_pass release ;;
  --all) run_pass plain; run_pass asan; run_pass tsan; run_pass release ;;
  *) run_pass plain ;;
esac
