// The `int` type: construction, conversions, text, the operators on small and big
// operands, and the methods bit_length, from_bytes and to_bytes.
#include "py/objint.h"

#include <cmath>
#include <cstring>

#include "hostos/hostos.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/smallint.h"

namespace {

// Keeps a handle's object alive up to this point: the mpz records operated on are
// interior pointers, which do not keep their object alive across an allocation.
inline void keep_alive(vl_obj_t o) {
    // The empty instruction takes the handle as an input, so the compiler has to hold it in a
    // register until here. The memory clobber stops it from moving memory accesses across this
    // point.
    __asm__ volatile("" : : "r"(o) : "memory");
}

// Unchecked: the handle must be an int object, so callers rule out small integers first.
inline const vl_obj_int_t *as_int_obj(vl_obj_t o) {
    return vl_obj_to_ptr<const vl_obj_int_t>(o);
}

// The mpz of an int (small: in the caller's two-digit temporary).
const mpz_t *int_mpz(vl_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    // The result may point into tmp and dig, so both must outlive its use. For an int object it
    // points inside that object, and the caller needs keep_alive after the last use.
    if (vl_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, vl_obj_small_int_value(o));
        return tmp;
    }
    return &as_int_obj(o)->mpz;
}

// For broken internal rules, not for user errors: it stops the program instead of raising an
// exception.
[[noreturn]] void int_internal_error(const char *what) {
    hostos::printk("internal error: %s\n", what);
    abort();
}

inline mpz_dig_t *inline_digits(vl_obj_int_t *o) {
    return reinterpret_cast<mpz_dig_t *>(o + 1);
}

// A new int object holding zero, for the result of one operation that asks for at most
// `need` digits (the mpz_need_ sizes). The digits live in the same heap block, after the
// record: one allocation instead of two, and since the record's only pointer points into
// the block itself, the block holds nothing the collector must follow and is not scanned.
// The record is fixed, so it is never reallocated. When the heap has no room for the one
// block, the object gets a separate digit array as any other (the same request sizes, so
// the same failure and message as always).
vl_obj_int_t *int_new_sized(size_t need) {
    // The size in bytes is computed only under this limit. Power passes SIZE_MAX and so goes
    // straight to the separate digit array.
    if (need <= MPZ_MAX_ALLOC) {
        const size_t bytes = sizeof(vl_obj_int_t) + mpz_need_min2(need) * sizeof(mpz_dig_t);
        auto *o = static_cast<vl_obj_int_t *>(m_malloc_maybe_without_collect(bytes));
        // This allocation reports failure as null instead of raising, which leaves room for the
        // fallback below.
        if (o != nullptr) {
            o->base.type = &vl_type_int;
            // Marks the digits as fixed. Callers read that flag right after creation to learn
            // whether they got the inline form, and hand it to check_sized later.
            mpz_init_fixed_from_int(&o->mpz, inline_digits(o), mpz_need_min2(need), 0);
            return o;
        }
    }
    return vl_obj_int_new_mpz();
}

// After an operation into an object from int_new_sized: its digits must not have moved (a
// separate array would be referenced only from an unscanned block). `sized` is whether
// the object got its digits inline.
inline void check_sized(const vl_obj_int_t *o, bool sized) {
    if (sized && o->mpz.dig != reinterpret_cast<const mpz_dig_t *>(o + 1)) {
        int_internal_error("an int result outgrew its block");
    }
}

// The result of an arithmetic operation: a small integer when it fits.
vl_obj_t int_result(vl_obj_int_t *o) {
    // Takes ownership of o, which must be a fresh result and never an operand: when the value fits
    // a small integer, the digits and then the object are freed. Thus 2^40 - (2^40 - 5) comes back
    // as the small integer 5.
    vl_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && vl_small_int_fits(v)) {
        mpz_deinit(&o->mpz);
        m_del_obj(vl_obj_int_t, o);
        return vl_obj_new_small_int(v);
    }
    return vl_obj_from_ptr(o);
}

VL_NORETURN void raise_negative_shift() {
    vl_raise_ValueError(VL_ERROR_TEXT("negative shift count"));
}

VL_NORETURN void raise_overflow_machine_word() {
    vl_raise_OverflowError_varg(VL_ERROR_TEXT("overflow converting long int to machine word"));
}

VL_NORETURN void raise_value_must_fit(size_t nbytes) {
    vl_raise_OverflowError_varg(VL_ERROR_TEXT("value must fit in %d byte(s)"), int(nbytes));
}

inline vl_binary_op_t plain_op(vl_binary_op_t op) {
    // Integers are immutable, so x += y computes the same as x + y. Folding the in-place codes
    // onto the plain ones spares each switch a second set of cases.
    if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER) {
        return vl_binary_op_t(op + VL_BINARY_OP_INPLACE_OFFSET);
    }
    return op;
}

inline bool is_complex(vl_obj_t o) {
    // Recognised by the type's name. The small-integer test comes first because such a handle has
    // no object to look into.
    return vl_obj_is_obj(o) && vl_obj_get_type(o)->name == VL_QSTR_complex;
}

// An operation answered by a type's own slot (the float type for mixed arithmetic, a
// sequence type for repetition); the null handle when the type has no such slot.
vl_obj_t type_binary_op(const vl_obj_type_t *t, vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (!VL_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
        return VL_OBJ_NULL;
    }
    return VL_OBJ_TYPE_GET_SLOT(t, binary_op)(op, lhs, rhs);
}

