#!/usr/bin/env bash
# Builds and runs every test: the plain build, then (with --sanitize) the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
#   scripts/test.sh            plain pass
#   scripts/test.sh --sanitize sanitizer pass
#   scripts/test.sh --all      both passes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

run_pass() {
  local dir
  dir="$("$root/scripts/build.sh" "$@" | tail -n 1)"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

case "${1:-}" in
  --sanitize) run_pass --sanitize ;;
  --all) run_pass; run_pass --sanitize ;;
  *) run_pass ;;
esac
