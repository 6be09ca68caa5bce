#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the lexer and parser (clang-14, outside the
# normal build: the firmware library is built once more with fuzzing instrumentation).
#
#   tests/fuzz/parse_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# Runs for SECONDS (default 60) on all cores' worth of one process, starting from the
# parser corpus (tests/parser/corpus) and the corpus it grew in earlier runs
# (build/fuzz-parse/corpus). Crashes are written to build/fuzz-parse/ as crash-* files;
# reproduce one with build/fuzz-parse/parse_fuzz FILE. Exit status is libFuzzer's (0:
# no crash found). The x86-64 build is used: libFuzzer's runtime is built for it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-parse"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_HOST_64=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
ninja -C "$dir" brindle_firmware >&2
clang++-14 -std=gnu++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-exceptions -fno-rtti -I"$root" -I"$dir" "$root/tests/fuzz/parse_fuzz.cpp" \
  "$dir/libbrindle_firmware.a" -lpthread -o "$dir/parse_fuzz"
mkdir -p "$dir/corpus"
cd "$dir"
exec ./parse_fuzz -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/parse.dict" -print_final_stats=1 "$@" corpus "$root/tests/parser/corpus"
