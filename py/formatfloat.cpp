// Float text. The digits come from scaling the value by a power of ten in single
// precision; the text is read back with the number parser and corrected until it reads
// back as the same 30-bit float (the two lowest mantissa bits are not part of a float
// handle), growing from 6 up to 9 significant digits only as far as needed.
#include "py/formatfloat.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "py/parsenum.h"

namespace {

constexpr uint32_t pow10_u32[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

inline uint32_t fbits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Equal as float handles: the two lowest mantissa bits do not count.
inline bool same_handle_value(float a, float b) {
    return (fbits(a) & ~3u) == (fbits(b) & ~3u);
}

// The float that the n-digit integer d reads back as, when its first digit has the
// decimal weight 10^e.
float read_back(uint32_t d, int n, int e) {
    char text[32];
    char *p = text + sizeof text;
    int x = e - (n - 1);
    bool xneg = x < 0;
    unsigned ux = xneg ? unsigned(-x) : unsigned(x);
    do {
        *--p = char('0' + ux % 10);
        ux /= 10;
    } while (ux != 0);
    if (xneg) {
        *--p = '-';
    }
    *--p = 'e';
    do {
        *--p = char('0' + d % 10);
        d /= 10;
    } while (d != 0);
    float r = 0;
    vl_parse_float_internal(p, size_t(text + sizeof text - p), &r);
    return r;
}

// A writer that stops before `limit`: characters beyond it are dropped.
struct Out {
    char *s;
    char *limit;
    void put(char c) {
        if (s < limit) {
            *s++ = c;
        }
    }
};

} // namespace

char *vl_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *s, char *end, int num_digits,
                         int switch_limit, int trailing_zeros, int prec, int e, unsigned flags) {
    unsigned kind = flags & (VL_FMT_FLAG_EXP | VL_FMT_FLAG_GENERAL | VL_FMT_FLAG_FIXED);
    bool upper = (flags & VL_FMT_FLAG_UPPER) != 0;
    (void)prec;
    if (mantissa >= mantissa_cap) {
        // Rounding carried into a new digit.
        if (kind == VL_FMT_FLAG_FIXED) {
            num_digits++;
        } else {
            mantissa /= 10;
        }
        e++;
    }
    char dig[12];
    for (int i = num_digits; i-- > 0;) {
        dig[i] = char('0' + mantissa % 10);
        mantissa /= 10;
    }
    long total = long(num_digits) + trailing_zeros;
    auto digit_at = [&](long i) -> char { return i < num_digits ? dig[i] : '0'; };

    bool use_exp;
    if (kind == VL_FMT_FLAG_FIXED) {
        use_exp = false;
    } else if (kind == VL_FMT_FLAG_GENERAL) {
        use_exp = e < -4 || e >= switch_limit;
    } else {
        use_exp = true;
    }
    bool write_exp = use_exp && (e != 0 || kind == VL_FMT_FLAG_EXP);
    // Room for the exponent (e, sign, up to 3 digits) and the terminator.
    Out out{s, end - 1 - (write_exp ? 5 : 0)};
    char *point = nullptr;
    if (use_exp) {
        out.put(digit_at(0));
        if (total > 1) {
            point = out.s;
            out.put('.');
            for (long i = 1; i < total; i++) {
                out.put(digit_at(i));
            }
        }
    } else if (e >= 0) {
        for (long i = 0; i <= e; i++) {
            out.put(digit_at(i));
        }
        if (total > e + 1) {
            point = out.s;
            out.put('.');
            for (long i = e + 1; i < total; i++) {
                out.put(digit_at(i));
            }
        }
    } else {
        out.put('0');
        point = out.s;
        out.put('.');
        for (int i = 0; i < -e - 1; i++) {
            out.put('0');
        }
        for (long i = 0; i < total; i++) {
            out.put(digit_at(i));
        }
    }
    if (kind == VL_FMT_FLAG_GENERAL && point != nullptr && point < out.s) {
        // No trailing zeros after the point, and no bare point.
        while (out.s > point + 1 && out.s[-1] == '0') {
            out.s--;
        }
        if (out.s == point + 1) {
            out.s = point;
        }
    }
    s = out.s;
    if (write_exp) {
        *s++ = upper ? 'E' : 'e';
        int ae = e;
        if (ae < 0) {
            *s++ = '-';
            ae = -ae;
        } else {
            *s++ = '+';
        }
        if (ae >= 100) {
            *s++ = char('0' + ae / 100);
            ae %= 100;
        }
        *s++ = char('0' + ae / 10);
        *s++ = char('0' + ae % 10);
    }
    *s = 0;
    return s;
}

