// The str and bytes types: construction, access, printed forms, operators, subscription,
// iteration, constructors and the type records. The methods are in py/objstr_methods.cpp,
// formatting in py/objstr_format.cpp.
#include "py/objstr.h"

#include <cstdio>
#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// The bytearray type and its constructors (the binary-data layer), linked in when that
// layer is part of the firmware.
extern const vl_obj_type_t vl_type_bytearray __attribute__((weak));
// These are weak references: with no definition linked in, the address is null, so each must be
// compared with nullptr before it is called.
vl_obj_t vl_obj_new_bytearray(size_t n, const void *items) __attribute__((weak));
vl_obj_t vl_obj_new_bytearray_take(size_t n, void *block) __attribute__((weak));

namespace {

// When the bytearray type is not linked in, its address is null, which no real type record has, so
// the test is simply false.
bool is_bytearray_type(const vl_obj_type_t *t) {
    return t == &vl_type_bytearray;
}

} // namespace

// ---- Construction ----------------------------------------------------------------------

constinit const vl_obj_str_t vl_const_empty_bytes_obj = {{&vl_type_bytes}, 5381 & 0xff, 0,
                                                         reinterpret_cast<const uint8_t *>("")};

// A text object's hash may be left 0 (not computed yet): whoever needs it computes it from
// the bytes (vl_obj_hash stores it then), and comparisons skip the hash test. Texts are
// hashed when they are made only where the hash is known anyway (from the interned-string
// lookup), so building long results never walks their bytes an extra time.

namespace {

// Copies the bytes into a block of their own with a 0 byte after them. If data is null, the
// content is left unset and the hash stays 0, and the caller must fill in the bytes before the
// object is used.
vl_obj_t new_str_copy_hashed(const vl_obj_type_t *type, const uint8_t *data, size_t len, qstr_hash_t hash) {
    vl_obj_str_t *s = vl_obj_malloc(vl_obj_str_t, type);
    s->len = len;
    s->hash = 0;
    // The fields get defined values before the second allocation, so the half-built object never
    // holds a wild data pointer.
    s->data = nullptr;
    uint8_t *buf = m_new_data(uint8_t, vl_size_add(len, 1));
    if (data != nullptr) {
        if (len != 0) {
            memcpy(buf, data, len);
        }
        s->hash = hash;
    }
    // The 0 byte is not counted in len. vl_obj_str_get_str relies on it to hand the data out as a
    // C string.
    buf[len] = 0;
    s->data = buf;
    return vl_obj_from_ptr(s);
}

} // namespace

vl_obj_t vl_obj_new_str_copy(const vl_obj_type_t *type, const uint8_t *data, size_t len) {
    return new_str_copy_hashed(type, data, len, 0);
}

namespace {

VL_NORETURN void raise_unicode_error() {
    vl_raise_msg_str(&vl_type_UnicodeError, nullptr);
}

// A str for bytes known to be valid UTF-8: the interned handle when there is one.
vl_obj_t new_str_valid(const char *data, size_t len) {
    if (len > VL_QSTR_MAX_LEN) {
        // Too long to be interned.
        return vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>(data), len);
    }
    // One hash serves both the lookup and, on a miss, the new object. A miss does not intern the
    // text, so strings built at run time do not fill the intern table.
    const qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(data), len);
    qstr q = qstr_find_strn_hashed(data, len, hash);
    if (q != 0) {
        return vl_obj_new_qstr(q);
    }
    return new_str_copy_hashed(&vl_type_str, reinterpret_cast<const uint8_t *>(data), len, hash);
}

} // namespace

// The entry for bytes not yet known to be UTF-8. The result may be an interned handle instead of a
// heap object, so callers must not cast it to vl_obj_str_t without testing for that.
vl_obj_t vl_obj_new_str(const char *data, size_t len) {
    if (!utf8_check(reinterpret_cast<const uint8_t *>(data), len)) {
        raise_unicode_error();
    }
    return new_str_valid(data, len);
}

vl_obj_t vl_obj_new_str_from_cstr(const char *s) {
    return vl_obj_new_str(s, strlen(s));
}

// Interns the text instead of just looking it up. There is no UTF-8 check here, so the bytes must
// already be valid.
vl_obj_t vl_obj_new_str_via_qstr(const char *data, size_t len) {
    return vl_obj_new_qstr(qstr_from_strn(data, len));
}

vl_obj_t vl_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return vl_const_empty_bytes;
    }
    return vl_obj_new_str_copy(&vl_type_bytes, data, len);
}

// Passing null data skips the copy and leaves the hash at 0. The bytes can therefore still be
// written here, while no one else holds the object, without making a stored hash stale.
vl_obj_t vl_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return vl_const_empty_bytes;
    }
    vl_obj_t o = vl_obj_new_str_copy(&vl_type_bytes, nullptr, len);
    vl_obj_str_t *s = vl_obj_to_ptr<vl_obj_str_t>(o);
    memset(const_cast<uint8_t *>(s->data), 0, len);
    return o;
}

// Bytes is the fallback: a type that is neither str nor an available bytearray gets a bytes
// object. The str branch checks UTF-8 and can raise.
vl_obj_t vl_obj_new_str_of_type(const vl_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &vl_type_str) {
        return vl_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    if (is_bytearray_type(type) && vl_obj_new_bytearray != nullptr) {
        return vl_obj_new_bytearray(len, data);
    }
    return vl_obj_new_bytes(data, len);
}

