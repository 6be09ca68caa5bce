#!/bin/sh
# Builds the FAT-image fuzz target (libFuzzer, clang-14, ASan + UBSan) outside the normal
# build and makes a seed corpus of small FAT volumes with mkfs.fat and mtools.
#
#   tests/fuzz/build_fat_fuzz.sh [OUTDIR]            (default build/fuzz-fat)
#   OUTDIR/fat_fuzz -max_len=65536 -timeout=10 -max_total_time=300 OUTDIR/corpus
#
# Seeds keep only the first 64 KiB of each image: the target extends an input to the
# size its boot sector claims, reading zeros past the end.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/fuzz-fat}
mkdir -p "$out/corpus" "$out/tmp"
clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/fuzz/fat_fuzz.cpp" "$root"/lib/fat/ff_*.cpp -o "$out/fat_fuzz"

export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
src="$out/tmp/src"
rm -rf "$src"
mkdir -p "$src/lib/sub dir"
printf 'print("Hello World!")\n' > "$src/code.py"
printf 'x = 1\n' > "$src/lib/sub dir/A Long Module Name.py"
head -c 3000 /dev/zero | tr '\0' 'a' > "$src/Long File Name.txt"
n=0
for layout in "-F12 -s1:1008" "-F12 -s4 -f2:4000" "-F16 -s1:8400" "-F16 -s8:40000" \
            "-F32 -s1:70000" "-F32 -s1:20000"; do
  args=${layout%%:*}
  sectors=${layout##*:}
  img="$out/tmp/seed$n.img"
  rm -f "$img"
  truncate -s $((sectors * 512)) "$img"
  $mkfs $args "$img" >/dev/null 2>&1
  mcopy -s -i "$img" "$src"/* ::/ 2>/dev/null || true
  mlabel -i "$img" ::SEED$n 2>/dev/null || true
  head -c 65536 "$img" > "$out/corpus/seed$n"
  n=$((n + 1))
done
echo "built $out/fat_fuzz; run: $out/fat_fuzz -max_len=65536 -timeout=10 -max_total_time=300 $out/corpus"
