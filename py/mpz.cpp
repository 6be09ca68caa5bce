// Arbitrary-precision integer arithmetic on 16-bit digits (see py/mpz.h).
#include "py/mpz.h"

#include <cstring>
#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "py/misc.h"
#include "supervisor/shared/background_callback.h"

namespace {

inline size_t max_size(size_t a, size_t b) {
    return a > b ? a : b;
}

// Leading zero bits of a non-zero digit.
inline unsigned dig_clz(mpz_dig_t d) {
    return unsigned(__builtin_clz(uint32_t(d))) - 16;
}

// Makes room for `need` digits (at least 2). The array is resized to exactly `need`; the
// digits in use are kept. On failure the heap raises and `z` is unchanged.
void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (z->dig != nullptr && z->alloc >= need) {
        return;
    }
    if (need > MPZ_MAX_ALLOC) {
        m_malloc_fail(vl_size_mul(need, sizeof(mpz_dig_t)));
    }
    mpz_dig_t *d;
    if (z->dig == nullptr) {
        d = m_new_data(mpz_dig_t, need);
    } else if (z->fixed_dig) {
        // Fixed arrays hold small-integer operands and are not written to; should one ever
        // have to grow, its value moves to a heap array the record then owns.
        d = m_new_data(mpz_dig_t, need);
        memcpy(d, z->dig, z->len * sizeof(mpz_dig_t));
        z->fixed_dig = 0;
    } else {
        d = m_renew(mpz_dig_t, z->dig, z->alloc, need);
    }
    z->dig = d;
    z->alloc = need;
}

inline void mpz_set_zero(mpz_t *z) {
    z->len = 0;
    z->neg = 0;
}

// Stores a 32-bit magnitude with a sign.
void mpz_set_mag32(mpz_t *z, uint32_t mag, bool neg) {
    if (mag == 0) {
        mpz_set_zero(z);
        return;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    size_t n = 0;
    while (mag != 0) {
        z->dig[n++] = mpz_dig_t(mag & MPZ_DIG_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = n;
    z->neg = neg;
}

// The value of a digit character in bases up to 36, or 36 for anything else.
inline unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return unsigned(c - '0');
    }
    c = char(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return unsigned(c - 'a') + 10;
    }
    return 36;
}

// The bitwise operations on infinite two's-complement forms. `op` 0 and, 1 or, 2 xor.
size_t mpn_bitop(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig,
                 size_t klen, bool kneg, int op, bool rneg) {
    size_t n = max_size(jlen, klen);
    uint32_t cj = jneg, ck = kneg, ci = rneg;
    for (size_t x = 0; x < n; x++) {
        uint32_t dj = x < jlen ? jdig[x] : 0;
        uint32_t dk = x < klen ? kdig[x] : 0;
        if (jneg) {
            dj = (~dj & MPZ_DIG_MASK) + cj;
            cj = dj >> MPZ_DIG_SIZE;
            dj &= MPZ_DIG_MASK;
        }
        if (kneg) {
            dk = (~dk & MPZ_DIG_MASK) + ck;
            ck = dk >> MPZ_DIG_SIZE;
            dk &= MPZ_DIG_MASK;
        }
        uint32_t r = op == 0 ? (dj & dk) : op == 1 ? (dj | dk) : (dj ^ dk);
        if (rneg) {
            r = (~r & MPZ_DIG_MASK) + ci;
            ci = r >> MPZ_DIG_SIZE;
            r &= MPZ_DIG_MASK;
        }
        idig[x] = mpz_dig_t(r);
    }
    if (rneg && ci) {
        // The two's-complement digits were all zero: the magnitude is 2^(16n).
        idig[n++] = 1;
    }
    return mpn_remove_trailing_zeros(idig, idig + n);
}

void mpz_bitop(mpz_t *dest, const mpz_t *a, const mpz_t *b, int op) {
    bool aneg = a->neg, bneg = b->neg;
    bool rneg = op == 0 ? (aneg && bneg) : op == 1 ? (aneg || bneg) : (aneg != bneg);
    size_t alen = a->len, blen = b->len;
    mpz_need_dig(dest, max_size(alen, blen) + 1);
    dest->len = mpn_bitop(dest->dig, a->dig, alen, aneg, b->dig, blen, bneg, op, rneg);
    dest->neg = rneg && dest->len != 0;
}

// (hi * 2^32 + lo) / 10^9 for hi < 10^9: the quotient fits 32 bits; the remainder goes
// to *rem. The board's processor divides 64 by 32 bits natively; so does the i386.
inline uint32_t div_limb_1e9(uint32_t hi, uint32_t lo, uint32_t *rem) {
#if defined(__i386__)
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(1000000000u));
    *rem = r;
    return q;
#else
    uint64_t x = (uint64_t(hi) << 32) | lo;
    uint64_t q = x / 1000000000u;
    *rem = uint32_t(x - q * 1000000000u);
    return uint32_t(q);
#endif
}

// (hi * 2^32 + lo) / d for hi < d: the quotient fits 32 bits; the remainder goes to *rem.
inline uint32_t div_limb(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
#if defined(__i386__)
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
#else
    const uint64_t x = (uint64_t(hi) << 32) | lo;
    *rem = uint32_t(x % d);
    return uint32_t(x / d);
#endif
}