// Text already known to be valid for its type (pieces of a str cut at character
// boundaries): no UTF-8 check.
vl_obj_t vl_str_new_piece(const vl_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &vl_type_str) {
        return new_str_valid(reinterpret_cast<const char *>(data), len);
    }
    return vl_obj_new_str_of_type(type, data, len);
}

// Consumes the vstr: its block becomes the object's data where possible and is otherwise released,
// so the caller must not use the content afterwards. The bytes are not checked as UTF-8; for str
// that is up to the caller.
vl_obj_t vl_obj_new_str_type_from_vstr(const vl_obj_type_t *type, vstr_t *vstr) {
    qstr_hash_t hash = 0;
    // Only a str short enough to be interned is hashed and looked up. Otherwise the hash stays 0
    // and is stored that way at the end.
    if (type == &vl_type_str && vstr->len <= VL_QSTR_MAX_LEN) {
        hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len);
        qstr q = qstr_find_strn_hashed(vstr->buf, vstr->len, hash);
        if (q != 0) {
            vstr_clear(vstr);
            vstr->alloc = 0;
            return vl_obj_new_qstr(q);
        }
    }
    // The taking constructor needs a heap block it can keep. A fixed buffer belongs to someone
    // else, so its content is copied by the other constructor, which also serves when taking is
    // not available.
    if (is_bytearray_type(type) && vl_obj_new_bytearray != nullptr &&
        (vstr->fixed_buf || vl_obj_new_bytearray_take == nullptr)) {
        vl_obj_t r = vl_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        return r;
    }
    if (type == &vl_type_bytes && vstr->len == 0) {
        vstr_clear(vstr);
        return vl_const_empty_bytes;
    }
    uint8_t *data;
    const size_t len = vstr->len;
    // The finished block must be exactly len + 1 bytes. With len 5, an alloc of 16 is cut down to
    // 6, an alloc of 5 grows to 6, and an alloc of 6 is used as it is.
    if (vstr->fixed_buf) {
        // A caller's buffer cannot be taken over: copy it.
        data = m_new_data(uint8_t, vl_size_add(len, 1));
        memcpy(data, vstr->buf, len);
    } else if (vstr->alloc != len + 1) {
        data = static_cast<uint8_t *>(m_realloc(vstr->buf, vl_size_add(len, 1)));
    } else {
        data = reinterpret_cast<uint8_t *>(vstr->buf);
    }
    data[len] = 0;
    // The block now belongs to the new object. The vstr must forget it, or clearing the vstr later
    // would release data that is still in use.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    if (is_bytearray_type(type) && vl_obj_new_bytearray_take != nullptr) {
        // The bytearray's items are this block (with its 0 byte as spare room).
        return vl_obj_new_bytearray_take(len, data);
    }
    vl_obj_str_t *s = vl_obj_malloc(vl_obj_str_t, type);
    s->len = len;
    s->data = data;
    s->hash = hash;
    return vl_obj_from_ptr(s);
}

vl_obj_t vl_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len)) {
        // Raising does not return, so the buffer has to be released first.
        vstr_clear(vstr);
        raise_unicode_error();
    }
    return vl_obj_new_str_type_from_vstr(&vl_type_str, vstr);
}

// Skips the UTF-8 check that vl_obj_new_str_from_vstr makes, for callers whose buffer is already
// known to hold whole, valid characters.
vl_obj_t vl_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return vl_obj_new_str_type_from_vstr(&vl_type_str, vstr);
}

vl_obj_t vl_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return vl_obj_new_str_type_from_vstr(&vl_type_bytes, vstr);
}

// ---- Access ----------------------------------------------------------------------------

bool vl_obj_is_str_or_bytes(vl_obj_t o) {
    // An interned handle is not a pointer and has no type field, so it has to be recognised before
    // the object is read.
    if (vl_obj_is_qstr(o)) {
        return true;
    }
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *t = vl_obj_to_ptr<vl_obj_base_t>(o)->type;
    // A type is recognised by its operator function, not by its address. Both type records below
    // use vl_obj_str_binary_op, so giving either of them another function would make its objects
    // fail this test, and with it vl_obj_str_get_data.
    return VL_OBJ_TYPE_HAS_SLOT(t, binary_op) && VL_OBJ_TYPE_GET_SLOT(t, binary_op) == vl_obj_str_binary_op;
}

// The caller must already know that this is a str or bytes: anything but an interned handle is
// read as a vl_obj_str_t without a test. The pointer leads into the object's own data, not to a
// copy.
const char *vl_obj_str_get_data_no_check(vl_obj_t o, size_t *len) {
    if (vl_obj_is_qstr(o)) {
        return reinterpret_cast<const char *>(qstr_data(vl_obj_qstr_value(o), len));
    }
    const vl_obj_str_t *s = vl_obj_to_ptr<const vl_obj_str_t>(o);
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}

const char *vl_obj_str_get_data(vl_obj_t o, size_t *len) {
    if (!vl_obj_is_str_or_bytes(o)) {
        vl_str_bad_implicit_conversion(o);
    }
    return vl_obj_str_get_data_no_check(o, len);
}

// The length is dropped, so a 0 byte inside the text ends it early for C code: 'a\0b' is read as
// a.
const char *vl_obj_str_get_str(vl_obj_t o) {
    size_t len;
    // Every text owns its 0 byte after the content (interned ones included).
    return vl_obj_str_get_data(o, &len);
}

