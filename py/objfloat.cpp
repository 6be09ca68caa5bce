// The float type: single-precision values stored inside the handle (30-bit encoding, see
// py/obj.h), so float arithmetic allocates nothing.
#include "py/objfloat.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- shared helpers --------------------------------------------------------------------

vl_int_t vl_float_hash(vl_float_t f) {
    // NaN fails both range tests below, so without this exit it would reach bit arithmetic meant
    // for finite values.
    if (f != f) {
        return 0;
    }
    if (std::isinf(f)) {
        return f > 0 ? 314159 : -314159;
    }
    // Values in the small-integer range: truncated (an integral value hashes as the int).
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        // The cast truncates towards zero, so 2.5 and 2.0 both hash as 2. The bounds above keep
        // the value within what the integer type can hold.
        return vl_int_t(f);
    }
    // Larger magnitudes are integral: the int's hash is the low 32 bits of the value
    // (negated for a negative value) with the top bit dropped by the small-int handle.
    const uint32_t u = std::bit_cast<uint32_t>(f);
    // The 150 is the exponent bias 127 plus the 23 fraction bits, so shift is the power of two
    // that scales the 24-bit significand. 2**30 has exponent field 157 and gives 7.
    const int shift = int((u >> 23) & 0xff) - 150; // >= 7 here
    uint32_t low = 0;
    // From a shift of 32 on, the low 32 bits are all zero and shifting a uint32_t that far is
    // undefined, so low stays 0.
    if (shift < 32) {
        low = ((u & 0x7fffffu) | 0x800000u) << shift;
    }
    if (u >> 31) {
        // Unsigned negation wraps modulo 2**32, which gives the two's complement low bits without
        // signed overflow.
        low = 0u - low;
    }
    return vl_obj_small_int_value(vl_obj_new_small_int(vl_int_t(low)));
}

// fmodf gives a remainder with the sign of a; adding b once moves it to the sign of b. For -7 and
// 3, -1 becomes 2; for 7 and -3, 1 becomes -2.
vl_float_t vl_float_modulo(vl_float_t a, vl_float_t b) {
    vl_float_t mod = fmodf(a, b);
    if (mod == 0) {
        // A zero remainder takes the sign of b, so -6 modulo 3 is 0.0 and not the -0.0 that fmodf
        // returns.
        mod = copysignf(0.0f, b);
    } else if ((mod < 0) != (b < 0)) {
        mod += b;
    }
    return mod;
}

void vl_float_divmod(vl_float_t a, vl_float_t b, vl_float_t *quotient, vl_float_t *remainder) {
    vl_float_t mod = fmodf(a, b);
    // Taking the remainder off first brings the quotient close to a whole number. For -7 and 3,
    // mod is -1 and div is -2; the sign correction below makes them 2 and -3, and 3 * -3 + 2 is -7
    // again.
    vl_float_t div = (a - mod) / b;
    if (mod == 0) {
        mod = copysignf(0.0f, b);
    } else if ((mod < 0) != (b < 0)) {
        mod += b;
        div -= 1.0f;
    }
    vl_float_t floordiv;
    if (div != 0) {
        floordiv = floorf(div);
        // Rounding can leave div just under the whole number it stands for, and floorf then drops
        // a full unit; a gap above 0.5 shows this and is undone.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // The zero keeps the sign of the true quotient: -0.0 by 3.0 gives -0.0.
        floordiv = copysignf(0.0f, a / b);
    }
    *quotient = floordiv;
    *remainder = mod;
}

vl_obj_t vl_float_power(vl_float_t a, vl_float_t b) {
    // An exponent of minus infinity is let through, since powf gives infinity for it with a zero
    // base.
    if (a == 0 && b < 0 && std::isfinite(b)) {
        vl_raise_ZeroDivisionError();
    }
    // The test b == b keeps NaN out, and an infinite b equals its own floor, so both go on to
    // powf. (-8.0) ** 0.5 turns complex, while (-2.0) ** 3.0 stays real.
    if (a < 0 && b == b && b != floorf(b)) {
        // A negative base to a non-integral power: the complex power.
        return vl_obj_complex_binary_op(VL_BINARY_OP_POWER, a, 0.0f, vl_obj_new_float(b));
    }
    return vl_obj_new_float(powf(a, b));
}

