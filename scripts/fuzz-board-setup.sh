#!/usr/bin/env bash
# Builds the board set-up's libFuzzer target and runs it for a bounded time:
# the driver is compiled with clang's coverage, address and undefined-behaviour
# sanitizers; the platform and the device models come from the plain build.
#   scripts/fuzz-board-setup.sh [seconds (default 30)] [work folder (default build-fuzz-setup/)]
#                               [libocq_platform.a libocq_sim.a (default: from build/)]
#                               [the driver's generated firmware images (default: from build/)]
# Skipped, with a message and success, where clang or libFuzzer is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
work="${2:-$root/build-fuzz-setup}"
platform_lib="${3:-$root/build/platform/libocq_platform.a}"
sim_lib="${4:-$root/build/sim/libocq_sim.a}"
images="${5:-$root/build/driver/generated/FirmwareImageData.cpp}"
cxx="${OCQ_FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "board set-up fuzzing skipped: $cxx not found"
  exit 0
fi
mkdir -p "$work/obj"
probe="$work/probe.cpp"
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer,address "$probe" -o "$work/probe" >/dev/null 2>&1; then
  echo "board set-up fuzzing skipped: $cxx has no libFuzzer runtime"
  exit 0
fi
if [ ! -f "$platform_lib" ] || [ ! -f "$sim_lib" ] || [ ! -f "$images" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" --target ocq_sim ocq_platform ocq_driver >/dev/null
fi

# The driver (kernel code), instrumented; objects are named by their path.
launcher=""
command -v ccache >/dev/null 2>&1 && launcher=ccache
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
driver_flags=(-std=c++20 -g -O1 -I"$root" -w -fno-exceptions -fsanitize=fuzzer-no-link "${sanitize[@]}")
cd "$root"
find driver -name '*.cpp' ! -name '*_test.cpp' ! -path '*/tests/*' | sort >"$work/driver-sources"
# The firmware images the build generates belong to the driver too.
echo "$images" >>"$work/driver-sources"
export launcher cxx work
xargs -P "$(nproc)" -I{} sh -c \
  'o="$work/obj/$(echo "{}" | tr / _).o"; $launcher "$cxx" "$@" -c "{}" -o "$o"' _ "${driver_flags[@]}" \
  <"$work/driver-sources"
objects=()
while read -r source; do objects+=("$work/obj/$(echo "$source" | tr / _).o"); done <"$work/driver-sources"

"$cxx" -std=c++20 -g -O1 -I"$root" -fsanitize=fuzzer "${sanitize[@]}" \
  "$root/tests/fuzz/BoardSetupFuzz.cpp" "${objects[@]}" "$sim_lib" "$platform_lib" -lpthread \
  -o "$work/board_setup_fuzz"
"$cxx" -std=c++20 -O1 -I"$root" "$root/tests/fuzz/MakeSetupSeeds.cpp" "$sim_lib" "$platform_lib" -lpthread \
  -o "$work/make_setup_seeds"

rm -rf "$work/seeds" "$work/corpus"
mkdir -p "$work/seeds" "$work/corpus"
"$work/make_setup_seeds" "$work/seeds"
cd "$work"
exec ./board_setup_fuzz -max_total_time="$seconds" -max_len=1024 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
