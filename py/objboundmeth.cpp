// Bound methods: a function and the object it is bound to.
#include "py/misc.h"
#include "py/objfun.h"
#include "py/pystack.h"
#include "py/runtime_ops.h"

#include <cstring>

// Keywords follow the positional arguments as key and value pairs, so two arguments and one
// keyword need 2 + 2 + 1 = 5 words. Self takes slot 0 and counts as a positional argument, hence
// n_args + 1 in the calls, while n_kw stays the same.
vl_obj_t vl_call_method_self_n_kw(vl_obj_t meth, vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // self, then the arguments, on the frame stack.
    const size_t n_total = vl_size_add(vl_size_add(n_args, vl_size_mul(n_kw, 2)), 1);
    vl_obj_t *args2 = static_cast<vl_obj_t *>(vl_pystack_alloc(vl_size_mul(n_total, sizeof(vl_obj_t))));
    args2[0] = self;
    for (size_t i = 1; i < n_total; i++) {
        // The empty asm claims to change i, which stops the compiler from recognising a block copy
        // in this loop.
        __asm__("" : "+r"(i)); // a few words: no library call
        args2[i] = args[i - 1];
    }
    // A bytecode function is entered directly, skipping the general call dispatch.
    vl_obj_t res = vl_obj_is_type(meth, &vl_type_fun_bc) ? vl_obj_fun_bc_call(meth, n_args + 1, n_kw, args2)
                                                          : vl_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    // The callee reads its arguments from this block, so it is released only once the call has
    // returned.
    vl_pystack_free(args2);
    return res;
}

namespace {

vl_obj_t bound_meth_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_bound_meth_t *self = vl_obj_to_ptr<const vl_obj_bound_meth_t>(self_in);
    return vl_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

void bound_meth_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_bound_meth_t *self = vl_obj_to_ptr<const vl_obj_bound_meth_t>(self_in);
    vl_printf(print, "<bound_method %p ", vl_obj_to_ptr(self_in));
    vl_obj_print_helper(print, self->self, PRINT_REPR);
    vl_print_str(print, ".");
    vl_obj_print_helper(print, self->meth, PRINT_REPR);
    vl_print_str(print, ">");
}

vl_obj_t bound_meth_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    const vl_obj_bound_meth_t *self = vl_obj_to_ptr<const vl_obj_bound_meth_t>(self_in);
    if (op == VL_UNARY_OP_HASH) {
        // Built from the same two words that equality compares, so equal bound methods hash alike.
        // With words 0x1000 and 0x2040 the XOR is 0x3040, shifted to 0xc10; the mask keeps the
        // result a non-negative small int.
        return vl_obj_new_small_int(vl_int_t((self->meth ^ self->self) >> 2) & VL_SMALL_INT_MAX);
    }
    return VL_OBJ_NULL;
}

vl_obj_t bound_meth_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (!vl_obj_is_type(rhs, vl_obj_get_type(lhs)) || (op != VL_BINARY_OP_EQUAL && op != VL_BINARY_OP_NOT_EQUAL)) {
        return VL_OBJ_NULL;
    }
    const vl_obj_bound_meth_t *a = vl_obj_to_ptr<const vl_obj_bound_meth_t>(lhs);
    const vl_obj_bound_meth_t *b = vl_obj_to_ptr<const vl_obj_bound_meth_t>(rhs);
    // Both parts are compared by identity: two separately made bound methods of one function and
    // one object are equal, but objects that merely compare equal do not make them so.
    bool eq = a->meth == b->meth && a->self == b->self;
    return vl_obj_new_bool(op == VL_BINARY_OP_EQUAL ? eq : !eq);
}

void bound_meth_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != VL_OBJ_NULL) {
        return; // no stores
    }
    // Loads go to the function.
    const vl_obj_bound_meth_t *self = vl_obj_to_ptr<const vl_obj_bound_meth_t>(self_in);
    vl_load_method_maybe(self->meth, attr, dest);
    if (dest[1] != VL_OBJ_NULL) {
        // A lookup that yields a function plus its self is folded into one bound object, as an
        // attribute load returns a single value. Both slots are read before dest[1] is cleared.
        dest[0] = vl_obj_new_bound_meth(dest[0], dest[1]);
        dest[1] = VL_OBJ_NULL;
    }
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bound_meth, VL_QSTR_function, VL_TYPE_FLAG_EQ_OWN_NE, call, bound_meth_call, print,
                         bound_meth_print, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op, attr,
                         bound_meth_attr);

vl_obj_t vl_obj_new_bound_meth(vl_obj_t meth, vl_obj_t self) {
    vl_obj_bound_meth_t *o = vl_obj_malloc(vl_obj_bound_meth_t, &vl_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return vl_obj_from_ptr(o);
}
