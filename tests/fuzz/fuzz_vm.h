// The interpreter memory of the fuzz targets that run interpreter code: one heap and one
// frame stack, allocated once, made fresh for every input (so interned strings and objects
// of one input do not fill the heap for the next).
#pragma once

#include <cstddef>
#include <cstdlib>

#include "py/gc.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "supervisor/port.h"

struct FuzzMemory {
    size_t heap_bytes;
    size_t pystack_bytes;
    void *heap = nullptr;
    void *pystack = nullptr;

    // Before an input: `top` is a local of the fuzz entry function, the collector scans the
    // native stack from just above it down; `stack_limit` bounds the native stack the
    // interpreter may use below it (RuntimeError past it).
    void begin(volatile char *top, size_t stack_limit) {
        if (heap == nullptr) {
            port_heap_init();
            heap = malloc(heap_bytes);
            pystack = malloc(pystack_bytes);
        }
        vl_stack_set_top(const_cast<char *>(top) + 256);
        vl_stack_set_limit(stack_limit);
        gc_init(heap, static_cast<char *>(heap) + heap_bytes);
        vl_pystack_init(pystack, static_cast<char *>(pystack) + pystack_bytes);
        qstr_init();
    }

    // After an input: the interned strings and the heap are forgotten.
    void end() {
        qstr_reset();
        gc_deinit();
    }
};
