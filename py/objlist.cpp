// The list type: a header with capacity and length, and a separate item array whose spare
// slots always hold the null handle.
#include <algorithm>
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// Smallest array given to a new or cleared list, so a short list can take its first few appends
// without reallocating. It is no lower bound on alloc: vl_obj_list_pop_index halves any larger
// array, so one of 5 slots can become one of 2.
constexpr size_t LIST_MIN_ALLOC = 4;

vl_obj_list_t *as_list(vl_obj_t o) {
    return vl_obj_to_ptr<vl_obj_list_t>(o);
}

// Reallocates the item array to new_alloc slots; new slots are null. The list is changed
// only after the allocation succeeded.
void list_resize(vl_obj_list_t *l, size_t new_alloc) {
    vl_obj_t *items = m_renew(vl_obj_t, l->items, l->alloc, new_alloc);
    // The added slots hold whatever the allocator left there. They must be nulled to keep the rule
    // that slots from len to alloc are null.
    if (new_alloc > l->alloc) {
        memset(items + l->alloc, 0, (new_alloc - l->alloc) * sizeof(vl_obj_t));
    }
    l->items = items;
    l->alloc = new_alloc;
}

void list_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_seq_print(print, self_in, kind, false);
}

vl_obj_t list_extend(vl_obj_t self_in, vl_obj_t arg);

vl_obj_t list_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    // Between zero and one positional argument and no keywords: list() or list(iterable).
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vl_obj_new_list(0, nullptr);
    }
    return vl_obj_list_from_iterable(args[0]);
}

vl_obj_t list_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_list_t *l = as_list(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(l->len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(l->len));
        default:
            return VL_OBJ_NULL;
    }
}

// A null result means that this operand pair is not handled here; it is not an error raised by the
// list.
vl_obj_t list_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_obj_list_t *o = as_list(lhs);
    switch (op) {
        case VL_BINARY_OP_ADD: {
            // `+` takes only another list, while `+=` below goes through list_extend and takes
            // anything iterable.
            if (!vl_obj_is_type(rhs, &vl_type_list)) {
                return VL_OBJ_NULL;
            }
            vl_obj_list_t *p = as_list(rhs);
            // The result starts with the full length and null items; the two copies below fill
            // every slot before anyone else can see it. [1, 2] + [3] gives length 3, with the
            // second copy starting at slot 2.
            vl_obj_t res = vl_obj_new_list(vl_size_add(o->len, p->len), nullptr);
            vl_obj_list_t *s = as_list(res);
            memcpy(s->items, o->items, o->len * sizeof(vl_obj_t));
            memcpy(s->items + o->len, p->items, p->len * sizeof(vl_obj_t));
            return res;
        }
        case VL_BINARY_OP_INPLACE_ADD:
            list_extend(lhs, rhs);
            // The same handle goes back, so other references to the list see the added items too.
            return lhs;
        case VL_BINARY_OP_MULTIPLY: {
            vl_int_t n;
            if (!vl_obj_get_int_maybe(rhs, &n)) {
                return VL_OBJ_NULL;
            }
            // A negative count acts as zero, giving an empty list. Without this the cast to size_t
            // would turn -1 into a huge count.
            if (n < 0) {
                n = 0;
            }
            size_t total = vl_seq_multiply_len(o->len, size_t(n));
            vl_obj_t res = vl_obj_new_list(total, nullptr);
            vl_seq_multiply(o->items, sizeof(vl_obj_t), o->len, size_t(n), as_list(res)->items);
            return res;
        }
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_MORE_EQUAL:
            if (!vl_obj_is_type(rhs, &vl_type_list)) {
                return VL_OBJ_NULL;
            }
            return vl_obj_new_bool(vl_seq_cmp_objs(op, lhs, rhs));
        case VL_BINARY_OP_CONTAINS:
            return vl_obj_new_bool(vl_seq_contains_obj(lhs, rhs));
        default:
            return VL_OBJ_NULL;
    }
}

VL_NORETURN void raise_step_not_one() {
    vl_raise_obj(vl_obj_from_ptr(&vl_type_NotImplementedError));
}

