#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the USB drive's NBD server (tests/fuzz/nbd_fuzz.cpp)
# through the shared driver; see tests/fuzz/run.sh for the build, seeds and findings.
#
#   tests/fuzz/nbd_fuzz.sh [SECONDS] [extra libFuzzer arguments]
exec "$(dirname "$0")/run.sh" nbd "$@"
