// The complex type: heap objects holding two single-precision parts.
#include <cmath>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Builds complex numbers as immutable heap objects and does their arithmetic, printing, hashing
// and attribute reads. Operators enter through complex_binary_op, which unpacks the left operand
// and hands its parts to vl_obj_complex_binary_op; that function turns in-place and reverse
// operators into plain ones, fetches the right operand's parts and computes a fresh object. The
// right operand passes through the object layer's conversion, which finds complex parts with the
// getter that complex_parts provides. That getter is installed during static initialisation, so it
// must be in place before the first conversion.
vl_obj_t vl_obj_new_complex(vl_float_t real, vl_float_t imag) {
    vl_obj_complex_t *o = vl_obj_malloc(vl_obj_complex_t, &vl_type_complex);
    o->real = real;
    o->imag = imag;
    return vl_obj_from_ptr(o);
}

namespace {

// The parts of a complex object; the getter the object layer's complex conversion uses.
bool complex_parts(vl_obj_t o, vl_float_t *real, vl_float_t *imag) {
    // For an object of another type the outputs stay unwritten, so a caller must test the result
    // before reading them.
    if (!vl_obj_is_type(o, &vl_type_complex)) {
        return false;
    }
    const vl_obj_complex_t *c = vl_obj_to_ptr<const vl_obj_complex_t>(o);
    *real = c->real;
    *imag = c->imag;
    return true;
}

// The object layer finds complex parts through this getter (installed once, before any
// interpreter instance runs).
[[maybe_unused]] const bool complex_getter_installed = (vl_obj_set_complex_getter(complex_parts), true);

// A part as a float handle would hold it (complex parts print and compare like floats).
void print_part(const vl_print_t *print, vl_float_t f, char sign) {
    char buf[40];
    int len = vl_format_float(f, buf, 33, 'g', 99, sign);
    vl_print_strn(print, buf, size_t(len), 0, ' ', 0);
}

} // namespace

// The left operand arrives as two parts rather than as an object, so a caller whose left value is
// not a complex can use the same arithmetic. VL_OBJ_NULL is returned when the right operand has no
// complex parts or the operator is not handled here.
vl_obj_t vl_obj_complex_binary_op(vl_binary_op_t op, vl_float_t ar, vl_float_t ai, vl_obj_t rhs) {
    bool reverse = false;
    // Results are new objects, so an in-place operator needs no path of its own and is mapped to
    // its plain counterpart.
    if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER) {
        op = vl_binary_op_t(op + VL_BINARY_OP_INPLACE_OFFSET);
    } else if (op >= VL_BINARY_OP_REVERSE_OR && op <= VL_BINARY_OP_REVERSE_POWER) {
        op = vl_binary_op_t(op - VL_BINARY_OP_REVERSE_OFFSET);
        reverse = true;
    }
    vl_float_t br, bi;
    if (!vl_obj_get_complex_maybe(rhs, &br, &bi)) {
        return VL_OBJ_NULL;
    }
    // For a reverse operator the object that came in as left is really the right operand. With 5 -
    // (1+2j) the parts arrive as a = 1+2j and b = 5; after the swap a = 5 and b = 1+2j, which
    // gives 4-2j.
    if (reverse) {
        vl_float_t t = ar;
        ar = br;
        br = t;
        t = ai;
        ai = bi;
        bi = t;
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(ar == br && ai == bi);
        case VL_BINARY_OP_NOT_EQUAL:
            return vl_obj_new_bool(!(ar == br && ai == bi));
        case VL_BINARY_OP_ADD:
            return vl_obj_new_complex(ar + br, ai + bi);
        case VL_BINARY_OP_SUBTRACT:
            return vl_obj_new_complex(ar - br, ai - bi);
        // (1+2j) * (3+4j) gives 1*3 - 2*4 = -5 for the real part and 1*4 + 2*3 = 10 for the
        // imaginary part.
        case VL_BINARY_OP_MULTIPLY:
            return vl_obj_new_complex(ar * br - ai * bi, ar * bi + ai * br);
        case VL_BINARY_OP_TRUE_DIVIDE: {
            // A real divisor divides both parts directly, and a zero divisor has to be caught
            // here, before the divisions.
            if (bi == 0) {
                if (br == 0) {
                    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("complex division by zero"));
                }
                return vl_obj_new_complex(ar / br, ai / br);
            }
            // A purely imaginary divisor swaps the parts: (1+2j) / 4j is 2/4 - (1/4)j, that is
            // 0.5-0.25j.
            if (br == 0) {
                return vl_obj_new_complex(ai / bi, -ar / bi);
            }
            // The general case multiplies by the divisor's conjugate. For (1+2j) / (3+4j) den is
            // 25, the real part (3+8)/25 = 0.44 and the imaginary part (6-4)/25 = 0.08.
            vl_float_t den = br * br + bi * bi;
            return vl_obj_new_complex((ar * br + ai * bi) / den, (ai * br - ar * bi) / den);
        }
        // This case has no return and relies on the raise not coming back; otherwise control would
        // run on into the power case.
        case VL_BINARY_OP_FLOOR_DIVIDE:
            vl_raise_TypeError(VL_ERROR_TEXT("can't truncate-divide a complex number"));
        case VL_BINARY_OP_POWER: {
            // A zero base has no logarithm, so it is settled before the polar formula. An exponent
            // of 0 gives 1, a positive real exponent gives 0, and a negative or non-real exponent
            // raises.
            if (ar == 0 && ai == 0) {
                if (bi == 0 && br >= 0) {
                    return vl_obj_new_complex(br == 0 ? 1.0f : 0.0f, 0.0f);
                }
                vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("0.0 to a complex power"));
            }
            // Uses a**b = exp(b * ln a), with ln a = ln_r + theta*j. For 1j**2, ln_r is 0 and
            // theta is pi/2, so mag is 1 and angle is pi, which gives about -1.
            vl_float_t ln_r = logf(hypotf(ar, ai));
            vl_float_t theta = atan2f(ai, ar);
            vl_float_t mag = expf(br * ln_r - bi * theta);
            vl_float_t angle = bi * ln_r + br * theta;
            return vl_obj_new_complex(mag * cosf(angle), mag * sinf(angle));
        }
        default:
            return VL_OBJ_NULL;
    }
}