int vl_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size < 19) {
        // Callers always pass more; refuse rather than overrun.
        if (buf_size > 0) {
            buf[0] = 0;
        }
        return 0;
    }
    char *s = buf;
    char *end = buf + buf_size;
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char lfmt = char(fmt | 0x20);
    bool is_nan = std::isnan(f);
    if ((fbits(f) >> 31) != 0 && !is_nan) {
        *s++ = '-';
        f = -f;
    } else if (sign != 0) {
        *s++ = sign;
    }
    if (is_nan || std::isinf(f)) {
        const char *t = is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        memcpy(s, t, 3);
        s += 3;
        *s = 0;
        return int(s - buf);
    }

    unsigned kind = lfmt == 'f' ? VL_FMT_FLAG_FIXED : lfmt == 'g' ? VL_FMT_FLAG_GENERAL : VL_FMT_FLAG_EXP;
    int switch_limit;
    if (prec < 0) {
        prec = 6;
        switch_limit = prec;
    } else if (prec == 99) {
        prec = 9;
        switch_limit = 16;
    } else {
        // Nothing beyond the buffer can be written.
        if (prec > int(buf_size)) {
            prec = int(buf_size);
        }
        switch_limit = prec;
    }
    int room = int(end - s);
    if (switch_limit > int(buf_size) - 3) {
        switch_limit = int(buf_size) - 3;
    }

    // The decimal exponent: 10^e <= f < 10^(e+1).
    int e = 0;
    if (f != 0) {
        int be = int((fbits(f) >> 23) & 0xff);
        e = int(double(be - 127) * 0.30103);
        while (e < 39 && vl_decimal_exp(1.0f, e + 1) <= f) {
            e++;
        }
        while (e > -46 && vl_decimal_exp(1.0f, e) > f) {
            e--;
        }
    }

    if (kind == VL_FMT_FLAG_FIXED && e >= 1 && prec + e + 2 > room) {
        // The digits before the point would not fit.
        kind = VL_FMT_FLAG_GENERAL;
        prec += 1;
        switch_limit = prec < int(buf_size) - 3 ? prec : int(buf_size) - 3;
    }
    unsigned flags = kind | (upper ? unsigned(VL_FMT_FLAG_UPPER) : 0u);

    // Positions wanted in all.
    int total;
    if (kind == VL_FMT_FLAG_EXP) {
        total = prec + 1;
    } else if (kind == VL_FMT_FLAG_FIXED) {
        total = prec + e + 1;
    } else {
        total = prec == 0 ? 1 : prec;
    }

    if (kind == VL_FMT_FLAG_FIXED && total <= 0) {
        // Below the last place: zeros, or a 1 in the last place after rounding.
        bool one = vl_decimal_exp(f, prec) + 0.5f >= 1.0f;
        Out out{s, end - 1};
        if (prec == 0) {
            out.put(one ? '1' : '0');
        } else {
            out.put('0');
            out.put('.');
            for (int i = 1; i < prec; i++) {
                out.put('0');
            }
            out.put(one ? '1' : '0');
        }
        *out.s = 0;
        return int(out.s - buf);
    }

    int max_digits = total < 9 ? total : 9;
    int n = max_digits < 6 ? max_digits : 6;
    auto scaled = [&](int nd) -> uint32_t {
        int p = nd - 1 - e;
        if (nd > 6 && p > 1) {
            if (nd == 7 || p == 2) {
                return uint32_t(vl_decimal_exp(f, p - 1) + 0.5f) * 10;
            }
            return uint32_t(vl_decimal_exp(f, p - 2) + 0.5f) * 100;
        }
        return uint32_t(vl_decimal_exp(f, p) + 0.5f);
    };

    uint32_t d = 0;
    if (f != 0) {
        for (;;) {
            d = scaled(n);
            float rb = read_back(d, n, e);
            if (same_handle_value(rb, f)) {
                break;
            }
            // Step toward the value, halving the step, keeping the closest candidate.
            uint32_t lo = pow10_u32[n - 1], hi = pow10_u32[n];
            uint32_t best = d;
            double best_err = fabs(double(rb) - double(f));
            uint32_t step = n <= 6 ? 1 : 1u << (3 * (n - 6));
            uint32_t cur = d;
            bool exact = false;
            for (int tries = 0; tries < 12; tries++) {
                if (rb < f) {
                    cur = cur + step < hi ? cur + step : hi;
                } else {
                    cur = cur >= lo + step ? cur - step : lo;
                }
                rb = read_back(cur, n, e);
                if (same_handle_value(rb, f)) {
                    exact = true;
                    break;
                }
                double err = fabs(double(rb) - double(f));
                if (err < best_err || (err == best_err && cur % 10 == 0 && best % 10 != 0)) {
                    best = cur;
                    best_err = err;
                }
                if (step == 1) {
                    break;
                }
                step /= 2;
            }
            if (exact) {
                d = cur;
                break;
            }
            if (n < max_digits) {
                n++;
                continue;
            }
            d = best;
            break;
        }
    }
    char *t = vl_format_mantissa(d, pow10_u32[n], s, end, n, switch_limit, total - n, prec, e, flags);
    return int(t - buf);
}
