// UTF-8 helpers and ASCII character classes.
//
// utf8_check accepts only well-formed UTF-8: no overlong forms, no surrogates, nothing
// past U+10FFFF, so every str the system makes from outside text is valid.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/misc.h"

unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    int extra;
    if (c >= 0xf0) {
        c &= 0x07;
        extra = 3;
    } else if (c >= 0xe0) {
        c &= 0x0f;
        extra = 2;
    } else {
        c &= 0x1f;
        extra = 1;
    }
    while (extra-- > 0 && utf8_is_cont(*s)) {
        c = (c << 6) | (*s++ & 0x3f);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    // Characters are the bytes that are not continuation bytes (10xxxxxx).
    size_t conts = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes the continuation bytes are exactly those
    // below -64. Each lane counts down by one per continuation byte, for at most 255 rows
    // before the lanes are summed.
    const __m128i limit = _mm_set1_epi8(-64);
    const __m128i zero = _mm_setzero_si128();
    while (len - i >= 16) {
        size_t rows = (len - i) / 16;
        if (rows > 255) {
            rows = 255;
        }
        __m128i acc = zero;
        for (size_t r = 0; r < rows; r++, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            acc = _mm_sub_epi8(acc, _mm_cmplt_epi8(v, limit));
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        conts += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    // Eight bytes at a time: a continuation byte has bit 7 set and bit 6 clear.
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        const uint64_t high = w & 0x8080808080808080ull;
        if (high == 0) {
            continue;
        }
        conts += size_t(__builtin_popcountll(high & ~(w << 1)));
    }
    for (; i < len; i++) {
        conts += utf8_is_cont(s[i]) ? 1 : 0;
    }
    return len - conts;
}

bool utf8_check(const uint8_t *s, size_t len) {
    const uint8_t *end = s + len;
    while (s < end) {
        // Runs of ASCII eight bytes at a time.
        while (end - s >= 8) {
            uint64_t w;
            memcpy(&w, s, 8);
            if ((w & 0x8080808080808080ull) != 0) {
                break;
            }
            s += 8;
        }
        if (s == end) {
            break;
        }
        uint8_t c = *s++;
        if (c < 0x80) {
            continue;
        }
        int need;
        unichar cp;
        if (c >= 0xc2 && c <= 0xdf) {
            need = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            need = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            need = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - s < need) {
            return false;
        }
        for (int i = 0; i < need; i++) {
            if (!utf8_is_cont(s[i])) {
                return false;
            }
            cp = (cp << 6) | (s[i] & 0x3f);
        }
        s += need;
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
    }
    return true;
}

// ASCII character classes, one byte per code: 0x01 printable, 0x02 white space, 0x04
// decimal digit, 0x08 letter, 0x10 upper case, 0x20 lower case, 0x40 hexadecimal digit.
// Codes 128 and above belong to no class.
namespace {

enum : uint8_t {
    FL_PRINT = 0x01,
    FL_SPACE = 0x02,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

constexpr uint8_t attr_of(unsigned c) {
    uint8_t a = 0;
    if ((c >= 0x09 && c <= 0x0d) || (c >= 0x20 && c <= 0x7e)) {
        a |= FL_PRINT;
    }
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20) {
        a |= FL_SPACE;
    }
    if (c >= '0' && c <= '9') {
        a |= FL_DIGIT | FL_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        a |= FL_ALPHA | FL_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        a |= FL_ALPHA | FL_LOWER;
    }
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        a |= FL_XDIGIT;
    }
    return a;
}

struct attr_table_t {
    uint8_t v[128];
    constexpr attr_table_t() : v() {
        for (unsigned c = 0; c < 128; c++) {
            v[c] = attr_of(c);
        }
    }
};

constexpr attr_table_t attr;

static_assert(attr.v['0'] == 0x45 && attr.v['A'] == 0x59 && attr.v['G'] == 0x19 && attr.v['a'] == 0x69 &&
              attr.v['g'] == 0x29 && attr.v['!'] == 0x01 && attr.v[0x7f] == 0 && attr.v[' '] == 0x03);

inline bool has(unichar c, uint8_t bits) {
    return c < 128 && (attr.v[c] & bits) != 0;
}

} // namespace

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    return utf8_charlen(s, size_t(ptr - s));
}

bool unichar_isspace(unichar c) {
    return has(c, FL_SPACE);
}
bool unichar_isalpha(unichar c) {
    return has(c, FL_ALPHA);
}
bool unichar_isprint(unichar c) {
    return has(c, FL_PRINT);
}
bool unichar_isdigit(unichar c) {
    return has(c, FL_DIGIT);
}
bool unichar_isxdigit(unichar c) {
    return has(c, FL_XDIGIT);
}
bool unichar_isident(unichar c) {
    return has(c, FL_ALPHA | FL_DIGIT) || c == '_';
}
bool unichar_isalnum(unichar c) {
    return has(c, FL_ALPHA | FL_DIGIT);
}
bool unichar_isupper(unichar c) {
    return has(c, FL_UPPER);
}
bool unichar_islower(unichar c) {
    return has(c, FL_LOWER);
}
unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 32 : c;
}
unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}
int unichar_xdigit_value(unichar c) {
    // Callers check unichar_isxdigit first; anything else gives -1.
    if (!unichar_isxdigit(c)) {
        return -1;
    }
    unichar n = c - '0';
    if (n < 10) {
        return int(n);
    }
    return int((n & ~unichar(0x20)) - 7);
}