// One pass of division of the digits by a divisor below 2^16: the quotient replaces the
// digits, the remainder is returned.
inline uint32_t div_pass(mpz_dig_t *dig, size_t len, uint32_t d) {
    uint32_t r = 0;
    for (size_t i = len; i-- > 0;) {
        uint32_t x = (r << MPZ_DIG_SIZE) | dig[i];
        dig[i] = mpz_dig_t(x / d);
        r = x % d;
    }
    return r;
}

// Operands of at least this many digits are multiplied as 32-bit limbs.
constexpr size_t MUL_LIMB_THRESHOLD = 8;

// Pairs of digits as 32-bit limbs (the top limb zero-padded for an odd length).
void pack_limbs(uint32_t *limb, const mpz_dig_t *dig, size_t len) {
    for (size_t i = 0; i < (len + 1) / 2; i++) {
        uint32_t lo = dig[2 * i];
        uint32_t hi = 2 * i + 1 < len ? dig[2 * i + 1] : 0;
        limb[i] = lo | (hi << MPZ_DIG_SIZE);
    }
}

// R += A * B on 32-bit limbs (R has al + bl limbs, zero on entry); the background
// callbacks run after every row.
void mul_limbs(uint32_t *R, const uint32_t *A, size_t al, const uint32_t *B, size_t bl) {
    for (size_t j = 0; j < bl; j++) {
        const uint32_t bj = B[j];
        if (bj == 0) {
            continue;
        }
        uint32_t carry = 0;
        uint32_t *row = R + j;
        for (size_t i = 0; i < al; i++) {
            // At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: no overflow.
            const uint64_t x = uint64_t(A[i]) * bj + row[i] + carry;
            row[i] = uint32_t(x);
            carry = uint32_t(x >> 32);
        }
        row[al] = carry;
        background_callback_run_all();
    }
}

// R = A * A (R has 2 * n limbs, zero on entry): each cross product once, doubled, plus the
// squares on the diagonal.
void square_limbs(uint32_t *R, const uint32_t *A, size_t n) {
    for (size_t i = 0; i + 1 < n; i++) {
        const uint32_t ai = A[i];
        uint32_t carry = 0;
        if (ai != 0) {
            for (size_t j = i + 1; j < n; j++) {
                const uint64_t x = uint64_t(ai) * A[j] + R[i + j] + carry;
                R[i + j] = uint32_t(x);
                carry = uint32_t(x >> 32);
            }
        }
        R[i + n] = carry;
        background_callback_run_all();
    }
    uint32_t top = 0;
    for (size_t k = 0; k < 2 * n; k++) {
        uint32_t v = R[k];
        R[k] = (v << 1) | top;
        top = v >> 31;
    }
    uint64_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        uint64_t sq = uint64_t(A[i]) * A[i];
        uint64_t t = uint64_t(R[2 * i]) + uint32_t(sq) + carry;
        R[2 * i] = uint32_t(t);
        t = uint64_t(R[2 * i + 1]) + (sq >> 32) + (t >> 32);
        R[2 * i + 1] = uint32_t(t);
        carry = t >> 32;
    }
}

// Two digits as one 32-bit limb (the low digit first) and back: digit arrays are
// little-endian pairs of 16-bit halves, read and written as such on any alignment.
inline uint32_t ld32(const mpz_dig_t *d) {
    uint32_t v;
    memcpy(&v, d, sizeof v);
    return v;
}
inline void st32(mpz_dig_t *d, uint32_t v) {
    memcpy(d, &v, sizeof v);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit pairs are read as little-endian limbs");

// d = a * b for a multiplier below 2^32 (a small-integer operand): one row on 32-bit limbs
// with 64-bit products. d has `need` digits (room for the product: alen plus the
// multiplier's digits); the digits above the product are cleared.
void mul_by_word(mpz_dig_t *d, size_t need, const mpz_dig_t *a, size_t alen, uint32_t b) {
    uint32_t c32 = 0;
    size_t i = 0;
    for (; i + 2 <= alen; i += 2) {
        const uint64_t x = uint64_t(ld32(a + i)) * b + c32;
        st32(d + i, uint32_t(x));
        c32 = uint32_t(x >> 32);
    }
    uint64_t carry = c32;
    if (i < alen) {
        uint64_t x = uint64_t(a[i]) * b + carry;
        d[i++] = mpz_dig_t(x);
        carry = x >> MPZ_DIG_SIZE;
    }
    while (carry != 0) {
        d[i++] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    if (i < need) {
        memset(d + i, 0, (need - i) * sizeof(mpz_dig_t));
    }
    background_callback_run_all();
}

inline char digit_char(unsigned v, char base_char) {
    return v < 10 ? char('0' + v) : char(base_char + v - 10);
}

} // namespace

// ---- digit arrays ----------------------------------------------------------------------

size_t mpn_remove_trailing_zeros(mpz_dig_t *oidig, mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return size_t(idig - oidig);
}

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i-- > 0;) {
        if (idig[i] != jdig[i]) {
            return idig[i] < jdig[i] ? -1 : 1;
        }
    }
    return 0;
}

size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    // Pairs of digits as 32-bit limbs, then the odd digit and j's longer part.
    uint32_t c = 0;
    size_t x = 0;
#if defined(__i386__) || defined(__x86_64__)
    // The processor's add-with-carry, two limbs a step.
    unsigned char cf = 0;
    for (; x + 4 <= klen; x += 4) {
        uint32_t r0, r1;
        cf = _addcarry_u32(cf, ld32(jdig + x), ld32(kdig + x), &r0);
        st32(idig + x, r0);
        cf = _addcarry_u32(cf, ld32(jdig + x + 2), ld32(kdig + x + 2), &r1);
        st32(idig + x + 2, r1);
    }
    c = cf;
