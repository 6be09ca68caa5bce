// The tuple type: items stored inline after the length, one shared empty tuple in flash.
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

void tuple_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_seq_print(print, self_in, kind, true);
}

vl_obj_t tuple_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    const vl_obj_tuple_t *t = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(t->len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(t->len));
        case VL_UNARY_OP_HASH: {
            // Nested tuples hash through here.
            vl_cstack_check();
            // The sum starts from the address of the shared empty tuple, so an empty tuple hashes
            // to that address, masked. Addition ignores order, so (1, 2) and (2, 1) get the same
            // hash and only the equality test tells them apart.
            vl_uint_t h = vl_uint_t(reinterpret_cast<uintptr_t>(&vl_const_empty_tuple_obj));
            for (size_t i = 0; i < t->len; i++) {
                h += vl_uint_t(vl_obj_hash(t->items[i]));
            }
            // The mask clears the sign bit and whatever lies above the small-integer maximum, so
            // the result fits a small integer and is not negative, however far the unsigned sum
            // wrapped.
            return vl_obj_new_small_int(vl_int_t(h & vl_uint_t(VL_SMALL_INT_MAX)));
        }
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t tuple_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    const vl_obj_tuple_t *o = vl_obj_to_ptr<const vl_obj_tuple_t>(lhs);
    switch (op) {
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD: {
            // A null result tells the caller that the operation is not supported for this right
            // operand. The layout check has to come before the cast below, because `len` and
            // `items` are read straight from the record.
            if (!vl_obj_is_tuple_compatible(rhs)) {
                return VL_OBJ_NULL;
            }
            const vl_obj_tuple_t *p = vl_obj_to_ptr<const vl_obj_tuple_t>(rhs);
            size_t n = vl_size_add(o->len, p->len);
            if (n == 0) {
                return vl_const_empty_tuple;
            }
            // Passing no source gives zero-filled items, which the two copies then overwrite
            // completely. For (1, 2) + (3,), n is 3: two items go to index 0 and one to index 2.
            vl_obj_tuple_t *s = vl_obj_to_ptr<vl_obj_tuple_t>(vl_obj_new_tuple(n, nullptr));
            memcpy(s->items, o->items, o->len * sizeof(vl_obj_t));
            memcpy(s->items + o->len, p->items, p->len * sizeof(vl_obj_t));
            return vl_obj_from_ptr(s);
        }
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY: {
            vl_int_t n;
            if (!vl_obj_get_int_maybe(rhs, &n)) {
                return VL_OBJ_NULL;
            }
            // The count is signed, so zero and negative counts must end here. A count of -1 cast
            // to size_t would otherwise become an enormous repeat.
            if (n <= 0 || o->len == 0) {
                return vl_const_empty_tuple;
            }
            size_t total = vl_seq_multiply_len(o->len, size_t(n));
            vl_obj_tuple_t *s = vl_obj_to_ptr<vl_obj_tuple_t>(vl_obj_new_tuple(total, nullptr));
            vl_seq_multiply(o->items, sizeof(vl_obj_t), o->len, size_t(n), s->items);
            return vl_obj_from_ptr(s);
        }
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_MORE_EQUAL:
            if (!vl_obj_is_tuple_compatible(rhs)) {
                return VL_OBJ_NULL;
            }
            return vl_obj_new_bool(vl_seq_cmp_objs(op, lhs, rhs));
        case VL_BINARY_OP_CONTAINS:
            return vl_obj_new_bool(vl_seq_contains_obj(lhs, rhs));
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t tuple_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    // The third argument selects the operation: the sentinel means load, null means delete and
    // another value means store. Only a load gets past this line.
    if (value != VL_OBJ_SENTINEL) {
        return VL_OBJ_NULL; // immutable
    }
    const vl_obj_tuple_t *t = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_bound_slice_t b;
        if (!vl_seq_get_fast_slice_indexes(t->len, index, &b)) {
            vl_raise_NotImplementedError(VL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The items are copied, so the slice does not depend on the original tuple. For t[1:3]
        // this copies 2 items starting at index 1; an empty range gives the shared empty tuple.
        return vl_obj_new_tuple(size_t(b.stop - b.start), t->items + b.start);
    }
    return t->items[vl_get_index(vl_obj_get_type(self_in), t->len, index, false)];
}

// The iterator over a list or tuple: the sequence and the next index, in the caller's
// iterator buffer. The sequence is read afresh at every step.
struct seq_it_t {
    vl_obj_base_t base;
    vl_obj_t seq;
    size_t cur;
};

vl_obj_t tuple_it_iternext(vl_obj_t self_in) {
    seq_it_t *it = vl_obj_to_ptr<seq_it_t>(self_in);
    const vl_obj_tuple_t *t = vl_obj_to_ptr<const vl_obj_tuple_t>(it->seq);
    // At the end `cur` stays equal to the length, so stepping an exhausted iterator again gives
    // null again.
    if (it->cur < t->len) {
        return t->items[it->cur++];
    }
    return VL_OBJ_NULL;
}

VL_DEFINE_CONST_OBJ_TYPE(tuple_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, tuple_it_iternext);

vl_obj_t tuple_count(vl_obj_t self_in, vl_obj_t value) {
    return vl_seq_count_obj(self_in, value);
}

vl_obj_t tuple_index(size_t n_args, const vl_obj_t *args) {
    return vl_seq_index_obj(n_args, args);
}

} // namespace

