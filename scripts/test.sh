#!/usr/bin/env bash
# Builds and runs the tests, pass by pass:
#   scripts/test.sh            plain pass: every test (the optimised Release build)
#   scripts/test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer pass
#                              (clang): every test
#   scripts/test.sh --tsan     ThreadSanitizer pass: the tests of the threaded
#                              layers (TSAN_TESTS below)
#   scripts/test.sh --release  Release pass: the benchmarks of the plain build
#                              (-O3, warnings as errors) each run once for a
#                              moment, as a smoke test (no timings judged)
#   scripts/test.sh --fuzz     fuzz pass: the libFuzzer targets of the
#                              AddressSanitizer build, each for a fixed number
#                              of executions
#   scripts/test.sh --all      every pass (PASSES below), as CI runs it
# A sanitizer pass builds only what it tests: no benchmarks, and the TSan
# pass only its test executables. OCQ_JOBS sets the parallel jobs of the
# builds and of CTest (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

# The passes of --all, in order. A new pass gets a case in run_pass and a
# name here.
PASSES="plain asan tsan fuzz release"

# The test executables (and CTest names) of the ThreadSanitizer pass.
TSAN_TESTS="platform_tests driver_frame_tests driver_bridge_tests driver_paths_tests driver_streaming_tests driver_card_tests driver_components_tests driver_frontends_tests driver_tuners_tests driver_demods_tests sim_tests utility_tests kvdrvmgr_tests e2e_tests"
# (All but exerciser_tests and tools_tests: two to fourteen minutes a shard under
# ThreadSanitizer, too long for CI; run them apart when their threads change:
#   scripts/build.sh --tsan --targets "exerciser_tests tools_tests"
#   ctest --test-dir build-tsan -R '^(exerciser|tools)_tests_shard')

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
jobs="${OCQ_JOBS:-$(nproc)}"

run_pass() {
  local dir
  echo "== test pass: $1" >&2
  case "$1" in
    plain)
      dir="$("$root/scripts/build.sh" | tail -n 1)"
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" ;;
    asan)
      dir="$("$root/scripts/build.sh" --sanitize | tail -n 1)"
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE fuzz ;;
    tsan)
      dir="$("$root/scripts/build.sh" --tsan --targets "$TSAN_TESTS" | tail -n 1)"
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R "^(${TSAN_TESTS// /|})(_shard[0-9]+)?\$" ;;
    fuzz)
      # The fuzz targets live in the AddressSanitizer build (built there
      # with the tests, or here when the pass runs alone).
      dir="$("$root/scripts/build.sh" --fuzz --targets "board_image_fuzz board_setup_fuzz board_config_fuzz cabinet_fuzz fuzz_seeds" | tail -n 1)"
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L fuzz ;;
    release)
      dir="$("$root/scripts/build.sh" --targets ocq_bench | tail -n 1)"
      "$dir/bench/ocq_bench" --benchmark_min_time=0.001 >/dev/null ;;
    *) echo "test.sh: unknown pass '$1'" >&2; return 2 ;;
  esac
}

case "${1:-}" in
  --sanitize) run_pass asan ;;
  --tsan) run_pass tsan ;;
  --fuzz) run_pass fuzz ;;
  --release) run_pass release ;;
  --all)
    for pass in $PASSES; do
      start=$SECONDS
      run_pass "$pass"
      echo "== test pass $pass: $((SECONDS - start)) s" >&2
    done ;;
  "") run_pass plain ;;
  *) echo "usage: scripts/test.sh [--sanitize | --tsan | --fuzz | --release | --all]" >&2; exit 2 ;;
esac
