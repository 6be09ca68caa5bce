#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the lexer and parser, outside the normal build.
#
#   tests/fuzz/parse_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# The firmware library is built once more (i386, the board's word size) with GCC,
# AddressSanitizer + UndefinedBehaviorSanitizer and -fsanitize-coverage=trace-pc,trace-cmp
# (the firmware does not build with clang); tests/fuzz/gcc_coverage.cpp turns GCC's
# coverage calls into libFuzzer's extra counters, and the target links clang-14's libFuzzer
# runtime. It runs for SECONDS (default 60), starting from the parser corpus
# (tests/parser/corpus) and the corpus grown by earlier runs (build/fuzz-parse/corpus),
# with a dictionary of keywords and tricky fragments (tests/fuzz/parse.dict). Crashes are
# written to build/fuzz-parse/ as crash-* files; reproduce one with
# build/fuzz-parse/parse_fuzz FILE. The exit status is libFuzzer's (0: nothing found).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-parse"
rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a | head -n 1)"
# The board's word size (setting the flags replaces the build's own i386 flags).
arch="-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_C_FLAGS="$arch" -DCMAKE_CXX_FLAGS="$arch -fsanitize-coverage=trace-pc,trace-cmp" >/dev/null
fi
ninja -C "$dir" brindle_firmware >&2
flags=(-m32 -msse2 -mfpmath=sse -std=gnu++20 -O1 -g -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -fno-exceptions -fno-rtti -I"$root" -I"$dir")
g++ "${flags[@]}" -c "$root/tests/fuzz/gcc_coverage.cpp" -o "$dir/gcc_coverage.o"
g++ "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/tests/fuzz/parse_fuzz.cpp" -o "$dir/parse_fuzz.o"
# libFuzzer only reports trace-pc as unsupported: the counters of gcc_coverage.o, linked
# first, take its place.
g++ -m32 -fsanitize=address,undefined -Wl,--allow-multiple-definition "$dir/gcc_coverage.o" "$dir/parse_fuzz.o" "$dir/libbrindle_firmware.a" \
  "$rt" -lmbedcrypto -lz -lstdc++ -lpthread -lm -no-pie -o "$dir/parse_fuzz"
mkdir -p "$dir/corpus"
cd "$dir"
exec ./parse_fuzz -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/parse.dict" -print_final_stats=1 "$@" corpus "$root/tests/parser/corpus"
