#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the .vlb loader and the bytecode verifier,
# outside the normal build.
#
#   tests/fuzz/vlb_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# The firmware library is built once more (x86-64) with GCC, AddressSanitizer +
# UndefinedBehaviorSanitizer and -fsanitize-coverage=trace-pc,trace-cmp (the firmware
# does not build with clang); tests/fuzz/gcc_coverage.cpp turns GCC's coverage calls into
# libFuzzer's extra counters, and the target links clang-14's libFuzzer runtime. The seeds
# are the modules of tests/imports/vlb/ and the script tests' programs, compiled (mode
# byte 0 in front). It runs for SECONDS (default 60)
# over those seeds and the corpus grown by earlier runs (build/fuzz-vlb/corpus). Crashes
# are written to build/fuzz-vlb/ as crash-* files; reproduce one with
# build/fuzz-vlb/vlb_fuzz FILE. The exit status is libFuzzer's (0: nothing found).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-vlb"
rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -n 1)"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_HOST_64=ON -DBRINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_CXX_FLAGS="-fsanitize-coverage=trace-pc,trace-cmp" \
    -DBRINDLE_MBEDCRYPTO_LIB=/usr/lib/x86_64-linux-gnu/libmbedcrypto.so \
    -DBRINDLE_ZLIB_LIB=/usr/lib/x86_64-linux-gnu/libz.so >/dev/null
fi
ninja -j6 -C "$dir" brindle_firmware >&2
flags=(-fno-pie -std=gnu++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-exceptions -fno-rtti
       -I"$root" -I"$dir")
g++ "${flags[@]}" -c "$root/tests/fuzz/gcc_coverage.cpp" -o "$dir/gcc_coverage.o"
g++ "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/tests/fuzz/vlb_fuzz.cpp" -o "$dir/vlb_fuzz.o"
g++ -no-pie -fsanitize=address,undefined -Wl,--allow-multiple-definition "$dir/gcc_coverage.o" "$dir/vlb_fuzz.o" \
  "$dir/libbrindle_firmware.a" "$rt" -lmbedcrypto -lz -lstdc++ -lpthread -lm -o "$dir/vlb_fuzz"
# Seeds: compiled modules, mode byte 0 in front, made by a normal build's host compiler
# ($BRINDLE_COMPILE, else that of build/x64 or build/i386; .vlb files do not depend on
# the word size).
compiler="${BRINDLE_COMPILE:-}"
for c in "$root/build/x64/brindle-compile" "$root/build/i386/brindle-compile"; do
  if [ -z "$compiler" ] && [ -x "$c" ]; then compiler="$c"; fi
done
if [ -z "$compiler" ]; then
  echo "vlb_fuzz.sh: no brindle-compile found (build the tree first or set BRINDLE_COMPILE)" >&2
  exit 2
fi
seeds="$dir/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$dir/corpus"
n=0
while IFS= read -r -d '' src; do
  n=$((n + 1))
  if "$compiler" -o "$seeds/tmp.vlb" "$src" >/dev/null 2>&1; then
    { printf '\0'; cat "$seeds/tmp.vlb"; } > "$seeds/seed$n"
  fi
done < <(find "$root/tests/imports/vlb" "$root/tests/py" -name '*.py' -size -16k -print0)
rm -f "$seeds/tmp.vlb"
cd "$dir"
exec ./vlb_fuzz -max_total_time="$secs" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$@" corpus "$seeds"
