// Heap figures: one-block allocations per second, and a full collection's time per live
// block for a small and a large heap. Run: build/<variant>/bench/native/gc_bench
#include <chrono>
#include <cstdio>
#include <cstring>

#include "hostos/hostos.h"
#include "ports/zephyr-br/supervisor/port_config.h"
#include "py/gc.h"
#include "py/pystack.h"
#include "py/vlstate.h"
#include "supervisor/port.h"

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void *g_root_list = nullptr;
void scan_bench_roots() {
    gc_collect_root(&g_root_list, 1);
}

void run(size_t heap_bytes) {
    void *heap = port_malloc(heap_bytes, false);
    if (heap == nullptr) {
        printf("cannot get %zu bytes for the heap\n", heap_bytes);
        return;
    }
    gc_init(heap, static_cast<char *>(heap) + heap_bytes);
    gc_set_board_roots_hook(scan_bench_roots);

    // Allocation rate: one-block objects, most of them garbage (collections included).
    const int n_alloc = 2000000;
    double t0 = now_s();
    for (int i = 0; i < n_alloc; i++) {
        void *p = gc_alloc(16, 0);
        if (p == nullptr) {
            printf("allocation failed at %d\n", i);
            break;
        }
    }
    double t1 = now_s();

    // Collection time per live block: fill about 70% of the heap with a live linked list.
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    const size_t live_target = info.free / 16 * 7 / 10;
    void **prev = nullptr;
    size_t live = 0;
    for (; live < live_target; live++) {
        void **node = static_cast<void **>(gc_alloc(16, 0));
        if (node == nullptr) {
            break;
        }
        node[0] = prev;
        prev = node;
        g_root_list = node;
    }
    prev = nullptr;
    const int reps = 20;
    double t2 = now_s();
    for (int r = 0; r < reps; r++) {
        gc_collect();
    }
    double t3 = now_s();
    const double per_collect = (t3 - t2) / reps;
    printf("heap %8zu bytes: %.1f M one-block allocations/s; full collection %.3f ms for %zu live blocks = %.1f ns/block\n",
           heap_bytes, n_alloc / (t1 - t0) / 1e6, per_collect * 1e3, live, per_collect * 1e9 / double(live));
    g_root_list = nullptr;
    gc_deinit();
    port_free(heap);
}

int bench_main(void *) {
    VL_STATE_THREAD(stack_top) = reinterpret_cast<char *>(port_stack_get_top());
    port_heap_init();
    run(64 * 1024);
    run(8 * 1024 * 1024);
    return 0;
}

} // namespace

int main() {
    port_config_t config = port_default_config();
    config.ram_bytes = 10 * 1024 * 1024;
    port_configure(config);
    return hostos::run_on_main_thread(bench_main, nullptr, 1024 * 1024);
}
