#!/usr/bin/env bash
# Builds and runs the libFuzzer target for json.loads and msgpack.unpack (tests/fuzz/formats_fuzz.cpp)
# through the shared driver; see tests/fuzz/run.sh for the build, seeds and findings.
#
#   tests/fuzz/formats_fuzz.sh [SECONDS] [extra libFuzzer arguments]
exec "$(dirname "$0")/run.sh" formats "$@"