vl_obj_t float_power(vl_float_t a, vl_float_t b) {
    // Both operands are boxed and handed to the float type, so its slot also decides cases such as
    // zero to a negative power.
    return type_binary_op(&vl_type_float, VL_BINARY_OP_POWER, vl_obj_new_float(a), vl_obj_new_float(b));
}

// floor(log2(base)) for the size estimate of a text.
inline size_t log2_floor(int base) {
    // Base 10 gives 3 and base 16 gives 4. Bases up to 1 give 1, which keeps the division in
    // vl_int_format_size away from zero.
    return base <= 1 ? 1 : size_t(31 - __builtin_clz(unsigned(base)));
}

} // namespace

namespace {
// Declared early because the small-integer operators fall back on it for long shifts and
// overflowing powers.
vl_obj_t int_binary_op_big(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in);
} // namespace

// ---- small integers --------------------------------------------------------------------

vl_int_t vl_small_int_modulo(vl_int_t a, vl_int_t b) {
    // In 64 bits: the most negative word divided by -1 does not trap.
    int64_t r = int64_t(a) % int64_t(b);
    // The language's % truncates toward zero, while Python's remainder takes the sign of the
    // divisor. For -7 and 3 the raw remainder is -1, corrected to 2; for 7 and -3 it is 1,
    // corrected to -2. b must not be zero.
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return vl_int_t(r);
}

// Rounds toward minus infinity. With operands of opposite sign the numerator is shifted before the
// truncating division: -7 by 2 becomes -8 / 2 = -4, and 7 by -2 becomes 8 / -2 = -4. With like
// signs truncation is already the floor. b must not be zero.
vl_int_t vl_small_int_floor_divide(vl_int_t a, vl_int_t b) {
    int64_t x = a, y = b;
    if (x < 0 && y >= 0) {
        return vl_int_t((x + 1 - y) / y);
    }
    if (y < 0 && x >= 0) {
        return vl_int_t((x - y - 1) / y);
    }
    return vl_int_t(x / y);
}

vl_obj_t vl_small_int_unary_op(vl_unary_op_t op, vl_obj_t arg) {
    vl_int_t n = vl_obj_small_int_value(arg);
    switch (op) {
        case VL_UNARY_OP_POSITIVE:
        // A small integer is its own hash.
        case VL_UNARY_OP_HASH:
        case VL_UNARY_OP_INT_MAYBE:
            return arg;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_int(-n); // -(-2^30) is an int object
        case VL_UNARY_OP_INVERT:
            // Needs no range check: the complement maps the small range onto itself, -2^30 to 2^30
            // - 1 and back.
            return vl_obj_new_small_int(~n);
        case VL_UNARY_OP_ABS:
            // The absolute value of -2^30 is one above the largest small integer, so it goes
            // through vl_obj_new_int.
            return n >= 0 ? arg : vl_obj_new_int(-n);
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(n != 0);
        default:
            return VL_OBJ_NULL;
    }
}

// Both handles must be small integers. Operations that may leave the small range go through a
// constructor that checks it or the big-number path; an operator without a case gives the null
// handle.
vl_obj_t vl_small_int_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_int_t a = vl_obj_small_int_value(lhs);
    vl_int_t b = vl_obj_small_int_value(rhs);
    switch (plain_op(op)) {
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
        case VL_BINARY_OP_OR:
            // Bitwise results of two small integers are small again, since the bits above the
            // range are copies of the sign in both operands.
            return vl_obj_new_small_int(a | b);
        case VL_BINARY_OP_XOR:
            return vl_obj_new_small_int(a ^ b);
        case VL_BINARY_OP_AND:
            return vl_obj_new_small_int(a & b);
        case VL_BINARY_OP_LSHIFT: {
            if (b < 0) {
                raise_negative_shift();
            }
            // Shifts of 32 or more go to the big-number path, which sizes its result for the
            // shift. Below that the product stays within 2^61 in magnitude, so 64 bits hold it.
            if (b >= 32) {
                return int_binary_op_big(VL_BINARY_OP_LSHIFT, lhs, rhs);
            }
            // A multiplication instead of a shift, because a left shift of a negative value is not
            // well defined in every language standard.
            int64_t r = int64_t(a) * (int64_t(1) << b);
            if (vl_small_int_fits(r)) {
                return vl_obj_new_small_int(vl_int_t(r));
            }
            return vl_obj_new_int_from_ll(r);
        }
        case VL_BINARY_OP_RSHIFT:
            if (b < 0) {
                raise_negative_shift();
            }
            // Capped because shifting a 32-bit word by its width or more is undefined. At 31 only
            // the sign is left: 5 >> 100 gives 0 and -5 >> 100 gives -1.
            return vl_obj_new_small_int(a >> (b > 31 ? 31 : b));
        case VL_BINARY_OP_ADD:
            // Cannot overflow the word: two small integers sum to between -2^31 and 2^31 - 2, and
            // their difference stays in range too.
            return vl_obj_new_int(a + b);
        case VL_BINARY_OP_SUBTRACT:
            return vl_obj_new_int(a - b);
        case VL_BINARY_OP_MULTIPLY:
            if (vl_mul_vl_int_t_overflow(a, b)) {
                // A product that overflows the word is certainly not small, so it is built
                // directly from 64 bits. For example 65536 * 65536 = 2^32.
                return vl_obj_new_int_from_ll(int64_t(a) * int64_t(b));
            }
            return vl_obj_new_int(a * b);
        case VL_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            // One quotient leaves the small range: -2^30 by -1 is 2^30, so the checking
            // constructor is needed.
            return vl_obj_new_int(vl_small_int_floor_divide(a, b));
        case VL_BINARY_OP_MODULO:
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            // The remainder is smaller in magnitude than the divisor, so it is small without a
            // check.
            return vl_obj_new_small_int(vl_small_int_modulo(a, b));
        case VL_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            // Each operand is rounded to the float type before the division, so the quotient has
            // no more precision than that.
            return vl_obj_new_float(vl_float_t(a) / vl_float_t(b));
        case VL_BINARY_OP_POWER: {
            if (b < 0) {
                return float_power(vl_float_t(a), vl_float_t(b));
            }
            // Repeated squaring; redone on big integers as soon as a product overflows.
            int64_t result = 1, base = a;
            vl_int_t e = b;
            for (;;) {
                if (e & 1) {
                    result *= base;
                    if (!vl_small_int_fits(result)) {
                        return int_binary_op_big(VL_BINARY_OP_POWER, lhs, rhs);
                    }
                }
                e >>= 1;
                // Leaves before the next squaring, which would not be used and could send a small
                // result to the big-number path for nothing.
                if (e == 0) {
                    break;
                }
                base *= base;
                // Keeps the 64-bit arithmetic exact: with the base within 2^31 and the result
                // within 2^30, neither the next square nor the next product exceeds 2^62. Beyond
                // the bound the remaining exponent bits would make the result big anyway.
                if (base > (int64_t(1) << 31) || base < -(int64_t(1) << 31)) {
                    return int_binary_op_big(VL_BINARY_OP_POWER, lhs, rhs);
                }
            }
            return vl_obj_new_small_int(vl_int_t(result));
        }
        case VL_BINARY_OP_DIVMOD: {
            if (b == 0) {
                vl_raise_ZeroDivisionError();
            }
            vl_obj_t items[2] = {vl_obj_new_int(vl_small_int_floor_divide(a, b)),
                                 vl_obj_new_small_int(vl_small_int_modulo(a, b))};
            return vl_obj_new_tuple(2, items);
        }
        default:
            return VL_OBJ_NULL;
    }
}

