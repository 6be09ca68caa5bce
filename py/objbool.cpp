// bool: False and True, which act as the integers 0 and 1 (but have no len).
#include "py/objint.h"
#include "py/runtime.h"

namespace {

void bool_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    bool v = self_in == vl_const_true;
    // The subclass flag is masked off first, so a kind that carries it alongside PRINT_JSON still
    // gets the lowercase words.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON) {
        vl_print_str(print, v ? "true" : "false");
    } else {
        vl_print_str(print, v ? "True" : "False");
    }
}

vl_obj_t bool_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 1) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), 1, int(n_args));
    }
    // With no argument the result is False. The methods here recognise True by comparing with
    // vl_const_true, so a bool must be one of the two constants.
    return n_args == 0 ? vl_const_false : vl_obj_new_bool(vl_obj_is_true(args[0]));
}

vl_obj_t bool_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_int_t v = self_in == vl_const_true ? 1 : 0;
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return self_in;
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_ABS:
        case VL_UNARY_OP_HASH:
        case VL_UNARY_OP_INT_MAYBE:
            return vl_obj_new_small_int(v);
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_small_int(-v);
        case VL_UNARY_OP_INVERT:
            // The result is an integer, not the opposite bool: ~1 gives -2 for True and ~0 gives
            // -1 for False, both of which are true values.
            return vl_obj_new_small_int(~v);
        case VL_UNARY_OP_FLOAT_MAYBE:
            return vl_obj_new_float(vl_float_t(v));
        default:
            // LEN is not supported; NOT is the runtime's.
            return VL_OBJ_NULL;
    }
}

vl_obj_t bool_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // Only the left operand is turned into 0 or 1; the right one goes on as it came. For True +
    // True the integer code gets 1 and the object True, so it must accept a bool on the right.
    return vl_obj_int_binary_op(op, vl_obj_new_small_int(lhs == vl_const_true ? 1 : 0), rhs);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bool, VL_QSTR_bool, VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_FLAG_JSON_OK,
    make_new, bool_make_new,
    print, bool_print,
    unary_op, bool_unary_op,
    binary_op, bool_binary_op,
    parent, &vl_type_int);
