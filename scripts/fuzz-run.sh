#!/usr/bin/env bash
# Runs one libFuzzer target of the fuzz build over its seed corpus and a fresh
# working corpus (emptied first); a finding is written into the working
# corpus's folder as crash-*, leak-* or timeout-*.
#   scripts/fuzz-run.sh <fuzzer> <seed folder> <working corpus> [libFuzzer options...]
# The fuzz build's CTest tests call it with a fixed number of executions
# (-runs=N); scripts/fuzz.sh with a time (-max_total_time=S).
set -euo pipefail
fuzzer="$1" seeds="$2" corpus="$3"
shift 3
rm -rf "$corpus"
mkdir -p "$corpus"
exec "$fuzzer" -artifact_prefix="$corpus/" -print_final_stats=1 "$@" "$corpus" "$seeds"