// ---- construction ----------------------------------------------------------------------

vl_obj_int_t *vl_obj_int_new_mpz() {
    // The general form of an int object: zero, with a digit array of its own that can grow. The
    // value must be set before the object is shared, since integers are immutable to Python code.
    vl_obj_int_t *o = vl_obj_malloc(vl_obj_int_t, &vl_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

vl_obj_t vl_obj_new_int(vl_int_t value) {
    // Values in the small range are returned as small integers, with no allocation.
    if (vl_small_int_fits(value)) {
        return vl_obj_new_small_int(value);
    }
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_int(&o->mpz, value);
    return vl_obj_from_ptr(o);
}

vl_obj_t vl_obj_new_int_from_uint(vl_uint_t value) {
    if (value <= vl_uint_t(VL_SMALL_INT_MAX)) {
        return vl_obj_new_small_int(vl_int_t(value));
    }
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    // The last argument marks the value as unsigned, so 0xffffffff stays 4294967295.
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return vl_obj_from_ptr(o);
}

// Builds an int object whatever the value, without the small-range check of vl_obj_new_int. The
// operators above test the range first and call it only for results that do not fit.
vl_obj_t vl_obj_new_int_from_ll(long long val) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, val, true);
    return vl_obj_from_ptr(o);
}

vl_obj_t vl_obj_new_int_from_ull(unsigned long long val) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    // The bits pass through a signed type, and the false flag has them read as unsigned: 2^64 - 1
    // does not turn into -1.
    mpz_set_from_ll(&o->mpz, (long long)val, false);
    return vl_obj_from_ptr(o);
}

vl_obj_t vl_obj_new_int_from_float(vl_float_t val) {
    // NaN and infinity have no integer value and must be refused before the range test and the
    // digit conversion.
    if (std::isnan(val)) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(val)) {
        vl_raise_OverflowError_varg(VL_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // Both bounds are powers of two and exact as floats. The upper one is excluded because 2^30 is
    // not a small integer. The cast drops the fraction toward zero: -2.9 gives -2.
    if (val >= -1073741824.0f && val < 1073741824.0f) {
        return vl_obj_new_small_int(vl_int_t(val));
    }
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    return vl_obj_from_ptr(o);
}

vl_obj_t vl_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    // Returns the number of characters consumed. *str is advanced by it, so the caller can see
    // where the number ended. The result stays an int object even when its value is small.
    size_t used = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += used;
    return vl_obj_from_ptr(o);
}

// The result is an int object even for a small value; int_from_bytes reduces it where that
// matters.
vl_obj_t vl_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return vl_obj_from_ptr(o);
}

// ---- access ----------------------------------------------------------------------------