// self[slice] = value for a step-1 slice; value exposes an item array (list or tuple).
void list_store_slice(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_list_t *self = as_list(self_in);
    size_t value_len;
    vl_obj_t *value_items;
    // This first call is for its type check: an unsuitable value is rejected before the bounds are
    // evaluated. The length and pointer it fetches are not relied on, as they are read again
    // below.
    vl_obj_get_array(value, &value_len, &value_items); // the type check first
    vl_bound_slice_t b;
    if (!vl_seq_get_fast_slice_indexes(self->len, index, &b)) {
        raise_step_not_one();
    }
    // A bound's __int__ may have changed the list or the value: clamp to the list as it is
    // now and read the value again. No Python code runs from here on.
    if (size_t(b.stop) > self->len) {
        b.stop = vl_int_t(self->len);
    }
    // Lowering stop can leave start beyond it. Pulling start back makes the range empty and keeps
    // the unsigned stop - start from wrapping.
    if (b.start > b.stop) {
        b.start = b.stop;
    }
    vl_obj_get_array(value, &value_len, &value_items);
    // a[i:j] = a: the source is copied first, since moving the tail would change it.
    vl_obj_t copy = VL_OBJ_NULL;
    // With a copy made, value_items points into the tuple, which no change to self can move. An
    // empty self needs none, as nothing will be copied from it.
    if (value == self_in && value_len > 0) {
        copy = vl_obj_new_tuple(value_len, value_items);
        value_items = vl_obj_to_ptr<vl_obj_tuple_t>(copy)->items;
    }
    size_t start = size_t(b.start), stop = size_t(b.stop);
    size_t old_len = self->len;
    // The new items need more room than the range has: the tail moves right. For [a, b, c, d][1:3]
    // = [x, y, z], grow is 1, d moves from slot 3 to slot 4 and the length becomes 5.
    if (value_len > stop - start) {
        size_t grow = value_len - (stop - start);
        size_t new_len = vl_size_add(old_len, grow);
        if (new_len > self->alloc) {
            // Grows to the exact length with no spare room, unlike append and extend.
            list_resize(self, new_len);
        }
        // The regions can overlap, hence memmove. It must follow the resize, since the tail's new
        // place may lie beyond the old array.
        memmove(self->items + stop + grow, self->items + stop, (old_len - stop) * sizeof(vl_obj_t));
        self->len = new_len;
    } else {
        // Equal or smaller replacement: the tail moves left. For [a, b, c, d][1:3] = [x], shrink
        // is 1, d moves from slot 3 to slot 2 and the length becomes 3. With equal sizes shrink is
        // 0 and nothing changes place.
        size_t shrink = (stop - start) - value_len;
        memmove(self->items + start + value_len, self->items + stop, (old_len - stop) * sizeof(vl_obj_t));
        self->len = old_len - shrink;
        // The slots given up at the end still hold old handles; nulling them restores the rule for
        // spare slots. The capacity is kept.
        memset(self->items + self->len, 0, shrink * sizeof(vl_obj_t));
    }
    // The source array is fetched again: growing self may have moved a list's storage.
    if (copy == VL_OBJ_NULL) {
        vl_obj_get_array(value, &value_len, &value_items);
    }
    memcpy(self->items + start, value_items, value_len * sizeof(vl_obj_t));
}

