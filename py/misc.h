// Memory helpers of the interpreter (the `m_` layer over the GC heap), checked size
// arithmetic, the growable text buffer `vstr_t` and UTF-8 helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/vlconfig.h"

// ---- Byte comparison ---------------------------------------------------------------------

// Whether len bytes at a and b are equal; short runs are compared without a library call,
// in two overlapping words.
VL_ALWAYSINLINE bool vl_bytes_equal(const void *a_in, const void *b_in, size_t len) {
    const char *a = static_cast<const char *>(a_in);
    const char *b = static_cast<const char *>(b_in);
    if (len >= 8) {
        if (len > 16) {
            return memcmp(a, b, len) == 0;
        }
        uint64_t a0, a1, b0, b1;
        memcpy(&a0, a, 8);
        memcpy(&b0, b, 8);
        memcpy(&a1, a + len - 8, 8);
        memcpy(&b1, b + len - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (len >= 4) {
        uint32_t a0, a1, b0, b1;
        memcpy(&a0, a, 4);
        memcpy(&b0, b, 4);
        memcpy(&a1, a + len - 4, 4);
        memcpy(&b1, b + len - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    for (size_t i = 0; i < len; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// ---- Checked size arithmetic -----------------------------------------------------------
// Every allocation size is computed through these; an overflow raises MemoryError.

VL_NORETURN void m_malloc_fail(size_t num_bytes);

inline size_t vl_size_mul(size_t a, size_t b) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

inline size_t vl_size_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

// a * b + c, checked.
inline size_t vl_size_mul_add(size_t a, size_t b, size_t c) {
    return vl_size_add(vl_size_mul(a, b), c);
}

// ---- Heap allocation -------------------------------------------------------------------
// Helper flags of the m_ layer.
enum : unsigned {
    M_FLAG_RAISE = 2,      // raise the out-of-memory error on failure
    M_FLAG_COLLECT = 4,    // the block holds pointers: scan it
    M_FLAG_FINALISER = 8,  // the block's type has __del__ to run when freed
};

void *m_malloc_helper(size_t num_bytes, unsigned flags);
// Scanned, raises: for anything that holds handles or pointers.
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
// Not scanned (pure data: text, byte buffers), raises / does not raise.
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);

// Blocks handed to code that expects a C-library style allocator; they live until freed
// or until the interpreter instance ends.
void *m_tracked_calloc(size_t nmemb, size_t size);
void m_tracked_free(void *ptr);

// Typed forms. Counts are checked.
#define m_new(type, num) ((type *)(m_malloc(vl_size_mul(sizeof(type), (num)))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(vl_size_mul(sizeof(type), (num)))))
#define m_new0(type, num) ((type *)(m_malloc0(vl_size_mul(sizeof(type), (num)))))
#define m_new_data(type, num) ((type *)(m_malloc_without_collect(vl_size_mul(sizeof(type), (num)))))
#define m_new_obj(type) (m_new(type, 1))
#define m_renew(type, ptr, old_num, new_num) \
    ((type *)(m_realloc((ptr), vl_size_mul(sizeof(type), (new_num)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), vl_size_mul(sizeof(type), (new_num)), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))

// ---- Text buffer -----------------------------------------------------------------------

struct vl_print_t;

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, vl_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}
inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
inline size_t vstr_len(const vstr_t *vstr) {
    return vstr->len;
}
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- UTF-8 -----------------------------------------------------------------------------

typedef uint32_t unichar;

// Decodes the code point starting at s (which must be a valid sequence start).
unichar utf8_get_char(const uint8_t *s);
// Advances past one code point.
const uint8_t *utf8_next_char(const uint8_t *s);
// Number of code points in [s, s + len).
size_t utf8_charlen(const uint8_t *s, size_t len);
// True when [s, s + len) is well-formed UTF-8.
bool utf8_check(const uint8_t *s, size_t len);
inline bool utf8_is_nonascii(uint8_t c) {
    return c & 0x80;
}
inline bool utf8_is_cont(uint8_t c) {
    return (c & 0xc0) == 0x80;
}

// ---- Character classes (ASCII) ---------------------------------------------------------

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
int unichar_xdigit_value(unichar c);
