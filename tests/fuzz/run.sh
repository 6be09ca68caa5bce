#!/usr/bin/env bash
# Builds and runs one libFuzzer target, outside the normal build.
#
#   tests/fuzz/run.sh TARGET [SECONDS] [extra libFuzzer arguments]
#   tests/fuzz/run.sh --build TARGET        build the target and its seeds, do not run
#   tests/fuzz/run.sh --list                the targets, one a line
#
# Targets (the source of each is tests/fuzz/TARGET_fuzz.cpp, which says what it checks):
#   parse     lexer and parser (i386)              seeds: tests/parser/corpus, parse.dict
#   exec      compiling and running source text    seeds: tests/py, tests/conformance,
#             on a small heap with an execution           exec.dict
#             budget (i386; FUZZ_GC_STRESS=1: a
#             collection before every allocation)
#   settings  the settings reader (i386)            seeds: settings_seeds/, settings.dict
#   nbd       the USB drive's NBD server (i386)     seeds: nbd_seeds.py
#   vlb       the .vlb loader and bytecode verifier (x86-64)
#                                                  seeds: tests/imports/vlb and tests/py,
#                                                  compiled by brindle-compile
#   binary    zlib.decompress, struct (x86-64)      seeds: binary_seeds.py
#   formats   json.loads, msgpack.unpack (x86-64)   seeds: formats_seeds.py
#   fat       the FAT layer over any disk image     seeds: small volumes made by mkfs.fat
#             (clang-14, lib/fat only)                     and mtools
#
# The firmware does not build with clang: for every target but fat, the firmware library
# is built once more per word size with GCC, AddressSanitizer + UndefinedBehaviorSanitizer
# and -fsanitize-coverage=trace-pc,trace-cmp (build/fuzz-lib-i386, build/fuzz-lib-x64,
# shared by the targets of that word size); tests/fuzz/gcc_coverage.cpp turns GCC's
# coverage calls into libFuzzer's extra counters, and the target links clang-14's
# libFuzzer runtime. Each target has its own directory build/fuzz-TARGET (FUZZ_DIR
# overrides it) with the program, the seeds made there, the corpus grown by earlier runs
# (corpus/) and the crash-*/leak-*/timeout-* files of findings; reproduce one with
# build/fuzz-TARGET/TARGET_fuzz FILE. The run takes SECONDS (default 60); the exit status
# is libFuzzer's (0: nothing found). FUZZ_JOBS sets ninja's job count (default 4).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
targets=(parse exec settings nbd vlb binary formats fat)

build_only=0
case "${1:-}" in
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --build) build_only=1; shift ;;
esac
target="${1:-}"
if [ -z "$target" ] || [[ " ${targets[*]} " != *" $target "* ]]; then
  echo "usage: tests/fuzz/run.sh [--build] TARGET [SECONDS] [libFuzzer arguments]; targets: ${targets[*]}" >&2
  exit 2
fi
shift
secs=60
if [ $# -gt 0 ]; then
  secs="$1"
  shift
fi
dir="${FUZZ_DIR:-$root/build/fuzz-$target}"
jobs="${FUZZ_JOBS:-4}"

# ---- what each target needs --------------------------------------------------------------
word=i386         # the firmware library's word size
libs=()           # extra libraries after the firmware's own
max_len=4096
dict=""
seed_dirs=()      # seed directories besides the corpus
case "$target" in
  parse) dict="$here/parse.dict"; seed_dirs=("$root/tests/parser/corpus") ;;
  exec) max_len=8192; dict="$here/exec.dict"; seed_dirs=("$dir/seeds") ;;
  settings) dict="$here/settings.dict"; seed_dirs=("$here/settings_seeds"); libs=(-lmbedtls -lmbedx509) ;;
  nbd) max_len=8192; seed_dirs=("$dir/seeds") ;;
  vlb) word=x64; max_len=16384; seed_dirs=("$dir/seeds") ;;
  binary|formats) word=x64; max_len=8192; seed_dirs=("$dir/seeds") ;;
  fat) max_len=65536; seed_dirs=() ;;
esac

# ---- building ----------------------------------------------------------------------------
build_firmware_target() {
  local lib="$root/build/fuzz-lib-$word" arch=() rt
  if [ "$word" = i386 ]; then
    # The board's word size (setting the flags replaces the build's own i386 flags).
    arch=(-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
    rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a | head -n 1)"
  else
    rt="$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -n 1)"
  fi
  if [ ! -f "$lib/build.ninja" ]; then
    local host=()
    [ "$word" = x64 ] && host=(-DBRINDLE_HOST_64=ON)
    cmake -S "$root" -B "$lib" -G Ninja "${host[@]}" -DBRINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
      -DCMAKE_C_FLAGS="${arch[*]}" -DCMAKE_CXX_FLAGS="${arch[*]} -fsanitize-coverage=trace-pc,trace-cmp" >/dev/null
  fi
  ninja -j"$jobs" -C "$lib" brindle_firmware >&2
  local flags=("${arch[@]}" -std=gnu++20 -O1 -g -fno-pie -fsanitize=address,undefined -fno-sanitize-recover=undefined
               -fno-exceptions -fno-rtti -I"$root" -I"$lib")
  mkdir -p "$dir"
  g++ "${flags[@]}" -c "$here/gcc_coverage.cpp" -o "$dir/gcc_coverage.o"
  g++ "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$here/${target}_fuzz.cpp" -o "$dir/${target}_fuzz.o"
  # libFuzzer only reports trace-pc as unsupported: the counters of gcc_coverage.o, linked
  # first, take its place.
  g++ "${arch[@]}" -no-pie -fsanitize=address,undefined -Wl,--allow-multiple-definition \
    "$dir/gcc_coverage.o" "$dir/${target}_fuzz.o" "$lib/libbrindle_firmware.a" "$rt" \
    "${libs[@]}" -lmbedcrypto -lz -lstdc++ -lpthread -lm -o "$dir/${target}_fuzz"
}

