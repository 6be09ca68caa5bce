// The interpreter state: one global record with a thread part, a VM part and a memory
// part. The words from `dict_locals` through `vfs_mount_table` are the interpreter's
// collection roots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/qstr.h"

struct vl_obj_dict_t;
struct vl_obj_exception_t;
struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct vl_vfs_mount_t;

// Number of console history lines kept by the line editor.
#define VL_READLINE_HIST_SIZE 8

// One further heap area. The first area's record lives in vl_state_mem_t.
struct vl_state_mem_area_t {
    vl_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

#define VL_GC_STACK_SIZE 64
#define VL_GC_RUN_HINT_MAX 16
#define VL_GC_BIG_HINTS 8
#define VL_GC_HINTED_AREAS 4

struct vl_state_mem_t {
    vl_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[VL_GC_STACK_SIZE];
    vl_state_mem_area_t *gc_area_stack[VL_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    vl_state_mem_area_t *gc_last_free_area;
    // Multi-block search hints for each of the first VL_GC_HINTED_AREAS areas (in list
    // order): for n = 2..VL_GC_RUN_HINT_MAX, gc_run_hint[k][n - 2] is a block index of
    // area k before which no run of n or more free blocks starts (the last entry also
    // serves larger requests); gc_big_hint[k][i] is the same for gc_big_hint_blocks[k][i]
    // blocks (larger requests, by size). Lowered by every free, reset with the one-block
    // hints.
    size_t gc_run_hint[VL_GC_HINTED_AREAS][VL_GC_RUN_HINT_MAX - 1];
    size_t gc_big_hint_blocks[VL_GC_HINTED_AREAS][VL_GC_BIG_HINTS];
    size_t gc_big_hint[VL_GC_HINTED_AREAS][VL_GC_BIG_HINTS];
};

struct vl_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // ---- roots start here ----
    vl_obj_dict_t *dict_locals;
    vl_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    // Written from interrupt context (Ctrl-C, reload): read with care.
    volatile vl_obj_t vl_pending_exception;
    vl_obj_t stop_iteration_arg;
    vl_obj_t warnings_action;
};

struct vl_state_vm_t {
    const qstr_pool_t *last_pool;
    void *m_tracked_head;
    vl_obj_t vl_emergency_traceback_obj;
    vl_obj_t vl_emergency_exception_obj;
    vl_obj_exception_t *vl_kbd_exception;
    vl_obj_exception_t *vl_reload_exception;
    // The GeneratorExit object generators' close() throws (made at the first close).
    vl_obj_exception_t *vl_generator_exit_exception;
    vl_obj_t vl_loaded_modules_dict;
    vl_obj_dict_t *dict_main;
    vl_obj_dict_t *vl_module_builtins_override_dict;
    vl_obj_t cwd_path;
    const char *readline_hist[VL_READLINE_HIST_SIZE];
    vl_obj_t vl_sys_argv_obj;
    vl_obj_t sys_mutable[1];
    vl_obj_t wifi_monitor_singleton;
    vl_vfs_mount_t *vfs_cur;
    vl_vfs_mount_t *vfs_mount_table;
    // ---- roots end here ----

    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    uint8_t vl_optimise_value;
};

struct vl_state_ctx_t {
    vl_state_thread_t thread;
    vl_state_vm_t vm;
    vl_state_mem_t mem;
};

extern vl_state_ctx_t vl_state_ctx;

#define VL_STATE_VM(x) (vl_state_ctx.vm.x)
#define VL_STATE_MEM(x) (vl_state_ctx.mem.x)
#define VL_STATE_THREAD(x) (vl_state_ctx.thread.x)
#define VL_STATE_MAIN_THREAD(x) (vl_state_ctx.thread.x)

// The root words of the interpreter state, for the collector.
void **vl_state_root_start();
size_t vl_state_root_word_count();
