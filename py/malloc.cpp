// The m_ layer: allocation on the GC heap with the firmware's flags and errors.
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/vlstate.h"

// Allocates, resizes and frees blocks on the GC heap, turning request flags into collector flags
// and, where asked, a null result into a MemoryError. The fixed-flag allocators all go through one
// helper, while resizing and freeing call the collector directly. Tracked blocks add a doubly
// linked list whose head is kept in the VM state, so a pointer from the tracked allocator must go
// back through the tracked free.
void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        vl_raise_msg(&vl_type_MemoryError, VL_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    vl_raise_msg_varg(&vl_type_MemoryError, VL_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      unsigned(num_bytes));
}

void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    // A zero-byte request yields null even with M_FLAG_RAISE, so null from a raising variant means
    // an empty request, not a failure.
    if (num_bytes == 0) {
        return nullptr;
    }
    unsigned gc_flags = 0;
    // The sense is inverted here: without M_FLAG_COLLECT the block is not scanned, so a pointer
    // stored in it does not keep its target alive.
    if (!(flags & M_FLAG_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_SCAN;
    }
    if (flags & M_FLAG_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *p = gc_alloc(num_bytes, gc_flags);
    if (p == nullptr && (flags & M_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return p;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_COLLECT);
}

void *m_malloc0(size_t num_bytes) {
    // Heap blocks are always zeroed.
    return m_malloc(num_bytes);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_RAISE);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_COLLECT | M_FLAG_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *p = gc_realloc(ptr, new_num_bytes, true);
    // Null for a new size of zero is not a failure. Moving is allowed, so callers must replace
    // their old pointer with the result.
    if (p == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return p;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

// Tracked blocks: two link words (previous, next) before the caller's bytes.
namespace {
struct tracked_node_t {
    tracked_node_t *prev;
    tracked_node_t *next;
    alignas(8) uint8_t data[];
};
} // namespace

void *m_tracked_calloc(size_t nmemb, size_t size) {
    size_t bytes;
    // Both the product and the added header are checked, as a wrapped size would give too small a
    // block. With nmemb 0 the header alone is allocated, so the result is still non-null.
    if (__builtin_mul_overflow(nmemb, size, &bytes) || __builtin_add_overflow(bytes, sizeof(tracked_node_t), &bytes)) {
        return nullptr;
    }
    auto *node = static_cast<tracked_node_t *>(m_malloc_maybe(bytes));
    if (node == nullptr) {
        return nullptr;
    }
    auto *head = static_cast<tracked_node_t *>(VL_STATE_VM(m_tracked_head));
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr) {
        head->prev = node;
    }
    VL_STATE_VM(m_tracked_head) = node;
    return node->data;
}

void m_tracked_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    // Steps back from the caller's bytes to the node header.
    auto *node = reinterpret_cast<tracked_node_t *>(static_cast<uint8_t *>(ptr) - offsetof(tracked_node_t, data));
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    // Only the first node has a null prev, so removing it must move the head on.
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        VL_STATE_VM(m_tracked_head) = node->next;
    }
    m_free(node);
}
