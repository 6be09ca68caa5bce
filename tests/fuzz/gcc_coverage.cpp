// Coverage feedback for libFuzzer from a GCC build. GCC instruments with
// -fsanitize-coverage=trace-pc,trace-cmp (calls per basic block and per comparison); the
// firmware does not build with clang. Basic blocks are counted in libFuzzer's extra
// counters (a section it finds by name), the comparisons go to libFuzzer's own trace-cmp
// hooks; GCC's float comparisons have no libFuzzer hook and are ignored. This file is
// built without instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t vl_fuzz_pc_counters[1 << 16];

void __sanitizer_cov_trace_pc() {
    uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    uint8_t &counter = vl_fuzz_pc_counters[(pc ^ (pc >> 16)) & 0xffff];
    counter = (uint8_t)(counter + 1);
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