vl_int_t vl_obj_int_get_checked(vl_obj_t o) {
    // Exact or an OverflowError: a value outside the machine word is not cut.
    if (vl_obj_is_small_int(o)) {
        return vl_obj_small_int_value(o);
    }
    vl_int_t v;
    if (!mpz_as_int_checked(&as_int_obj(o)->mpz, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

vl_int_t vl_obj_int_get_truncated(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return vl_obj_small_int_value(o);
    }
    // Accepts any size without the OverflowError of vl_obj_int_get_checked: a big value gives the
    // word that mpz_hash derives from its digits.
    return mpz_hash(&as_int_obj(o)->mpz);
}

long long vl_obj_int_get_ll_checked(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return vl_obj_small_int_value(o);
    }
    long long v;
    if (!mpz_as_ll_checked(&as_int_obj(o)->mpz, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

int vl_obj_int_sign(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        vl_int_t v = vl_obj_small_int_value(o);
        return (v > 0) - (v < 0);
    }
    const mpz_t *z = &as_int_obj(o)->mpz;
    // Zero is recognised by having no digits, before the sign flag is looked at.
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

vl_float_t vl_obj_int_as_float_impl(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return vl_float_t(vl_obj_small_int_value(o));
    }
    return mpz_as_float(&as_int_obj(o)->mpz);
}

// ---- text ------------------------------------------------------------------------------

size_t vl_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // An upper bound, since each digit carries at least floor(log2(base)) bits. For 32 bits in
    // base 10 that is 10 digits, and with commas 11 / 3 = 3 separators.
    size_t digits = num_bits / log2_floor(base);
    size_t seps = comma != 0 ? (digits + 1) / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    // The 3 covers the sign, the terminating zero and the digit lost to the rounded-down division.
    // The additions are checked for overflow.
    return vl_size_add(vl_size_add(digits, seps), vl_size_add(prefix_len, 3));
}

// Writes into *buf, or replaces *buf and *buf_size with a heap buffer when the given one is too
// short; the old buffer is not freed here. The returned text may start in the middle of the
// buffer, so a caller frees *buf and not the returned pointer.
char *vl_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vl_obj_t o, int base,
                           const char *prefix, char base_char, char comma) {
    bool small = vl_obj_is_small_int(o);
    size_t num_bits = small ? 32 : vl_size_mul(as_int_obj(o)->mpz.len, MPZ_DIG_SIZE);
    size_t need = vl_int_format_size(num_bits, base, prefix, comma);
    if (*buf_size < need) {
        *buf = m_new_data(char, need);
        *buf_size = need;
    }
    if (!small) {
        *fmt_size = mpz_as_str_inpl(&as_int_obj(o)->mpz, unsigned(base), prefix, base_char, comma, *buf);
        // The digits are read through an interior pointer, so the object has to live until the
        // conversion is done.
        keep_alive(o);
        return *buf;
    }
    // Backward from the end of the buffer.
    vl_int_t v = vl_obj_small_int_value(o);
    // The magnitude is taken in unsigned arithmetic, where negation cannot overflow.
    uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    char *end = *buf + *buf_size;
    char *b = end;
    *--b = 0;
    unsigned group = base == 10 ? 3 : 4;
    unsigned ndig = 0;
    // The body runs at least once, so zero prints as 0.
    do {
        // A separator goes in just before the digit that starts a new group, so none ends up in
        // front of the number. 1234567 becomes 1,234,567 in base 10; other bases group by four.
        if (comma != 0 && ndig > 0 && ndig % group == 0) {
            *--b = comma;
        }
        unsigned d = mag % unsigned(base);
        *--b = d < 10 ? char('0' + d) : char(base_char + d - 10);
        mag /= unsigned(base);
        ndig++;
    } while (mag != 0);
    // Prefix first, then sign, because the text grows backward: -255 in base 16 with prefix 0x
    // reads -0xff.
    if (prefix != nullptr) {
        size_t pl = strlen(prefix);
        b -= pl;
        memcpy(b, prefix, pl);
    }
    if (v < 0) {
        *--b = '-';
    }
    *fmt_size = size_t(end - 1 - b);
    return b;
}

void vl_obj_int_print(const vl_print_t *print, vl_obj_t o) {
    // Enough for a small integer, for which the estimate is 10 + 3 = 13 bytes. Longer numbers make
    // the formatter replace buf.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t fmt_size = 0;
    char *s = vl_obj_int_formatted(&buf, &buf_size, &fmt_size, o, 10, nullptr, 'a', 0);
    print->print_strn(print->data, s, fmt_size);
    // A changed pointer means the formatter allocated a buffer, and buf_size then holds the size
    // to free.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

void vl_obj_int_print_slot(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    (void)kind;
    vl_obj_int_print(print, self);
}

// ---- construction from Python ----------------------------------------------------------

vl_obj_t vl_obj_int_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return vl_obj_new_small_int(0);
    }
    vl_obj_t x = args[0];
    // With an explicit base only text makes sense, so int(5, 10) is a TypeError although int(5) is
    // accepted.
    if (n_args == 2) {
        if (!vl_obj_is_str(x) && !vl_obj_is_type(x, &vl_type_bytes)) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(x));
        }
        size_t len;
        const char *s = vl_obj_str_get_data(x, &len);
        return vl_parse_num_integer(s, len, vl_obj_get_int(args[1]), nullptr);
    }
    // Integers are immutable, so the same object can be returned.
    if (vl_obj_is_int(x)) {
        return x;
    }
    if (vl_obj_is_bool(x)) {
        return vl_obj_new_small_int(x == vl_const_true ? 1 : 0);
    }
    const vl_obj_type_t *xt = vl_obj_get_type(x);
    // Lets the argument's type convert itself. A null answer means it does not, and the search
    // goes on.
    if (VL_OBJ_TYPE_HAS_SLOT(xt, unary_op)) {
        vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(xt, unary_op)(VL_UNARY_OP_INT_MAYBE, x);
        if (r != VL_OBJ_NULL) {
            return r;
        }
    }
    if (vl_obj_is_str(x) || vl_obj_is_type(x, &vl_type_bytes)) {
        size_t len;
        const char *s = vl_obj_str_get_data(x, &len);
        return vl_parse_num_integer(s, len, 10, nullptr);
    }
    // Other objects with a readable buffer are parsed as decimal text, like bytes.
    vl_buffer_info_t info;
    if (vl_get_buffer(x, &info, VL_BUFFER_READ)) {
        return vl_parse_num_integer(static_cast<const char *>(info.buf), info.len, 10, nullptr);
    }
    if (vl_obj_is_float(x)) {
        return vl_obj_new_int_from_float(vl_obj_float_value(x));
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(x));
}