#endif
    for (; x + 2 <= klen; x += 2) {
        const uint32_t j = ld32(jdig + x);
        uint32_t r = j + ld32(kdig + x);
        const uint32_t c1 = r < j;
        r += c;
        c = c1 | (r < c);
        st32(idig + x, r);
    }
    if (x < klen) {
        c += uint32_t(jdig[x]) + kdig[x];
        idig[x] = mpz_dig_t(c);
        c >>= MPZ_DIG_SIZE;
        x++;
    }
    for (; x < jlen && c != 0; x++) {
        c += jdig[x];
        idig[x] = mpz_dig_t(c);
        c >>= MPZ_DIG_SIZE;
    }
    if (x < jlen) {
        // No carry left: the rest of j is copied (nothing to do when i is j).
        if (idig != jdig) {
            memmove(idig + x, jdig + x, (jlen - x) * sizeof(mpz_dig_t));
        }
        x = jlen;
    }
    if (c != 0) {
        idig[x++] = 1;
    }
    return x;
}

size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    // Pairs of digits as 32-bit limbs, then the odd digit and j's longer part.
    uint32_t bw = 0;
    size_t x = 0;
#if defined(__i386__) || defined(__x86_64__)
    unsigned char bf = 0;
    for (; x + 4 <= klen; x += 4) {
        uint32_t r0, r1;
        bf = _subborrow_u32(bf, ld32(jdig + x), ld32(kdig + x), &r0);
        st32(idig + x, r0);
        bf = _subborrow_u32(bf, ld32(jdig + x + 2), ld32(kdig + x + 2), &r1);
        st32(idig + x + 2, r1);
    }
    bw = bf;
#endif
    for (; x + 2 <= klen; x += 2) {
        const uint32_t j = ld32(jdig + x), k = ld32(kdig + x);
        const uint32_t d = j - k;
        const uint32_t b1 = j < k;
        st32(idig + x, d - bw);
        bw = b1 | (d < bw);
    }
    mpz_dbl_dig_signed_t b = -mpz_dbl_dig_signed_t(bw);
    if (x < klen) {
        b += mpz_dbl_dig_signed_t(jdig[x]) - mpz_dbl_dig_signed_t(kdig[x]);
        idig[x] = mpz_dig_t(b);
        b >>= MPZ_DIG_SIZE;
        x++;
    }
    for (; x < jlen && b != 0; x++) {
        b += jdig[x];
        idig[x] = mpz_dig_t(b);
        b >>= MPZ_DIG_SIZE;
    }
    if (x < jlen) {
        if (idig != jdig) {
            memmove(idig + x, jdig + x, (jlen - x) * sizeof(mpz_dig_t));
        }
        x = jlen;
    }
    return mpn_remove_trailing_zeros(idig, idig + x);
}

size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = unsigned(n % MPZ_DIG_SIZE);
    if (nd >= jlen) {
        return 0;
    }
    size_t rlen = jlen - nd;
    for (size_t k = 0; k < rlen; k++) {
        uint32_t lo = uint32_t(jdig[k + nd]) >> nb;
        uint32_t hi = k + 1 < rlen ? (uint32_t(jdig[k + nd + 1]) << (MPZ_DIG_SIZE - nb)) : 0;
        idig[k] = mpz_dig_t((lo | hi) & MPZ_DIG_MASK);
    }
    return mpn_remove_trailing_zeros(idig, idig + rlen);
}

