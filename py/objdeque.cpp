// collections.deque: a fixed-capacity ring of maxlen + 1 slots. Flags bit 0: appending to
// a full deque raises IndexError "full" instead of dropping an item.
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// Implements a bounded double-ended queue on a circular array. Items run from i_get up to, but not
// including, i_put, wrapping at alloc; one slot stays free so that equal indexes mean empty and
// i_put just behind i_get means full. Appends at either end make room by dropping the item at the
// opposite end, or raise when the overflow flag is set. Construction and extend both feed items
// through deque_append, so the same limit applies there. Vacated slots are set to VL_OBJ_NULL, so
// the array does not keep removed items reachable.
enum : vl_uint_t { DEQUE_CHECK_OVERFLOW = 1 };

struct deque_t {
    vl_obj_base_t base;
    size_t alloc; // capacity + 1
    size_t i_get; // the oldest item
    size_t i_put; // the next free slot
    vl_uint_t flags;
    vl_obj_t *items;
};

// Adding alloc before subtracting keeps the unsigned difference from wrapping below zero. With
// alloc 5, i_get 4 and i_put 1 the result is (1+5-4) % 5 = 2, for slots 4 and 0.
inline size_t deque_len(const deque_t *d) {
    return (d->i_put + d->alloc - d->i_get) % d->alloc;
}
inline size_t ring_next(const deque_t *d, size_t i) {
    return i + 1 == d->alloc ? 0 : i + 1;
}
inline size_t ring_prev(const deque_t *d, size_t i) {
    return i == 0 ? d->alloc - 1 : i - 1;
}

VL_NORETURN void raise_full() {
    vl_raise_IndexError(VL_ERROR_TEXT("full"));
}
VL_NORETURN void raise_empty() {
    vl_raise_IndexError(VL_ERROR_TEXT("empty"));
}

