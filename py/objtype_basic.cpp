// Basic records of the types that every part of the core refers to (`type`, `str`,
// `bytes`, `float`, `tuple`, `list`, `staticmethod`, `classmethod`) with the small set of
// operations the object model itself needs: printing, length, hashing, equality,
// indexing and iteration. The full types (methods, slicing, arithmetic, formatting) are
// built by their own areas, which take these records over from this file.
#include <cstdio>
#include <cstring>

#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

// ---- type ------------------------------------------------------------------------------

namespace {
// The print kind is ignored, so str() and repr() of a type give the same text, such as <class
// 'list'>. %q takes the qstr id held in the name field, not a C string.
void type_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<class '%q'>", vl_obj_to_ptr<const vl_obj_type_t>(self_in)->name);
}
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_type, VL_QSTR_type, VL_TYPE_FLAG_NONE, print, type_print);

// ---- str and bytes ---------------------------------------------------------------------

const char *vl_obj_str_get_data(vl_obj_t o, size_t *len) {
    // A string has two forms: an interned one, where the object word itself carries the qstr id,
    // and a heap record with data, len and hash. Bytes use the same record, so this serves both
    // types. The type is not checked: any other object would be read as if it were such a record.
    if (vl_obj_is_qstr(o)) {
        const uint8_t *d = qstr_data(vl_obj_qstr_value(o), len);
        return reinterpret_cast<const char *>(d);
    }
    const vl_obj_str_t *s = vl_obj_to_ptr<const vl_obj_str_t>(o);
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}

// Compares by content with the cheap tests first: ids when both are interned, else lengths, then
// hashes, and the bytes last. Types are not looked at, so the caller must already know that the
// two objects are of comparable types.
bool vl_obj_str_equal(vl_obj_t a, vl_obj_t b) {
    if (vl_obj_is_qstr(a) && vl_obj_is_qstr(b)) {
        // Interned strings are unique: equal texts have equal ids.
        return a == b;
    }
    size_t la, lb;
    const char *da = vl_obj_str_get_data(a, &la);
    const char *db = vl_obj_str_get_data(b, &lb);
    if (la != lb) {
        return false;
    }
    // This shortcut holds only while an interned string and a heap string of the same text have
    // the same hash. That is why vl_obj_new_str_copy must take its hash from qstr_compute_hash.
    if (vl_obj_hash(a) != vl_obj_hash(b)) {
        return false;
    }
    return memcmp(da, db, la) == 0;
}

// Builds a heap record even when the text is already interned; vl_obj_new_str is the entry that
// looks for an interned string first. The bytes are copied, so the caller keeps its own buffer.
vl_obj_t vl_obj_new_str_copy(const vl_obj_type_t *type, const uint8_t *data, size_t len) {
    vl_obj_str_t *s = vl_obj_malloc(vl_obj_str_t, type);
    s->len = len;
    // The hash and the data pointer get defined values before the second allocation, which can
    // fail or start a collection while this half-built record exists.
    s->hash = 0;
    s->data = nullptr;
    // One byte more than len is allocated for the terminating zero, which len does not count. The
    // sum goes through vl_size_add because a plain len + 1 could wrap to 0 and the copy would then
    // overrun the buffer.
    uint8_t *buf = m_new_data(uint8_t, vl_size_add(len, 1));
    // An empty string may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (len != 0) {
        memcpy(buf, data, len);
    }
    buf[len] = 0;
    s->data = buf;
    s->hash = qstr_compute_hash(buf, len);
    return vl_obj_from_ptr(s);
}

vl_obj_t vl_obj_new_str(const char *data, size_t len) {
    // This looks the text up without interning it, so building strings at run time does not grow
    // the pool. The result can be of either form, and callers must read it through
    // vl_obj_str_get_data.
    qstr q = qstr_find_strn(data, len);
    if (q != 0) {
        return vl_obj_new_qstr(q);
    }
    return vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>(data), len);
}