// ---- operations ------------------------------------------------------------------------

vl_obj_t vl_obj_int_unary_op(vl_unary_op_t op, vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return vl_small_int_unary_op(op, o);
    }
    // Points inside o, hence the keep_alive after the operation below.
    const mpz_t *z = &as_int_obj(o)->mpz;
    vl_obj_int_t *r;
    bool sized;
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(z->len != 0);
        case VL_UNARY_OP_HASH:
            return vl_obj_new_small_int(mpz_hash(z)); // the top bit is dropped
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_INT_MAYBE:
            return o;
        case VL_UNARY_OP_NEGATIVE:
            r = int_new_sized(mpz_need_copy(z));
            // Noted before the operation runs, so that check_sized compares against the form the
            // object was created in.
            sized = r->mpz.fixed_dig;
            mpz_neg_inpl(&r->mpz, z);
            break;
        case VL_UNARY_OP_INVERT:
            r = int_new_sized(mpz_need_not(z));
            sized = r->mpz.fixed_dig;
            mpz_not_inpl(&r->mpz, z);
            break;
        case VL_UNARY_OP_ABS:
            // A non-negative number is its own absolute value and needs no copy.
            if (!z->neg) {
                return o;
            }
            r = int_new_sized(mpz_need_copy(z));
            sized = r->mpz.fixed_dig;
            mpz_abs_inpl(&r->mpz, z);
            break;
        default:
            // Unsupported operators leave here before anything is allocated.
            return VL_OBJ_NULL;
    }
    check_sized(r, sized);
    keep_alive(o);
    // -(2**30) is the smallest small integer: results that fit are small.
    return int_result(r);
}

vl_obj_t vl_obj_int_binary_op_extra_cases(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (vl_obj_is_bool(rhs)) {
        // True and False count as 1 and 0. The second attempt cannot come back here, since its
        // right operand is now a small integer.
        return vl_obj_int_binary_op(op, lhs, vl_obj_new_small_int(rhs == vl_const_true ? 1 : 0));
    }
    // 3 * "ab" is answered by the sequence with the operands swapped. The in-place form does the
    // same, as the left operand is an integer and cannot be changed in place.
    if (op == VL_BINARY_OP_MULTIPLY || op == VL_BINARY_OP_INPLACE_MULTIPLY) {
        if (vl_obj_is_str(rhs) || vl_obj_is_type(rhs, &vl_type_bytes) || vl_obj_is_type(rhs, &vl_type_tuple) ||
            vl_obj_is_type(rhs, &vl_type_list)) {
            // Sequence repetition: the sequence's own operation.
            return type_binary_op(vl_obj_get_type(rhs), VL_BINARY_OP_MULTIPLY, rhs, lhs);
        }
    }
    return VL_OBJ_NULL;
}

vl_obj_t vl_obj_int_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    // Only a pair of small integers takes the fast path. A mixed pair goes to the big-number code,
    // where the small operand is widened.
    if (vl_obj_is_small_int(lhs_in) && vl_obj_is_small_int(rhs_in)) {
        return vl_small_int_binary_op(op, lhs_in, rhs_in);
    }
    return int_binary_op_big(op, lhs_in, rhs_in);
}

