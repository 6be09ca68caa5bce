#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the settings reader, outside the normal build.
#
#   tests/fuzz/settings_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# The firmware library is built once more (i386, the board's word size) with GCC,
# AddressSanitizer + UndefinedBehaviorSanitizer and -fsanitize-coverage=trace-pc,trace-cmp
# (the firmware does not build with clang); tests/fuzz/gcc_coverage.cpp turns GCC's
# coverage calls into libFuzzer's extra counters, and the target links clang-14's libFuzzer
# runtime. It runs for SECONDS (default 60), starting from the seed files
# (tests/fuzz/settings_seeds) and the corpus grown by earlier runs (build/fuzz-settings/corpus),
# with a dictionary of TOML fragments (tests/fuzz/settings.dict). Crashes are
# written to build/fuzz-settings/ as crash-* files; reproduce one with
# build/fuzz-settings/settings_fuzz FILE. The exit status is libFuzzer's (0: nothing found).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-settings"
rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a | head -n 1)"
# The board's word size (setting the flags replaces the build's own i386 flags).
arch="-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_C_FLAGS="$arch" -DCMAKE_CXX_FLAGS="$arch -fsanitize-coverage=trace-pc,trace-cmp" >/dev/null
fi
ninja -j6 -C "$dir" brindle_firmware >&2
flags=(-m32 -msse2 -mfpmath=sse -std=gnu++20 -O1 -g -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -fno-exceptions -fno-rtti -I"$root" -I"$dir")
g++ "${flags[@]}" -c "$root/tests/fuzz/gcc_coverage.cpp" -o "$dir/gcc_coverage.o"
g++ "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/tests/fuzz/settings_fuzz.cpp" -o "$dir/settings_fuzz.o"
# libFuzzer only reports trace-pc as unsupported: the counters of gcc_coverage.o, linked
# first, take its place.
g++ -m32 -fsanitize=address,undefined -Wl,--allow-multiple-definition "$dir/gcc_coverage.o" "$dir/settings_fuzz.o" "$dir/libbrindle_firmware.a" \
  "$rt" -no-pie -lmbedtls -lmbedx509 -lmbedcrypto -lz -lstdc++ -lpthread -lm -o "$dir/settings_fuzz"
mkdir -p "$dir/corpus"
cd "$dir"
exec ./settings_fuzz -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/settings.dict" -print_final_stats=1 "$@" corpus "$root/tests/fuzz/settings_seeds"
