// The float type.
#include <cstdio>
#include <cstring>

#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

// ---- float -----------------------------------------------------------------------------

namespace {

void float_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_float_t f = vl_obj_float_value(self_in);
    char buf[32];
    if (f != f) {
        vl_print_str(print, "nan");
        return;
    }
    snprintf(buf, sizeof(buf), "%.8g", double(f));
    vl_print_str(print, buf);
    if (strpbrk(buf, ".en") == nullptr) {
        vl_print_str(print, ".0");
    }
}

vl_obj_t float_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_float_t f = vl_obj_float_value(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(f != 0.0f);
        case VL_UNARY_OP_HASH: {
            // Integral values hash as the equal integer.
            if (f == f && f >= float(VL_SMALL_INT_MIN) && f <= float(VL_SMALL_INT_MAX) && f == float(vl_int_t(f))) {
                return vl_obj_new_small_int(vl_int_t(f));
            }
            return vl_obj_new_small_int(vl_int_t((vl_obj_word32(self_in) >> 2) & 0x3fffffff));
        }
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_FLOAT_MAYBE:
            return self_in;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_float(-f);
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t float_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_float_t a = vl_obj_float_value(lhs);
    vl_float_t b;
    if (!vl_obj_get_float_maybe(rhs, &b)) {
        return VL_OBJ_NULL;
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(a == b);
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(a < b);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(a > b);
        default:
            return VL_OBJ_NULL;
    }
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_float, VL_QSTR_float,
    VL_TYPE_FLAG_EQ_IRREFLEXIVE | VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_FLAG_JSON_OK,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);
