// Non-local return: how every Python exception travels.
//
// A function that wants to catch installs a handler record on its own stack frame:
//
//     nlr_buf_t nlr;
//     if (nlr_push(&nlr) == 0) {
//         ... protected code ...
//         nlr_pop();
//     } else {
//         vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);  // the handler is already removed
//     }
//
// A raise (nlr_jump) runs the jump callbacks registered inside the protected region
// (newest first), releases the Python frame stack back to where it was at the install,
// removes the handler and resumes at its nlr_push, which then returns 1. The context is
// saved with __builtin_setjmp, so a handler costs a few stores and a raise restores three
// registers. Locals written after nlr_push and read after a jump must be volatile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"
#include "py/vlstate.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val; // the object delivered by the jump (an exception object)
    void *regs[5]; // the context saved by __builtin_setjmp: frame pointer, resume address, stack pointer
    uint8_t *pystack; // the frame-stack allocation pointer at the install
    // The newest jump-callback node at the install: a jump runs exactly the nodes
    // registered after it, wherever in the stack they live.
    struct nlr_jump_callback_node_t *jump_callback_top;
};

// A jump-callback node lives at the start of a larger record on the registering frame.
struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf as the newest handler; the common tail of nlr_push. Inline: every call of a
// bytecode function installs a handler.
inline void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = VL_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = VL_STATE_THREAD(pystack_cur);
    buf->jump_callback_top = VL_STATE_THREAD(nlr_jump_callback_top);
    VL_STATE_THREAD(nlr_top) = buf;
}

// 0 when installed; 1 when a jump came back here (the value is in buf->ret_val). This
// must be a macro: the saved context belongs to the caller's frame.
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp((buf)->regs))

// Removes the newest handler: once on every normal exit path of an installer.
inline void nlr_pop() {
    VL_STATE_THREAD(nlr_top) = VL_STATE_THREAD(nlr_top)->prev;
}

// Delivers val to the newest handler. Never returns.
VL_NORETURN void nlr_jump(void *val);

// No handler is installed: an internal fault. Resets into safe mode.
VL_NORETURN void nlr_jump_fail(void *val);

// Jump callbacks: run when a jump leaves the frame that registered them. Inline: every
// resumption of a generator registers one.
inline void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = VL_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    VL_STATE_THREAD(nlr_jump_callback_top) = node;
}
// Removes the newest node; calls its function when run_callback is true.
inline void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *top = VL_STATE_THREAD(nlr_jump_callback_top);
    VL_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run_callback) {
        top->fun(top);
    }
}
// Runs and removes every node registered after handler `top` was installed.
void nlr_call_jump_callbacks(nlr_buf_t *top);

// The newest handler (null when none).
nlr_buf_t *nlr_get_top();

// Raise an object handle.
#define nlr_raise(val) (nlr_jump(reinterpret_cast<void *>(val)))

// For tests of the fatal path: a function called instead of the safe-mode reset when a
// jump finds no handler. It must not return.
typedef void (*nlr_jump_fail_handler_t)(void *val);
void nlr_set_jump_fail_handler(nlr_jump_fail_handler_t handler);