namespace {

// The right operand of a float operation as a float: ints, bools and floats only.
bool float_operand(vl_obj_t o, vl_float_t *value) {
    if (vl_obj_is_float(o)) {
        *value = vl_obj_float_value(o);
        return true;
    }
    // Integers beyond 2**24 may be rounded here: 16777217 becomes 16777216.0.
    if (vl_obj_is_small_int(o)) {
        *value = vl_float_t(vl_obj_small_int_value(o));
        return true;
    }
    if (vl_obj_is_bool(o)) {
        *value = o == vl_const_true ? 1.0f : 0.0f;
        return true;
    }
    if (vl_obj_is_type(o, &vl_type_int)) {
        *value = vl_obj_int_as_float(o);
        return true;
    }
    // The output is left unset, so a caller must check the result before reading it.
    return false;
}

// The operation on two floats; op is a plain code.
vl_obj_t float_op(vl_binary_op_t op, vl_float_t a, vl_float_t b) {
    switch (op) {
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(a < b);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(a > b);
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(a == b);
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(a <= b);
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(a >= b);
        case VL_BINARY_OP_NOT_EQUAL:
            return vl_obj_new_bool(a != b);
        case VL_BINARY_OP_ADD:
            return vl_obj_new_float(a + b);
        case VL_BINARY_OP_SUBTRACT:
            return vl_obj_new_float(a - b);
        case VL_BINARY_OP_MULTIPLY:
            return vl_obj_new_float(a * b);
        case VL_BINARY_OP_TRUE_DIVIDE:
            // This also catches -0.0, which compares equal to 0.
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            return vl_obj_new_float(a / b);
        case VL_BINARY_OP_FLOOR_DIVIDE:
        case VL_BINARY_OP_DIVMOD: {
            // vl_float_divmod needs a nonzero divisor, so the check comes before the call.
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            vl_float_t q, r;
            vl_float_divmod(a, b, &q, &r);
            if (op == VL_BINARY_OP_FLOOR_DIVIDE) {
                return vl_obj_new_float(q);
            }
            vl_obj_t pair[2] = {vl_obj_new_float(q), vl_obj_new_float(r)};
            return vl_obj_new_tuple(2, pair);
        }
        case VL_BINARY_OP_MODULO:
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            return vl_obj_new_float(vl_float_modulo(a, b));
        case VL_BINARY_OP_POWER:
            return vl_float_power(a, b);
        default:
            return VL_OBJ_NULL;
    }
}

} // namespace