// Handles loads, stores and deletes through one entry: value is VL_OBJ_SENTINEL for a load,
// VL_OBJ_NULL for a delete and otherwise the item to store. Slices are split off first, then any
// other index is converted and checked.
VL_NOINLINE vl_obj_t list_subscr_general(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_list_t *self = as_list(self_in);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        if (value == VL_OBJ_SENTINEL) {
            vl_bound_slice_t b;
            vl_obj_slice_indices(index, vl_int_t(self->len), &b);
            if (b.step == 1) {
                // A bound's __int__ may have shortened the list: clamp to what is there now.
                size_t len = self->len;
                // If the bounds came out as 2 and 5 but the list now has 3 items, the result is
                // the one item at slot 2. If it now has 1 item, both bounds become 1 and the
                // result is empty.
                size_t start = size_t(b.start) > len ? len : size_t(b.start);
                size_t stop = b.stop < b.start ? start : size_t(b.stop) > len ? len : size_t(b.stop);
                return vl_obj_new_list(stop - start, self->items + start);
            }
            return vl_seq_extract_slice(self_in, &b);
        }
        // Deleting a slice is storing an empty sequence over it, so the tail move and the clearing
        // of freed slots are shared.
        list_store_slice(self_in, index, value == VL_OBJ_NULL ? vl_const_empty_tuple : value);
        return vl_const_none;
    }
    // The index first (its __int__ may change the list), then the list as it is now.
    size_t i = vl_get_index(&vl_type_list, self->len, index, false);
    // The index was checked against the length from before the conversion, so it has to be checked
    // against the current one before items is read.
    if (i >= self->len) {
        vl_raise_IndexError_varg(VL_ERROR_TEXT("%q out of range"), VL_QSTR_index);
    }
    if (value == VL_OBJ_SENTINEL) {
        return self->items[i];
    }
    if (value == VL_OBJ_NULL) {
        vl_obj_list_pop_index(self_in, i);
    } else {
        self->items[i] = value;
    }
    return vl_const_none;
}

// Subscript slot of the type. A delete skips the quick path even with a small index, because it
// has to move items and perhaps shrink the array.
vl_obj_t list_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (vl_obj_is_small_int(index) && value != VL_OBJ_NULL) {
        // The common case first: a small-integer index within range, loaded or stored
        // (anything else takes the general path, which raises).
        vl_obj_list_t *self = as_list(self_in);
        const vl_int_t v = vl_obj_small_int_value(index);
        // Unsigned wraparound does the work for negative indexes. With length 3, -1 gives 2, while
        // -5 wraps to a huge number, so the single test i < len rejects indexes off either end.
        const size_t i = v < 0 ? self->len + size_t(v) : size_t(v);
        if (i < self->len) {
            if (value == VL_OBJ_SENTINEL) {
                return self->items[i];
            }
            self->items[i] = value;
            return vl_const_none;
        }
    }
    return list_subscr_general(self_in, index, value);
}

// The list iterator reads the list afresh at every step.
struct list_it_t {
    vl_obj_base_t base;
    vl_obj_t list;
    // Index of the next item to give, not a pointer, so it stays usable when the list's array is
    // reallocated.
    size_t cur;
};

vl_obj_t list_it_iternext(vl_obj_t self_in) {
    list_it_t *it = vl_obj_to_ptr<list_it_t>(self_in);
    vl_obj_list_t *l = as_list(it->list);
    // Compared with the current length, so items appended during a loop are visited and a
    // shortened list ends it early. At the end cur does not move, and a null handle signals that
    // there are no more items.
    if (it->cur < l->len) {
        return l->items[it->cur++];
    }
    return VL_OBJ_NULL;
}

VL_DEFINE_CONST_OBJ_TYPE(list_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, list_it_iternext);

// The iterator is built inside the caller's buffer, without a heap allocation, and so is valid
// only as long as that buffer. The assertion stops the build if list_it_t outgrows it.
vl_obj_t list_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(list_it_t) <= sizeof(vl_obj_iter_buf_t));
    list_it_t *it = reinterpret_cast<list_it_t *>(iter_buf);
    it->base.type = &list_it_type;
    it->list = self_in;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

// ---- Methods ---------------------------------------------------------------------------

vl_obj_t list_extend(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_list_t *self = as_list(self_in);
    if (vl_obj_is_type(arg, &vl_type_list)) {
        // Taken before any growth: for a.extend(a) it fixes how many items are copied, so [1, 2]
        // becomes [1, 2, 1, 2].
        size_t n = as_list(arg)->len;
        size_t new_len = vl_size_add(self->len, n);
        if (new_len > self->alloc) {
            // Four slots beyond the need leave room for a few later appends.
            list_resize(self, vl_size_add(new_len, 4));
        }
        // Read after the growth: a.extend(a) copies a's own (possibly moved) items.
        memcpy(self->items + self->len, as_list(arg)->items, n * sizeof(vl_obj_t));
        self->len = new_len;
        return vl_const_none;
    }
    vl_obj_iter_buf_t iter_buf;
    // Anything but a list is consumed item by item. If the iterator raises midway, the items
    // appended so far remain in the list.
    vl_obj_t iter = vl_getiter(arg, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        vl_obj_list_append(self_in, item);
    }
    return vl_const_none;
}

