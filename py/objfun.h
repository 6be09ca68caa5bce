// Callable objects of the core: bytecode functions, closures and their cells, bound
// methods, native functions of fixed and variable arity, and the checked-self wrapper of
// native methods looked up on their class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct vl_module_context_t;
struct vl_raw_code_t;

// A bytecode function. `extra_args` holds the positional defaults in order, then (when
// the function has keyword-only defaults) one slot with the keyword-defaults dict.
struct vl_obj_fun_bc_t {
    vl_obj_base_t base;
    const vl_module_context_t *context;
    vl_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    vl_obj_t extra_args[];
};

struct vl_obj_closure_t {
    vl_obj_base_t base;
    vl_obj_t fun;
    size_t n_closed;
    vl_obj_t closed[];
};

struct vl_obj_cell_t {
    vl_obj_base_t base;
    vl_obj_t obj; // null when unbound
};

struct vl_obj_bound_meth_t {
    vl_obj_base_t base;
    vl_obj_t meth;
    vl_obj_t self;
};

// A native method found on its class: calling it requires the first argument to be of
// exactly `type`.
struct vl_obj_checked_fun_t {
    vl_obj_base_t base;
    const vl_obj_type_t *type;
    vl_obj_t fun;
};

extern const vl_obj_type_t vl_type_fun_bc;
extern const vl_obj_type_t vl_type_closure;
extern const vl_obj_type_t vl_type_cell;
extern const vl_obj_type_t vl_type_bound_meth;
extern const vl_obj_type_t vl_type_checked_fun;

// `def_args`: null, or the pair (positional-defaults tuple or null, keyword-defaults dict
// or null) as two consecutive handles.
vl_obj_t vl_obj_new_fun_bc(const vl_obj_t *def_args, const uint8_t *code, const vl_module_context_t *context,
                           vl_raw_code_t *const *child_table);
vl_obj_t vl_obj_new_closure(vl_obj_t fun, size_t n_closed, const vl_obj_t *closed);
vl_obj_t vl_obj_new_cell(vl_obj_t obj);
vl_obj_t vl_obj_new_bound_meth(vl_obj_t meth, vl_obj_t self);
vl_obj_t vl_obj_new_checked_fun(const vl_obj_type_t *type, vl_obj_t fun);

inline vl_obj_t vl_obj_cell_get(vl_obj_t cell) {
    return vl_obj_to_ptr<vl_obj_cell_t>(cell)->obj;
}
inline void vl_obj_cell_set(vl_obj_t cell, vl_obj_t obj) {
    vl_obj_to_ptr<vl_obj_cell_t>(cell)->obj = obj;
}

// The function's name from its prelude.
qstr vl_obj_fun_get_name(vl_obj_t fun);

// The call slot of bytecode functions (also used by generator wrappers).
vl_obj_t vl_obj_fun_bc_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args);
// The attr slot of bytecode functions: __name__, __globals__.
void vl_obj_fun_bc_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest);

// Bound-method call: self in front of the arguments, on the frame stack.
vl_obj_t vl_call_method_self_n_kw(vl_obj_t meth, vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args);