namespace {

vl_obj_t complex_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return vl_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        vl_obj_t arg = args[0];
        // Text and bytes are parsed as a number in the one-argument form; with two arguments both
        // go through vl_obj_get_complex instead.
        if (vl_obj_is_str(arg) || vl_obj_is_type(arg, &vl_type_bytes)) {
            size_t len;
            const char *s = vl_obj_str_get_data(arg, &len);
            return vl_parse_num_decimal(s, len, true, true, nullptr);
        }
        // The parts cannot be changed from Python, so the same object can be shared instead of
        // copied.
        if (vl_obj_is_type(arg, &vl_type_complex)) {
            return arg;
        }
        vl_float_t re, im;
        vl_obj_get_complex(arg, &re, &im);
        return vl_obj_new_complex(re, im);
    }
    // complex(a, b) = a + b*j, where a and b may themselves be complex.
    vl_float_t ar, ai, br, bi;
    vl_obj_get_complex(args[0], &ar, &ai);
    vl_obj_get_complex(args[1], &br, &bi);
    // Since j*j is -1, the imaginary part of b is subtracted from the real part. complex(1j, 2j)
    // has ai = 1 and bi = 2, giving -2+1j.
    return vl_obj_new_complex(ar - bi, ai + br);
}

void complex_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_complex_t *c = vl_obj_to_ptr<const vl_obj_complex_t>(self_in);
    // A zero real part is left out along with the parentheses, so 2j prints as 2j while 1+2j
    // prints as (1+2j). The '+' passed for the second part supplies the sign between the two.
    if (c->real == 0) {
        print_part(print, c->imag, 0);
        vl_print_str(print, "j");
        return;
    }
    vl_print_str(print, "(");
    print_part(print, c->real, 0);
    print_part(print, c->imag, '+');
    vl_print_str(print, "j)");
}

vl_obj_t complex_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    const vl_obj_complex_t *c = vl_obj_to_ptr<const vl_obj_complex_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(c->real != 0 || c->imag != 0);
        case VL_UNARY_OP_HASH:
            // The parts' hashes combined; a complex with a zero imaginary part hashes as
            // its real part (and so as an equal float or int).
            return vl_obj_new_small_int(vl_float_hash(c->real) ^ vl_float_hash(c->imag));
        case VL_UNARY_OP_POSITIVE:
            return self_in;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_complex(-c->real, -c->imag);
        case VL_UNARY_OP_ABS:
            // hypotf: no overflow of the squares for parts above 1.8e19.
            return vl_obj_new_float(hypotf(c->real, c->imag));
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t complex_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    const vl_obj_complex_t *c = vl_obj_to_ptr<const vl_obj_complex_t>(lhs);
    return vl_obj_complex_binary_op(op, c->real, c->imag, rhs);
}

void complex_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // A filled dest[0] means a store or delete request; leaving dest as it was declines it. An
    // unknown name on a load also leaves dest untouched.
    if (dest[0] != VL_OBJ_NULL) {
        return; // read-only
    }
    const vl_obj_complex_t *c = vl_obj_to_ptr<const vl_obj_complex_t>(self_in);
    if (attr == VL_QSTR_real) {
        dest[0] = vl_obj_new_float(c->real);
    } else if (attr == VL_QSTR_imag) {
        dest[0] = vl_obj_new_float(c->imag);
    }
}

} // namespace

// A complex with a NaN part does not compare equal even to itself, so equality has to reach
// complex_binary_op rather than be answered from identity. It also accepts right operands of other
// types, as long as complex parts can be had from them.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_complex, VL_QSTR_complex,
    VL_TYPE_FLAG_EQ_IRREFLEXIVE | VL_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, complex_make_new,
    print, complex_print,
    unary_op, complex_unary_op,
    binary_op, complex_binary_op,
    attr, complex_attr);