vl_obj_t list_pop(size_t n_args, const vl_obj_t *args) {
    vl_obj_list_t *self = as_list(args[0]);
    // Tested before the index is looked at, so an empty list gets its own message, and len - 1
    // below cannot wrap.
    if (self->len == 0) {
        vl_raise_IndexError_varg(VL_ERROR_TEXT("pop from empty %q"), VL_QSTR_list);
    }
    size_t i = self->len - 1;
    if (n_args == 2) {
        i = vl_get_index(&vl_type_list, self->len, args[1], false);
    }
    // Converting the index may run code that changes the list; vl_obj_list_pop_index checks the
    // position against the current length.
    return vl_obj_list_pop_index(args[0], i);
}

vl_obj_t list_insert(vl_obj_t self_in, vl_obj_t idx, vl_obj_t obj) {
    vl_obj_list_t *self = as_list(self_in);
    // A big integer lies beyond either end.
    int64_t i = vl_obj_is_type(idx, &vl_type_int) ? (vl_obj_int_sign(idx) < 0 ? INT64_MIN / 2 : INT64_MAX / 2)
                                                  : int64_t(vl_obj_get_int(idx));
    // Read after the index conversion, which may itself have changed the list.
    int64_t len = int64_t(self->len);
    // Out-of-range positions are clamped, not rejected. With length 3, -1 becomes 2 (before the
    // last item), -5 becomes -2 and then 0, and 10 becomes 3 (the end).
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    // Appending a placeholder reuses append's growth and makes the list one longer. The move then
    // shifts the items from i on up by one, over the placeholder, and obj takes slot i. When i is
    // the end, nothing moves and obj replaces the placeholder itself.
    vl_obj_list_append(self_in, vl_const_none);
    memmove(self->items + i + 1, self->items + i, size_t(len - i) * sizeof(vl_obj_t));
    self->items[i] = obj;
    return vl_const_none;
}

