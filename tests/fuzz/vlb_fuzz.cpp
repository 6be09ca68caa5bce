// libFuzzer target for the compiled-module (.vlb) loader and the bytecode verifier: any
// bytes must either load (and then the code has passed the verifier) or raise ValueError
// or MemoryError; never crash, hang or touch memory they do not own. Built outside the
// normal build by tests/fuzz/vlb_fuzz.sh.
//
// The first byte selects the mode: even, the bytes after it are a whole .vlb file; odd,
// they are one function's code given to the verifier alone (the structural check with
// tables of 4 strings, 4 constants and 2 children, then the flow check of what passes
// it, with no children to make). Every input runs on a fresh interpreter instance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "supervisor/port.h"

namespace {
constexpr size_t HEAP_BYTES = 1024 * 1024;
constexpr size_t PYSTACK_BYTES = 8192;
void *heap;
void *pystack;

__attribute__((noinline)) void load_one(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_init();
        if ((data[0] & 1) == 0) {
            vl_compiled_module_t cm;
            cm.context = vl_module_context_new(VL_STATE_VM(dict_main));
            cm.rc = nullptr;
            vl_raw_code_load_mem(data + 1, size - 1, &cm);
            if (cm.rc == nullptr || cm.rc->kind != VL_CODE_BYTECODE) {
                abort();
            }
        } else {
            // The verifier reads only [data + 1, data + size): a copy of exactly that size
            // lets the sanitizer see any read past it.
            uint8_t *copy = static_cast<uint8_t *>(malloc(size - 1 == 0 ? 1 : size - 1));
            memcpy(copy, data + 1, size - 1);
            if (vl_bc_verify(copy, size - 1, 4, 4, 2)) {
                // Then the flow check, over tables of four strings and four constants
                // (None, an int, a str and a tuple of two).
                qstr strings[4] = {VL_QSTR_BaseException, VL_QSTR_BaseException, VL_QSTR_append, VL_QSTR_x};
                vl_obj_t objs[4] = {vl_const_none, vl_obj_new_small_int(7), vl_obj_new_qstr(VL_QSTR_x),
                                    vl_obj_new_tuple(2, nullptr)};
                vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(objs[3]);
                t->items[0] = t->items[1] = vl_const_none;
                vl_module_constants_t consts = {strings, objs, 4, 4};
                uint16_t closed[1];
                vl_bc_verify_flow(copy, size - 1, 1, &consts, nullptr, 0, closed);
            }
            free(copy);
        }
        nlr_pop();
    } else {
        vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
        if (!vl_obj_exception_match(exc, &vl_type_ValueError) && !vl_obj_exception_match(exc, &vl_type_MemoryError)) {
            vl_obj_print_exception(&vl_plat_print, exc);
            abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    if (heap == nullptr) {
        port_heap_init();
        heap = malloc(HEAP_BYTES);
        pystack = malloc(PYSTACK_BYTES);
    }
    // The collector scans the stack from this frame down.
    volatile char top_marker = 0;
    VL_STATE_THREAD(stack_top) = (char *)&top_marker + 256;
    VL_STATE_THREAD(stack_limit) = 8 * 1024 * 1024;
    gc_init(heap, (char *)heap + HEAP_BYTES);
    vl_pystack_init(pystack, (char *)pystack + PYSTACK_BYTES);
    load_one(data, size);
    vl_deinit();
    qstr_reset();
    gc_deinit();
    (void)top_marker;
    return 0;
}
