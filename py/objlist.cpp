// The tuple and list types.
#include <cstdio>
#include <cstring>

#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

// ---- tuple and list --------------------------------------------------------------------

namespace {

void print_items(const vl_print_t *print, const vl_obj_t *items, size_t len, vl_print_kind_t kind, bool is_tuple) {
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    vl_print_kind_t item_kind = json ? PRINT_JSON : PRINT_REPR;
    vl_print_str(print, json ? "[" : is_tuple ? "(" : "[");
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_obj_print_helper(print, items[i], item_kind);
    }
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
            if (!vl_obj_is_type(self_in, &vl_type_tuple)) {
                return VL_OBJ_NULL;
            }
            vl_uint_t h = 0x345678u;
            for (size_t i = 0; i < len; i++) {
                h = (h * 1000003u) ^ vl_uint_t(vl_obj_hash(items[i]));
            }
            return vl_obj_new_small_int(vl_int_t(h & 0x3fffffffu));
        }
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t seq_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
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

struct seq_it_t {
    vl_obj_base_t base;
    vl_obj_t seq;
    size_t cur;
};

vl_obj_t seq_it_iternext(vl_obj_t self_in) {
    seq_it_t *it = vl_obj_to_ptr<seq_it_t>(self_in);
    size_t len;
    vl_obj_t *items;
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
    if (n == 0) {
        return vl_const_empty_tuple;
    }
    vl_obj_tuple_t *t = vl_obj_malloc_var(vl_obj_tuple_t, vl_obj_t, n, &vl_type_tuple);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        t->items[i] = items == nullptr ? VL_OBJ_NULL : items[i];
    }
    return vl_obj_from_ptr(t);
}
