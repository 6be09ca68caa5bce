// Closures, the cells of closed-over variables, and the checked wrapper of native methods
// looked up on their class.
#include <cstring>

#include "py/misc.h"
#include "py/objfun.h"
#include "py/runtime_ops.h"

// ---- Cells -----------------------------------------------------------------------------

VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_cell, VL_QSTR_, VL_TYPE_FLAG_NONE);

vl_obj_t vl_obj_new_cell(vl_obj_t obj) {
    vl_obj_cell_t *o = vl_obj_malloc(vl_obj_cell_t, &vl_type_cell);
    o->obj = obj;
    return vl_obj_from_ptr(o);
}

// ---- Closures --------------------------------------------------------------------------

namespace {

// Combined argument arrays of up to this many words live on the native stack.
constexpr size_t CLOSURE_STACK_ARGS = 5;

// The closure's function: a bytecode function directly, anything else through the runtime.
inline vl_obj_t call_fun(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (vl_obj_is_type(fun, &vl_type_fun_bc)) {
        return vl_obj_fun_bc_call(fun, n_args, n_kw, args);
    }
    return vl_call_function_n_kw(fun, n_args, n_kw, args);
}

vl_obj_t closure_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_closure_t *self = vl_obj_to_ptr<const vl_obj_closure_t>(self_in);
    const size_t n_closed = self->n_closed;
    const size_t n_total = vl_size_add(vl_size_add(n_closed, n_args), vl_size_mul(n_kw, 2));
    if (n_total <= CLOSURE_STACK_ARGS) {
        // A few words: copied one by one (the opaque step keeps the compiler from making
        // library calls of these loops).
        vl_obj_t args2[CLOSURE_STACK_ARGS];
        for (size_t i = 0; i < n_closed; i++) {
            __asm__("" : "+r"(i));
            args2[i] = self->closed[i];
        }
        for (size_t i = n_closed; i < n_total; i++) {
            __asm__("" : "+r"(i));
            args2[i] = args[i - n_closed];
        }
        return call_fun(self->fun, n_closed + n_args, n_kw, args2);
    }
    vl_obj_t *args2 = m_new(vl_obj_t, n_total);
    memcpy(args2, self->closed, n_closed * sizeof(vl_obj_t));
    memcpy(args2 + n_closed, args, (n_args + 2 * n_kw) * sizeof(vl_obj_t));
    vl_obj_t res = vl_call_function_n_kw(self->fun, n_closed + n_args, n_kw, args2);
    m_del(vl_obj_t, args2, n_total);
    return res;
}

void closure_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_obj_closure_t *self = vl_obj_to_ptr<const vl_obj_closure_t>(self_in);
    vl_obj_print_helper(print, self->fun, kind);
}

void closure_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != VL_OBJ_NULL) {
        return;
    }
    const vl_obj_closure_t *self = vl_obj_to_ptr<const vl_obj_closure_t>(self_in);
    vl_load_method_maybe(self->fun, attr, dest);
    if (dest[0] == VL_OBJ_NULL) {
        dest[1] = VL_OBJ_SENTINEL;
    }
}

} // namespace

// Closures print and name themselves as their function.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_closure, VL_QSTR_function, VL_TYPE_FLAG_METHOD_BINDING, call, closure_call, print,
                         closure_print, attr, closure_attr);

vl_obj_t vl_obj_new_closure(vl_obj_t fun, size_t n_closed, const vl_obj_t *closed) {
    vl_obj_closure_t *o = vl_obj_malloc_var(vl_obj_closure_t, vl_obj_t, n_closed, &vl_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(vl_obj_t));
    return vl_obj_from_ptr(o);
}

// ---- Checked native methods ------------------------------------------------------------

namespace {

vl_obj_t checked_fun_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_checked_fun_t *self = vl_obj_to_ptr<const vl_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const vl_obj_type_t *arg0_type = vl_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), VL_QSTR_self, self->type->name,
                                    arg0_type->name);
        }
    }
    return vl_call_function_n_kw(self->fun, n_args, n_kw, args);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_checked_fun, VL_QSTR_function, VL_TYPE_FLAG_NONE, call, checked_fun_call);

vl_obj_t vl_obj_new_checked_fun(const vl_obj_type_t *type, vl_obj_t fun) {
    vl_obj_checked_fun_t *o = vl_obj_malloc(vl_obj_checked_fun_t, &vl_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return vl_obj_from_ptr(o);
}