namespace {

void print_quoted(const vl_print_t *print, const char *data, size_t len, bool is_bytes) {
    bool has_single = memchr(data, '\'', len) != nullptr;
    bool has_double = memchr(data, '"', len) != nullptr;
    // Double quotes are used only when they save escaping: it's prints as "it's". Text with both
    // kinds of quote stays in single quotes, and its single quotes are escaped by the loop below.
    char quote = has_single && !has_double ? '"' : '\'';
    vl_printf(print, "%c", quote);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            vl_printf(print, "\\%c", c);
        } else if (c == '\n') {
            vl_print_str(print, "\\n");
        } else if (c == '\r') {
            vl_print_str(print, "\\r");
        } else if (c == '\t') {
            vl_print_str(print, "\\t");
        } else if (c < 0x20 || c == 0x7f || (is_bytes && c >= 0x80)) {
            vl_printf(print, "\\x%02x", c);
        } else {
            vl_print_strn(print, data + i, 1, 0, ' ', 0);
        }
    }
    vl_printf(print, "%c", quote);
}

void str_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    size_t len;
    const char *data = vl_obj_str_get_data(self_in, &len);
    // PRINT_EXC_SUBCLASS is a flag added to the kind, so it must be masked off before the kind is
    // compared.
    unsigned k = kind & ~PRINT_EXC_SUBCLASS;
    if (k == PRINT_STR || k == PRINT_RAW) {
        vl_print_strn(print, data, len, 0, ' ', 0);
    } else if (k == PRINT_JSON) {
        vl_print_str(print, "\"");
        for (size_t i = 0; i < len; i++) {
            unsigned char c = static_cast<unsigned char>(data[i]);
            if (c == '"' || c == '\\') {
                vl_printf(print, "\\%c", c);
            } else if (c < 0x20) {
                vl_printf(print, "\\u%04x", c);
            } else {
                vl_print_strn(print, data + i, 1, 0, ' ', 0);
            }
        }
        vl_print_str(print, "\"");
    } else {
        print_quoted(print, data, len, false);
    }
}

void bytes_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    size_t len;
    const char *data = vl_obj_str_get_data(self_in, &len);
    // Only the raw kind gives the bare bytes. PRINT_STR still prints the b'...' form, as str() of
    // a bytes object does in Python.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_RAW) {
        vl_print_strn(print, data, len, 0, ' ', 0);
        return;
    }
    vl_print_str(print, "b");
    print_quoted(print, data, len, true);
}

// Shared by str and bytes, which vl_obj_str_get_data reads alike. VL_OBJ_NULL tells the caller
// that the type does not support the operation; it is not a value.
vl_obj_t str_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    size_t len;
    vl_obj_str_get_data(self_in, &len);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(len));
        case VL_UNARY_OP_HASH:
            return vl_obj_new_small_int(vl_obj_hash(self_in));
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t bytes_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // Only another bytes object is compared. For any other right operand the answer is "not
    // supported" rather than False, which leaves the decision to the caller.
    if (op == VL_BINARY_OP_EQUAL && vl_obj_is_type(rhs, &vl_type_bytes)) {
        size_t la, lb;
        const char *a = vl_obj_str_get_data(lhs, &la);
        const char *b = vl_obj_str_get_data(rhs, &lb);
        return vl_obj_new_bool(la == lb && memcmp(a, b, la) == 0);
    }
    return VL_OBJ_NULL;
}

// bytes are read-only: a request to write is refused.
int bytes_get_buffer(vl_obj_t self_in, vl_buffer_info_t *info, vl_uint_t flags) {
    if (flags & VL_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    const char *data = vl_obj_str_get_data(self_in, &len);
    // The view points straight at the object's own storage, without a copy. The const is cast away
    // only to fit the field; refusing VL_BUFFER_WRITE above is what keeps the data unchanged.
    info->buf = const_cast<char *>(data);
    info->len = len;
    info->typecode = 'B';
    return 0;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_str, VL_QSTR_str, VL_TYPE_FLAG_JSON_OK,
    print, str_print,
    unary_op, str_unary_op);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytes, VL_QSTR_bytes, VL_TYPE_FLAG_JSON_OK,
    print, bytes_print,
    unary_op, str_unary_op,
    binary_op, bytes_binary_op,
    buffer, bytes_get_buffer);

// ---- float -----------------------------------------------------------------------------

namespace {

void float_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_float_t f = vl_obj_float_value(self_in);
    char buf[32];
    // NaN is the one value that differs from itself. It is handled first, so the text does not
    // depend on how the C library spells it.
    if (f != f) {
        vl_print_str(print, "nan");
        return;
    }
    snprintf(buf, sizeof(buf), "%.8g", double(f));
    vl_print_str(print, buf);
    // A float must not print like an integer: 3.0 formats as "3" and gets ".0" added. Text with a
    // point, an exponent (1e+20) or the n of "inf" is left as it is.
    if (strpbrk(buf, ".en") == nullptr) {
        vl_print_str(print, ".0");
    }
}

