// Number text: integers in bases 2-36 and decimal floats, with the lexer's variant that
// reports invalid literals as SyntaxError at the token.
#include "py/parsenum.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "py/lexer.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Turns text into integer, float and complex objects by moving a cursor from left to right, and
// raises on text it cannot use. The integer path gathers digits in a machine word and hands the
// whole digit run to the big integer reader once the value leaves the small range. On the decimal
// path, vl_parse_num_decimal handles signs, names and the imaginary suffix, while
// vl_parse_float_internal gathers a mantissa and a power of ten for vl_decimal_exp to combine.
// Both object parsers require the cursor to reach the end, so trailing junk is an error.
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_space(char c) {
    return unichar_isspace(static_cast<unsigned char>(c));
}

// The value of a digit character in bases up to 36, or 36 for anything else.
inline unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return unsigned(c - '0');
    }
    // Setting bit 0x20 folds upper case onto lower, so 'F' and 'f' both give 15. The fallback 36
    // is not below any accepted base, so one comparison with the base also stops at signs, spaces
    // and punctuation.
    char l = char(c | 0x20);
    if (l >= 'a' && l <= 'z') {
        return unsigned(l - 'a') + 10;
    }
    return 36;
}

// Raises exc as it is, or, for a literal in source code, as a SyntaxError at the lexer's
// current token.
VL_NORETURN void raise_parse_error(vl_lexer_t *lex, vl_obj_t exc) {
    if (lex != nullptr) {
        vl_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, 0);
    }
    nlr_raise(exc);
}

VL_NORETURN void raise_invalid_integer(vl_lexer_t *lex, int base) {
    vl_obj_t exc = vl_obj_new_exception_msg_varg(lex != nullptr ? &vl_type_SyntaxError : &vl_type_ValueError,
                                                 VL_ERROR_TEXT("invalid syntax for integer with base %d"), base);
    raise_parse_error(lex, exc);
}

VL_NORETURN void raise_invalid_number(vl_lexer_t *lex) {
    vl_obj_t exc = vl_obj_new_exception_msg(lex != nullptr ? &vl_type_SyntaxError : &vl_type_ValueError,
                                            VL_ERROR_TEXT("invalid syntax for number"));
    raise_parse_error(lex, exc);
}

bool ascii_equal_nocase(const char *s, const char *lower, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (char(s[i] | 0x20) != lower[i]) {
            return false;
        }
    }
    return true;
}

// The largest mantissa a further decimal digit may be appended to.
constexpr uint32_t MANTISSA_LIMIT = 429496727;
// The largest exponent a further exponent digit may be appended to.
constexpr int EXPONENT_LIMIT = 107374180;

} // namespace

// ---- integers --------------------------------------------------------------------------

size_t vl_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = char(str[1] | 0x20);
        int prefix_base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefix_base != 0) {
            // A prefix counts only when it agrees with the base. With base 16, "0b1" keeps all its
            // characters as digits and reads as 177; with base 0 the same text is binary 1.
            if (*base == 0 || *base == prefix_base) {
                *base = prefix_base;
                return 2;
            }
            return 0;
        }
    }
    if (*base == 0) {
        // A leading 0 without a prefix: only zeros may follow (the marker base 1).
        *base = len >= 1 && str[0] == '0' ? 1 : 10;
    }
    return 0;
}

vl_obj_t vl_parse_num_integer(const char *str, size_t len, int base, vl_lexer_t *lex) {
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be %d-%d"), qstr_from_str("base"), 2, 36);
    }
    while (str < top && is_space(*str)) {
        str++;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        str++;
    }
    str += vl_parse_num_base(str, size_t(top - str), &base);
    const char *digits = str;
    bool any = false;
    vl_obj_t result = VL_OBJ_NULL;
    vl_int_t acc = 0;
    // `acc` stays non-negative and the sign is applied at the end. Underscores do not set `any`,
    // so text made only of them still fails.
    for (; str < top; str++) {
        char c = *str;
        if (c == '_') {
            continue;
        }
        unsigned v = digit_value(c);
        // With the marker base 1 only the digit 0 passes: "000" gives 0, while "007" stops at the
        // 7 and is refused as trailing text.
        if (v >= unsigned(base)) {
            break;
        }
        any = true;
        vl_int_t next;
        // The checked built-ins are needed because signed overflow is undefined. The last test
        // catches values that fit the word but not a small integer.
        if (__builtin_mul_overflow(acc, vl_int_t(base), &next) || __builtin_add_overflow(next, vl_int_t(v), &next) ||
            next > VL_SMALL_INT_MAX) {
            // Too large for a small integer: the whole digit run again as a big one.
            const char *s = digits;
            result = vl_obj_new_int_from_str_len(&s, size_t(top - digits), neg, unsigned(base));
            str = s;
            break;
        }
        acc = next;
    }
    if (!any) {
        raise_invalid_integer(lex, base == 1 ? 0 : base);
    }
    while (str < top && is_space(*str)) {
        str++;
    }
    if (str != top) {
        raise_invalid_integer(lex, base == 1 ? 0 : base);
    }
    if (result != VL_OBJ_NULL) {
        // -2^30 is read through the big path but is a small integer.
        vl_int_t v;
        const vl_obj_int_t *o = vl_obj_to_ptr<const vl_obj_int_t>(result);
        if (mpz_as_int_checked(&o->mpz, &v) && vl_small_int_fits(v)) {
            return vl_obj_new_small_int(v);
        }
        return result;
    }
    return vl_obj_new_small_int(neg ? -acc : acc);
}