// The address of this function also serves as a mark: vl_obj_is_tuple_compatible accepts a type
// whose iter slot holds it. Use it only for types whose instances have the tuple's `len` and
// `items` layout.
vl_obj_t vl_obj_tuple_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    // The iterator is built in place in the caller's buffer without an allocation, so the buffer
    // must be large enough and must live as long as the iterator.
    static_assert(sizeof(seq_it_t) <= sizeof(vl_obj_iter_buf_t));
    seq_it_t *it = reinterpret_cast<seq_it_t *>(iter_buf);
    it->base.type = &tuple_it_type;
    it->seq = self_in;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

vl_obj_t vl_obj_tuple_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vl_const_empty_tuple;
    }
    vl_obj_t src = args[0];
    // A tuple cannot change, so the same object can be returned instead of a copy.
    if (vl_obj_is_type(src, &vl_type_tuple)) {
        return src;
    }
    if (vl_obj_is_type(src, &vl_type_list) || vl_obj_is_tuple_compatible(src)) {
        size_t len;
        vl_obj_t *items;
        vl_obj_get_array(src, &len, &items);
        return vl_obj_new_tuple(len, items);
    }
    // Drain the iterable into a temporary array that starts at 4 items and doubles.
    size_t alloc = 4, len = 0;
    vl_obj_t *items = m_new(vl_obj_t, alloc);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(src, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        // The array grows just before the write that would overrun it: the fifth item takes it
        // from 4 to 8 slots, the ninth from 8 to 16.
        if (len == alloc) {
            size_t new_alloc = vl_size_mul(alloc, 2);
            items = m_renew(vl_obj_t, items, alloc, new_alloc);
            alloc = new_alloc;
        }
        items[len++] = item;
    }
    // The new tuple copies exactly `len` items, and gives the shared empty tuple when nothing was
    // produced. The temporary array is then released with its allocated size, not with the number
    // of items used.
    vl_obj_t t = vl_obj_new_tuple(len, items);
    m_del(vl_obj_t, items, alloc);
    return t;
}

bool vl_obj_is_tuple_compatible(vl_obj_t o) {
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (type == &vl_type_tuple) {
        return true;
    }
    // The iter kind is tested before the slot is compared, because the slot holds a getiter
    // function only for that kind.
    return VL_OBJ_TYPE_HAS_SLOT(type, iter) && vl_type_iter_kind(type) == VL_TYPE_ITER_GETITER &&
           VL_OBJ_TYPE_GET_SLOT(type, iter) == vl_obj_tuple_getiter;
}

VL_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);
// The counts include self: index(value) arrives as 2 arguments, and the optional start and stop
// bring it to 4.
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

namespace {
constinit const vl_rom_map_elem_t tuple_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&tuple_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_index), VL_ROM_PTR(&tuple_index_obj)},
};
VL_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_table);
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_tuple, VL_QSTR_tuple, VL_TYPE_FLAG_JSON_OK,
    make_new, vl_obj_tuple_make_new,
    print, tuple_print,
    unary_op, tuple_unary_op,
    binary_op, tuple_binary_op,
    subscr, tuple_subscr,
    iter, vl_obj_tuple_getiter,
    locals_dict, &tuple_locals_dict);

constinit const vl_rom_obj_tuple0_t vl_const_empty_tuple_obj = {{&vl_type_tuple}, 0};

vl_obj_t vl_obj_new_tuple(size_t n, const vl_obj_t *items) {
    // Length zero must not allocate: each empty result made here is the one shared object.
    if (n == 0) {
        return vl_const_empty_tuple;
    }
    vl_obj_tuple_t *t = vl_obj_malloc_var(vl_obj_tuple_t, vl_obj_t, n, &vl_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(vl_obj_t));
    } else {
        // Without a source the items are cleared, so no stale memory sits in the new tuple until
        // the caller fills it in.
        memset(t->items, 0, n * sizeof(vl_obj_t));
    }
    return vl_obj_from_ptr(t);
}
