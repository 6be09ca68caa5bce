// Arbitrary-precision integers: a sign and a magnitude of 16-bit digits, least
// significant first. The digit arrays live on the GC heap (blocks without references) and
// grow to exactly the size an operation needs. A record whose `fixed_dig` is set uses a
// caller-owned array (two digits on the caller's stack for a small-integer operand).
//
// Every mpz_ operation leaves its destination canonical: the top digit in use is not 0,
// zero has len 0 and is never negative. A destination may be the same record as an
// operand. When digit storage runs out the heap raises MemoryError and the destination
// keeps its old digits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE 16
#define MPZ_DIG_MASK 0xffffu

// Digits needed for a machine word (a small-integer operand).
#define MPZ_NUM_DIG_FOR_INT 2
#define MPZ_NUM_DIG_FOR_LL 4

// The largest digit capacity the 30-bit `alloc` field can hold.
#define MPZ_MAX_ALLOC ((size_t(1) << 30) - 1)

struct mpz_t {
    size_t neg : 1;       // negative; never set for zero
    size_t fixed_dig : 1; // dig belongs to the caller: never reallocated or freed
    size_t alloc : 30;    // capacity of dig in digits
    size_t len;           // digits in use
    mpz_dig_t *dig;
};

#if defined(__i386__)
static_assert(sizeof(mpz_t) == 12, "the board's int object is one 16-byte block");
#endif

// ---- records ---------------------------------------------------------------------------
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, vl_int_t val);
// A record over the caller's array `dig` of `alloc` digits (at least 2 for a word).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, vl_int_t val);
void mpz_deinit(mpz_t *z);
// Frees the digits and the record itself (a record made by mpz_clone).
void mpz_free(mpz_t *z);
// A new heap record with a digit array of the same capacity; never fixed.
mpz_t *mpz_clone(const mpz_t *z);
void mpz_set(mpz_t *dest, const mpz_t *src);

// ---- setting ---------------------------------------------------------------------------
void mpz_set_from_int(mpz_t *z, vl_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
void mpz_set_from_float(mpz_t *z, float f);
// Reads digits of `base` (2 to 36) and `_` separators from str; returns the number of
// characters used. `neg` gives the sign.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// ---- queries ---------------------------------------------------------------------------
inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
inline bool mpz_is_neg(const mpz_t *z) {
    return z->neg;
}
inline bool mpz_is_odd(const mpz_t *z) {
    return z->len > 0 && (z->dig[0] & 1);
}
inline bool mpz_is_even(const mpz_t *z) {
    return !mpz_is_odd(z);
}
// Bits of the magnitude's digits in use (len * 16).
inline size_t mpz_max_num_bits(const mpz_t *z) {
    return z->len * MPZ_DIG_SIZE;
}
// Bits of the magnitude (0 for zero).
size_t mpz_bit_length(const mpz_t *z);

int mpz_cmp(const mpz_t *a, const mpz_t *b);

// ---- arithmetic ------------------------------------------------------------------------
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *z, size_t n);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *z, size_t n);
void mpz_add_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
// b must not be negative.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
// Floored division: quo = floor(lhs / rhs), rem = lhs - quo * rhs (the sign of rhs).
// rhs must not be zero; quo and rem must be different records.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_or_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);

// ---- destination sizes -----------------------------------------------------------------
// The digit capacity each operation asks of a destination that is not one of its
// operands (never below 2). A destination given this capacity beforehand is never
// reallocated by the operation.
inline size_t mpz_need_min2(size_t n) {
    return n < 2 ? 2 : n;
}
// mpz_add_inpl, mpz_sub_inpl and the bitwise operations.
inline size_t mpz_need_add(const mpz_t *a, const mpz_t *b) {
    return mpz_need_min2((a->len > b->len ? a->len : b->len) + 1);
}
inline size_t mpz_need_mul(const mpz_t *a, const mpz_t *b) {
    return mpz_need_min2(a->len == 0 || b->len == 0 ? 0 : a->len + b->len);
}
// mpz_neg_inpl, mpz_abs_inpl and mpz_shr_inpl.
inline size_t mpz_need_copy(const mpz_t *z) {
    return mpz_need_min2(z->len);
}
inline size_t mpz_need_not(const mpz_t *z) {
    return mpz_need_min2((z->len > 1 ? z->len : 1) + 1);
}
// SIZE_MAX when the size does not fit a word.
inline size_t mpz_need_shl(const mpz_t *z, size_t n) {
    if (z->len == 0 || n == 0) {
        return mpz_need_copy(z);
    }
    const size_t extra = n / MPZ_DIG_SIZE + (n % MPZ_DIG_SIZE != 0);
    return extra > SIZE_MAX - z->len ? SIZE_MAX : z->len + extra;
}
// The quotient and the remainder of mpz_divmod_inpl.
inline size_t mpz_need_quo(const mpz_t *lhs, const mpz_t *rhs) {
    (void)rhs;
    return mpz_need_min2(lhs->len + 1);
}
inline size_t mpz_need_rem(const mpz_t *lhs, const mpz_t *rhs) {
    return mpz_need_min2((lhs->len > rhs->len ? lhs->len : rhs->len) + 1);
}

// ---- conversions -----------------------------------------------------------------------
// The magnitude's digits accumulated from the top in 32-bit arithmetic, negated for a
// negative value.
vl_int_t mpz_hash(const mpz_t *z);
// True, with *value set, exactly when |z| < 2^31.
bool mpz_as_int_checked(const mpz_t *z, vl_int_t *value);
// True, with *value set, when z fits a signed (or unsigned) 64-bit word.
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
bool mpz_as_ull_checked(const mpz_t *z, unsigned long long *value);
// The low `len` bytes of the two's-complement form.
void mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
float mpz_as_float(const mpz_t *z);
// Text in `base` (2 to 36), with `prefix` (may be null) after the sign, letters from
// `base_char` ('a' or 'A'), a separator `comma` (0 for none) after every 3 digits in base 10
// and every 4 in other bases. `str` must hold the size the integer formatter computes.
// Returns the length; the text is 0-terminated.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str);

// ---- digit arrays ----------------------------------------------------------------------
size_t mpn_remove_trailing_zeros(mpz_dig_t *oidig, mpz_dig_t *idig);
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
// i = j + k (jlen >= klen); returns the result length. i may be j or k.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// i = j - k (|j| >= |k|, jlen >= klen); returns the result length. i may be j or k.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// i = j >> n; returns the result length. i may be j.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);