vl_obj_t list_clear(vl_obj_t self_in) {
    vl_obj_list_t *self = as_list(self_in);
    // Gives back a large array instead of only resetting the length. The list's fields change
    // after the reallocation, and all the slots are nulled because the old leading items would
    // otherwise survive in them.
    vl_obj_t *items = m_renew(vl_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    memset(items, 0, LIST_MIN_ALLOC * sizeof(vl_obj_t));
    self->items = items;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    return vl_const_none;
}

vl_obj_t list_copy(vl_obj_t self_in) {
    vl_obj_list_t *self = as_list(self_in);
    // A shallow copy: a separate item array holding the same handles.
    return vl_obj_new_list(self->len, self->items);
}

vl_obj_t list_count(vl_obj_t self_in, vl_obj_t value) {
    return vl_seq_count_obj(self_in, value);
}

vl_obj_t list_index(size_t n_args, const vl_obj_t *args) {
    return vl_seq_index_obj(n_args, args);
}

vl_obj_t list_remove(vl_obj_t self_in, vl_obj_t value) {
    vl_obj_t args[2] = {self_in, value};
    vl_obj_t i = vl_seq_index_obj(2, args);
    // The __eq__ that matched may have shortened the list: pop checks the index again.
    vl_obj_list_t *self = as_list(self_in);
    // The position arrives as a small-integer handle and is unpacked before use.
    size_t pos = size_t(vl_obj_small_int_value(i));
    if (pos >= self->len) {
        vl_raise_ValueError(VL_ERROR_TEXT("list modified during remove"));
    }
    vl_obj_list_pop_index(self_in, pos);
    return vl_const_none;
}

vl_obj_t list_reverse(vl_obj_t self_in) {
    vl_obj_list_t *self = as_list(self_in);
    // No Python code runs in the loop, so the length can be held. Five items take two swaps, 0
    // with 4 and 1 with 3, and the middle one stays.
    size_t len = self->len;
    for (size_t i = 0; i < len / 2; i++) {
        vl_obj_t t = self->items[i];
        self->items[i] = self->items[len - 1 - i];
        self->items[len - 1 - i] = t;
    }
    return vl_const_none;
}

// ---- Sort ------------------------------------------------------------------------------
//
// In-place quicksort, not stable: each partition takes its last element as the pivot; the
// key is called on the pivot once per pass and on an element each time it is compared.
// Every key call and comparison may run Python code that changes the list: after each one
// the list must still have the array and length it had, else ValueError.

struct sort_ctx_t {
    vl_obj_list_t *list;
    // Array pointer and length as they were when the sort began; sort_check compares the list with
    // them.
    vl_obj_t *items;
    size_t len;
    vl_obj_t key_fn; // VL_OBJ_NULL when none
    bool less_result; // what "counts as less" means: `<` gives True (ascending) or False
};

void sort_check(const sort_ctx_t *c) {
    if (c->list->items != c->items || c->list->len != c->len) {
        vl_raise_ValueError(VL_ERROR_TEXT("list modified during sort"));
    }
}

vl_obj_t sort_key(const sort_ctx_t *c, vl_obj_t item) {
    // Without a key function no code runs, so there is nothing to check.
    if (c->key_fn == VL_OBJ_NULL) {
        return item;
    }
    // The key's result is not stored anywhere, so a key function should expect several calls for
    // one item.
    vl_obj_t k = vl_call_function_1(c->key_fn, item);
    sort_check(c);
    return k;
}

bool sort_less(const sort_ctx_t *c, vl_obj_t a, vl_obj_t b) {
    bool r;
    // Two small integers are compared directly; no code runs, so sort_check is not needed.
    if (vl_obj_is_small_int(a) && vl_obj_is_small_int(b)) {
        r = vl_obj_small_int_value(a) < vl_obj_small_int_value(b);
    } else {
        // Only the True object itself counts as true; another truthy result of `<` is taken as
        // false.
        r = vl_binary_op(VL_BINARY_OP_LESS, a, b) == vl_const_true;
        sort_check(c);
    }
    // Descending order inverts the answer, so equal items count as less there: for 5 and 5, r is
    // false and matches a less_result of false.
    return r == c->less_result;
}

// Sorts items[head..tail], both ends included. The bounds are signed because tail becomes -1 when
// the pivot lands in slot 0.
void quicksort(const sort_ctx_t *c, ptrdiff_t head, ptrdiff_t tail) {
    vl_cstack_check();
    vl_obj_t *items = c->items;
    while (head < tail) {
        ptrdiff_t h = head - 1;
        ptrdiff_t t = tail;
        // For [3, 1, 2] the pivot is 2. The scans stop at 3 and 1 and swap them, giving [1, 3, 2];
        // they then meet at slot 1, and swapping that with the tail gives [1, 2, 3].
        vl_obj_t v = sort_key(c, items[tail]);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less(c, sort_key(c, items[h]), v));
            do {
                --t;
            } while (h < t && sort_less(c, v, sort_key(c, items[t])));
            if (h >= t) {
                break;
            }
            vl_obj_t x = items[h];
            items[h] = items[t];
            items[t] = x;
        }
        // h is now the first slot whose item does not belong before the pivot, or the tail itself.
        // The swap puts the pivot in its final place, and neither side includes it again.
        vl_obj_t x = items[h];
        items[h] = items[tail];
        items[tail] = x;
        // The smaller side by recursion, the larger by the loop.
        if (h - head < tail - h) {
            quicksort(c, head, h - 1);
            head = h + 1;
        } else {
            quicksort(c, h + 1, tail);
            tail = h - 1;
        }
    }
}

bool all_small_ints(const vl_obj_t *items, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (!vl_obj_is_small_int(items[i])) {
            return false;
        }
    }
    return true;
}

