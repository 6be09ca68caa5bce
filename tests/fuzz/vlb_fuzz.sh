#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the .vlb loader and the bytecode verifier (tests/fuzz/vlb_fuzz.cpp)
# through the shared driver; see tests/fuzz/run.sh for the build, seeds and findings.
#
#   tests/fuzz/vlb_fuzz.sh [SECONDS] [extra libFuzzer arguments]
exec "$(dirname "$0")/run.sh" vlb "$@"
