// The frame of a bytecode function (the code state), its exception-handler entries, and
// the readers of the function code's signature and prelude.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/bcformat.h"
#include "py/emitglue.h"
#include "py/objfun.h"

// One exception-handler entry. Bit 1 of `val_sp` marks a finally-type entry.
struct vl_exc_stack_t {
    const uint8_t *handler;
    uintptr_t val_sp;
    vl_obj_t prev_exc;
};
static_assert(sizeof(vl_exc_stack_t) == 3 * sizeof(void *));

inline constexpr uintptr_t VL_EXC_STACK_FINALLY = 2;

inline vl_obj_t *vl_exc_stack_sp(const vl_exc_stack_t *e) {
    return reinterpret_cast<vl_obj_t *>(e->val_sp & ~uintptr_t(3));
}
inline bool vl_exc_stack_is_finally(const vl_exc_stack_t *e) {
    return (e->val_sp & VL_EXC_STACK_FINALLY) != 0;
}

// The frame. Local slot n is state[n_state - 1 - n]; the value stack grows up from
// state[0]; the handler entries follow state directly.
struct vl_code_state_t {
    vl_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    vl_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    vl_obj_dict_t *old_globals;
    vl_obj_t state[];
};

inline vl_exc_stack_t *vl_code_state_exc_stack(vl_code_state_t *cs) {
    return reinterpret_cast<vl_exc_stack_t *>(cs->state + cs->n_state);
}

enum vl_vm_return_kind_t {
    VL_VM_RETURN_NORMAL = 0,
    VL_VM_RETURN_YIELD = 1,
    VL_VM_RETURN_EXCEPTION = 2,
};

// How generator functions become objects (set by the generator layer): given the
// bytecode function made for a generator's code record, the generator-function wrapper.
typedef vl_obj_t (*vl_generator_wrap_fun_t)(vl_obj_t fun_bc, bool is_async);
void vl_set_generator_wrap(vl_generator_wrap_fun_t wrap);

// A function object from a code record: a bytecode function, wrapped for generators.
// `def_args` as for vl_obj_new_fun_bc.
vl_obj_t vl_obj_new_fun_from_raw_code(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                      const vl_obj_t *def_args);
// As above, then wrapped in a closure over the n_closed cells at closed.
vl_obj_t vl_obj_new_closure_from_raw_code(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                          const vl_obj_t *def_args, size_t n_closed, const vl_obj_t *closed);

// Binds a call's arguments into code_state (fun_bc and n_state already set).
void vl_setup_code_state(vl_code_state_t *code_state, size_t n_args, size_t n_kw, const vl_obj_t *args);
// The general binder, with the function's signature already decoded; after_sig is the
// address of the code after the signature.
void vl_setup_code_state_sig(vl_code_state_t *code_state, const vl_bytecode_sig_t *sig, const uint8_t *after_sig,
                             size_t n_args, size_t n_kw, const vl_obj_t *args);

// The common call, inline: positional values only, for a function without *args,
// **kwargs and keyword-only parameters, with at most the defaults missing. Binds exactly
// as vl_setup_code_state does and returns true; returns false (having changed nothing) for
// every other call, error cases included, which the general binder takes.
inline bool vl_setup_code_state_simple(vl_code_state_t *code_state, const vl_bytecode_sig_t &sig,
                                       const uint8_t *after_sig, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const size_t n_state = sig.n_state;
    const size_t A = sig.n_pos_args;
    const size_t D = sig.n_def_pos_args;
    if (n_kw != 0 ||
        (sig.scope_flags & (VL_SCOPE_FLAG_VARARGS | VL_SCOPE_FLAG_VARKEYWORDS | VL_SCOPE_FLAG_DEFKWARGS)) != 0 ||
        sig.n_kwonly_args != 0 || n_args > A || n_args + D < A || A > n_state) {
        return false;
    }
    size_t n_info;
    size_t n_cell;
    const uint8_t *const cells = vl_bc_decode_prelude_size(after_sig, &n_info, &n_cell) + n_info;
    code_state->n_state = uint16_t(n_state);
    code_state->exc_sp_idx = 0;
    vl_obj_t *const state = code_state->state;
    code_state->sp = state - 1;
    // The value stack and the locals after the parameters start unbound. (The opaque
    // step keeps the compiler from making a library call of a loop this short.)
    for (size_t i = 0; i < n_state - A; i++) {
        __asm__("" : "+r"(i));
        state[i] = VL_OBJ_NULL;
    }
    vl_obj_t *const fastn = &state[n_state - 1];
    for (size_t i = 0; i < n_args; i++) {
        fastn[-ptrdiff_t(i)] = args[i];
    }
    for (size_t i = n_args; i < A; i++) {
        fastn[-ptrdiff_t(i)] = code_state->fun_bc->extra_args[D - (A - i)];
    }
    // Locals captured by inner functions become cells holding their current value.
    for (size_t c = 0; c < n_cell; c++) {
        const size_t slot = cells[c];
        if (slot < n_state) {
            fastn[-ptrdiff_t(slot)] = vl_obj_new_cell(fastn[-ptrdiff_t(slot)]);
        }
    }
    code_state->ip = cells + n_cell;
    return true;
}

// Runs the frame until it returns, yields or lets an exception escape.
vl_vm_return_kind_t vl_execute_bytecode(vl_code_state_t *code_state, vl_obj_t inject_exc);


// The module string table entry n of a function, as an interned-string id.
inline qstr vl_bc_fun_qstr(const vl_obj_fun_bc_t *fun, size_t n) {
    return fun->context->constants.qstr_table[n];
}
inline vl_obj_dict_t *vl_bc_fun_globals(const vl_obj_fun_bc_t *fun) {
    return fun->context->module.globals;
}
