// Non-local return over __builtin_setjmp / __builtin_longjmp.
#include "py/nlr.h"

#include "hostos/hostos.h"
#include "py/vlstate.h"
#include "supervisor/shared/safe_mode.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VL_NLR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VL_NLR_ASAN 1
#endif
#endif

namespace {
nlr_jump_fail_handler_t jump_fail_handler = nullptr;
} // namespace

nlr_buf_t *nlr_get_top() {
    return VL_STATE_THREAD(nlr_top);
}

void nlr_call_jump_callbacks(nlr_buf_t *top) {
    // The nodes registered since the install are exactly those newer than the node that
    // was newest then. (Comparing stack addresses instead would misjudge a node and a
    // handler record that live in the same frame, whose order there is the compiler's.)
    // Each node is unlinked before its function runs, so a callback that raises cannot
    // run twice.
    for (;;) {
        nlr_jump_callback_node_t *node = VL_STATE_THREAD(nlr_jump_callback_top);
        if (node == nullptr || node == top->jump_callback_top) {
            break;
        }
        VL_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = VL_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    // A callback may itself have raised and consumed handlers; deliver to the handler
    // that is newest now.
    top = VL_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    VL_STATE_THREAD(pystack_cur) = top->pystack;
    VL_STATE_THREAD(nlr_top) = top->prev;
#ifdef VL_NLR_ASAN
    // The frames being skipped leave their redzones behind; forget them.
    __asan_handle_no_return();
#endif
    __builtin_longjmp(top->regs, 1);
}

void nlr_set_jump_fail_handler(nlr_jump_fail_handler_t handler) {
    jump_fail_handler = handler;
}

void nlr_jump_fail(void *val) {
    if (jump_fail_handler != nullptr) {
        jump_fail_handler(val);
    }
    hostos::printk("nlr_jump_fail: exception %p raised with no handler\n", val);
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
