/*
 * Hands out memory by moving one pointer up between two bounds kept in the interpreter state,
 * which vl_pystack_init must set first, and releases it by moving that pointer back down.
 */
#include "py/pystack.h"

#include "py/runtime.h"
#include "py/vlstate.h"

void vl_pystack_init(void *start, void *end) {
    VL_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    VL_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    VL_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void *vl_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = VL_STATE_THREAD(pystack_cur);
    const size_t room = size_t(VL_STATE_THREAD(pystack_end) - cur);
    // Round up to 8 without overflowing: a request near SIZE_MAX cannot fit anyway.
    if (n_bytes > room || ((n_bytes + 7) & ~size_t(7)) > room) {
        vl_raise_msg_str(&vl_type_RuntimeError, "pystack exhausted");
    }
    // Advances by whole multiples of 8, so 13 bytes take 16 and later blocks keep the alignment of
    // the start.
    VL_STATE_THREAD(pystack_cur) = cur + ((n_bytes + 7) & ~size_t(7));
    return cur;
}

void vl_pystack_free(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    // A pointer outside the used part is ignored; one equal to the current top changes nothing.
    if (p < VL_STATE_THREAD(pystack_start) || p > VL_STATE_THREAD(pystack_cur)) {
        return;
    }
    VL_STATE_THREAD(pystack_cur) = p;
}

size_t vl_pystack_usage() {
    return size_t(VL_STATE_THREAD(pystack_cur) - VL_STATE_THREAD(pystack_start));
}

size_t vl_pystack_limit() {
    return size_t(VL_STATE_THREAD(pystack_end) - VL_STATE_THREAD(pystack_start));
}
