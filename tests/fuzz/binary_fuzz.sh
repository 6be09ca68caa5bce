#!/usr/bin/env bash
# Builds and runs the libFuzzer target for zlib.decompress and struct.unpack (tests/fuzz/binary_fuzz.cpp)
# through the shared driver; see tests/fuzz/run.sh for the build, seeds and findings.
#
#   tests/fuzz/binary_fuzz.sh [SECONDS] [extra libFuzzer arguments]
exec "$(dirname "$0")/run.sh" binary "$@"