// ---- records ---------------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, vl_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, vl_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
    }
    if (z != nullptr) {
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
        z->neg = 0;
        z->fixed_dig = 0;
    }
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del_obj(mpz_t, z);
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    if (src->alloc != 0) {
        z->dig = m_new_data(mpz_dig_t, src->alloc);
        z->alloc = src->alloc;
        memcpy(z->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    z->len = src->len;
    z->neg = src->neg;
    return z;
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len != 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

// ---- setting ---------------------------------------------------------------------------

void mpz_set_from_int(mpz_t *z, vl_int_t val) {
    uint32_t mag = val < 0 ? 0u - uint32_t(val) : uint32_t(val);
    mpz_set_mag32(z, mag, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ull - (unsigned long long)val : (unsigned long long)val;
    if (mag == 0) {
        mpz_set_zero(z);
        return;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    size_t n = 0;
    while (mag != 0) {
        z->dig[n++] = mpz_dig_t(mag & MPZ_DIG_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = n;
    z->neg = neg;
}

void mpz_set_from_float(mpz_t *z, float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    bool neg = (u >> 31) != 0;
    int exp = int((u >> 23) & 0xff);
    uint32_t mant = (u & 0x7fffff) | 0x800000;
    if (exp == 0xff || exp < 127) {
        // Infinities and NaNs are refused by the callers; magnitudes below 1 are 0.
        mpz_set_zero(z);
        return;
    }
    int shift = exp - 150;
    if (shift <= 0) {
        mpz_set_mag32(z, mant >> -shift, neg);
        return;
    }
    size_t nd = size_t(shift) / MPZ_DIG_SIZE;
    unsigned nb = unsigned(shift) % MPZ_DIG_SIZE;
    mpz_need_dig(z, nd + 3);
    for (size_t i = 0; i < nd; i++) {
        z->dig[i] = 0;
    }
    uint64_t v = uint64_t(mant) << nb;
    size_t n = nd;
    while (v != 0) {
        z->dig[n++] = mpz_dig_t(v & MPZ_DIG_MASK);
        v >>= MPZ_DIG_SIZE;
    }
    z->len = n;
    z->neg = neg;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    // Digits are gathered in chunks of k characters with base^k below 2^16, and each chunk
    // is multiplied into the number in one pass.
    uint32_t chunk_max = MPZ_DIG_MASK / base;
    uint32_t chunk_val = 0, chunk_mul = 1;
    const char *cur = str, *top = str + len;
    mpz_dig_t *dig = z->dig;
    auto flush = [&]() {
        uint32_t carry = chunk_val;
        size_t n = z->len;
        for (size_t i = 0; i < n; i++) {
            uint32_t x = uint32_t(dig[i]) * chunk_mul + carry;
            dig[i] = mpz_dig_t(x & MPZ_DIG_MASK);
            carry = x >> MPZ_DIG_SIZE;
        }
        if (carry != 0) {
            dig[n++] = mpz_dig_t(carry);
        }
        z->len = n;
        chunk_val = 0;
        chunk_mul = 1;
    };
    for (; cur < top; ++cur) {
        char c = *cur;
        if (c == '_') {
            continue;
        }
        unsigned v = digit_value(c);
        if (v >= base) {
            break;
        }
        chunk_val = chunk_val * base + v;
        chunk_mul *= base;
        if (chunk_mul > chunk_max) {
            flush();
        }
    }
    if (chunk_mul > 1) {
        flush();
    }
    z->neg = neg && z->len != 0;
    // The reservation assumed the densest base: give back what the value does not use
    // (in place, so it cannot fail).
    size_t keep = z->len < 2 ? 2 : z->len;
    if (!z->fixed_dig && z->alloc > keep) {
        mpz_dig_t *d = m_renew_maybe(mpz_dig_t, z->dig, z->alloc, keep, false);
        if (d != nullptr) {
            z->dig = d;
            z->alloc = keep;
        }
    }
    return size_t(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t need = len / 2 + (len & 1);
    mpz_need_dig(z, need);
    mpz_dig_t *dig = z->dig;
    for (size_t i = 0; i < need; i++) {
        dig[i] = 0;
    }
    for (size_t b = 0; b < len; b++) {
        uint8_t byte = big_endian ? buf[len - 1 - b] : buf[b];
        dig[b / 2] = mpz_dig_t(dig[b / 2] | (uint32_t(byte) << (8 * (b & 1))));
    }
    z->len = mpn_remove_trailing_zeros(dig, dig + need);
    z->neg = 0;
}

// ---- queries ---------------------------------------------------------------------------

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + (MPZ_DIG_SIZE - dig_clz(z->dig[z->len - 1]));
}

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

// ---- arithmetic ------------------------------------------------------------------------

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !dest->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_dig_t one_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t one;
    mpz_init_fixed_from_int(&one, one_dig, MPZ_NUM_DIG_FOR_INT, 1);
    if (z->neg) {
        // ~x = |x| - 1
        mpz_abs_inpl(dest, z);
        mpz_sub_inpl(dest, dest, &one);
    } else {
        // ~x = -(x + 1)
        mpz_add_inpl(dest, z, &one);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *z, size_t n) {
    if (z->len == 0 || n == 0) {
        mpz_set(dest, z);
        return;
    }
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = unsigned(n % MPZ_DIG_SIZE);
    size_t len = z->len;
    bool neg = z->neg;
    mpz_need_dig(dest, vl_size_add(len, nd + (nb != 0)));
    const mpz_dig_t *src = z->dig;
    mpz_dig_t *d = dest->dig;
    size_t rlen;
    if (nb == 0) {
        memmove(d + nd, src, len * sizeof(mpz_dig_t));
        rlen = len + nd;
    } else {
        d[len + nd] = mpz_dig_t(uint32_t(src[len - 1]) >> (MPZ_DIG_SIZE - nb));
        for (size_t i = len - 1; i > 0; i--) {
            d[i + nd] = mpz_dig_t(((uint32_t(src[i]) << nb) | (uint32_t(src[i - 1]) >> (MPZ_DIG_SIZE - nb))) & MPZ_DIG_MASK);
        }
        d[nd] = mpz_dig_t((uint32_t(src[0]) << nb) & MPZ_DIG_MASK);
        rlen = len + nd + 1;
    }
    if (nd != 0) {
        memset(d, 0, nd * sizeof(mpz_dig_t));
    }
    dest->len = mpn_remove_trailing_zeros(d, d + rlen);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *z, size_t n) {
    if (z->len == 0 || n == 0) {
        mpz_set(dest, z);
        return;
    }
    bool neg = z->neg;
    size_t len = z->len;
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = unsigned(n % MPZ_DIG_SIZE);
    // Whether a 1 bit is shifted out (decides the rounding of a negative value).
    bool lost = false;
    if (neg) {
        for (size_t i = 0; i < nd && i < len && !lost; i++) {
            lost = z->dig[i] != 0;
        }
        if (!lost && nd < len) {
            lost = (z->dig[nd] & ((1u << nb) - 1)) != 0;
        }
    }
    mpz_need_dig(dest, len);
    dest->len = mpn_shr(dest->dig, z->dig, len, n);
    if (neg && lost) {
        // Round toward minus infinity: the magnitude grows by 1 (it cannot gain a digit,
        // since the shift at least halved it).
        mpz_dig_t *d = dest->dig;
        size_t i = 0;
        while (i < dest->len && d[i] == MPZ_DIG_MASK) {
            d[i++] = 0;
        }
        if (i < dest->len) {
            d[i]++;
        } else {
            d[dest->len++] = 1;
        }
    }
    dest->neg = neg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    if (mpn_cmp(a->dig, a->len, b->dig, b->len) < 0) {
        const mpz_t *t = a;
        a = b;
        b = t;
    }
    bool aneg = a->neg, bneg = b->neg;
    size_t alen = a->len, blen = b->len;
    mpz_need_dig(dest, alen + 1);
    if (aneg == bneg) {
        dest->len = mpn_add(dest->dig, a->dig, alen, b->dig, blen);
    } else {
        dest->len = mpn_sub(dest->dig, a->dig, alen, b->dig, blen);
    }
    dest->neg = aneg && dest->len != 0;
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    bool xneg = a->neg, yneg = !b->neg;
    if (mpn_cmp(a->dig, a->len, b->dig, b->len) < 0) {
        const mpz_t *t = a;
        a = b;
        b = t;
        bool tn = xneg;
        xneg = yneg;
        yneg = tn;
    }
    size_t alen = a->len, blen = b->len;
    mpz_need_dig(dest, alen + 1);
    if (xneg == yneg) {
        dest->len = mpn_add(dest->dig, a->dig, alen, b->dig, blen);
    } else {
        dest->len = mpn_sub(dest->dig, a->dig, alen, b->dig, blen);
    }
    dest->neg = xneg && dest->len != 0;
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    if (a->len == 0 || b->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    size_t alen = a->len, blen = b->len;
    bool neg = a->neg != b->neg;
    size_t need = vl_size_add(alen, blen);
    // When dest is an operand the product goes into a fresh array that then replaces
    // dest's digits; otherwise into dest's own (grown) array.
    bool alias = dest == a || dest == b;
    mpz_dig_t *d;
    if (alias) {
        if (need > MPZ_MAX_ALLOC) {
            m_malloc_fail(vl_size_mul(need, sizeof(mpz_dig_t)));
        }
        d = m_new_data(mpz_dig_t, need);
    } else {
        mpz_need_dig(dest, need);
        d = dest->dig;
    }
    const mpz_dig_t *ad = a->dig, *bd = b->dig;
    if (blen <= 2 || alen <= 2) {
        // One operand fits a word (a small integer): a single row.
        if (blen > 2) {
            const mpz_dig_t *t = ad;
            ad = bd;
            bd = t;
            size_t tl = alen;
            alen = blen;
            blen = tl;
        }
        uint32_t w = blen == 2 ? ld32(bd) : bd[0];
        mul_by_word(d, need, ad, alen, w);
    } else if (alen >= MUL_LIMB_THRESHOLD && blen >= MUL_LIMB_THRESHOLD) {
        // Long operands: the same schoolbook rows on 32-bit limbs (pairs of digits) with
        // 64-bit products, a quarter of the digit products.
        size_t al = (alen + 1) / 2, bl = (blen + 1) / 2, rl = al + bl;
        uint32_t *tmp = m_new_data(uint32_t, vl_size_mul(2, rl));
        uint32_t *A = tmp, *B = tmp + al, *R = tmp + rl;
        pack_limbs(A, ad, alen);
        pack_limbs(B, bd, blen);
        memset(R, 0, rl * sizeof(uint32_t));
        if (a == b) {
            square_limbs(R, A, al);
        } else {
            mul_limbs(R, A, al, B, bl);
        }
        // The product has at most alen + blen digits: the limbs' extra top half is 0.
        for (size_t k = 0; k < need; k++) {
            d[k] = mpz_dig_t(R[k / 2] >> (16 * (k & 1)));
        }
        m_del(uint32_t, tmp, 2 * rl);
    } else {
        memset(d, 0, need * sizeof(mpz_dig_t));
        for (size_t j = 0; j < blen; j++) {
            uint32_t bj = bd[j];
            if (bj == 0) {
                continue;
            }
            uint32_t carry = 0;
            mpz_dig_t *row = d + j;
            for (size_t i = 0; i < alen; i++) {
                uint32_t x = uint32_t(ad[i]) * bj + row[i] + carry;
                row[i] = mpz_dig_t(x);
                carry = x >> MPZ_DIG_SIZE;
            }
            row[alen] = mpz_dig_t(carry);
            background_callback_run_all();
        }
    }
    if (alias) {
        if (!dest->fixed_dig && dest->dig != nullptr) {
            m_del(mpz_dig_t, dest->dig, dest->alloc);
        }
        dest->dig = d;
        dest->alloc = need;
        dest->fixed_dig = 0;
    }
    dest->len = mpn_remove_trailing_zeros(d, d + need);
    dest->neg = neg && dest->len != 0;
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    if (b->len == 0) {
        // x ** 0 is 1, also for x = 0.
        mpz_set_from_int(dest, 1);
        return;
    }
    if (a->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    mpz_t *x = mpz_clone(a);
    mpz_t *n = mpz_clone(b);
    mpz_set_from_int(dest, 1);
    for (;;) {
        if (mpz_is_odd(n)) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

namespace {

// Long division on 16-bit digits, needing no memory beyond the two results: used when the
// heap has no room for the limb division's temporary. |lhs| > |rhs|, rhs at least two
// digits; the results' magnitudes only (signs are set by the caller).
void divmod_digits(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    const size_t llen = lhs->len, dlen = rhs->len;
    // Long division of normalised magnitudes. The remainder starts as lhs shifted left
    // by s bits (one digit longer); the divisor is shifted on the fly.
    mpz_need_dig(rem, llen + 1);
    const mpz_dig_t *l = lhs->dig;
    mpz_dig_t *u = rem->dig;
    const mpz_dig_t *dv = rhs->dig;
    unsigned s = dig_clz(dv[dlen - 1]);
    unsigned rs = MPZ_DIG_SIZE - s; // a shift by 16 of a 32-bit digit value gives 0
    u[llen] = mpz_dig_t(uint32_t(l[llen - 1]) >> rs);
    for (size_t i = llen - 1; i > 0; i--) {
        u[i] = mpz_dig_t(((uint32_t(l[i]) << s) | (uint32_t(l[i - 1]) >> rs)) & MPZ_DIG_MASK);
    }
    u[0] = mpz_dig_t((uint32_t(l[0]) << s) & MPZ_DIG_MASK);
    auto dshift = [dv, s, rs](size_t i) -> uint32_t {
        uint32_t hi = uint32_t(dv[i]) << s;
        uint32_t lo = i > 0 ? uint32_t(dv[i - 1]) >> rs : 0;
        return (hi | lo) & MPZ_DIG_MASK;
    };
    uint32_t vtop = dshift(dlen - 1);
    uint32_t vsec = dshift(dlen - 2);
    size_t qlen = llen - dlen + 1;
    // lhs is no longer read: quo may be the same record.
    mpz_need_dig(quo, qlen + 1);
    mpz_dig_t *q = quo->dig;
    u = rem->dig;
    for (size_t j = qlen; j-- > 0;) {
        // Estimate from the top two remainder digits (in 32 bits) and correct it.
        uint32_t num = (uint32_t(u[j + dlen]) << MPZ_DIG_SIZE) | u[j + dlen - 1];
        uint32_t qhat = num / vtop;
        uint32_t rhat = num - qhat * vtop;
        if (qhat > MPZ_DIG_MASK) {
            qhat = MPZ_DIG_MASK;
            rhat = num - qhat * vtop;
        }
        while (rhat <= MPZ_DIG_MASK && qhat * vsec > ((rhat << MPZ_DIG_SIZE) | u[j + dlen - 2])) {
            qhat--;
            rhat += vtop;
        }
        // u[j..j+dlen] -= qhat * divisor
        uint32_t carry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < dlen; i++) {
            uint32_t p = qhat * dshift(i) + carry;
            carry = p >> MPZ_DIG_SIZE;
            mpz_dbl_dig_signed_t t = mpz_dbl_dig_signed_t(u[j + i]) - mpz_dbl_dig_signed_t(p & MPZ_DIG_MASK) + borrow;
            u[j + i] = mpz_dig_t(t);
            borrow = t >> MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_signed_t top = mpz_dbl_dig_signed_t(u[j + dlen]) - mpz_dbl_dig_signed_t(carry) + borrow;
        while (top < 0) {
            // The estimate was too large: add the divisor back.
            uint32_t c2 = 0;
            for (size_t i = 0; i < dlen; i++) {
                uint32_t t = uint32_t(u[j + i]) + dshift(i) + c2;
                u[j + i] = mpz_dig_t(t);
                c2 = t >> MPZ_DIG_SIZE;
            }
            top += mpz_dbl_dig_signed_t(c2);
            qhat--;
        }
        u[j + dlen] = mpz_dig_t(top);
        q[j] = mpz_dig_t(qhat);
    }
    quo->len = mpn_remove_trailing_zeros(q, q + qlen);
    // The remainder is in u[0..dlen-1] (u[dlen] is 0): shift it back.
    for (size_t i = 0; i < dlen; i++) {
        u[i] = mpz_dig_t(((uint32_t(u[i]) >> s) | (uint32_t(u[i + 1]) << rs)) & MPZ_DIG_MASK);
    }
    rem->len = mpn_remove_trailing_zeros(u, u + dlen);
}

} // namespace

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    // rhs is needed again for the floor correction: keep a copy when a result overwrites it.
    mpz_t *rhs_copy = nullptr;
    if (rhs == quo || rhs == rem) {
        rhs = rhs_copy = mpz_clone(rhs);
    }
    size_t llen = lhs->len, dlen = rhs->len;
    int c = mpn_cmp(lhs->dig, llen, rhs->dig, dlen);
    if (c < 0) {
        mpz_set(rem, lhs);
        mpz_set_zero(quo);
    } else if (c == 0) {
        mpz_set_mag32(quo, 1, false);
        mpz_set_zero(rem);
    } else if (dlen == 1) {
        // One-digit divisor: a single pass.
        mpz_need_dig(quo, llen + 1);
        mpz_need_dig(rem, 2);
        const mpz_dig_t *l = lhs->dig;
        mpz_dig_t *q = quo->dig;
        uint32_t d = rhs->dig[0];
        uint32_t r = 0;
        for (size_t i = llen; i-- > 0;) {
            uint32_t x = (r << MPZ_DIG_SIZE) | l[i];
            q[i] = mpz_dig_t(x / d);
            r = x % d;
        }
        quo->len = mpn_remove_trailing_zeros(q, q + llen);
        mpz_set_mag32(rem, r, false);
    } else {
        // Long division on 32-bit limbs (pairs of digits) with 64-bit intermediates: the
        // same schoolbook method as on digits, a quarter of the steps.
        const size_t ul = (llen + 1) / 2, vl = (dlen + 1) / 2, ql = ul - vl + 1;
        const size_t n_tmp = (ul + 1) + vl + ql;
        uint32_t local[96];
        uint32_t *tmp = n_tmp <= 96 ? local
                                    : static_cast<uint32_t *>(m_malloc_maybe_without_collect(n_tmp * sizeof(uint32_t)));
        if (tmp == nullptr) {
            divmod_digits(quo, rem, lhs, rhs);
        } else {
            uint32_t *un = tmp, *vn = tmp + ul + 1, *qn = vn + vl;
            pack_limbs(un, lhs->dig, llen);
            pack_limbs(vn, rhs->dig, dlen);
            un[ul] = 0;
            if (vl == 1) {
                // A divisor of one limb: one pass from the top.
                const uint32_t d = vn[0];
                uint32_t r = 0;
                for (size_t k = ul; k-- > 0;) {
                    qn[k] = div_limb(r, un[k], d, &r);
                }
                un[0] = r;
            } else {
                // Normalised: the divisor's top bit set, the dividend shifted alike.
                const unsigned sh = unsigned(__builtin_clz(vn[vl - 1]));
                if (sh != 0) {
                    for (size_t k = vl; k-- > 1;) {
                        vn[k] = (vn[k] << sh) | (vn[k - 1] >> (32 - sh));
                    }
                    vn[0] <<= sh;
                    for (size_t k = ul; k > 0; k--) {
                        un[k] = (un[k] << sh) | (un[k - 1] >> (32 - sh));
                    }
                    un[0] <<= sh;
                }
                const uint64_t vtop = vn[vl - 1], vsec = vn[vl - 2];
                for (size_t jj = ql; jj-- > 0;) {
                    // Estimate from the top two limbs and correct it (at most twice).
                    const uint64_t num = (uint64_t(un[jj + vl]) << 32) | un[jj + vl - 1];
                    uint64_t qhat = num / vtop;
                    uint64_t rhat = num - qhat * vtop;
                    while (qhat > 0xffffffffu || qhat * vsec > ((rhat << 32) | un[jj + vl - 2])) {
                        qhat--;
                        rhat += vtop;
                        if (rhat > 0xffffffffu) {
                            break;
                        }
                    }
                    // un[jj .. jj + vl] -= qhat * divisor
                    const uint32_t q32 = uint32_t(qhat);
                    uint32_t carry = 0, borrow = 0;
                    for (size_t k = 0; k < vl; k++) {
                        const uint64_t p = uint64_t(q32) * vn[k] + carry;
                        carry = uint32_t(p >> 32);
                        const uint32_t lo = uint32_t(p);
                        const uint32_t x = un[jj + k];
                        const uint32_t t = x - lo - borrow;
                        borrow = (x < lo) | ((x - lo) < borrow);
                        un[jj + k] = t;
                    }
                    const uint32_t x = un[jj + vl];
                    const uint32_t t = x - carry - borrow;
                    const bool negative = (x < carry) || (x - carry) < borrow;
                    un[jj + vl] = t;
                    uint32_t qd = q32;
                    if (negative) {
                        // The estimate was one too large: add the divisor back.
                        uint32_t c2 = 0;
                        for (size_t k = 0; k < vl; k++) {
                            const uint64_t sum = uint64_t(un[jj + k]) + vn[k] + c2;
                            un[jj + k] = uint32_t(sum);
                            c2 = uint32_t(sum >> 32);
                        }
                        un[jj + vl] += c2;
                        qd--;
                    }
                    qn[jj] = qd;
                }
                // The remainder is un[0 .. vl - 1], shifted back.
                if (sh != 0) {
                    for (size_t k = 0; k + 1 < vl; k++) {
                        un[k] = (un[k] >> sh) | (un[k + 1] << (32 - sh));
                    }
                    un[vl - 1] >>= sh;
                }
            }
            // The quotient has at most llen - dlen + 1 digits, the remainder at most dlen.
            const size_t qlen = llen - dlen + 1;
            mpz_need_dig(rem, llen + 1);
            mpz_need_dig(quo, qlen + 1);
            mpz_dig_t *q = quo->dig, *u = rem->dig;
            for (size_t k = 0; k < qlen; k++) {
                q[k] = mpz_dig_t(qn[k / 2] >> (16 * (k & 1)));
            }
            for (size_t k = 0; k < dlen; k++) {
                u[k] = mpz_dig_t(un[k / 2] >> (16 * (k & 1)));
            }
            quo->len = mpn_remove_trailing_zeros(q, q + qlen);
            rem->len = mpn_remove_trailing_zeros(u, u + dlen);
            if (tmp != local) {
                m_del(uint32_t, tmp, n_tmp);
            }
        }
    }
    quo->neg = lneg != rneg && quo->len != 0;
    rem->neg = lneg && rem->len != 0;
    if (lneg != rneg && rem->len != 0) {
        // Floor: quotient - 1, remainder + divisor (it then has the divisor's sign).
        mpz_dig_t one_dig[MPZ_NUM_DIG_FOR_INT];
        mpz_t one;
        mpz_init_fixed_from_int(&one, one_dig, MPZ_NUM_DIG_FOR_INT, 1);
        mpz_sub_inpl(quo, quo, &one);
        mpz_add_inpl(rem, rem, rhs);
    }
    if (rhs_copy != nullptr) {
        mpz_free(rhs_copy);
    }
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_bitop(dest, a, b, 0);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_bitop(dest, a, b, 1);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_bitop(dest, a, b, 2);
}

// ---- conversions -----------------------------------------------------------------------

vl_int_t mpz_hash(const mpz_t *z) {
    uint32_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = (val << MPZ_DIG_SIZE) + z->dig[i];
    }
    if (z->neg) {
        val = 0u - val;
    }
    return vl_int_t(val);
}

bool mpz_as_int_checked(const mpz_t *z, vl_int_t *value) {
    uint32_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (val > 0x7fff) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -vl_int_t(val) : vl_int_t(val);
    return true;
}

bool mpz_as_ull_checked(const mpz_t *z, unsigned long long *value) {
    if (z->neg || z->len > 4) {
        return false;
    }
    unsigned long long val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = val;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    if (z->len > 4) {
        return false;
    }
    unsigned long long mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i];
    }
    const unsigned long long lim = 1ull << 63;
    if (z->neg) {
        if (mag > lim) {
            return false;
        }
        *value = mag == lim ? (long long)(-0x7fffffffffffffffll - 1) : -(long long)mag;
    } else {
        if (mag >= lim) {
            return false;
        }
        *value = (long long)mag;
    }
    return true;
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    (void)as_signed; // the two's-complement form serves both
    uint32_t carry = 1;
    for (size_t b = 0; b < len; b++) {
        size_t di = b / 2;
        uint32_t digit = di < z->len ? z->dig[di] : 0;
        uint32_t byte = (b & 1) ? (digit >> 8) : (digit & 0xff);
        if (z->neg) {
            byte = (~byte & 0xff) + carry;
            carry = byte >> 8;
            byte &= 0xff;
        }
        buf[big_endian ? len - 1 - b : b] = uint8_t(byte);
    }
}

float mpz_as_float(const mpz_t *z) {
    float val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = val * 65536.0f + float(z->dig[i]);
    }
    return z->neg ? -val : val;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str) {
    char *s = str;
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    if (z->len == 0) {
        if (prefix_len != 0) {
            memcpy(s, prefix, prefix_len);
        }
        s += prefix_len;
        *s++ = '0';
        *s = 0;
        return size_t(s - str);
    }
    unsigned group = base == 10 ? 3 : 4;
    size_t ndig = 0;
    auto emit = [&](unsigned v) {
        if (comma != 0 && ndig > 0 && ndig % group == 0) {
            *s++ = comma;
        }
        *s++ = digit_char(v, base_char);
        ndig++;
    };
    if ((base & (base - 1)) == 0) {
        // A power of two: the characters are groups of bits.
        unsigned bits = unsigned(__builtin_ctz(base));
        size_t total = mpz_bit_length(z);
        for (size_t p = 0; p < total; p += bits) {
            size_t di = p / MPZ_DIG_SIZE;
            unsigned bi = unsigned(p % MPZ_DIG_SIZE);
            uint32_t w = z->dig[di];
            if (di + 1 < z->len) {
                w |= uint32_t(z->dig[di + 1]) << MPZ_DIG_SIZE;
            }
            emit((w >> bi) & (base - 1));
        }
    } else if (base == 10) {
        // Repeated division of a copy of the magnitude, as 32-bit limbs, by 10^9: each
        // remainder gives nine characters.
        size_t nl = (z->len + 1) / 2;
        uint32_t local[16];
        uint32_t *limb = nl <= 16 ? local : m_new_data(uint32_t, nl);
        for (size_t i = 0; i < nl; i++) {
            uint32_t lo = z->dig[2 * i];
            uint32_t hi = 2 * i + 1 < z->len ? z->dig[2 * i + 1] : 0;
            limb[i] = lo | (hi << MPZ_DIG_SIZE);
        }
        while (nl > 0) {
            uint32_t r = 0;
            for (size_t i = nl; i-- > 0;) {
                limb[i] = div_limb_1e9(r, limb[i], &r);
            }
            while (nl > 0 && limb[nl - 1] == 0) {
                nl--;
            }
            for (unsigned t = 0; t < 9; t++) {
                if (nl == 0 && r == 0) {
                    break;
                }
                emit(r % 10);
                r /= 10;
            }
        }
        if (limb != local) {
            m_del(uint32_t, limb, (z->len + 1) / 2);
        }
    } else {
        // Repeated division of a copy of the magnitude by the largest power of the base
        // below 2^16; each remainder gives several characters.
        size_t ilen = z->len;
        mpz_dig_t local[32];
        mpz_dig_t *dig = ilen <= 32 ? local : m_new_data(mpz_dig_t, ilen);
        memcpy(dig, z->dig, ilen * sizeof(mpz_dig_t));
        uint32_t chunk = base;
        unsigned k = 1;
        while (chunk * base <= MPZ_DIG_MASK) {
            chunk *= base;
            k++;
        }
        while (ilen > 0) {
            uint32_t r = div_pass(dig, ilen, chunk);
            ilen = mpn_remove_trailing_zeros(dig, dig + ilen);
            for (unsigned t = 0; t < k; t++) {
                if (ilen == 0 && r == 0) {
                    break;
                }
                emit(r % base);
                r /= base;
            }
        }
        if (dig != local) {
            m_del(mpz_dig_t, dig, z->len);
        }
    }
    for (size_t i = prefix_len; i-- > 0;) {
        *s++ = prefix[i];
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *a = str, *b = s - 1; a < b; a++, b--) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    *s = 0;
    return size_t(s - str);
}