vl_obj_t deque_append(vl_obj_t self_in, vl_obj_t arg) {
    deque_t *self = vl_obj_to_ptr<deque_t>(self_in);
    // With one slot, the next index is the slot itself, so the general path would store the item
    // in a ring that still counts as empty.
    if (self->alloc == 1) {
        // maxlen 0: always full, nothing is kept.
        if (self->flags & DEQUE_CHECK_OVERFLOW) {
            raise_full();
        }
        return vl_const_none;
    }
    size_t next_put = ring_next(self, self->i_put);
    // With alloc 4, i_get 0 and i_put 3, next_put is 0 and the ring is full. Item 0 is dropped,
    // i_get becomes 1, the new item goes in slot 3 and i_put becomes 0, so the length stays 3.
    if (next_put == self->i_get) {
        if (self->flags & DEQUE_CHECK_OVERFLOW) {
            raise_full();
        }
        // Full: the oldest item goes.
        self->items[self->i_get] = VL_OBJ_NULL;
        self->i_get = ring_next(self, self->i_get);
    }
    self->items[self->i_put] = arg;
    self->i_put = next_put;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

// Mirror of deque_append: i_get names an occupied slot, so it steps back first and the item is
// stored at its new position.
vl_obj_t deque_appendleft(vl_obj_t self_in, vl_obj_t arg) {
    deque_t *self = vl_obj_to_ptr<deque_t>(self_in);
    if (self->alloc == 1) {
        if (self->flags & DEQUE_CHECK_OVERFLOW) {
            raise_full();
        }
        return vl_const_none;
    }
    size_t new_get = ring_prev(self, self->i_get);
    // With alloc 4, i_get 1 and i_put 0, new_get is 0 and the ring is full. i_put steps back to 3,
    // slot 3 is cleared, and the new item takes slot 0.
    if (new_get == self->i_put) {
        if (self->flags & DEQUE_CHECK_OVERFLOW) {
            raise_full();
        }
        // Full: the newest item goes.
        self->i_put = ring_prev(self, self->i_put);
        self->items[self->i_put] = VL_OBJ_NULL;
    }
    self->i_get = new_get;
    self->items[new_get] = arg;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

vl_obj_t deque_extend(vl_obj_t self_in, vl_obj_t iterable) {
    if (iterable == self_in) {
        // Extending by itself: the items as they are now (the ring moves while appending).
        const deque_t *self = vl_obj_to_ptr<const deque_t>(self_in);
        const size_t n = deque_len(self);
        // The list is created with n places and filled through its array, oldest item first.
        vl_obj_t copy = vl_obj_new_list(n, nullptr);
        size_t len;
        vl_obj_t *dst;
        vl_obj_get_array(copy, &len, &dst);
        self = vl_obj_to_ptr<const deque_t>(self_in);
        for (size_t k = 0, i = self->i_get; k < n; k++, i = ring_next(self, i)) {
            dst[k] = self->items[i];
        }
        iterable = copy;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(iterable, &iter_buf);
    vl_obj_t item;
    // Without the overflow flag, a source longer than maxlen leaves its last maxlen items. With
    // the flag, the raise comes at the first item that does not fit, and those already appended
    // stay.
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        deque_append(self_in, item);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

vl_obj_t deque_popleft(vl_obj_t self_in) {
    deque_t *self = vl_obj_to_ptr<deque_t>(self_in);
    if (self->i_get == self->i_put) {
        raise_empty();
    }
    vl_obj_t r = self->items[self->i_get];
    self->items[self->i_get] = VL_OBJ_NULL;
    self->i_get = ring_next(self, self->i_get);
    return r;
}
VL_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

vl_obj_t deque_pop(vl_obj_t self_in) {
    deque_t *self = vl_obj_to_ptr<deque_t>(self_in);
    if (self->i_get == self->i_put) {
        raise_empty();
    }
    // i_put names the free slot after the newest item, so it steps back before the read.
    self->i_put = ring_prev(self, self->i_put);
    vl_obj_t r = self->items[self->i_put];
    self->items[self->i_put] = VL_OBJ_NULL;
    return r;
}
VL_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

// deque(iterable, maxlen[, flags])
vl_obj_t deque_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, 3, false);
    const vl_int_t maxlen = vl_obj_get_int(args[1]);
    // Zero is allowed and gives a deque that keeps nothing; a negative maxlen raises ValueError
    // without a message.
    if (maxlen < 0) {
        vl_raise_msg_str(&vl_type_ValueError, nullptr);
    }
    const vl_uint_t flags = n_args > 2 ? vl_uint_t(vl_obj_get_int(args[2])) : 0;
    const size_t alloc = vl_size_add(size_t(maxlen), 1);
    // The slots start as null and the indexes both start at 0, which is the empty state. The array
    // is not resized afterwards.
    vl_obj_t *items = m_new0(vl_obj_t, alloc);
    deque_t *o = vl_obj_malloc(deque_t, type);
    o->alloc = alloc;
    o->i_get = 0;
    o->i_put = 0;
    o->flags = flags;
    o->items = items;
    vl_obj_t self = vl_obj_from_ptr(o);
    // Skips making an iterator for the shared empty tuple; other empty iterables go through
    // deque_extend and add nothing.
    if (args[0] != vl_const_empty_tuple) {
        deque_extend(self, args[0]);
    }
    return self;
}

vl_obj_t deque_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    const deque_t *self = vl_obj_to_ptr<const deque_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->i_get != self->i_put);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(deque_len(self)));
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t deque_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    deque_t *self = vl_obj_to_ptr<deque_t>(self_in);
    if (value == VL_OBJ_NULL) {
        return VL_OBJ_NULL; // no deletion
    }
    const size_t pos = vl_get_index(self->base.type, deque_len(self), index, false);
    // Positions count from the oldest item. Since i_get and pos are both below alloc, one
    // subtraction is enough to wrap: with alloc 5, i_get 4 and pos 2, slot 6 becomes 1.
    size_t i = self->i_get + pos;
    if (i >= self->alloc) {
        i -= self->alloc;
    }
    // VL_OBJ_SENTINEL as the value asks for a read; other values are stored in place without
    // moving the indexes.
    if (value == VL_OBJ_SENTINEL) {
        return self->items[i];
    }
    self->items[i] = value;
    return vl_const_none;
}

// Iteration from the oldest item to the newest, in the caller's buffer.
vl_obj_t deque_it_iternext(vl_obj_t self_in) {
    vl_obj_polymorph_iter_t *it = vl_obj_to_ptr<vl_obj_polymorph_iter_t>(self_in);
    const deque_t *d = vl_obj_to_ptr<const deque_t>(it->obj);
    // The end is the deque's current i_put rather than a copy taken at the start, so an append
    // during the loop moves it.
    if (it->cur == d->i_put) {
        return VL_OBJ_NULL;
    }
    vl_obj_t r = d->items[it->cur];
    it->cur = ring_next(d, it->cur);
    return r;
}

// The cursor is a slot number, not a position from the oldest item, so it starts at i_get and
// wraps with ring_next.
vl_obj_t deque_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return vl_obj_new_polymorph_iter(deque_it_iternext, self_in, vl_obj_to_ptr<deque_t>(self_in)->i_get, iter_buf);
}

const vl_rom_map_elem_t deque_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_PTR(&deque_append_obj)},
    {VL_ROM_QSTR(VL_QSTR_appendleft), VL_ROM_PTR(&deque_appendleft_obj)},
    {VL_ROM_QSTR(VL_QSTR_extend), VL_ROM_PTR(&deque_extend_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&deque_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_popleft), VL_ROM_PTR(&deque_popleft_obj)},
};
VL_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_deque, VL_QSTR_deque, VL_TYPE_FLAG_NONE,
    make_new, deque_make_new,
    unary_op, deque_unary_op,
    subscr, deque_subscr,
    iter, deque_getiter,
    locals_dict, &deque_locals_dict);
