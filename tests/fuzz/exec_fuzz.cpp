// libFuzzer target for the compiler, the VM and the runtime as Python code reaches them:
// the input is the source text of a program, compiled and run by the board's own entry
// (parse_compile_execute) on a fresh interpreter instance with a small heap, a small frame
// stack, a native stack limit and an execution budget. Whatever the program does, it must
// end with a result or a Python exception, never crash, hang, leak (the host's memory or
// the board's outer heap) or touch memory it does not own. Built outside the normal build
// by tests/fuzz/run.sh exec.
//
// The budget: a background callback that queues itself again each time it runs, so the
// VM's pending checks (jumps, calls) and waits run it; it counts them and, after
// kBudget, raises KeyboardInterrupt through the pending-exception word as Ctrl-C does,
// again at every later check so that a program that catches it still ends. Modules that
// reach outside the interpreter (the drive, the supervisor, USB, the console) cannot be
// imported, and input() is not there. With FUZZ_GC_STRESS=1 in the environment the heap
// collects before every allocation, so that an object some code forgets to keep reachable
// is freed (and reused) at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "tests/fuzz/fuzz_vm.h"
#include "supervisor/shared/background_callback.h"

namespace {
FuzzMemory memory = {64 * 1024, 4096};
constexpr uint32_t kBudget = 20000;

background_callback_t budget_cb;
uint32_t budget_left;
bool budget_active;

void budget_tick(void *) {
    if (!budget_active) {
        return;
    }
    if (budget_left > 0) {
        budget_left--;
    }
    if (budget_left == 0) {
        vl_sched_keyboard_interrupt();
    }
    background_callback_add(&budget_cb, budget_tick, nullptr);
}

const char *const kDenied[] = {"storage", "supervisor", "usb_cdc", "getpass"};

vl_obj_t fuzz_import(size_t n_args, const vl_obj_t *args) {
    if (!vl_obj_is_str(args[0])) {
        return vl_builtin___import___default(n_args, args);
    }
    size_t len;
    const char *name = vl_obj_str_get_data(args[0], &len);
    for (const char *d : kDenied) {
        if (len >= strlen(d) && memcmp(name, d, strlen(d)) == 0) {
            nlr_raise(vl_obj_new_exception(&vl_type_ImportError));
        }
    }
    return vl_builtin___import___default(n_args, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fuzz_import_obj, 1, 5, fuzz_import);

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_init();
        vl_obj_t path_items[3] = {vl_obj_new_qstr(VL_QSTR_), vl_obj_new_qstr(VL_QSTR__slash_),
                                  vl_obj_new_qstr(qstr_from_str("/lib"))};
        VL_STATE_VM(sys_mutable)[0] = vl_obj_new_list(3, path_items);
        VL_STATE_VM(vl_sys_argv_obj) = vl_obj_new_list(0, nullptr);
        vl_obj_t over = vl_obj_new_dict(2);
        vl_obj_dict_store(over, vl_obj_new_qstr(VL_QSTR___import__), vl_obj_from_ptr(&fuzz_import_obj));
        vl_obj_dict_store(over, vl_obj_new_qstr(VL_QSTR_input), vl_const_none);
        VL_STATE_VM(vl_module_builtins_override_dict) = vl_obj_to_ptr<vl_obj_dict_t>(over);
        nlr_pop();
    } else {
        // A 64 KiB heap holds a fresh instance.
        abort();
    }
    static const bool stress = getenv("FUZZ_GC_STRESS") != nullptr && strcmp(getenv("FUZZ_GC_STRESS"), "0") != 0;
    gc_set_stress(stress);
    budget_left = kBudget;
    budget_active = true;
    background_callback_add(&budget_cb, budget_tick, nullptr);

    vstr_t source = {size, size, const_cast<char *>(reinterpret_cast<const char *>(data)), true};
    pyexec_result_t result;
    parse_compile_execute(&source, VL_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, &result);

    budget_active = false;
    gc_set_stress(false);
    background_callback_run_all();
    VL_STATE_THREAD(vl_pending_exception) = VL_OBJ_NULL;
    // Every handler the program installed is gone.
    if (nlr_get_top() != nullptr) {
        fprintf(stderr, "exec_fuzz: a handler is left on the chain\n");
        abort();
    }
    // The heap is still whole: a collection walks every block that is left.
    gc_collect();
}
} // namespace

// A program must not reset the process (the drive's erase, for one, resets the board).
void reset_cpu() {
    fprintf(stderr, "exec_fuzz: reset requested\n");
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    volatile char top_marker = 0;
    memory.begin(&top_marker, 256 * 1024);
    static const size_t outer_before = port_heap_used();
    run_one(data, size);
    vl_deinit();
    background_callback_reset();
    memory.end();
    // Everything the run took from the outer heap (further heap areas, buffers) is back.
    if (port_heap_used() != outer_before) {
        fprintf(stderr, "exec_fuzz: the outer heap holds %zu bytes more than before the run\n",
                port_heap_used() - outer_before);
        abort();
    }
    return 0;
}
