#!/usr/bin/env bash
# Builds and runs the libFuzzer target for zlib.decompress and struct.unpack, outside the
# normal build (see tests/fuzz/binary_fuzz.cpp).
#
#   tests/fuzz/binary_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# The firmware library is built once more for x86-64 with GCC, AddressSanitizer +
# UndefinedBehaviorSanitizer and -fsanitize-coverage=trace-pc,trace-cmp (the firmware
# does not build with clang); tests/fuzz/gcc_coverage.cpp turns GCC's coverage calls into
# libFuzzer's extra counters, and the target links clang-14's libFuzzer runtime. The
# seed corpus (zlib, gzip and raw streams at several levels and window sizes, and struct
# formats with buffers) is made by /usr/bin/python3 into build/fuzz-binary/seeds on the
# first run. It runs for SECONDS (default 60); crashes are written to build/fuzz-binary/
# as crash-* files, reproduced with build/fuzz-binary/binary_fuzz FILE. The exit status
# is libFuzzer's (0: nothing found).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-binary"
rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -n 1)"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_HOST_64=ON -DBRINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_CXX_FLAGS="-fsanitize-coverage=trace-pc,trace-cmp" >/dev/null
fi
ninja -j6 -C "$dir" brindle_firmware >&2
flags=(-std=gnu++20 -O1 -g -fno-pie -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-exceptions -fno-rtti
       -I"$root" -I"$dir")
g++ "${flags[@]}" -c "$root/tests/fuzz/gcc_coverage.cpp" -o "$dir/gcc_coverage.o"
g++ "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/tests/fuzz/binary_fuzz.cpp" -o "$dir/binary_fuzz.o"
g++ -no-pie -fsanitize=address,undefined -Wl,--allow-multiple-definition "$dir/gcc_coverage.o" "$dir/binary_fuzz.o" \
  "$dir/libbrindle_firmware.a" "$rt" -lmbedcrypto -lz -lstdc++ -lpthread -lm -o "$dir/binary_fuzz"
mkdir -p "$dir/corpus" "$dir/seeds"
if [ -z "$(ls -A "$dir/seeds")" ]; then
  /usr/bin/python3 - "$dir/seeds" <<'PY'
import os, random, struct, sys, zlib
out = sys.argv[1]
random.seed(1)
n = 0
def put(b):
    global n
    n += 1
    with open(os.path.join(out, 'seed%03d' % n), 'wb') as f:
        f.write(b)
texts = [b'', b'a', b'hello hello hello hello', bytes(range(256)), bytes(random.getrandbits(8) for _ in range(300))]
for t in texts:
    for level in (0, 1, 9):
        for sel, wbits in ((0, 15), (1, 31), (2, -15), (0, 9), (1, 25)):
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            put(bytes([0, sel]) + c.compress(t) + c.flush())
for fmt in ('<bBhHiIqQ', '>hHe', '@bq', '<2s3xI', '!Q', '<efd', 'b0ib', '=b', '<3'):
    f = fmt.encode()
    put(bytes([1, len(f)]) + f + bytes(random.getrandbits(8) for _ in range(struct.calcsize('<' + fmt.lstrip('<>!=@')) if fmt not in ('=b', '<3') else 4)))
PY
fi
cd "$dir"
exec ./binary_fuzz -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" corpus seeds
