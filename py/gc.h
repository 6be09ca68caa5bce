// The garbage-collected heap: 16-byte blocks in one or more areas, conservative
// mark-and-sweep, finalisers, growth from the outer heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

// Allocation flags of gc_alloc.
enum : unsigned {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_DO_NOT_SCAN = 2,
};

void gc_init(void *start, void *end);
void gc_deinit();
void gc_add(void *start, void *end);

void gc_lock();
void gc_unlock();
bool gc_is_locked();
bool gc_alloc_possible();

void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Bytes in the allocation that ptr heads (0 when ptr is not a head).
size_t gc_nbytes(const void *ptr);
bool gc_ptr_on_heap(const void *ptr);

// A full collection: the interpreter's roots, the frame stack, the main thread's stack
// and registers, then the board's roots (gc_set_board_roots_hook), then the sweep.
void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();
void gc_sweep_all();
void gc_helper_collect_regs_and_stack();

// The board adds its own roots during a collection through this hook (mount table,
// background callbacks, displays, Wi-Fi). It runs after the interpreter's roots and the
// stack scan and calls gc_collect_root/gc_collect_ptr.
typedef void (*gc_roots_hook_t)();
void gc_set_board_roots_hook(gc_roots_hook_t hook);

// How a finaliser is run: set by the object layer. `obj` is an unreachable block whose
// first word (its type) is not null. The hook runs __del__ with protection.
typedef void (*gc_finaliser_hook_t)(void *obj);
void gc_set_finaliser_hook(gc_finaliser_hook_t hook);

// The largest further area the outer heap could give now (the board's figure).
size_t gc_get_max_new_split();

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};
void gc_info(gc_info_t *info);

// Bytes of an area able to hold n blocks.
size_t gc_compute_heap_size(size_t n_blocks);

// GC-stress mode: collect before every allocation.
void gc_set_stress(bool on);
bool gc_stress();

// Automatic collection (gc.enable / gc.disable).
void gc_set_auto_collect(bool enabled);
bool gc_auto_collect_enabled();

// Number of areas in the heap (for tests and gc statistics).
size_t gc_area_count();
