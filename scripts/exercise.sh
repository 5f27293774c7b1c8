#!/usr/bin/env bash
# The request exerciser and the stress runs, on every board profile, in the
# AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/):
#   scripts/exercise.sh [--seed N] [--minutes M] [exerciser options...]
# 1. the exerciser sends every property, method and event id of every
#    filter, pin and node with every size case and seeded values; --seed
#    picks the first seed (default: a random one, printed with the command
#    that replays it), --minutes keeps running seed after seed for that long
#    (default: one pass). Other options go to the exerciser (--board NAME,
#    --rounds N, --filter NAME|NUMBER, --plain, --no-pins).
# 2. the stress runs at their long counts (1,000 start/stop cycles, 100
#    sleep/resume cycles, 100 surprise removals with streams running, ten
#    cards at once, applications torn down mid-stream).
# CI runs the same tests at small counts and one fixed seed (ctest).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" --sanitize --targets "exerciser exerciser_tests" | tail -n 1)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
status=0
"$dir/tests/exerciser/exerciser" "$@" || status=1
OCQ_STRESS_LONG=1 "$dir/tests/exerciser/exerciser_tests" --gtest_brief=1 --gtest_filter='Stress*:ProcessLife*' || status=1
exit $status