namespace {

// The operation on multi-precision numbers (small operands as two-digit temporaries).
vl_obj_t int_binary_op_big(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    mpz_t ltmp, rtmp;
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT], rdig[MPZ_NUM_DIG_FOR_INT];
    // The left operand must be an integer; only the right one is tested for other types below.
    const mpz_t *zl = int_mpz(lhs_in, &ltmp, ldig);
    bool reverse = op >= VL_BINARY_OP_REVERSE_OR && op <= VL_BINARY_OP_REVERSE_POWER;
    if (!vl_obj_is_int(rhs_in)) {
        // A reversed operator with a non-integer right operand is declined with the null handle.
        if (reverse) {
            return VL_OBJ_NULL;
        }
        if (vl_obj_is_float(rhs_in) || is_complex(rhs_in)) {
            // The float (or complex) operation with the integer converted.
            vl_float_t lf = mpz_as_float(zl);
            // The conversion has finished reading the digits here. The two allocations that follow
            // may run the collector, which no longer matters for lhs_in.
            keep_alive(lhs_in);
            return type_binary_op(&vl_type_float, plain_op(op), vl_obj_new_float(lf), rhs_in);
        }
        return vl_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    if (reverse) {
        // Not reached for two integers (the plain operation answers); kept well-defined.
        return int_binary_op_big(vl_binary_op_t(op - VL_BINARY_OP_REVERSE_OFFSET), rhs_in, lhs_in);
    }
    const mpz_t *zr = int_mpz(rhs_in, &rtmp, rdig);
    // From here on the in-place codes are gone, so the switches below list plain operators only.
    op = plain_op(op);

    // The first of three switches: it finishes the operators that need no integer result, raises
    // the errors that depend on the operands, and turns away unknown operators, all before a
    // result object is allocated.
    switch (op) {
        case VL_BINARY_OP_TRUE_DIVIDE: {
            if (zr->len == 0) {
                vl_raise_ZeroDivisionError();
            }
            vl_float_t q = mpz_as_float(zl) / mpz_as_float(zr);
            keep_alive(lhs_in);
            keep_alive(rhs_in);
            return vl_obj_new_float(q); // a NaN becomes the canonical NaN
        }
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(mpz_cmp(zl, zr) < 0);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(mpz_cmp(zl, zr) > 0);
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(mpz_cmp(zl, zr) == 0);
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(mpz_cmp(zl, zr) <= 0);
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(mpz_cmp(zl, zr) >= 0);
        case VL_BINARY_OP_POWER:
            // A negative exponent gives a fraction, so the power is computed in floats.
            if (zr->neg) {
                vl_float_t lf = mpz_as_float(zl), rf = mpz_as_float(zr);
                keep_alive(lhs_in);
                keep_alive(rhs_in);
                return float_power(lf, rf);
            }
            break;
        case VL_BINARY_OP_FLOOR_DIVIDE:
        case VL_BINARY_OP_MODULO:
        case VL_BINARY_OP_DIVMOD:
            if (zr->len == 0) {
                vl_raise_ZeroDivisionError();
            }
            break;
        case VL_BINARY_OP_LSHIFT:
        case VL_BINARY_OP_RSHIFT:
            if (zr->neg) {
                raise_negative_shift();
            }
            break;
        case VL_BINARY_OP_OR:
        case VL_BINARY_OP_XOR:
        case VL_BINARY_OP_AND:
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_SUBTRACT:
        case VL_BINARY_OP_MULTIPLY:
            break;
        default:
            return VL_OBJ_NULL;
    }

    // The result object, sized for the operation (see int_new_sized).
    size_t shift = 0;
    size_t need;
    switch (op) {
        case VL_BINARY_OP_LSHIFT:
            // The count must fit the machine word, otherwise this raises OverflowError, even when
            // the left operand is 0. The sign was checked above, so the cast to size_t is exact.
            shift = size_t(vl_obj_int_get_checked(rhs_in));
            need = mpz_need_shl(zl, shift);
            break;
        case VL_BINARY_OP_RSHIFT:
            shift = size_t(vl_obj_int_get_checked(rhs_in));
            // A right shift never needs more digits than its operand has.
            need = mpz_need_copy(zl);
            break;
        case VL_BINARY_OP_MULTIPLY:
            need = mpz_need_mul(zl, zr);
            break;
        case VL_BINARY_OP_POWER:
            need = SIZE_MAX; // squares into fresh arrays: a separate digit array
            break;
        case VL_BINARY_OP_FLOOR_DIVIDE:
        case VL_BINARY_OP_DIVMOD:
            // Only the part that ends up in res is sized here; the matching other half gets its
            // own storage further down.
            need = mpz_need_quo(zl, zr);
            break;
        case VL_BINARY_OP_MODULO:
            need = mpz_need_rem(zl, zr);
            break;
        // These five share the bound of an addition.
        default: // OR, XOR, AND, ADD, SUBTRACT
            need = mpz_need_add(zl, zr);
            break;
    }
    vl_obj_int_t *res = int_new_sized(need);
    // Read before the operation, for check_sized at the end.
    const bool sized = res->mpz.fixed_dig;
    switch (op) {
        case VL_BINARY_OP_OR:
            mpz_or_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_XOR:
            mpz_xor_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_AND:
            mpz_and_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_LSHIFT:
            mpz_shl_inpl(&res->mpz, zl, shift);
            break;
        case VL_BINARY_OP_RSHIFT:
            mpz_shr_inpl(&res->mpz, zl, shift);
            break;
        case VL_BINARY_OP_ADD:
            mpz_add_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_POWER:
            mpz_pow_inpl(&res->mpz, zl, zr);
            break;
        case VL_BINARY_OP_FLOOR_DIVIDE:
        case VL_BINARY_OP_MODULO: {
            // The other result in a temporary (a frame array when it is short).
            mpz_t other;
            mpz_dig_t other_dig[16];
            // One division yields quotient and remainder together, so the half that is not wanted
            // still needs room: the remainder for //, the quotient for %.
            const size_t other_need = op == VL_BINARY_OP_FLOOR_DIVIDE ? mpz_need_rem(zl, zr) : mpz_need_quo(zl, zr);
            if (other_need <= 16) {
                mpz_init_fixed_from_int(&other, other_dig, 16, 0);
            } else {
                // Beyond 16 digits the temporary allocates its own array, which mpz_deinit below
                // releases.
                mpz_init_zero(&other);
            }
            if (op == VL_BINARY_OP_FLOOR_DIVIDE) {
                // The quotient goes to the first argument and the remainder to the second, so the
                // two operators swap res and other.
                mpz_divmod_inpl(&res->mpz, &other, zl, zr);
            } else {
                mpz_divmod_inpl(&other, &res->mpz, zl, zr);
            }
            mpz_deinit(&other);
            break;
        }
        case VL_BINARY_OP_DIVMOD: {
            // The allocation of the remainder below may run the collector, and res must survive
            // it.
            vl_obj_t res_obj = vl_obj_from_ptr(res); // kept on this frame
            vl_obj_int_t *rem = int_new_sized(mpz_need_rem(zl, zr));
            const bool rem_sized = rem->mpz.fixed_dig;
            mpz_divmod_inpl(&res->mpz, &rem->mpz, zl, zr);
            check_sized(res, sized);
            check_sized(rem, rem_sized);
            keep_alive(lhs_in);
            keep_alive(rhs_in);
            vl_obj_t items[2] = {res_obj, vl_obj_from_ptr(rem)};
            return vl_obj_new_tuple(2, items);
        }
        default:
            break;
    }
    check_sized(res, sized);
    // The operands' digits were read through interior pointers until here, so neither object may
    // be collected earlier.
    keep_alive(lhs_in);
    keep_alive(rhs_in);
    // Brings the result back to a small integer when it fits, for example when two equal big
    // numbers are subtracted.
    return int_result(res);
}

} // namespace

