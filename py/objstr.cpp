// The str and bytes types.
#include <cstdio>
#include <cstring>

#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

// ---- str and bytes ---------------------------------------------------------------------

const char *vl_obj_str_get_data(vl_obj_t o, size_t *len) {
    if (vl_obj_is_qstr(o)) {
        const uint8_t *d = qstr_data(vl_obj_qstr_value(o), len);
        return reinterpret_cast<const char *>(d);
    }
    const vl_obj_str_t *s = vl_obj_to_ptr<const vl_obj_str_t>(o);
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}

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
    if (vl_obj_hash(a) != vl_obj_hash(b)) {
        return false;
    }
    return memcmp(da, db, la) == 0;
}

vl_obj_t vl_obj_new_str_copy(const vl_obj_type_t *type, const uint8_t *data, size_t len) {
    vl_obj_str_t *s = vl_obj_malloc(vl_obj_str_t, type);
    s->len = len;
    s->hash = 0;
    s->data = nullptr;
    uint8_t *buf = m_new_data(uint8_t, vl_size_add(len, 1));
    if (len != 0) {
        memcpy(buf, data, len);
    }
    buf[len] = 0;
    s->data = buf;
    s->hash = qstr_compute_hash(buf, len);
    return vl_obj_from_ptr(s);
}

vl_obj_t vl_obj_new_str(const char *data, size_t len) {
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
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_RAW) {
        vl_print_strn(print, data, len, 0, ' ', 0);
        return;
    }
    vl_print_str(print, "b");
    print_quoted(print, data, len, true);
}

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