vl_obj_t vl_obj_str_intern_checked(vl_obj_t o) {
    size_t len;
    const char *d = vl_obj_str_get_data(o, &len);
    return vl_obj_new_qstr(qstr_from_strn(d, len));
}

// Characters for str, bytes for the rest: the two bytes c3 a9 count as 1 in a str and as 2 in a
// bytes object. The str count has to walk the data.
size_t vl_obj_str_charlen(vl_obj_t o) {
    size_t len;
    const char *d = vl_obj_str_get_data_no_check(o, &len);
    if (vl_obj_get_type(o) == &vl_type_str) {
        return utf8_charlen(reinterpret_cast<const uint8_t *>(d), len);
    }
    return len;
}

// Compares content, not types, so a str and a bytes object with the same bytes are equal here;
// callers that must keep them apart have to test the types themselves.
bool vl_obj_str_equal(vl_obj_t a, vl_obj_t b) {
    if (vl_obj_is_qstr(a) && vl_obj_is_qstr(b)) {
        // Interned strings are unique: equal texts have equal ids.
        return a == b;
    }
    size_t ha = vl_obj_is_qstr(a) ? qstr_hash(vl_obj_qstr_value(a)) : vl_obj_to_ptr<vl_obj_str_t>(a)->hash;
    size_t hb = vl_obj_is_qstr(b) ? qstr_hash(vl_obj_qstr_value(b)) : vl_obj_to_ptr<vl_obj_str_t>(b)->hash;
    // Different hashes prove different texts, but equal hashes prove nothing, so the bytes are
    // still compared after this.
    if (ha != 0 && hb != 0 && ha != hb) {
        return false;
    }
    size_t la, lb;
    const char *da = vl_obj_str_get_data_no_check(a, &la);
    const char *db = vl_obj_str_get_data_no_check(b, &lb);
    return la == lb && memcmp(da, db, la) == 0;
}

void vl_str_bad_implicit_conversion(vl_obj_t o) {
    // The message names the opposite type as the target: a str object is reported as not
    // convertible to bytes, and everything else, an int for instance, as not convertible to str.
    vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert '%q' object to %q implicitly"), vl_obj_get_type_qstr(o),
                            vl_obj_is_str(o) ? VL_QSTR_bytes : VL_QSTR_str);
}

// Accepts an argument of the same type and lets bytes and bytearray stand in for each other in
// both directions. A str mixes with neither and raises TypeError.
void vl_str_check_arg_type(const vl_obj_type_t *self_type, vl_obj_t arg) {
    const vl_obj_type_t *t = vl_obj_get_type(arg);
    if (t == self_type) {
        return;
    }
    if ((is_bytearray_type(t) && (self_type == &vl_type_bytes || is_bytearray_type(self_type))) ||
        (is_bytearray_type(self_type) && t == &vl_type_bytes)) {
        return;
    }
    vl_str_bad_implicit_conversion(arg);
}

// ---- Indexing --------------------------------------------------------------------------

const uint8_t *vl_str_index_to_ptr(const vl_obj_type_t *type, const uint8_t *data, size_t len, vl_obj_t index,
                                   bool is_slice) {
    // For byte types an index is a plain offset. For str the characters have to be walked, so the
    // cost grows with the distance from the end where the walk starts. The result points at the
    // start of a character, or at the end of the data for a slice bound.
    if (type != &vl_type_str) {
        return data + vl_get_index(type, len, index, is_slice);
    }
    vl_int_t n;
    if (vl_obj_is_small_int(index)) {
        n = vl_obj_small_int_value(index);
    } else if (!vl_obj_get_int_maybe(index, &n)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("string indices must be integers, not %s"), vl_obj_get_type_str(index));
    }
    const uint8_t *top = data + len;
    const uint8_t *s;
    if (n < 0) {
        // Count character starts backward from the last byte.
        s = top;
        // For the bytes 61 c3 a9 and index -1, the first step back lands on a9, a continuation
        // byte that does not count; the second lands on c3, n becomes 0 and the two-byte character
        // is found. The test against data comes before the step, so nothing before the text is
        // read.
        while (n < 0) {
            if (s == data) {
                if (is_slice) {
                    return data;
                }
                vl_raise_IndexError(VL_ERROR_TEXT("string index out of range"));
            }
            --s;
            if (!utf8_is_cont(*s)) {
                ++n;
            }
        }
        return s;
    }
    s = data;
    for (;;) {
        // The end is tested before n, so an index equal to the length is an error for a plain
        // index but gives the end pointer for a slice: with 'ab', index 2 raises and the slice
        // bound 2 yields top.
        if (s >= top) {
            if (is_slice) {
                return top;
            }
            vl_raise_IndexError(VL_ERROR_TEXT("string index out of range"));
        }
        if (n == 0) {
            return s;
        }
        s = utf8_next_char(s);
        --n;
    }
}

// Finds the first match when direction is positive and the last one otherwise, or gives nullptr.
// An empty needle matches at the start or at the end respectively.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction) {
    // The unsigned subtraction for span further down would wrap without this test.
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    const uint8_t first = needle[0];
    if (direction > 0) {
        if (nlen == 1) {
            return static_cast<const uint8_t *>(memchr(haystack, first, hlen));
        }
        // The C library's search (linear time for any needle) finds the first match.
        return static_cast<const uint8_t *>(memmem(haystack, hlen, needle, nlen));
    }
    // Backward: candidates for the first byte from the last possible position down.
    size_t span = hlen - nlen + 1;
    // The span covers the start positions still open. For ab in abaa it begins as 3: the last a is
    // at 2 and is followed by a, so the span shrinks to 2, and the a at 0 matches. Setting it to
    // the rejected offset leaves that position out, so the loop must end.
    while (span != 0) {
        const uint8_t *p = static_cast<const uint8_t *>(memrchr(haystack, first, span));
        if (p == nullptr) {
            return nullptr;
        }
        // The first byte is already known to match. For a one-byte needle this compares nothing
        // and succeeds at once.
        if (memcmp(p + 1, needle + 1, nlen - 1) == 0) {
            return p;
        }
        span = size_t(p - haystack);
    }
    return nullptr;
}

