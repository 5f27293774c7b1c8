#!/usr/bin/env bash
# Measures what CI costs: a cold run of every test pass (scripts/test.sh's
# passes, as .ci/run runs them) in a fresh clone with an empty compiler
# cache, pass by pass, then the same passes again warm (a second fresh clone,
# in another folder, with the cache full: nothing changed). Prints per pass its wall time and CPU-minutes (user + system of
# everything it ran), then the costliest steps: build steps from ninja's log
# and tests from CTest's.
#   scripts/ci-budget.sh [--warm-only] [--keep] [--ref REV] [work folder]
# Runs on the cores it is given: `taskset -c 0,1 scripts/ci-budget.sh`
# measures a two-core machine (the builds and CTest take their parallel jobs
# from the cores available, or from OCQ_JOBS). --ref picks the commit
# (default: HEAD of this checkout); --warm-only skips the cold run (on a
# work folder whose cache was filled before, with --keep); --keep keeps the work
# folder (default: a temporary one, removed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ref=HEAD keep=0 cold=1 work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) shift; ref="$1" ;;
    --keep) keep=1 ;;
    --warm-only) cold=0 ;;
    *) work="$1" ;;
  esac
  shift
done
if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/ocq-ci-budget-XXXXXX)"
  [ $keep = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
clone="$work/clone"
export CCACHE_DIR="$work/ccache"
passes="$(sed -n 's/^PASSES="\(.*\)"$/\1/p' "$root/scripts/test.sh")"
rev="$(git -C "$root" rev-parse "$ref")"
if [ $cold = 1 ]; then
  rm -rf "$clone" "$CCACHE_DIR"
  git clone --quiet --no-local "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$rev"
fi
echo "ci-budget: $(git -C "$clone" log --oneline -1), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ci-budget: work folder $work, ccache $CCACHE_DIR"

option_of() {
  case "$1" in plain) echo "" ;; asan) echo --sanitize ;; tsan) echo --tsan ;; *) echo "--$1" ;; esac
}
build_dir_of() {
  case "$1" in plain) echo build ;; asan) echo build-asan ;; *) echo "build-$1" ;; esac
}

# run <cold|warm>: every pass, timed; one line per pass into $work/<kind>.times
run() {
  local kind="$1" pass status t
  : >"$work/$kind.times"
  for pass in $passes; do
    status=passed
    t="$work/$kind-$pass.time"
    # shellcheck disable=SC2046
    if ! /usr/bin/time -f "%e %U %S" -o "$t" "$clone/scripts/test.sh" $(option_of "$pass") \
        >"$work/$kind-$pass.log" 2>&1; then
      status=FAILED
    fi
    read -r wall user sys <"$t"
    echo "$kind $pass $wall $user $sys $status" >>"$work/$kind.times"
    awk -v k="$kind" -v p="$pass" -v s="$status" '{printf "ci-budget: %s %-6s wall %6.1f min  CPU %6.1f min  %s\n", k, p, $1/60, ($2+$3)/60, s}' "$t"
    [ "$status" = passed ] || echo "ci-budget: see $work/$kind-$pass.log"
  done
  awk -v k="$kind" '{w+=$3; c+=$4+$5} END{printf "ci-budget: %s total  wall %6.1f min  CPU %6.1f min\n", k, w/60, c/60}' "$work/$kind.times"
}

# The costliest steps of the last run (awk keeps reading to the end: a head
# that closed the pipe early would fail the script under pipefail): build steps (ninja's log, wall time of
# each step while others ran beside it) and tests (CTest's times).
costliest() {
  local pass dir
  for pass in $passes; do
    dir="$clone/$(build_dir_of "$pass")"
    if [ -f "$dir/.ninja_log" ]; then
      awk -v p="$pass" 'NR>1{printf "%.1f build %s %s\n", ($2-$1)/1000, p, $4}' "$dir/.ninja_log"
    fi
    # (The Release pass runs no CTest: a failed test of a missing file must
    # not fail the script under set -e.)
    if [ -f "$dir/Testing/Temporary/CTestCostData.txt" ]; then
      awk -v p="$pass" '/^---/{exit} NF>=3{printf "%.1f test %s %s\n", $3, p, $1}' "$dir/Testing/Temporary/CTestCostData.txt"
    fi
  done | sort -rn | awk 'NR <= 10 {printf "ci-budget:   %7.1f s  %-5s %-6s %s\n", $1, $2, $3, $4}'
}

if [ $cold = 1 ]; then
  run cold
  echo "ci-budget: costliest steps of the cold run:"
  costliest
fi
# CI checks out afresh every time: the warm run is a second clone, in another
# folder, with the cache the cold run filled.
clone="$work/clone-warm"
rm -rf "$clone"
git clone --quiet --no-local "$root" "$clone"
git -C "$clone" checkout --quiet --detach "$rev"
run warm
echo "ci-budget: costliest steps of the warm run:"
costliest
