#!/usr/bin/env bash
# Builds and runs the libFuzzer target for json.loads and msgpack.unpack, outside the
# normal build (see tests/fuzz/formats_fuzz.cpp).
#
#   tests/fuzz/formats_fuzz.sh [SECONDS] [extra libFuzzer arguments]
#
# The firmware library is built once more for x86-64 with GCC, AddressSanitizer +
# UndefinedBehaviorSanitizer and -fsanitize-coverage=trace-pc,trace-cmp (the firmware
# does not build with clang); tests/fuzz/gcc_coverage.cpp turns GCC's coverage calls into
# libFuzzer's extra counters, and the target links clang-14's libFuzzer runtime. The
# seed corpus (JSON documents in several layouts and MessagePack encodings of them) is made by /usr/bin/python3 into build/fuzz-formats/seeds on the
# first run. It runs for SECONDS (default 60); crashes are written to build/fuzz-formats/
# as crash-* files, reproduced with build/fuzz-formats/formats_fuzz FILE. The exit status
# is libFuzzer's (0: nothing found).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
shift || true
dir="$root/build/fuzz-formats"
rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -n 1)"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_HOST_64=ON -DBRINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_LIBRARY_ARCHITECTURE=x86_64-linux-gnu \
    -DCMAKE_CXX_FLAGS="-fsanitize-coverage=trace-pc,trace-cmp" >/dev/null
fi
ninja -j6 -C "$dir" brindle_firmware >&2
flags=(-std=gnu++20 -O1 -g -fno-pie -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-exceptions -fno-rtti
       -I"$root" -I"$dir")
g++ "${flags[@]}" -c "$root/tests/fuzz/gcc_coverage.cpp" -o "$dir/gcc_coverage.o"
g++ "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/tests/fuzz/formats_fuzz.cpp" -o "$dir/formats_fuzz.o"
g++ -no-pie -fsanitize=address,undefined -Wl,--allow-multiple-definition "$dir/gcc_coverage.o" "$dir/formats_fuzz.o" \
  "$dir/libbrindle_firmware.a" "$rt" -lmbedcrypto -lz -lstdc++ -lpthread -lm -o "$dir/formats_fuzz"
mkdir -p "$dir/corpus" "$dir/seeds"
if [ -z "$(ls -A "$dir/seeds")" ]; then
  /usr/bin/python3 - "$dir/seeds" <<'PY'
import io, json, os, random, sys
import msgpack
out = sys.argv[1]
random.seed(1)
n = 0
def put(b):
    global n
    n += 1
    with open(os.path.join(out, 'seed%03d' % n), 'wb') as f:
        f.write(b)
docs = [[1, 2.5, "x", None, True, False], {"a": {"b": [1, {"c": "\u00e9"}]}, "d": -1e30}, "caf\u00e9 \U0001f600",
        list(range(40)), {"k%d" % i: [i] * i for i in range(10)}, [[[[[[]]]]]], 123456789012345678901234]
for d in docs:
    put(bytes([0, 0]) + json.dumps(d).encode())
    put(bytes([0, 0]) + json.dumps(d, ensure_ascii=False, indent=1).encode())
    if not isinstance(d, int) or abs(d) < 2 ** 63:
        put(bytes([1, 1]) + msgpack.packb(d, use_bin_type=True))
        put(bytes([1, 0]) + msgpack.packb(d, use_bin_type=True, use_single_float=True))
put(bytes([1, 1]) + msgpack.packb([b"bin", msgpack.ExtType(5, b"abcd"), msgpack.ExtType(1, bytes(20)), 2 ** 64 - 1, -2 ** 63]))
PY
fi
cd "$dir"
exec ./formats_fuzz -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" corpus seeds