namespace {

// Body of both entry points below, forced inline so that neither pays for an extra call.
[[gnu::always_inline]] inline vl_obj_t float_binary_op_impl(vl_binary_op_t op, vl_float_t lhs, vl_obj_t rhs) {
    if (vl_obj_is_float(rhs)) {
        // The common case first: two floats and a plain operator.
        const vl_float_t b = vl_obj_float_value(rhs);
        switch (op) {
            case VL_BINARY_OP_ADD:
            case VL_BINARY_OP_INPLACE_ADD:
                return vl_obj_new_float(lhs + b);
            case VL_BINARY_OP_SUBTRACT:
            case VL_BINARY_OP_INPLACE_SUBTRACT:
                return vl_obj_new_float(lhs - b);
            case VL_BINARY_OP_MULTIPLY:
            case VL_BINARY_OP_INPLACE_MULTIPLY:
                return vl_obj_new_float(lhs * b);
            case VL_BINARY_OP_LESS:
                return vl_obj_new_bool(lhs < b);
            case VL_BINARY_OP_MORE:
                return vl_obj_new_bool(lhs > b);
            default:
                // Equality, division, power and the reverse codes go on to the general path.
                break;
        }
    }
    bool reverse = false;
    // The range tests and fixed offsets need the in-place and reverse codes to be unbroken runs in
    // the same order as the plain ones. An in-place operation just yields a new value, so it is
    // reduced to its plain form.
    if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER) {
        op = vl_binary_op_t(op + VL_BINARY_OP_INPLACE_OFFSET);
    } else if (op >= VL_BINARY_OP_REVERSE_OR && op <= VL_BINARY_OP_REVERSE_POWER) {
        op = vl_binary_op_t(op - VL_BINARY_OP_REVERSE_OFFSET);
        reverse = true;
    }
    vl_float_t other;
    if (!float_operand(rhs, &other)) {
        // By now op is plain. A reverse code with a complex operand gets the null handle instead.
        if (!reverse && vl_obj_is_type(rhs, &vl_type_complex)) {
            return vl_obj_complex_binary_op(op, lhs, 0.0f, rhs);
        }
        return VL_OBJ_NULL;
    }
    // For a reverse code lhs is the expression's right operand: 5 - 2.0 arrives with lhs 2.0 and
    // rhs 5, and is computed as 5.0 - 2.0.
    return reverse ? float_op(op, other, lhs) : float_op(op, lhs, other);
}

} // namespace

vl_obj_t vl_obj_float_binary_op(vl_binary_op_t op, vl_float_t lhs, vl_obj_t rhs) {
    return float_binary_op_impl(op, lhs, rhs);
}

// ---- the type --------------------------------------------------------------------------

namespace {

vl_obj_t float_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vl_obj_new_float(0.0f);
    }
    vl_obj_t arg = args[0];
    if (vl_obj_is_float(arg)) {
        return arg;
    }
    if (vl_obj_is_str(arg) || vl_obj_is_type(arg, &vl_type_bytes)) {
        size_t len;
        const char *s = vl_obj_str_get_data(arg, &len);
        return vl_parse_num_decimal(s, len, false, false, nullptr);
    }
    vl_buffer_info_t info;
    // Tried before the numeric conversion, so an object that offers a readable buffer is parsed as
    // text.
    if (vl_get_buffer(arg, &info, VL_BUFFER_READ)) {
        return vl_parse_num_decimal(static_cast<const char *>(info.buf), info.len, false, false, nullptr);
    }
    return vl_obj_new_float(vl_obj_get_float(arg));
}

void float_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_float_t f = vl_obj_float_value(self_in);
    // NaN has to be picked out before the sign test, because f > 0 is false for it and it would
    // print as -Infinity.
    if (kind == PRINT_JSON && !std::isfinite(f)) {
        // JSON has no words for these: the ones every JSON reader of Python text takes.
        vl_print_str(print, std::isnan(f) ? "NaN" : f > 0 ? "Infinity" : "-Infinity");
        return;
    }
    // The shortest text that reads back as the same float; always with a point.
    vl_print_float(print, f, 'g', PF_FLAG_ADD_DOT_ZERO, ' ', 0, 99);
}

vl_obj_t float_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_float_t f = vl_obj_float_value(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            // NaN counts as true, since it differs from 0, while -0.0 is false.
            return vl_obj_new_bool(f != 0.0f);
        case VL_UNARY_OP_HASH:
            return vl_obj_new_small_int(vl_float_hash(f));
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_FLOAT_MAYBE:
            return self_in;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_float(-f);
        case VL_UNARY_OP_ABS:
            // Negative values (and -0.0) lose their sign; NaN stays the canonical NaN.
            return std::signbit(f) ? vl_obj_new_float(-f) : self_in;
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t float_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    return float_binary_op_impl(op, vl_obj_float_value(lhs), rhs);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_float, VL_QSTR_float,
    VL_TYPE_FLAG_EQ_IRREFLEXIVE | VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_FLAG_JSON_OK,
    make_new, float_make_new,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);