build_fat_target() {
  mkdir -p "$dir"
  clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$here/fat_fuzz.cpp" "$root"/lib/fat/ff_*.cpp -o "$dir/fat_fuzz"
}

# ---- seeds -------------------------------------------------------------------------------
# Small FAT volumes of every kind with long names, subdirectories and a label. Seeds keep
# only the first 64 KiB of each image: the target extends an input to the size its boot
# sector claims, reading zeros past the end. They go straight into the corpus.
seeds_fat() {
  mkdir -p "$dir/corpus" "$dir/tmp"
  export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8
  local mkfs src n=0 layout args sectors img
  mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
  src="$dir/tmp/src"
  rm -rf "$src"
  mkdir -p "$src/lib/sub dir"
  printf 'print("Hello World!")\n' > "$src/code.py"
  printf 'x = 1\n' > "$src/lib/sub dir/A Long Module Name.py"
  head -c 3000 /dev/zero | tr '\0' 'a' > "$src/Long File Name.txt"
  for layout in "-F12 -s1:1008" "-F12 -s4 -f2:4000" "-F16 -s1:8400" "-F16 -s8:40000" \
              "-F32 -s1:70000" "-F32 -s1:20000"; do
    args=${layout%%:*}
    sectors=${layout##*:}
    img="$dir/tmp/seed$n.img"
    rm -f "$img"
    truncate -s $((sectors * 512)) "$img"
    # shellcheck disable=SC2086
    $mkfs $args "$img" >/dev/null 2>&1
    mcopy -s -i "$img" "$src"/* ::/ 2>/dev/null || true
    mlabel -i "$img" ::SEED$n 2>/dev/null || true
    head -c 65536 "$img" > "$dir/corpus/seed$n"
    n=$((n + 1))
  done
}

# Compiled modules, mode byte 0 in front, made by a normal build's host compiler
# ($BRINDLE_COMPILE, else that of build/x64 or build/i386; .vlb files do not depend on the
# word size).
seeds_vlb() {
  local compiler="${BRINDLE_COMPILE:-}" c seeds="$dir/seeds" n=0 src
  for c in "$root/build/x64/brindle-compile" "$root/build/i386/brindle-compile"; do
    if [ -z "$compiler" ] && [ -x "$c" ]; then compiler="$c"; fi
  done
  if [ -z "$compiler" ]; then
    echo "run.sh vlb: no brindle-compile found (build the tree first or set BRINDLE_COMPILE)" >&2
    exit 2
  fi
  rm -rf "$seeds"
  mkdir -p "$seeds"
  while IFS= read -r -d '' src; do
    n=$((n + 1))
    if "$compiler" -o "$seeds/tmp.vlb" "$src" >/dev/null 2>&1; then
      { printf '\0'; cat "$seeds/tmp.vlb"; } > "$seeds/seed$n"
    fi
  done < <(find "$root/tests/imports/vlb" "$root/tests/py" -name '*.py' -size -16k -print0)
  rm -f "$seeds/tmp.vlb"
}

# The script tests' and conformance programs as they are (source text is the input).
seeds_exec() {
  local seeds="$dir/seeds" n=0 src
  rm -rf "$seeds"
  mkdir -p "$seeds"
  while IFS= read -r -d '' src; do
    n=$((n + 1))
    cp "$src" "$seeds/seed$n"
  done < <(find "$root/tests/py" "$root/tests/conformance" -name '*.py' -print0 | sort -z)
}

make_seeds() {
  mkdir -p "$dir/corpus"
  case "$target" in
    fat) seeds_fat ;;
    vlb) seeds_vlb ;;
    exec) seeds_exec ;;
    nbd|binary|formats)
      mkdir -p "$dir/seeds"
      /usr/bin/python3 "$here/${target}_seeds.py" "$dir/seeds" ;;
  esac
}

if [ "$target" = fat ]; then
  build_fat_target
else
  build_firmware_target
fi
make_seeds
if [ "$build_only" -eq 1 ]; then
  echo "built $dir/${target}_fuzz; run: tests/fuzz/run.sh $target SECONDS" >&2
  exit 0
fi

# UBSan's own exit would skip libFuzzer's crash handler and lose the input: abort instead.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-abort_on_error=1:print_stacktrace=1}"
args=(-max_total_time="$secs" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
[ -n "$dict" ] && args+=(-dict="$dict")
cd "$dir"
exec "./${target}_fuzz" "${args[@]}" "$@" corpus "${seed_dirs[@]}"
