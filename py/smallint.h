// Arithmetic on two small integers: the fast paths of the runtime's operators, shared by
// the virtual machine and the compiler's constant folding. A result that leaves the 31-bit
// range becomes an int object.
#pragma once

#include "py/obj.h"

// a * b overflows a machine word.
inline bool vl_mul_vl_int_t_overflow(vl_int_t a, vl_int_t b) {
    vl_int_t r;
    return __builtin_mul_overflow(a, b, &r);
}

// Floor modulo and floor division of two machine words (b != 0).
vl_int_t vl_small_int_modulo(vl_int_t a, vl_int_t b);
vl_int_t vl_small_int_floor_divide(vl_int_t a, vl_int_t b);

// The unary operation on a small integer; the null handle when it is not supported
// (NOT and the operations of other types are the runtime's).
vl_obj_t vl_small_int_unary_op(vl_unary_op_t op, vl_obj_t arg);

// The binary operation on two small integers `lhs` and `rhs` (both handles). Raises
// ZeroDivisionError "division by zero" and ValueError "negative shift count"; returns the
// null handle for operators small integers do not support.
vl_obj_t vl_small_int_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