// Small-integer handles order like their values when read as signed 32-bit words.
void sort_small_ints(vl_obj_t *items, size_t len, bool reverse) {
    // Comparing whole handles avoids unpacking each integer.
    auto value = [](vl_obj_t o) { return int32_t(vl_obj_word32(o)); };
    // Descending uses a strict `>` and not a negated `<`, because std::sort requires that equal
    // items compare false both ways.
    if (reverse) {
        std::sort(items, items + len, [&](vl_obj_t a, vl_obj_t b) { return value(a) > value(b); });
    } else {
        std::sort(items, items + len, [&](vl_obj_t a, vl_obj_t b) { return value(a) < value(b); });
    }
}

vl_obj_t list_sort(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    static constexpr vl_arg_t allowed[] = {
        {VL_QSTR_key, VL_ARG_OBJ | VL_ARG_KW_ONLY, {VL_ROM_NONE}},
        {VL_QSTR_reverse, VL_ARG_BOOL | VL_ARG_KW_ONLY, {false}},
    };
    vl_arg_val_t vals[2];
    // args[0] is the list itself, so parsing starts after it. Both options are keyword-only.
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed, vals);
    vl_obj_list_sort_in_place(args[0], vals[ARG_key].u_obj, vals[ARG_reverse].u_bool);
    return vl_const_none;
}

} // namespace

void vl_obj_list_sort_in_place(vl_obj_t list, vl_obj_t key_fn, bool reverse) {
    vl_obj_list_t *l = as_list(list);
    // With fewer than two items there is nothing to order, and the key function is not called at
    // all.
    if (l->len < 2) {
        return;
    }
    if (key_fn == vl_const_none && all_small_ints(l->items, l->len)) {
        // Small integers compare without running any code, and equal ones are the same
        // handle: the order of the comparisons cannot be seen and every correct sort gives
        // the same list, so a faster one (with no quadratic worst case) is used.
        sort_small_ints(l->items, l->len, reverse);
        return;
    }
    // None as the key becomes a null handle, the form sort_key tests for. The list's array and
    // length are captured here, before any user code can run.
    sort_ctx_t c = {l, l->items, l->len, key_fn == vl_const_none ? VL_OBJ_NULL : key_fn, !reverse};
    quicksort(&c, 0, ptrdiff_t(l->len) - 1);
}

VL_DEFINE_CONST_FUN_OBJ_2(list_append_obj, vl_obj_list_append);
VL_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);
VL_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
VL_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
VL_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);
// The argument limits in these definitions include the list itself: index takes the value and up
// to two more arguments, pop an optional position.
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
VL_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
VL_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);
VL_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
VL_DEFINE_CONST_FUN_OBJ_KW(vl_obj_list_sort_obj, 1, list_sort);

namespace {
// Methods found by name on a list. constinit makes the compiler reject the table if it would need
// initialization at run time.
constinit const vl_rom_map_elem_t list_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_PTR(&list_append_obj)},
    {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_PTR(&list_clear_obj)},
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&list_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&list_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_extend), VL_ROM_PTR(&list_extend_obj)},
    {VL_ROM_QSTR(VL_QSTR_index), VL_ROM_PTR(&list_index_obj)},
    {VL_ROM_QSTR(VL_QSTR_insert), VL_ROM_PTR(&list_insert_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&list_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&list_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_reverse), VL_ROM_PTR(&list_reverse_obj)},
    {VL_ROM_QSTR(VL_QSTR_sort), VL_ROM_PTR(&vl_obj_list_sort_obj)},
};
VL_DEFINE_CONST_DICT(list_locals_dict, list_locals_table);
} // namespace

// Operators, subscripts, iteration and printing go straight to these slots; named methods are
// looked up in list_locals_dict.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_list, VL_QSTR_list, VL_TYPE_FLAG_JSON_OK,
    make_new, list_make_new,
    print, list_print,
    unary_op, list_unary_op,
    binary_op, list_binary_op,
    subscr, list_subscr,
    iter, list_getiter,
    locals_dict, &list_locals_dict);

