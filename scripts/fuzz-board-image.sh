#!/usr/bin/env bash
# Builds the board image parser's libFuzzer target with clang and runs it for
# a bounded time on a seed corpus made by the board-image builder.
#   scripts/fuzz-board-image.sh [seconds (default 30)] [work folder (default build-fuzz/)]
# Skipped, with a message and success, where clang or libFuzzer is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
work="${2:-$root/build-fuzz}"
cxx="${OCQ_FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "board image fuzzing skipped: $cxx not found"
  exit 0
fi
mkdir -p "$work"
probe="$work/probe.cpp"
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer,address "$probe" -o "$work/probe" >/dev/null 2>&1; then
  echo "board image fuzzing skipped: $cxx has no libFuzzer runtime"
  exit 0
fi

flags=(-std=c++20 -g -O1 -I"$root" -Wall -Wextra -Werror -Wno-unused-parameter)
"$cxx" "${flags[@]}" -fno-exceptions -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/tests/fuzz/BoardImageFuzz.cpp" \
  "$root/driver/frame/board/BoardImage.cpp" \
  "$root/driver/frame/os/PoolObject.cpp" \
  -o "$work/board_image_fuzz"
"$cxx" "${flags[@]}" \
  "$root/tests/fuzz/MakeSeeds.cpp" "$root/sim/board/BoardImageBuilder.cpp" \
  -o "$work/make_seeds"

rm -rf "$work/seeds" "$work/corpus"
mkdir -p "$work/seeds" "$work/corpus"
"$work/make_seeds" "$work/seeds"
cd "$work"
exec ./board_image_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
