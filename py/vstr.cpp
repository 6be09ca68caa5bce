// The growable text buffer.
#include <cstdarg>
#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// Builds and edits a byte buffer described by a pointer, a used length and a capacity, held either
// in heap memory or in storage lent by the caller. Appends and inserts first reserve room through
// one growth helper, then write at the end or shift the tail, and the cuts only move bytes and
// lower the length. Lent storage cannot grow, so running out of it raises RuntimeError. An init
// function must run before the others, and growth may move the block, which invalidates pointers
// handed out earlier.
[[noreturn]] void fixed_buffer_full() {
    vl_raise_msg(&vl_type_RuntimeError, nullptr);
}

// Makes room for `size` more bytes.
void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    const size_t need = vl_size_add(vstr->len, size);
    if (need <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        fixed_buffer_full();
    }
    // Leaves 17 to 24 spare bytes, so that short appends do not each reallocate: a need of 20
    // gives 36, rounded down to 32, plus 8 makes 40.
    const size_t new_alloc = (vl_size_add(need, 16) & ~size_t(7)) + 8;
    // The final + 8 can wrap to a small number when need is close to SIZE_MAX.
    if (new_alloc < need) {
        m_malloc_fail(SIZE_MAX);
    }
    char *new_buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
}

void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

} // namespace

void vstr_init(vstr_t *vstr, size_t alloc) {
    // A request for zero still gets one byte, so the block is never empty.
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = static_cast<char *>(m_malloc_without_collect(alloc));
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // Here len + 1 would wrap to 0.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    // The extra byte lets a terminator be added later without growing. The len bytes counted as
    // used are not filled in here.
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, vl_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    // Lent storage stays with the caller; only a heap block is released.
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        vstr_clear(vstr);
        m_free(vstr);
    }
}

// Grows by exactly size and returns the start of the new space, which lies at the old capacity,
// not at len. The length is unchanged.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        fixed_buffer_full();
    }
    const size_t new_alloc = vl_size_add(vstr->alloc, size);
    char *new_buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    char *p = new_buf + vstr->alloc;
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
    return p;
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    // The new bytes count as used before the caller has written them.
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        if (vstr->fixed_buf) {
            fixed_buffer_full();
        }
        vstr_extend(vstr, 1);
    }
    // The terminator sits outside len, so the next append overwrites it.
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    *vstr_add_len(vstr, 1) = char(b);
}

// Encodes the code point as UTF-8 in one to four bytes; 0x20AC takes the three-byte branch and
// becomes E2 82 AC.
void vstr_add_char(vstr_t *vstr, uint32_t c) {
    if (c < 0x80) {
        vstr_add_byte(vstr, uint8_t(c));
    } else if (c < 0x800) {
        char *p = vstr_add_len(vstr, 2);
        p[0] = char(0xc0 | (c >> 6));
        p[1] = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        char *p = vstr_add_len(vstr, 3);
        p[0] = char(0xe0 | (c >> 12));
        p[1] = char(0x80 | ((c >> 6) & 0x3f));
        p[2] = char(0x80 | (c & 0x3f));
    } else {
        char *p = vstr_add_len(vstr, 4);
        p[0] = char(0xf0 | (c >> 18));
        p[1] = char(0x80 | ((c >> 12) & 0x3f));
        p[2] = char(0x80 | ((c >> 6) & 0x3f));
        p[3] = char(0x80 | (c & 0x3f));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    vstr_ensure_extra(vstr, len);
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    // The tail must shift up before the byte is stored, or the byte at byte_pos would be lost.
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = char(b);
    vstr->len++;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    // One byte, as the line editor inserts it; multi-byte characters arrive byte by byte.
    vstr_ins_byte(vstr, char_pos, uint8_t(chr));
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the remaining length avoids overflow in byte_pos + bytes_to_cut. With length
    // 10, position 3 and cut 4, three bytes move down and the length becomes 6.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    // Formatted output goes through the callback, so it is appended after the existing content.
    vl_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    vl_vprintf(&print, fmt, ap);
    va_end(ap);
}