// ---- Printing --------------------------------------------------------------------------

namespace {

// Single quotes are the default. Double quotes are used when the text has a single quote but no
// double one, as in "it's"; with both present, single quotes are used and those inside are
// escaped.
char pick_quote(const uint8_t *data, size_t len) {
    bool has_single = memchr(data, '\'', len) != nullptr;
    bool has_double = memchr(data, '"', len) != nullptr;
    return has_single && !has_double ? '"' : '\'';
}

void print_bytes(const vl_print_t *print, const uint8_t *data, size_t len) {
    if (len != 0) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    }
}

// The representation of a str, character by character.
void uni_print_quoted(const vl_print_t *print, const uint8_t *data, size_t len) {
    const char quote = pick_quote(data, len);
    print_bytes(print, reinterpret_cast<const uint8_t *>(&quote), 1);
    const uint8_t *s = data;
    const uint8_t *top = data + len;
    const uint8_t *run = s; // start of characters printed as they are
    while (s < top) {
        const uint8_t *next = utf8_next_char(s);
        // If the last character is cut short by the length, the step must not lead past the data,
        // since the run printed later is measured from these pointers.
        if (next > top) {
            next = top;
        }
        unichar c = utf8_get_char(s);
        // The longest escape is backslash, U and eight digits: 10 characters and the terminating
        // 0.
        char esc[12];
        // While n stays 0 the character joins the current run and is printed unchanged. That also
        // holds for characters that match no case below, so é is shown as itself.
        int n = 0;
        // Tested before the printable range, which contains the quotes and the backslash and would
        // let them through unescaped. The quote kind that was not picked needs no escape.
        if (c == unichar(quote) || c == '\\') {
            esc[0] = '\\';
            esc[1] = char(c);
            n = 2;
        } else if (c >= 0x20 && c <= 0x7e) {
            n = 0;
        } else if (c == '\n') {
            n = snprintf(esc, sizeof esc, "\\n");
        } else if (c == '\r') {
            n = snprintf(esc, sizeof esc, "\\r");
        } else if (c == '\t') {
            n = snprintf(esc, sizeof esc, "\\t");
        } else if (c <= 0x1f || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
            n = snprintf(esc, sizeof esc, "\\x%02x", unsigned(c));
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            n = snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
        } else if (c == 0x1ffff) {
            n = snprintf(esc, sizeof esc, "\\U%08x", unsigned(c));
        }
        // Plain characters are written in one call per run. For ab, newline, cd, this writes ab,
        // then the escape, and cd follows after the loop as the last run.
        if (n > 0) {
            print_bytes(print, run, size_t(s - run));
            print_bytes(print, reinterpret_cast<const uint8_t *>(esc), size_t(n));
            run = next;
        }
        s = next;
    }
    print_bytes(print, run, size_t(top - run));
    print_bytes(print, reinterpret_cast<const uint8_t *>(&quote), 1);
}

} // namespace

namespace {

// The byte-wise quoting shared by repr and JSON: `quote` and backslash escaped, bytes kept
// as they are when `keep` says so, \n \r \t by name, anything else as `other` (a printf
// format taking the byte).
template <typename Keep>
void print_escaped_bytes(const vl_print_t *print, const uint8_t *data, size_t len, char quote, Keep keep,
                         const char *other) {
    print_bytes(print, reinterpret_cast<const uint8_t *>(&quote), 1);
    const uint8_t *run = data;
    for (size_t i = 0; i < len; i++) {
        const uint8_t c = data[i];
        char esc[8];
        int n = 0;
        // Must come before keep, because both callers' keep functions accept the quote and the
        // backslash.
        if (c == uint8_t(quote) || c == '\\') {
            esc[0] = '\\';
            esc[1] = char(c);
            n = 2;
        } else if (keep(c)) {
            n = 0;
        } else if (c == '\n') {
            n = snprintf(esc, sizeof esc, "\\n");
        } else if (c == '\r') {
            n = snprintf(esc, sizeof esc, "\\r");
        } else if (c == '\t') {
            n = snprintf(esc, sizeof esc, "\\t");
        } else {
            n = snprintf(esc, sizeof esc, other, unsigned(c));
        }
        if (n > 0) {
            print_bytes(print, run, size_t(data + i - run));
            print_bytes(print, reinterpret_cast<const uint8_t *>(esc), size_t(n));
            // The next run starts after the escaped byte, so that byte is not printed a second
            // time in raw form.
            run = data + i + 1;
        }
    }
    print_bytes(print, run, size_t(data + len - run));
    print_bytes(print, reinterpret_cast<const uint8_t *>(&quote), 1);
}

} // namespace

void vl_str_print_quoted(const vl_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // With is_bytes, values from 0x80 up are escaped, so c3 a9 prints as \xc3\xa9. Without it they
    // pass through unchanged and multi-byte characters stay whole.
    print_escaped_bytes(
        print, data, len, pick_quote(data, len),
        [is_bytes](uint8_t c) { return (c >= 0x20 && c <= 0x7e) || (!is_bytes && c >= 0x80); }, "\\x%02x");
}