// ---- Interfaces ------------------------------------------------------------------------

vl_obj_t vl_obj_new_list(size_t n, vl_obj_t *items) {
    vl_obj_list_t *l = vl_obj_malloc(vl_obj_list_t, &vl_type_list);
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    // The header is made a consistent empty list before the second allocation, so it never holds
    // stray values if that allocation fails or looks at live objects.
    l->alloc = 0;
    l->len = 0;
    l->items = nullptr;
    vl_obj_t *a = m_new(vl_obj_t, alloc);
    // With a null items the list still gets length n, with null handles in its slots; the caller
    // must fill them before the list is used. Otherwise the n handles are copied and only the
    // spare slots are nulled.
    if (items != nullptr) {
        memcpy(a, items, n * sizeof(vl_obj_t));
        memset(a + n, 0, (alloc - n) * sizeof(vl_obj_t));
    } else {
        memset(a, 0, alloc * sizeof(vl_obj_t));
    }
    l->items = a;
    l->alloc = alloc;
    l->len = n;
    return vl_obj_from_ptr(l);
}

vl_obj_t vl_obj_list_append(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_list_t *l = as_list(self_in);
    // A full array doubles, so 4 slots become 8 and then 16, and the average cost of an append
    // stays constant. An array of no slots goes to 4.
    if (l->len == l->alloc) {
        list_resize(l, vl_size_mul(l->alloc < 1 ? 2 : l->alloc, 2));
    }
    l->items[l->len++] = arg;
    // Returns None because this function is also bound directly as the append method.
    return vl_const_none;
}

// Removes and returns one item, closing the gap. It does its own range check, so callers whose
// index may be out of date can rely on it.
vl_obj_t vl_obj_list_pop_index(vl_obj_t self_in, size_t index) {
    vl_obj_list_t *l = as_list(self_in);
    if (index >= l->len) {
        vl_raise_IndexError_varg(VL_ERROR_TEXT("%q out of range"), VL_QSTR_index);
    }
    vl_obj_t ret = l->items[index];
    l->len--;
    memmove(l->items + index, l->items + index + 1, (l->len - index) * sizeof(vl_obj_t));
    // The last slot still holds a duplicate of the final item after the move and has just become
    // spare.
    l->items[l->len] = VL_OBJ_NULL;
    // Halves the array once it is less than half full: with 16 slots, the removal that leaves 7
    // items reduces it to 8. The items fit, as 2 * len is below alloc, and the gap between the
    // growing and shrinking points avoids reallocating on each alternate append and pop.
    if (l->alloc > LIST_MIN_ALLOC && 2 * l->len < l->alloc) {
        size_t new_alloc = l->alloc / 2;
        l->items = m_renew(vl_obj_t, l->items, l->alloc, new_alloc);
        l->alloc = new_alloc;
    }
    return ret;
}

// Gives direct access to the list's own array, not a copy; the pointer can go stale as soon as the
// list grows or shrinks.
void vl_obj_list_get(vl_obj_t self_in, size_t *len, vl_obj_t **items) {
    vl_obj_list_t *l = as_list(self_in);
    *len = l->len;
    *items = l->items;
}

void vl_obj_list_set_len(vl_obj_t self_in, size_t len) {
    vl_obj_list_t *l = as_list(self_in);
    // Can only shorten: a len equal to or above the current one does nothing. Dropped slots are
    // nulled and the capacity is kept.
    if (len < l->len) {
        memset(l->items + len, 0, (l->len - len) * sizeof(vl_obj_t));
        l->len = len;
    }
}

vl_obj_t vl_obj_list_from_iterable(vl_obj_t iterable) {
    // Sources that expose an array are copied in one step into an array of the right size. Even a
    // list argument gives a new list, never the same object.
    if (vl_obj_is_type(iterable, &vl_type_list) || vl_obj_is_tuple_compatible(iterable)) {
        size_t len;
        vl_obj_t *items;
        vl_obj_get_array(iterable, &len, &items);
        return vl_obj_new_list(len, items);
    }
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    list_extend(list, iterable);
    return list;
}