// ---- decimal numbers -------------------------------------------------------------------

vl_float_t vl_decimal_exp(vl_float_t num, int dec_exp) {
    // Zero leaves early: with a huge exponent the last line would multiply 0 by infinity and give
    // NaN.
    if (dec_exp == 0 || num == 0) {
        return num;
    }
    uint32_t u = std::bit_cast<uint32_t>(num);
    int be = int((u >> 23) & 0xff);
    // 10^n is 2^n times 5^n, and 2^n only changes the exponent field. That is exact while the
    // number is normal before and after, so subnormals, infinities and NaN (field 0 or 255) take
    // the double calculation at the end.
    if (be != 0 && be != 0xff && dec_exp > -254 && dec_exp < 254) {
        int nbe = be + dec_exp;
        if (nbe >= 1 && nbe <= 254) {
            // num * 2^dec_exp by the exponent field, then the power of 5.
            vl_float_t scaled = std::bit_cast<vl_float_t>((u & ~(0xffu << 23)) | (uint32_t(nbe) << 23));
            // 5^10 is 9765625, below 2^24, so a float can hold these powers exactly and only the
            // division rounds. For 25 and -1, `scaled` is 12.5 and the result is 12.5 / 5 = 2.5.
            if (dec_exp < 0 && dec_exp >= -10) {
                return scaled / powf(5.0f, vl_float_t(-dec_exp));
            }
            vl_float_t p = powf(5.0f, vl_float_t(dec_exp));
            // 5^56 is infinite as a float and 5^-55 is below the smallest normal one, so from
            // those powers on the double calculation takes over.
            if (std::isfinite(p) && p >= 1.17549435e-38f) {
                return scaled * p;
            }
        }
    }
    // Outside the range where the exponent field can be adjusted exactly: the true
    // product, rounded once (0 or infinity with the value's sign when out of range).
    return vl_float_t(double(num) * pow(10.0, double(dec_exp)));
}

