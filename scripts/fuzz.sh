#!/usr/bin/env bash
# Builds the libFuzzer targets (scripts/build.sh --fuzz: clang, with the
# address and undefined-behaviour sanitizers, in build-asan/) and runs them
# for a time each, the long runs beside CI's fixed number of executions:
#   scripts/fuzz.sh [seconds (default 300)] [target...]
# Targets: board_image_fuzz (the board image parser), board_setup_fuzz (the
# driver's board set-up on a modelled card fed a fuzzed registry image),
# board_config_fuzz (what consumes the board configuration, on a stand-in
# bridge: hundreds of inputs a second), cabinet_fuzz (the utility's cabinet
# extractor); default: all four.
# A target's findings land in build-asan/tests/fuzz/corpus/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(board_image_fuzz board_setup_fuzz board_config_fuzz cabinet_fuzz)
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" --fuzz --targets "${targets[*]} fuzz_seeds" | tail -n 1)"
status=0
for target in "${targets[@]}"; do
  read -r -a options <"$dir/tests/fuzz/fuzz-options/$target"
  echo "== $target: $seconds s"
  "$root/scripts/fuzz-run.sh" "$dir/tests/fuzz/$target" "$dir/tests/fuzz/seeds/$target" \
    "$dir/tests/fuzz/corpus/$target" -max_total_time="$seconds" "${options[@]}" || status=1
done
exit $status
