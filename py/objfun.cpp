// Native functions of every arity and bytecode functions: creation, calls, attributes.
#include "py/objfun.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/pystack.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

// Native functions (vl_type_fun_builtin_*) live in py/objfun_native.cpp.

// ---- Bytecode functions ----------------------------------------------------------------

qstr vl_obj_fun_get_name(vl_obj_t fun_in) {
    const vl_obj_fun_bc_t *fun = vl_obj_to_ptr<const vl_obj_fun_bc_t>(fun_in);
    const uint8_t *ip = fun->bytecode;
    vl_bytecode_sig_t sig;
    ip = vl_bc_decode_sig(ip, &sig);
    size_t n_info;
    size_t n_cell;
    ip = vl_bc_decode_prelude_size(ip, &n_info, &n_cell);
    return vl_bc_fun_qstr(fun, vl_decode_uint_value(ip));
}

namespace {

void fun_bc_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<function %q at %p>", vl_obj_fun_get_name(self_in), vl_obj_to_ptr(self_in));
}

} // namespace

namespace {

// The frame-stack allocation of vl_pystack_alloc, with the common case inline: the same
// rounding and the same error when the frame does not fit.
inline void *frame_alloc(size_t n_bytes) {
    uint8_t *cur = VL_STATE_THREAD(pystack_cur);
    const size_t room = size_t(VL_STATE_THREAD(pystack_end) - cur);
    const size_t rounded = (n_bytes + 7) & ~size_t(7);
    if (VL_UNLIKELY(n_bytes > room || rounded > room)) {
        return vl_pystack_alloc(n_bytes); // raises "pystack exhausted"
    }
    VL_STATE_THREAD(pystack_cur) = cur + rounded;
    return cur;
}

// Allocates and binds the frame of a call. Out of line: its locals are gone before the
// function runs, so the native stack that each level of Python recursion takes is only
// that of vl_obj_fun_bc_call itself.
VL_NOINLINE vl_code_state_t *make_frame(vl_obj_fun_bc_t *self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const uint8_t *const code = self->bytecode;
    const uint8_t z = code[0];
    const uint8_t p = code[1];
    // The commonest function code: a one-byte signature (no scope flags, keyword-only
    // parameters or defaults; at most three positional parameters and 16 state words) and
    // a one-byte prelude size, called with exactly its positional values. The same frame
    // and bindings as the general path below, without decoding into records.
    if ((z & 0x80) == 0 && (p & 0x80) == 0 && n_kw == 0) {
        const size_t n_state = size_t((z >> 3) & 0xf) + 1;
        const size_t A = z & 3;
        if (n_args == A && A <= n_state) {
            vl_code_state_t *code_state = static_cast<vl_code_state_t *>(frame_alloc(
                sizeof(vl_code_state_t) + n_state * sizeof(vl_obj_t) + ((z >> 2) & 1) * sizeof(vl_exc_stack_t)));
            code_state->fun_bc = self;
            code_state->n_state = uint16_t(n_state);
            code_state->exc_sp_idx = 0;
            vl_obj_t *const state = code_state->state;
            code_state->sp = state - 1;
            for (size_t i = 0; i < n_state - A; i++) {
                __asm__("" : "+r"(i)); // a few words: no library call
                state[i] = VL_OBJ_NULL;
            }
            vl_obj_t *const fastn = &state[n_state - 1];
            for (size_t i = 0; i < A; i++) {
                fastn[-ptrdiff_t(i)] = args[i];
            }
            const uint8_t *cells = code + 2 + ((p >> 1) & 0x3f);
            if (p & 1) {
                // One local captured by an inner function: a cell holding its value.
                const size_t slot = *cells++;
                if (slot < n_state) {
                    fastn[-ptrdiff_t(slot)] = vl_obj_new_cell(fastn[-ptrdiff_t(slot)]);
                }
            }
            code_state->ip = cells;
            return code_state;
        }
    }
    vl_bytecode_sig_t sig;
    const uint8_t *after_sig = vl_bc_decode_sig(self->bytecode, &sig);
    const size_t n_state = sig.n_state;
    const size_t n_exc_stack = sig.n_exc_stack;
    const size_t state_size = vl_size_add(vl_size_mul(n_state, sizeof(vl_obj_t)),
                                          vl_size_mul(n_exc_stack, sizeof(vl_exc_stack_t)));
    vl_code_state_t *code_state =
        static_cast<vl_code_state_t *>(frame_alloc(vl_size_add(sizeof(vl_code_state_t), state_size)));
    code_state->fun_bc = self;
    code_state->n_state = uint16_t(n_state);
    if (!vl_setup_code_state_simple(code_state, sig, after_sig, n_args, n_kw, args)) {
        vl_setup_code_state_sig(code_state, &sig, after_sig, n_args, n_kw, args);
    }
    return code_state;
}

} // namespace

