// A small interpreter memory for unit tests: a GC heap area from the outer heap, a frame
// stack, the interned-string pools, and the main thread's stack top for the stack scan.
// Live test objects are kept in `heap_roots`, which the board-roots hook scans (test
// fixtures themselves are not scanned).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/vlstate.h"
#include "supervisor/port.h"

inline constexpr size_t kHeapRootSlots = 32;
inline void *heap_roots[kHeapRootSlots];

inline void heap_fixture_collect_roots() {
    gc_collect_root(heap_roots, kHeapRootSlots);
}

struct HeapFixture {
    void *heap = nullptr;
    void *pystack = nullptr;

    explicit HeapFixture(size_t heap_bytes = 8192, size_t pystack_bytes = 2048) {
        port_heap_init();
        VL_STATE_THREAD(stack_top) = reinterpret_cast<char *>(port_stack_get_top());
        heap = port_malloc(heap_bytes, false);
        pystack = port_malloc(pystack_bytes, false);
        if (heap == nullptr || pystack == nullptr) {
            // More than the board's outer heap holds: a mistake in the test, not a result.
            fprintf(stderr, "HeapFixture: %zu + %zu bytes do not fit the outer heap\n", heap_bytes, pystack_bytes);
            abort();
        }
        gc_init(heap, static_cast<char *>(heap) + heap_bytes);
        vl_pystack_init(pystack, static_cast<char *>(pystack) + pystack_bytes);
        qstr_init();
        for (void *&r : heap_roots) {
            r = nullptr;
        }
        gc_set_board_roots_hook(heap_fixture_collect_roots);
    }
    ~HeapFixture() {
        for (void *&r : heap_roots) {
            r = nullptr;
        }
        qstr_reset();
        gc_deinit();
        gc_set_board_roots_hook(nullptr);
        port_free(heap);
        port_free(pystack);
    }
    HeapFixture(const HeapFixture &) = delete;
    HeapFixture &operator=(const HeapFixture &) = delete;
};