void vl_str_print_json(const vl_print_t *print, const uint8_t *data, size_t len) {
    print_escaped_bytes(print, data, len, '"', [](uint8_t c) { return c >= 0x20; }, "\\u%04x");
}

namespace {

void uni_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind_in) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(self_in, &len));
    // PRINT_EXC_SUBCLASS is a flag that can be combined with a kind, and the equality tests below
    // would fail if it were left in.
    const unsigned kind = kind_in & ~PRINT_EXC_SUBCLASS;
    if (kind == PRINT_JSON) {
        vl_str_print_json(print, data, len);
    } else if (kind == PRINT_STR) {
        print_bytes(print, data, len);
    } else {
        uni_print_quoted(print, data, len);
    }
}

// Unlike a str, a bytes object keeps its b'' form for PRINT_STR as well; bare bytes come out for
// PRINT_RAW alone. This is why str(b'a') gives the four characters b'a'.
void str_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind_in) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(self_in, &len));
    const unsigned kind = kind_in & ~PRINT_EXC_SUBCLASS;
    if (kind == PRINT_JSON) {
        vl_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        print_bytes(print, data, len);
    } else {
        print_bytes(print, reinterpret_cast<const uint8_t *>("b"), 1);
        vl_str_print_quoted(print, data, len, true);
    }
}

// ---- Unary operations ------------------------------------------------------------------

vl_obj_t uni_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(self_in, &len));
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_int_from_uint(vl_uint_t(utf8_charlen(data, len)));
        default:
            return VL_OBJ_NULL;
    }
}

// bytes: truth is byte length != 0 (the generic truth of an object without this slot
// would be True for b''), length is the byte length.
vl_obj_t bytes_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    // The direct cast is possible because interned handles are str, so a bytes value is a real
    // object with these fields.
    const vl_obj_str_t *s = vl_obj_to_ptr<const vl_obj_str_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(s->len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_int_from_uint(vl_uint_t(s->len));
        default:
            return VL_OBJ_NULL;
    }
}

// ---- Slices ----------------------------------------------------------------------------

bool is_slice(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_slice);
}

VL_NORETURN void raise_step_error() {
    vl_raise_NotImplementedError(VL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
}

void check_step_one(const vl_obj_slice_t *sl) {
    // The step is compared by handle, so it must be None or the small integer 1; s[::2] and
    // s[::-1] both raise.
    if (sl->step != vl_const_none && sl->step != vl_obj_new_small_int(1)) {
        raise_step_error();
    }
}

vl_obj_t str_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    // The sentinel marks a read. Stores and deletes are turned down with VL_OBJ_NULL, because
    // texts are immutable.
    if (value != VL_OBJ_SENTINEL) {
        return VL_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(self_in, &len));
    if (is_slice(index)) {
        const vl_obj_slice_t *sl = vl_obj_to_ptr<const vl_obj_slice_t>(index);
        check_step_one(sl);
        const uint8_t *start = data;
        const uint8_t *stop = data + len;
        // Each bound is turned into a byte pointer on its own. For 'aéb'[1:2], with bytes 61 c3 a9
        // 62, start is offset 1 and stop is offset 3, so the piece is the two bytes of é.
        if (sl->start != vl_const_none) {
            start = vl_str_index_to_ptr(&vl_type_str, data, len, sl->start, true);
        }
        if (sl->stop != vl_const_none) {
            stop = vl_str_index_to_ptr(&vl_type_str, data, len, sl->stop, true);
        }
        // Crossed bounds as in 'abc'[2:1] mean an empty result. Without this test the negative
        // difference would turn into a huge size.
        if (stop <= start) {
            return vl_obj_new_qstr(VL_QSTR_);
        }
        return vl_str_new_piece(&vl_type_str, start, size_t(stop - start));
    }
    const uint8_t *s = vl_str_index_to_ptr(&vl_type_str, data, len, index, false);
    size_t n = 1;
    // The leading one bits of the first byte give the character's length. For 0xe2 (11100010), the
    // first shift leaves the top bit set and n is 2, the second makes it 3, and the third clears
    // it.
    if (*s >= 0x80) {
        for (uint8_t b = uint8_t(*s << 1); b & 0x80; b = uint8_t(b << 1)) {
            n++;
        }
    }
    // A character cut off by the end of the data must not be read beyond it.
    if (n > size_t(data + len - s)) {
        n = size_t(data + len - s);
    }
    return vl_obj_new_qstr(qstr_from_strn(reinterpret_cast<const char *>(s), n));
}

vl_obj_t bytes_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (value != VL_OBJ_SENTINEL) {
        return VL_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(self_in, &len));
    if (is_slice(index)) {
        vl_bound_slice_t b;
        if (!vl_seq_get_fast_slice_indexes(len, index, &b)) {
            raise_step_error();
        }
        // The difference is converted to an unsigned size without a test, so this depends on the
        // bounds having start no greater than stop.
        return vl_obj_new_bytes(data + b.start, size_t(b.stop - b.start));
    }
    // Indexing a bytes object gives a number, not a bytes object of length 1: b'abc'[0] is 97.
    size_t i = vl_get_index(&vl_type_bytes, len, index, false);
    return vl_obj_new_small_int(data[i]);
}

// ---- Iteration -------------------------------------------------------------------------

