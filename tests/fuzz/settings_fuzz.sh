#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the settings reader (tests/fuzz/settings_fuzz.cpp)
# through the shared driver; see tests/fuzz/run.sh for the build, seeds and findings.
#
#   tests/fuzz/settings_fuzz.sh [SECONDS] [extra libFuzzer arguments]
exec "$(dirname "$0")/run.sh" settings "$@"
