#!/usr/bin/env bash
# Builds and runs the libFuzzer target that compiles and runs source text in the VM
# (tests/fuzz/exec_fuzz.cpp) through the shared driver; see tests/fuzz/run.sh.
#
#   tests/fuzz/exec_fuzz.sh [SECONDS] [extra libFuzzer arguments]
exec "$(dirname "$0")/run.sh" exec "$@"