struct vl_obj_str_it_t {
    vl_obj_base_t base;
    // Holds the same function as the iter slot of the chosen type; make_str_iter sets both from
    // one flag so that they agree.
    vl_iternext_fun_t iternext;
    // The text being walked. Its data pointer and length are fetched again on each step instead of
    // being kept here.
    vl_obj_t str;
    // A byte offset, also when characters are walked; it then stands at the start of a character
    // or at the end.
    size_t cur;
};
// make_str_iter builds the iterator in the caller's buffer, so a field added here must still fit
// into it.
static_assert(sizeof(vl_obj_str_it_t) <= sizeof(vl_obj_iter_buf_t));

vl_obj_t str_it_iternext(vl_obj_t self_in) {
    vl_obj_str_it_t *it = vl_obj_to_ptr<vl_obj_str_it_t>(self_in);
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(it->str, &len));
    // The end leaves cur unchanged, so further calls keep reporting the end.
    if (it->cur >= len) {
        return VL_OBJ_NULL;
    }
    const uint8_t *s = data + it->cur;
    const uint8_t *next = utf8_next_char(s);
    if (next > data + len) {
        next = data + len;
    }
    const size_t n = size_t(next - s);
    // Moves by the bytes of one character: after é the offset is 2 higher, not 1.
    it->cur += n;
    return vl_obj_new_qstr(qstr_from_strn(reinterpret_cast<const char *>(s), n));
}

vl_obj_t str8_it_iternext(vl_obj_t self_in) {
    vl_obj_str_it_t *it = vl_obj_to_ptr<vl_obj_str_it_t>(self_in);
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(it->str, &len));
    if (it->cur >= len) {
        return VL_OBJ_NULL;
    }
    return vl_obj_new_small_int(data[it->cur++]);
}

VL_DEFINE_CONST_OBJ_TYPE(str_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, str_it_iternext);
VL_DEFINE_CONST_OBJ_TYPE(str8_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, str8_it_iternext);

// Nothing is allocated: the returned object is iter_buf itself, so it is valid just as long as
// that buffer.
vl_obj_t make_str_iter(vl_obj_t str, vl_obj_iter_buf_t *iter_buf, bool chars) {
    vl_obj_str_it_t *it = reinterpret_cast<vl_obj_str_it_t *>(iter_buf);
    it->base.type = chars ? &str_it_type : &str8_it_type;
    it->iternext = chars ? str_it_iternext : str8_it_iternext;
    it->str = str;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

vl_obj_t str_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return make_str_iter(self_in, iter_buf, true);
}

vl_obj_t bytes_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return make_str_iter(self_in, iter_buf, false);
}

// ---- Buffer access ---------------------------------------------------------------------

int vl_obj_str_get_buffer(vl_obj_t self_in, vl_buffer_info_t *info, vl_uint_t flags) {
    // A non-zero result refuses the request. Writing must be refused because data can be shared:
    // interned texts, the constant empty bytes, and the blocks that str and bytes objects share
    // after a conversion.
    if (flags & VL_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    const char *data = vl_obj_str_get_data_no_check(self_in, &len);
    // The cast is needed because the field is not const; the holder of this buffer must still not
    // write to it.
    info->buf = const_cast<char *>(data);
    info->len = len;
    info->typecode = 'B';
    return 0;
}

// ---- Comparison ------------------------------------------------------------------------

// Byte-wise comparison of two byte strings.
bool cmp_bytes(vl_binary_op_t op, const uint8_t *a, size_t la, const uint8_t *b, size_t lb) {
    // Equality can stop at the lengths; the ordering tests below need the first difference. UTF-8
    // keeps code point order when compared by bytes, so the same code serves str.
    if (op == VL_BINARY_OP_EQUAL) {
        return la == lb && memcmp(a, b, la) == 0;
    }
    const size_t n = la < lb ? la : lb;
    int c = n == 0 ? 0 : memcmp(a, b, n);
    if (c == 0) {
        // If one text is the start of the other, the shorter comes first: ab and abc agree over 2
        // bytes, and the lengths then give -1.
        c = la < lb ? -1 : (la > lb ? 1 : 0);
    }
    switch (op) {
        case VL_BINARY_OP_LESS:
            return c < 0;
        case VL_BINARY_OP_MORE:
            return c > 0;
        case VL_BINARY_OP_LESS_EQUAL:
            return c <= 0;
        // Stands for greater or equal, so callers may pass nothing but the five comparison
        // operators.
        default:
            return c >= 0;
    }
}

} // namespace

// ---- Binary operations -----------------------------------------------------------------

