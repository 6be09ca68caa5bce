/*
 * Holds the interpreter state and presents its roots as one flat word array, start plus count, so
 * field order in the structs decides what is covered.
 */
#include "py/vlstate.h"

vl_state_ctx_t vl_state_ctx;

void **vl_state_root_start() {
    return reinterpret_cast<void **>(&vl_state_ctx.thread.dict_locals);
}

size_t vl_state_root_word_count() {
    const char *start = reinterpret_cast<const char *>(&vl_state_ctx.thread.dict_locals);
    // One past the last root, so vfs_mount_table itself is counted; fields declared after it are
    // not.
    const char *end = reinterpret_cast<const char *>(&vl_state_ctx.vm.vfs_mount_table + 1);
    return size_t(end - start) / sizeof(void *);
}

// The root words must be contiguous and word-aligned.
static_assert(offsetof(vl_state_ctx_t, vm) ==
              offsetof(vl_state_ctx_t, thread) + offsetof(vl_state_thread_t, warnings_action) + sizeof(vl_obj_t),
              "the thread part's roots run on into the VM part's");
static_assert(offsetof(vl_state_thread_t, dict_locals) % sizeof(void *) == 0);
