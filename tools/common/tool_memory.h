// The interpreter memory of a developer tool that runs on the host (disasm,
// brindle-compile): the port's outer heap, the native stack limits of the calling thread,
// and a GC heap and frame stack taken from the host's allocator (the tool is not the board).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "supervisor/port.h"

struct tool_memory_t {
    void *heap = nullptr;
    void *pystack = nullptr;
};

// False, with a message naming `tool`, when the host cannot give the memory.
inline bool tool_memory_init(tool_memory_t *mem, const char *tool, size_t heap_bytes) {
    port_heap_init();
    vl_stack_ctrl_init();
    const uintptr_t stack_top = port_stack_get_top();
    const uintptr_t stack_bottom = port_stack_get_limit();
    vl_stack_set_top(reinterpret_cast<void *>(stack_top));
    vl_stack_set_limit(size_t(stack_top - stack_bottom) - 4096);
    const size_t pystack_bytes = 16 * 1024;
    mem->heap = malloc(heap_bytes);
    mem->pystack = malloc(pystack_bytes);
    if (mem->heap == nullptr || mem->pystack == nullptr) {
        fprintf(stderr, "%s: cannot allocate the heap\n", tool);
        return false;
    }
    gc_init(mem->heap, static_cast<char *>(mem->heap) + heap_bytes);
    vl_pystack_init(mem->pystack, static_cast<char *>(mem->pystack) + pystack_bytes);
    return true;
}

inline void tool_memory_free(tool_memory_t *mem) {
    free(mem->heap);
    free(mem->pystack);
}