vl_obj_t vl_obj_str_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    const vl_obj_type_t *lhs_type = vl_obj_get_type(lhs);
    // Formatting takes the right operand as it is, whatever its type, so it must branch off before
    // the operand is checked below.
    if (op == VL_BINARY_OP_MODULO) {
        return vl_obj_str_modulo_format(lhs, rhs);
    }
    size_t llen;
    const uint8_t *ldata = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(lhs, &llen));
    if (op == VL_BINARY_OP_MULTIPLY || op == VL_BINARY_OP_INPLACE_MULTIPLY || op == VL_BINARY_OP_REVERSE_MULTIPLY) {
        vl_int_t n;
        if (!vl_obj_get_int_maybe(rhs, &n)) {
            return VL_OBJ_NULL;
        }
        // Must come before the size is computed: a negative n converted to an unsigned size would
        // be enormous.
        if (n <= 0 || llen == 0) {
            return lhs_type == &vl_type_str ? vl_obj_new_qstr(VL_QSTR_) : vl_const_empty_bytes;
        }
        if (n == 1) {
            // The object is immutable, so it can be returned itself instead of a copy.
            return lhs;
        }
        const size_t total = vl_size_mul(llen, size_t(n));
        // Keeps the length of the result within what a small integer can hold.
        if (total > size_t(VL_SMALL_INT_MAX)) {
            vl_raise_OverflowError_varg(VL_ERROR_TEXT("small int overflow"));
        }
        vstr_t vstr;
        vstr_init_len(&vstr, total);
        // Doubling copies: log2(n) memcpy calls.
        memcpy(vstr.buf, ldata, llen);
        size_t done = llen;
        // For 3 bytes repeated 5 times, done goes 3, 6, 12, and a last chunk of 3 reaches 15. A
        // chunk is no longer than what is already filled, so source and target do not overlap, as
        // memcpy requires.
        while (done < total) {
            size_t chunk = done <= total - done ? done : total - done;
            memcpy(vstr.buf + done, vstr.buf, chunk);
            done += chunk;
        }
        return vl_obj_new_str_type_from_vstr(lhs_type, &vstr);
    }

    // The right operand's bytes.
    const uint8_t *rdata;
    size_t rlen;
    // A small integer gets a null type here, which equals neither str nor bytes.
    const vl_obj_type_t *rhs_type = vl_obj_is_small_int(rhs) ? nullptr : vl_obj_get_type(rhs);
    if (rhs_type == lhs_type) {
        rdata = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(rhs, &rlen));
    } else if (lhs_type == &vl_type_bytes && rhs_type != &vl_type_str) {
        // Any other object with read access to its bytes; never a str (b'a' == 'a' is
        // False, and b'a' + 'a' is an error).
        vl_buffer_info_t info;
        if (!vl_get_buffer(rhs, &info, VL_BUFFER_READ)) {
            return VL_OBJ_NULL;
        }
        rdata = static_cast<const uint8_t *>(info.buf);
        rlen = info.len;
    } else {
        // A containment test that mixes str with another type raises here, so 1 in 'abc' is a
        // TypeError. For the other operators, VL_OBJ_NULL leaves the outcome to the caller.
        if (op == VL_BINARY_OP_CONTAINS && (lhs_type == &vl_type_str || rhs_type == &vl_type_str)) {
            vl_str_bad_implicit_conversion(rhs);
        }
        return VL_OBJ_NULL;
    }

    switch (op) {
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(cmp_bytes(op, ldata, llen, rdata, rlen));
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD: {
            // The result takes the left operand's type, so the right one may be returned itself
            // only if the types agree: b'' plus a bytearray must still give bytes.
            if (llen == 0 && rhs_type == lhs_type) {
                return rhs;
            }
            if (rlen == 0) {
                return lhs;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, vl_size_add(llen, rlen));
            // Re-read both: the allocation may not move them, but a bytearray operand's
            // items are only valid until Python code runs, and none runs here.
            memcpy(vstr.buf, ldata, llen);
            memcpy(vstr.buf + llen, rdata, rlen);
            return vl_obj_new_str_type_from_vstr(lhs_type, &vstr);
        }
        case VL_BINARY_OP_CONTAINS:
            // The left operand is the container and the right one the needle. An empty needle is
            // found in every text.
            return vl_obj_new_bool(find_subbytes(ldata, llen, rdata, rlen, 1) != nullptr);
        default:
            return VL_OBJ_NULL;
    }
}

// ---- Constructors ----------------------------------------------------------------------

namespace {

vl_obj_t str_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        vl_arg_error_unimpl_kw();
    }
    if (n_args > 3) {
        vl_raise_TypeError(VL_ERROR_TEXT("wrong number of arguments"));
    }
    if (n_args == 0) {
        return vl_obj_new_qstr(VL_QSTR_);
    }
    if (n_args == 1) {
        // A str is returned as the same object, whether interned or not.
        if (vl_obj_is_str(args[0])) {
            return args[0];
        }
        vstr_t vstr;
        vl_print_t print;
        // Printing appends to this buffer, and the finished string then takes the buffer over or
        // is replaced by an interned handle with the same content.
        vstr_init_print(&vstr, 16, &print);
        vl_obj_print_helper(&print, args[0], PRINT_STR);
        return vl_obj_new_str_type_from_vstr(&vl_type_str, &vstr);
    }
    // str(x, encoding[, errors]): decode.
    vl_obj_t x = args[0];
    if (vl_obj_is_type(x, &vl_type_bytes)) {
        const vl_obj_str_t *b = vl_obj_to_ptr<const vl_obj_str_t>(x);
        if (!utf8_check(b->data, b->len)) {
            raise_unicode_error();
        }
        // The hash is computed from the bytes alone, so one stored in the bytes object is also
        // right for the str and saves a second pass; 0 means that it still has to be computed.
        qstr q = b->hash != 0 ? qstr_find_strn_hashed(reinterpret_cast<const char *>(b->data), b->len, qstr_hash_t(b->hash))
                              : qstr_find_strn(reinterpret_cast<const char *>(b->data), b->len);
        if (q != 0) {
            return vl_obj_new_qstr(q);
        }
        // The new str shares the data block of the bytes object, including its 0 byte. This works
        // because both are immutable; nothing may write to or release the block through one of
        // them while the other exists.
        vl_obj_str_t *s = vl_obj_malloc(vl_obj_str_t, &vl_type_str);
        s->hash = b->hash;
        s->len = b->len;
        s->data = b->data;
        return vl_obj_from_ptr(s);
    }
    vl_buffer_info_t info;
    vl_get_buffer_raise(x, &info, VL_BUFFER_READ);
    // Other buffers, such as that of a bytearray, can change later, so their content is checked
    // and copied instead of shared.
    return vl_obj_new_str(static_cast<const char *>(info.buf), info.len);
}

} // namespace

