// Test entry: the tests run on a firmware main thread, so that the stack bounds the port
// layer reports (and the collector will scan) are those of the thread running the tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hostos/hostos.h"
#include "py/gc.h"

namespace {
int run_tests(void *) {
    return RUN_ALL_TESTS();
}
} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // BRINDLE_GC_STRESS=1 collects on every allocation, like a GC-stress build.
    const char *stress = getenv("BRINDLE_GC_STRESS");
    if (stress != nullptr && stress[0] == '1') {
        gc_set_stress(true);
    }
    hostos::close_log();
    return hostos::run_on_main_thread(run_tests, nullptr, 1024 * 1024);
}
