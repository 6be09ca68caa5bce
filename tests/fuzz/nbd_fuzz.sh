#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the USB drive's NBD server, outside the normal
# build.
#
#   tests/fuzz/nbd_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# As for the parser's target, the firmware library is built once more (i386) with GCC,
# AddressSanitizer + UndefinedBehaviorSanitizer and GCC's coverage calls, which
# tests/fuzz/gcc_coverage.cpp hands to clang-14's libFuzzer runtime. Seeds are client
# sessions made by tests/fuzz/nbd_seeds.py (handshakes, options, reads, writes, flushes,
# bad requests); crashes are written to build/fuzz-nbd/ as crash-* files (reproduce with
# build/fuzz-nbd/nbd_fuzz FILE). The exit status is libFuzzer's (0: nothing found).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-nbd"
rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a | head -n 1)"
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
g++ "${flags[@]}" -c "$root/tests/fuzz/nbd_fuzz.cpp" -o "$dir/nbd_fuzz.o"
g++ -m32 -fsanitize=address,undefined -Wl,--allow-multiple-definition "$dir/gcc_coverage.o" "$dir/nbd_fuzz.o" \
  "$dir/libbrindle_firmware.a" "$rt" -lmbedcrypto -lz -lstdc++ -lpthread -lm -no-pie -o "$dir/nbd_fuzz"
mkdir -p "$dir/corpus" "$dir/seeds"
/usr/bin/python3 "$root/tests/fuzz/nbd_seeds.py" "$dir/seeds"
cd "$dir"
exec ./nbd_fuzz -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" corpus seeds