vl_obj_t vl_obj_fun_bc_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_cstack_check();
    vl_obj_fun_bc_t *self = vl_obj_to_ptr<vl_obj_fun_bc_t>(self_in);
    vl_code_state_t *code_state = make_frame(self, n_args, n_kw, args);
    // Run with the function's module globals current.
    code_state->old_globals = vl_globals_get();
    vl_globals_set(vl_bc_fun_globals(self));
    vl_vm_return_kind_t kind = vl_execute_bytecode(code_state, VL_OBJ_NULL);
    vl_globals_set(code_state->old_globals);
    vl_obj_t result;
    if (VL_LIKELY(kind == VL_VM_RETURN_NORMAL)) {
        result = *code_state->sp;
    } else {
        result = code_state->state[0];
    }
    // The frame was the last allocation (everything after it is gone): release it.
    VL_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(code_state);
    if (VL_UNLIKELY(kind != VL_VM_RETURN_NORMAL)) {
        if (kind == VL_VM_RETURN_YIELD) {
            // Generator code run as a plain function (no generator layer to wrap it).
            vl_raise_NotImplementedError(VL_ERROR_TEXT("generators"));
        }
        nlr_raise(result);
    }
    return result;
}

void vl_obj_fun_bc_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != VL_OBJ_NULL) {
        return; // no stores
    }
    if (attr == VL_QSTR___name__) {
        dest[0] = vl_obj_new_qstr(vl_obj_fun_get_name(self_in));
    } else if (attr == VL_QSTR___globals__) {
        dest[0] = vl_obj_from_ptr(vl_bc_fun_globals(vl_obj_to_ptr<const vl_obj_fun_bc_t>(self_in)));
    } else {
        dest[1] = VL_OBJ_SENTINEL; // go on to the locals dict (none)
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_bc, VL_QSTR_function, VL_TYPE_FLAG_METHOD_BINDING, call, vl_obj_fun_bc_call,
                         print, fun_bc_print, attr, vl_obj_fun_bc_attr);

vl_obj_t vl_obj_new_fun_bc(const vl_obj_t *def_args, const uint8_t *code, const vl_module_context_t *context,
                           vl_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    vl_obj_t def_pos = VL_OBJ_NULL;
    vl_obj_t def_kw = VL_OBJ_NULL;
    if (def_args != nullptr) {
        def_pos = def_args[0];
        def_kw = def_args[1];
        if (def_pos != VL_OBJ_NULL) {
            n_def_args = vl_obj_to_ptr<vl_obj_tuple_t>(def_pos)->len;
            n_extra_args = n_def_args;
        }
        if (def_kw != VL_OBJ_NULL) {
            n_extra_args++;
        }
    }
    vl_obj_fun_bc_t *o = vl_obj_malloc_var(vl_obj_fun_bc_t, vl_obj_t, n_extra_args, &vl_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    if (def_pos != VL_OBJ_NULL) {
        memcpy(o->extra_args, vl_obj_to_ptr<vl_obj_tuple_t>(def_pos)->items, n_def_args * sizeof(vl_obj_t));
    }
    if (def_kw != VL_OBJ_NULL) {
        o->extra_args[n_def_args] = def_kw;
    }
    return vl_obj_from_ptr(o);
}