vl_obj_t float_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_float_t f = vl_obj_float_value(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(f != 0.0f);
        // Equal values need equal hashes, or 1 and 1.0 would be different keys in a dict. The
        // order of the tests matters: NaN and out-of-range values must be rejected before the
        // conversion to an integer, which is undefined for them in C++.
        case VL_UNARY_OP_HASH: {
            // Integral values hash as the equal integer.
            if (f == f && f >= float(VL_SMALL_INT_MIN) && f <= float(VL_SMALL_INT_MAX) && f == float(vl_int_t(f))) {
                return vl_obj_new_small_int(vl_int_t(f));
            }
            // Other values hash from the bits of the object word, without its two lowest bits. The
            // mask keeps the result within 30 bits and not negative.
            return vl_obj_new_small_int(vl_int_t((vl_obj_word32(self_in) >> 2) & 0x3fffffff));
        }
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_FLOAT_MAYBE:
            return self_in;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_float(-f);
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t float_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_float_t a = vl_obj_float_value(lhs);
    vl_float_t b;
    // The right operand may be any object that converts to a float, so 1.0 == 1 is answered here.
    // What does not convert is reported as not supported.
    if (!vl_obj_get_float_maybe(rhs, &b)) {
        return VL_OBJ_NULL;
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(a == b);
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(a < b);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(a > b);
        default:
            return VL_OBJ_NULL;
    }
}

} // namespace

// NaN != NaN means that identity does not prove equality for floats, hence the irreflexive flag.
// The any-type flag goes with float_binary_op taking right operands of other types.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_float, VL_QSTR_float,
    VL_TYPE_FLAG_EQ_IRREFLEXIVE | VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_FLAG_JSON_OK,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);

// ---- tuple and list --------------------------------------------------------------------

namespace {

void print_items(const vl_print_t *print, const vl_obj_t *items, size_t len, vl_print_kind_t kind, bool is_tuple) {
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    // Items print as repr inside any container, so ['a'] keeps its quotes even under str(). JSON
    // is the exception: its kind is passed down, so that nested containers and strings stay JSON
    // too.
    vl_print_kind_t item_kind = json ? PRINT_JSON : PRINT_REPR;
    vl_print_str(print, json ? "[" : is_tuple ? "(" : "[");
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_obj_print_helper(print, items[i], item_kind);
    }
    // The comma tells a one-item tuple (1,) from a parenthesised value. JSON has no tuples, so
    // there a tuple prints as an array and needs no comma.
    if (is_tuple && !json && len == 1) {
        vl_print_str(print, ",");
    }
    vl_print_str(print, json ? "]" : is_tuple ? ")" : "]");
}

void tuple_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_obj_tuple_t *t = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    print_items(print, t->items, t->len, kind, true);
}

void list_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_obj_list_t *l = vl_obj_to_ptr<const vl_obj_list_t>(self_in);
    print_items(print, l->items, l->len, kind, false);
}

void seq_get(vl_obj_t self_in, size_t *len, vl_obj_t **items) {
    vl_obj_get_array(self_in, len, items);
}

vl_obj_t seq_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    size_t len;
    vl_obj_t *items;
    seq_get(self_in, &len, &items);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(len));
        case VL_UNARY_OP_HASH: {
            // Lists can change, so they have no hash; null makes them unsupported here.
            if (!vl_obj_is_type(self_in, &vl_type_tuple)) {
                return VL_OBJ_NULL;
            }
            vl_uint_t h = 0x345678u;
            for (size_t i = 0; i < len; i++) {
                // Multiplying before mixing in the next item makes the order count, so (1, 2) and
                // (2, 1) hash differently in general. The unsigned arithmetic wraps, which is
                // intended, and the mask below cuts the result to 30 bits.
                h = (h * 1000003u) ^ vl_uint_t(vl_obj_hash(items[i]));
            }
            return vl_obj_new_small_int(vl_int_t(h & 0x3fffffffu));
        }
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t seq_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // Both sides must have exactly the same type. A list against a tuple is "not supported" here,
    // not False.
    if (op != VL_BINARY_OP_EQUAL || vl_obj_get_type(lhs) != vl_obj_get_type(rhs)) {
        return VL_OBJ_NULL;
    }
    size_t la, lb;
    vl_obj_t *a, *b;
    seq_get(lhs, &la, &a);
    seq_get(rhs, &lb, &b);
    if (la != lb) {
        return vl_const_false;
    }
    for (size_t i = 0; i < la; i++) {
        if (!vl_obj_equal(a[i], b[i])) {
            return vl_const_false;
        }
        // An item's __eq__ may have resized a list: fetch again.
        seq_get(lhs, &la, &a);
        seq_get(rhs, &lb, &b);
        if (la != lb) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}