// The first matching source wins: bytes, str with an encoding, a small integer as a count of
// zeros, a __bytes__ method, a readable buffer, and finally an iterable of integers. The order
// matters because an object can fit several; a __bytes__ method, for instance, takes precedence
// over the buffer.
vl_obj_t vl_obj_bytes_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        vl_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return vl_const_empty_bytes;
    }
    vl_obj_t x = args[0];
    if (vl_obj_is_type(x, &vl_type_bytes)) {
        if (n_args > 1) {
            vl_raise_TypeError(VL_ERROR_TEXT("wrong number of arguments"));
        }
        return x;
    }
    if (vl_obj_is_str(x)) {
        // A str must come with an encoding, given as the second argument; a third is accepted too.
        // The bytes are the UTF-8 data the str already holds.
        if (n_args < 2 || n_args > 3) {
            vl_raise_TypeError(VL_ERROR_TEXT("string argument without an encoding"));
        }
        if (vl_obj_is_qstr(x)) {
            size_t len;
            const uint8_t *d = qstr_data(vl_obj_qstr_value(x), &len);
            if (len == 0) {
                return vl_const_empty_bytes;
            }
            // The interned text stays for the whole run: share it.
            vl_obj_str_t *b = vl_obj_malloc(vl_obj_str_t, &vl_type_bytes);
            b->hash = qstr_hash(vl_obj_qstr_value(x));
            b->len = len;
            b->data = d;
            return vl_obj_from_ptr(b);
        }
        const vl_obj_str_t *s = vl_obj_to_ptr<const vl_obj_str_t>(x);
        // As in decoding, the data block and the hash are shared instead of copied, hash 0
        // included.
        vl_obj_str_t *b = vl_obj_malloc(vl_obj_str_t, &vl_type_bytes);
        b->hash = s->hash;
        b->len = s->len;
        b->data = s->data;
        return vl_obj_from_ptr(b);
    }
    if (n_args > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("wrong number of arguments"));
    }
    if (vl_obj_is_small_int(x)) {
        vl_int_t n = vl_obj_small_int_value(x);
        if (n < 0) {
            vl_raise_msg_str(&vl_type_ValueError, nullptr);
        }
        // An integer is a length, not a value: bytes(3) is three zero bytes.
        return vl_obj_new_bytes_of_zeros(size_t(n));
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(x, VL_QSTR___bytes__, dest);
    if (dest[0] != VL_OBJ_NULL) {
        return vl_call_method_n_kw(0, 0, dest);
    }
    vl_buffer_info_t info;
    if (vl_get_buffer(x, &info, VL_BUFFER_READ)) {
        // The copy cuts the link to the source, so later changes to a bytearray do not show in the
        // bytes object.
        return vl_obj_new_bytes(static_cast<const uint8_t *>(info.buf), info.len);
    }
    vstr_t vstr;
    vl_obj_t len_in = vl_obj_len_maybe(x);
    size_t alloc = 16;
    // The reported length just sizes the first allocation. The loop below runs until the iterator
    // ends, whatever the length said; without a usable length it starts with 16.
    if (len_in != VL_OBJ_NULL && vl_obj_is_small_int(len_in) && vl_obj_small_int_value(len_in) >= 0) {
        alloc = size_t(vl_obj_small_int_value(len_in));
    }
    vstr_init(&vstr, alloc);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iterable = vl_getiter(x, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iterable)) != VL_OBJ_NULL) {
        vl_int_t v = vl_obj_get_int(item);
        // An item must fit in one byte: 255 is accepted, while 256 and -1 raise. The buffer is
        // released first because the raise does not return.
        if (v < 0 || v > 255) {
            vstr_clear(&vstr);
            vl_raise_ValueError(VL_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, uint8_t(v));
    }
    // Hands the buffer over without another copy where it can; an iterable with no items gives the
    // shared empty bytes object.
    return vl_obj_new_bytes_from_vstr(&vstr);
}

// ---- Type records ----------------------------------------------------------------------

VL_DEFINE_CONST_OBJ_TYPE(vl_type_str, VL_QSTR_str, VL_TYPE_FLAG_JSON_OK,
    make_new, str_make_new,
    print, uni_print,
    unary_op, uni_unary_op,
    binary_op, vl_obj_str_binary_op,
    subscr, str_subscr,
    iter, str_getiter,
    buffer, vl_obj_str_get_buffer,
    locals_dict, &vl_obj_str_locals_dict);

// Shares the operator and buffer functions with str, while printing, length, subscription and
// iteration have their own versions that count bytes instead of characters.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytes, VL_QSTR_bytes, VL_TYPE_FLAG_NONE,
    make_new, vl_obj_bytes_make_new,
    print, str_print,
    unary_op, bytes_unary_op,
    binary_op, vl_obj_str_binary_op,
    subscr, bytes_subscr,
    iter, bytes_getiter,
    buffer, vl_obj_str_get_buffer,
    locals_dict, &vl_obj_bytes_locals_dict);