const char *vl_parse_float_internal(const char *str, size_t len, vl_float_t *result) {
    const char *s = str, *top = str + len;
    uint32_t mant = 0;
    int64_t exp_adj = 0;
    // Zeros are counted, not appended, until a non-zero digit follows, so trailing zeros use no
    // room in the mantissa: "100" is kept as 1 with exponent 2, and "1.50" as 15 with exponent -1.
    size_t int_zeros = 0, frac_zeros = 0;
    bool any = false;

    auto flush_int_zeros = [&]() {
        for (; int_zeros > 0 && mant <= MANTISSA_LIMIT; int_zeros--) {
            mant *= 10;
        }
        exp_adj += int64_t(int_zeros); // the mantissa is full: each zero scales instead
        int_zeros = 0;
    };
    auto flush_frac_zeros = [&]() {
        for (; frac_zeros > 0 && mant <= MANTISSA_LIMIT; frac_zeros--) {
            mant *= 10;
            exp_adj--;
        }
        frac_zeros = 0; // those that no longer fit are dropped
    };

    for (; s < top; s++) {
        char c = *s;
        if (c == '_') {
            continue;
        }
        if (!is_digit(c)) {
            break;
        }
        any = true;
        if (c == '0') {
            int_zeros++;
            continue;
        }
        flush_int_zeros();
        if (mant <= MANTISSA_LIMIT) {
            mant = mant * 10 + uint32_t(c - '0');
        } else {
            // An integer digit that no longer fits is lost but still counts as a place:
            // "12345678901" becomes 1234567890 with exponent 1.
            exp_adj++;
        }
    }
    if (s < top && *s == '.') {
        s++;
        for (; s < top; s++) {
            char c = *s;
            if (c == '_') {
                continue;
            }
            if (!is_digit(c)) {
                break;
            }
            any = true;
            if (c == '0') {
                frac_zeros++;
                continue;
            }
            // Integer zeros go first because they stand for higher places. For "10.05" the
            // mantissa goes 1, 10, 100, 1005 and the exponent ends at -2.
            flush_int_zeros();
            flush_frac_zeros();
            // A fraction digit that does not fit is dropped without touching the exponent, since
            // it would only add precision.
            if (mant <= MANTISSA_LIMIT) {
                mant = mant * 10 + uint32_t(c - '0');
                exp_adj--;
            }
        }
    }
    // The cursor may already be past a lone '.', so the start is returned to show that nothing was
    // consumed.
    if (!any) {
        *result = 0;
        return str;
    }
    exp_adj += int64_t(int_zeros);

    int64_t exp = 0;
    if (s < top && (*s | 0x20) == 'e') {
        const char *e = s + 1;
        bool eneg = false;
        if (e < top && (*e == '+' || *e == '-')) {
            eneg = *e == '-';
            e++;
        }
        bool exp_digit = false;
        for (; e < top; e++) {
            char c = *e;
            if (c == '_') {
                continue;
            }
            if (!is_digit(c)) {
                break;
            }
            exp_digit = true;
            // Once `exp` passes the limit, further digits are read but ignored, so it stays at or
            // below 1073741809 however long the text is.
            if (exp <= EXPONENT_LIMIT) {
                exp = exp * 10 + (c - '0');
            }
        }
        if (!exp_digit) {
            return nullptr;
        }
        s = e;
        if (eneg) {
            exp = -exp;
        }
    }
    // The sum is kept in 64 bits and clamped before it is narrowed to int. At either clamp a
    // non-zero mantissa gives infinity or 0.
    int64_t total = exp_adj + exp;
    if (total > 0x3fffffff) {
        total = 0x3fffffff;
    } else if (total < -0x3fffffff) {
        total = -0x3fffffff;
    }
    *result = vl_decimal_exp(vl_float_t(mant), int(total));
    return s;
}

vl_obj_t vl_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vl_lexer_t *lex) {
    const char *s = str, *top = str + len;
    bool have_real = false;
    vl_float_t real = 0;
    // Runs once for a plain number and at most twice for a complex one: for "1+2j" the first pass
    // stores 1 in `real` and the second reads +2j.
    for (;;) {
        while (s < top && is_space(*s)) {
            s++;
        }
        bool neg = false;
        bool signed_part = false;
        if (s < top && (*s == '+' || *s == '-')) {
            neg = *s == '-';
            signed_part = true;
            s++;
        }
        if (have_real && !signed_part) {
            // The imaginary part of "a+bj" is joined by its sign.
            raise_invalid_number(lex);
        }
        vl_float_t val = 0;
        bool read = false;
        if (top - s >= 3 && ascii_equal_nocase(s, "inf", 3)) {
            val = INFINITY;
            s += 3;
            if (top - s >= 5 && ascii_equal_nocase(s, "inity", 5)) {
                s += 5;
            }
            read = true;
        } else if (top - s >= 3 && ascii_equal_nocase(s, "nan", 3)) {
            val = NAN;
            s += 3;
            read = true;
        } else {
            const char *e = vl_parse_float_internal(s, size_t(top - s), &val);
            if (e == nullptr) {
                raise_invalid_number(lex);
            }
            // An unmoved cursor means no number was there. That is not yet an error, as a bare "j"
            // counts as 1j and "-j" as -1j.
            read = e != s;
            s = e;
        }
        bool imag = false;
        if (allow_imag && s < top && (*s | 0x20) == 'j') {
            imag = true;
            s++;
            if (!read) {
                val = 1;
                read = true;
            }
        }
        if (neg) {
            val = -val;
        }
        if (!read) {
            raise_invalid_number(lex);
        }
        while (s < top && is_space(*s)) {
            s++;
        }
        if (s == top) {
            if (imag || force_complex) {
                if (have_real && !imag) {
                    raise_invalid_number(lex);
                }
                return imag ? vl_obj_new_complex(have_real ? real : 0.0f, val) : vl_obj_new_complex(val, 0.0f);
            }
            return vl_obj_new_float(val);
        }
        // Only a first, real part may be followed by another, so "2j+1" and "1+2j+3" end in the
        // error below.
        if (force_complex && !have_real && !imag) {
            real = val;
            have_real = true;
            continue;
        }
        raise_invalid_number(lex);
    }
}