// ---- bytes -----------------------------------------------------------------------------

void vl_small_int_buffer_overflow_check(vl_int_t v, size_t nbytes, bool is_signed) {
    // Zero fits any size, even 0 bytes.
    if (v == 0) {
        return;
    }
    if (is_signed) {
        // Four bytes or more hold any word. Leaving early also keeps the shifts below in range.
        // One signed byte accepts -128 to 127.
        if (nbytes >= 4) {
            return;
        }
        // No room at all (nbytes 0) holds only zero: no shift by -1 bits.
        if (nbytes > 0 && v >= -(int64_t(1) << (8 * nbytes - 1)) && v < (int64_t(1) << (8 * nbytes - 1))) {
            return;
        }
    } else if (v >= 0 && (nbytes >= 4 || v < (int64_t(1) << (8 * nbytes)))) {
        // Unsigned: negative values never fit, and one byte accepts up to 255, since 256 < 256
        // fails.
        return;
    }
    raise_value_must_fit(nbytes);
}

void vl_obj_int_buffer_overflow_check(vl_obj_t o, size_t nbytes, bool is_signed) {
    if (vl_obj_is_small_int(o)) {
        vl_small_int_buffer_overflow_check(vl_obj_small_int_value(o), nbytes, is_signed);
        return;
    }
    const mpz_t *z = &as_int_obj(o)->mpz;
    size_t bits = mpz_bit_length(z);
    // Held at the largest size instead of wrapping around, so that a huge byte count is not
    // mistaken for a small one.
    size_t avail = nbytes > SIZE_MAX / 8 ? SIZE_MAX : nbytes * 8;
    bool ok;
    if (z->len == 0) {
        ok = true;
    } else if (is_signed) {
        // -2^(8n-1) <= v < 2^(8n-1)
        if (avail == 0) {
            ok = false;
        } else if (!z->neg) {
            // One bit is reserved for the sign: 2^31 has 32 bits and does not fit 4 signed bytes.
            ok = bits <= avail - 1;
        } else {
            // |v| <= 2^(8n-1): fewer bits, or exactly that power of two.
            bool power_of_two = true;
            // A power of two has zeros in all digits below the top one and a single bit in the top
            // one. So -2^31 fits 4 signed bytes with its 32 bits, while -2^31 - 1 does not.
            for (size_t i = 0; i + 1 < z->len && power_of_two; i++) {
                power_of_two = z->dig[i] == 0;
            }
            mpz_dig_t top = z->dig[z->len - 1];
            power_of_two = power_of_two && (top & (top - 1)) == 0;
            ok = bits <= avail - 1 || (bits == avail && power_of_two);
        }
    } else {
        ok = !z->neg && bits <= avail;
    }
    if (!ok) {
        raise_value_must_fit(nbytes);
    }
}

// Writes exactly len bytes in two's complement and makes no range check of its own: a value too
// wide loses its high bytes. Callers run vl_obj_int_buffer_overflow_check first.
void vl_obj_int_to_bytes_impl(vl_obj_t o, bool big_endian, size_t len, uint8_t *buf) {
    if (vl_obj_is_small_int(o)) {
        vl_int_t v = vl_obj_small_int_value(o);
        // Fills the buffer with the sign, so only the low bytes have to be stored: -2 in 3 bytes,
        // big-endian, is ff ff fe.
        memset(buf, v < 0 ? 0xff : 0x00, len);
        uint32_t u = uint32_t(v);
        // The word has four bytes, and a shift by 32 or more would be undefined. Bytes beyond them
        // keep the fill.
        size_t n = len < 4 ? len : 4;
        for (size_t i = 0; i < n; i++) {
            buf[big_endian ? len - 1 - i : i] = uint8_t(u >> (8 * i));
        }
        return;
    }
    mpz_as_bytes(&as_int_obj(o)->mpz, big_endian, true, len, buf);
}

// ---- methods ---------------------------------------------------------------------------

