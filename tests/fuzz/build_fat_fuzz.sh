#!/bin/sh
# Builds the FAT-image fuzz target (libFuzzer, clang-14, ASan + UBSan) and its seed corpus
# of small FAT volumes through the shared driver (tests/fuzz/run.sh), without running it.
#
#   tests/fuzz/build_fat_fuzz.sh [OUTDIR]            (default build/fuzz-fat)
#   OUTDIR/fat_fuzz -max_len=65536 -timeout=10 -max_total_time=300 OUTDIR/corpus
#   (or, to build and run in one go: tests/fuzz/run.sh fat SECONDS)
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${1:-}" ]; then
  FUZZ_DIR=$(mkdir -p "$1" && cd "$1" && pwd)
  export FUZZ_DIR
fi
exec "$here/run.sh" --build fat
