#!/usr/bin/env bash
# Builds the cabinet extractor's libFuzzer target and runs it for a bounded
# time on the test packages' cabinets: the extractor is compiled with clang's
# coverage, address and undefined-behaviour sanitizers; the Win32 stand-in and
# the platform come from the plain build.
#   scripts/fuzz-cabinet.sh [seconds (default 30)] [work folder (default build-fuzz-cabinet/)]
#                           [libocq_win32.a libocq_platform.a (default: from build/)]
# Skipped, with a message and success, where clang or libFuzzer is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
work="${2:-$root/build-fuzz-cabinet}"
win32_lib="${3:-$root/build/platform/win32/libocq_win32.a}"
platform_lib="${4:-$root/build/platform/libocq_platform.a}"
cxx="${OCQ_FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "cabinet fuzzing skipped: $cxx not found"
  exit 0
fi
mkdir -p "$work"
probe="$work/probe.cpp"
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer,address "$probe" -o "$work/probe" >/dev/null 2>&1; then
  echo "cabinet fuzzing skipped: $cxx has no libFuzzer runtime"
  exit 0
fi
if [ ! -f "$win32_lib" ] || [ ! -f "$platform_lib" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" --target ocq_win32 ocq_platform >/dev/null
fi

sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
"$cxx" -std=c++20 -g -O1 -I"$root" -Wall -Wextra -Werror -Wno-unused-parameter -fsanitize=fuzzer "${sanitize[@]}" \
  "$root/tests/fuzz/CabinetExtractFuzz.cpp" "$root/utility/cabinet/CabinetExtract.cpp" \
  "$win32_lib" "$platform_lib" -lmspack -lcrypto -lpthread \
  -o "$work/cabinet_fuzz"

# Seeds: the test packages' cabinets (plain, with sub-folders, dated, with an
# escaping member name) and a signed package, made afresh.
rm -rf "$work/seeds" "$work/corpus" "$work/packages"
mkdir -p "$work/seeds" "$work/corpus"
"$root/scripts/make-package-fixtures.sh" "$work/packages" >/dev/null
cp "$work/packages/"*.cab "$work/packages/good.dat" "$work/seeds/"
cd "$work"
# The memory target reserves what a member declares, up to 4 GiB + 2 bytes
# (address space only, until data arrives): allowed as one allocation.
exec ./cabinet_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=4200 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