namespace {

// bool is a subclass of int: its methods reach these with False or True as self.
vl_obj_t int_self(vl_obj_t self) {
    return vl_obj_is_bool(self) ? vl_obj_new_small_int(self == vl_const_true ? 1 : 0) : self;
}

vl_obj_t int_bit_length(vl_obj_t self) {
    self = int_self(self);
    if (vl_obj_is_small_int(self)) {
        vl_int_t v = vl_obj_small_int_value(self);
        uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        // The leading-zero count is undefined for zero, hence the separate case. The sign is
        // ignored: -5 has magnitude 5 and gives 32 - 29 = 3.
        return vl_obj_new_small_int(mag == 0 ? 0 : 32 - __builtin_clz(mag));
    }
    return vl_obj_new_int_from_uint(vl_uint_t(mpz_bit_length(&as_int_obj(self)->mpz)));
}
VL_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// "little" or "big" (anything else is refused, or taken as big-endian when `strict` is off).
bool byteorder_is_big(vl_obj_t order, bool strict) {
    // The interned name is matched by handle alone. Strings that are not interned are compared by
    // their text below.
    if (order == vl_obj_new_qstr(VL_QSTR_little)) {
        return false;
    }
    if (vl_obj_is_str(order)) {
        size_t len;
        const char *s = vl_obj_str_get_data(order, &len);
        if (len == 6 && memcmp(s, "little", 6) == 0) {
            return false;
        }
        if (len == 3 && memcmp(s, "big", 3) == 0) {
            return true;
        }
    }
    if (strict) {
        vl_arg_error_invalid(VL_QSTR_byteorder);
    }
    return true;
}

// Indexes into vals, so the order must match the table of allowed arguments.
enum { ARG_bytes, ARG_byteorder, ARG_signed };

vl_obj_t int_from_bytes(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // args[0] is the class.
    static const vl_arg_t allowed[] = {
        {VL_QSTR_bytes, VL_ARG_REQUIRED | VL_ARG_OBJ, {}},
        {VL_QSTR_byteorder, VL_ARG_OBJ, {}},
        {VL_QSTR_signed, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
    };
    vl_arg_val_t vals[3];
    // Skips the class. The count cannot wrap below zero because the function object requires at
    // least two arguments.
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed, vals);
    // Only unsigned input is supported; a true signed argument raises instead of giving a wrong
    // value.
    if (vals[ARG_signed].u_bool) {
        vl_raise_NotImplementedError_varg(VL_ERROR_TEXT("%q=%q"), VL_QSTR_signed, VL_QSTR_True);
    }
    bool big = vals[ARG_byteorder].u_obj == VL_OBJ_NULL ? true : byteorder_is_big(vals[ARG_byteorder].u_obj, true);
    vl_obj_t data = vals[ARG_bytes].u_obj;
    vl_buffer_info_t info;
    if (vl_obj_is_str(data) || vl_obj_is_type(data, &vl_type_bytes)) {
        info.buf = const_cast<char *>(vl_obj_str_get_data(data, &info.len));
    } else {
        vl_get_buffer_raise(data, &info, VL_BUFFER_READ);
    }
    const uint8_t *p = static_cast<const uint8_t *>(info.buf);
    // Most significant first into a word while it stays a small integer.
    vl_uint_t value = 0;
    for (size_t i = 0; i < info.len; i++) {
        // 0x3fffff is 2^22 - 1, the largest value that stays within 2^30 - 1 after another byte is
        // shifted in. Above it the whole buffer is converted again as a big number. Leading zero
        // bytes do not trigger this.
        if (value > 0x3fffff) {
            vl_obj_t r = vl_obj_int_from_bytes_impl(big, info.len, p);
            vl_int_t v;
            if (mpz_as_int_checked(&as_int_obj(r)->mpz, &v) && vl_small_int_fits(v)) {
                return vl_obj_new_small_int(v);
            }
            return r;
        }
        // Takes the most significant remaining byte: from the front for big-endian, from the back
        // otherwise. The bytes 01 02 give 258 in big-endian order and 513 in little-endian. Empty
        // input leaves 0.
        value = (value << 8) | p[big ? i : info.len - 1 - i];
    }
    return vl_obj_new_int_from_uint(value);
}
VL_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
// The class method wrapper supplies the class as args[0], which the function skips.
VL_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

// The same job as the enum above for int_to_bytes. The names differ because both sets live in one
// scope.
enum { ARG_length, ARG_order, ARG_is_signed };

vl_obj_t int_to_bytes(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_length, VL_ARG_INT, {1}},
        {VL_QSTR_byteorder, VL_ARG_OBJ, {}},
        {VL_QSTR_signed, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
    };
    vl_arg_val_t vals[3];
    // Turns a bool into 0 or 1 first, so the checks and the conversion below see a real integer.
    vl_obj_t self = int_self(args[0]);
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed, vals);
    vl_int_t length = vals[ARG_length].u_int;
    if (length < 0) {
        vl_raise_msg_str(&vl_type_ValueError, nullptr);
    }
    // Not strict: an unknown byte order is taken as big-endian here, whereas int_from_bytes
    // refuses it.
    bool big = vals[ARG_order].u_obj == VL_OBJ_NULL ? true : byteorder_is_big(vals[ARG_order].u_obj, false);
    bool is_signed = vals[ARG_is_signed].u_bool;
    size_t len = size_t(length);
    // Runs before the buffer is allocated, so a value that does not fit raises with nothing to
    // free.
    vl_obj_int_buffer_overflow_check(self, len, is_signed);
    uint8_t local[16];
    // Up to 16 bytes are built on the frame; longer results use a temporary heap buffer.
    uint8_t *data = len <= sizeof local ? local : m_new_data(uint8_t, len);
    vl_obj_int_to_bytes_impl(self, big, len, data);
    // The bytes object gets its own copy, so the temporary can be released right after.
    vl_obj_t r = vl_obj_new_str_copy(&vl_type_bytes, data, len);
    if (data != local) {
        m_del(uint8_t, data, len);
    }
    return r;
}
VL_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

const vl_rom_map_elem_t int_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_from_bytes), VL_ROM_PTR(&int_from_bytes_obj)},
    {VL_ROM_QSTR(VL_QSTR_to_bytes), VL_ROM_PTR(&int_to_bytes_obj)},
    {VL_ROM_QSTR(VL_QSTR_bit_length), VL_ROM_PTR(&int_bit_length_obj)},
};
VL_DEFINE_CONST_DICT(int_locals_dict, int_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_int, VL_QSTR_int, VL_TYPE_FLAG_JSON_OK,
    make_new, vl_obj_int_make_new,
    print, vl_obj_int_print_slot,
    unary_op, vl_obj_int_unary_op,
    binary_op, vl_obj_int_binary_op,
    locals_dict, const_cast<vl_obj_dict_t *>(&int_locals_dict));