// One slot serves three requests, told apart by value: the sentinel loads an item, null deletes it
// and anything else stores it. Stores work on lists only; deletion, and storing into a tuple, give
// VL_OBJ_NULL for "not supported".
vl_obj_t seq_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    size_t len;
    vl_obj_t *items;
    seq_get(self_in, &len, &items);
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    if (value == VL_OBJ_SENTINEL) {
        return items[vl_get_index(type, len, index, false)];
    }
    if (value != VL_OBJ_NULL && type == &vl_type_list) {
        items[vl_get_index(type, len, index, false)] = value;
        return vl_const_none;
    }
    return VL_OBJ_NULL;
}

// Iterator over a tuple or a list. It is laid over the caller's vl_obj_iter_buf_t, so it must stay
// small enough for that, and it holds the sequence itself rather than a pointer to its items.
struct seq_it_t {
    vl_obj_base_t base;
    vl_obj_t seq;
    size_t cur;
};

vl_obj_t seq_it_iternext(vl_obj_t self_in) {
    seq_it_t *it = vl_obj_to_ptr<seq_it_t>(self_in);
    size_t len;
    vl_obj_t *items;
    // Length and items are fetched on every step, because the loop body may append to or shrink
    // the list. Items appended meanwhile are visited too, and a shrunk list ends the iteration
    // early.
    seq_get(it->seq, &len, &items);
    if (it->cur < len) {
        return items[it->cur++];
    }
    return VL_OBJ_NULL;
}

VL_DEFINE_CONST_OBJ_TYPE(seq_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, seq_it_iternext);

vl_obj_t tuple_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf);
// Lists have their own getiter: "tuple-like" is decided by the tuple's getiter.
vl_obj_t list_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return tuple_getiter(self_in, iter_buf);
}

vl_obj_t tuple_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(seq_it_t) <= sizeof(vl_obj_iter_buf_t));
    // The iterator is built in the caller's buffer and takes no heap memory. The buffer is written
    // without a check, so it must not be null and must live as long as the iterator is used.
    seq_it_t *it = reinterpret_cast<seq_it_t *>(iter_buf);
    it->base.type = &seq_it_type;
    it->seq = self_in;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_tuple, VL_QSTR_tuple, VL_TYPE_FLAG_JSON_OK,
    print, tuple_print,
    unary_op, seq_unary_op,
    binary_op, seq_binary_op,
    subscr, seq_subscr,
    iter, tuple_getiter);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_list, VL_QSTR_list, VL_TYPE_FLAG_JSON_OK,
    print, list_print,
    unary_op, seq_unary_op,
    binary_op, seq_binary_op,
    subscr, seq_subscr,
    iter, list_getiter);

constinit const vl_rom_obj_tuple0_t vl_const_empty_tuple_obj = {{&vl_type_tuple}, 0};

vl_obj_t vl_obj_new_tuple(size_t n, const vl_obj_t *items) {
    // All empty tuples are the one read-only object, so nobody may write into the result when n is
    // 0.
    if (n == 0) {
        return vl_const_empty_tuple;
    }
    vl_obj_tuple_t *t = vl_obj_malloc_var(vl_obj_tuple_t, vl_obj_t, n, &vl_type_tuple);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        // With a null items pointer the slots start as VL_OBJ_NULL, and the caller must fill every
        // one before the tuple is used, as build_tuple_from_stack in the parser does.
        t->items[i] = items == nullptr ? VL_OBJ_NULL : items[i];
    }
    return vl_obj_from_ptr(t);
}

// ---- staticmethod and classmethod ------------------------------------------------------

VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_staticmethod, VL_QSTR_staticmethod, VL_TYPE_FLAG_NONE);
VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_classmethod, VL_QSTR_classmethod, VL_TYPE_FLAG_NONE);
