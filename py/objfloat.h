// Floats and complex numbers: the operations the runtime, the int type, the number
// parsers and the math module share.
#pragma once

#include "py/obj.h"

// A complex number: two single-precision parts (one 16-byte heap block on the board).
struct vl_obj_complex_t {
    vl_obj_base_t base;
    vl_float_t real;
    vl_float_t imag;
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vl_obj_complex_t) == 12, "a complex object is one 16-byte block");
#endif

extern const vl_obj_type_t vl_type_complex;

vl_obj_t vl_obj_new_complex(vl_float_t real, vl_float_t imag);

// The binary operation `lhs op rhs` with a float left operand (plain, in-place and
// reverse codes; for a reverse code `lhs` is the right operand of the expression). The
// right operand may be an int, a bool or a float; a complex right operand hands the
// operation to the complex code. Anything else gives the null handle (unsupported).
vl_obj_t vl_obj_float_binary_op(vl_binary_op_t op, vl_float_t lhs, vl_obj_t rhs);

// The same with a complex left operand given by its parts; the right operand may be any
// value with a complex conversion (int, bool, float, complex).
vl_obj_t vl_obj_complex_binary_op(vl_binary_op_t op, vl_float_t lhs_real, vl_float_t lhs_imag, vl_obj_t rhs);

// The hash of a float: NaN 0, infinities fixed values, an integral value the hash of the
// equal int (so 2.0 and 2, 2.0**40 and 2**40 hash alike), otherwise the value truncated.
vl_int_t vl_float_hash(vl_float_t f);

// Floor division and floor modulo of floats, with the board's sign rules; b must not be
// zero.
void vl_float_divmod(vl_float_t a, vl_float_t b, vl_float_t *quotient, vl_float_t *remainder);
vl_float_t vl_float_modulo(vl_float_t a, vl_float_t b);

// The float power a ** b: ZeroDivisionError for 0 to a negative finite power, a complex
// result for a negative base and a non-integral exponent, otherwise powf.
vl_obj_t vl_float_power(vl_float_t a, vl_float_t b);

// The `math` module.
extern const vl_obj_module_t vl_module_math;
