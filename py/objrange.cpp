// The range type over machine words, and its iterator. Lengths and iteration use 64-bit
// arithmetic, so bounds near the word's limits neither overflow nor loop for ever.
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// Implements range as three words, start, stop and step, from which everything else is computed on
// demand. vl_range_len is the base for truth, length, hash, equality and indexing, and it divides
// by step, so a zero step must be refused before a range is built. Iteration works on a separate
// record that copies the three words and so does not refer back to the range.
int64_t vl_range_len(vl_int_t start, vl_int_t stop, vl_int_t step) {
    int64_t len;
    if (step > 0) {
        // Rounds the division up, so a partial last step still counts: range(0, 10, 3) gives (10 +
        // 3 - 1) / 3 = 4 values, 0, 3, 6 and 9.
        len = (int64_t(stop) - start + step - 1) / step;
    } else {
        // The mirror case for a negative step: range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4.
        len = (int64_t(stop) - start + step + 1) / step;
    }
    // A stop on the wrong side of start yields a negative count, as range(5, 0) does with -5, and
    // means empty.
    return len < 0 ? 0 : len;
}

namespace {

// ---- Iterator --------------------------------------------------------------------------

struct range_it_t {
    vl_obj_base_t base;
    vl_int_t cur;
    vl_int_t stop;
    vl_int_t step;
};

vl_obj_t range_it_iternext(vl_obj_t self_in) {
    range_it_t *it = vl_obj_to_ptr<range_it_t>(self_in);
    const vl_int_t v = it->cur, step = it->step; // step is never 0
    if (step > 0 ? v < it->stop : v > it->stop) {
        // Past the word's end the next value ends the iteration.
        vl_int_t next;
        // With cur 2147483640 and step 10 the sum does not fit a word. Storing stop instead makes
        // the next call fail the test above, where a wrapped value would start the walk again.
        if (__builtin_add_overflow(v, step, &next)) {
            next = it->stop;
        }
        it->cur = next;
        return vl_small_int_fits(v) ? vl_obj_new_small_int(v) : vl_obj_new_int(v);
    }
    return VL_OBJ_NULL;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_range_it, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, range_it_iternext);

namespace {

vl_obj_t range_new_it(const vl_obj_range_t *r, vl_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(range_it_t) <= sizeof(vl_obj_iter_buf_t));
    // A caller's buffer saves a heap allocation; without one the iterator is allocated. Neither
    // route sets the type, so it is filled in by hand, and the assertion keeps the record within
    // the buffer.
    range_it_t *it = iter_buf != nullptr ? reinterpret_cast<range_it_t *>(iter_buf) : m_new_obj(range_it_t);
    it->base.type = &vl_type_range_it;
    it->cur = r->start;
    it->stop = r->stop;
    it->step = r->step;
    return vl_obj_from_ptr(it);
}

// ---- range -----------------------------------------------------------------------------

vl_obj_t new_range(vl_int_t start, vl_int_t stop, vl_int_t step) {
    // Does not check step. The constructor rejects zero, and a slice multiplies two nonzero steps,
    // so both callers keep the rule.
    vl_obj_range_t *o = vl_obj_malloc(vl_obj_range_t, &vl_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return vl_obj_from_ptr(o);
}

void range_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_range_t *r = vl_obj_to_ptr<const vl_obj_range_t>(self_in);
    vl_printf(print, "range(%d, %d", int(r->start), int(r->stop));
    if (r->step == 1) {
        vl_print_str(print, ")");
    } else {
        vl_printf(print, ", %d)", int(r->step));
    }
}

vl_obj_t range_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 1, 3, false);
    vl_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = vl_obj_get_int(args[0]);
    } else {
        start = vl_obj_get_int(args[0]);
        stop = vl_obj_get_int(args[1]);
        if (n_args == 3) {
            step = vl_obj_get_int(args[2]);
            // Zero would make vl_range_len divide by zero and leave the iterator without a
            // direction.
            if (step == 0) {
                vl_raise_ValueError_varg(VL_ERROR_TEXT("%q step cannot be zero"), VL_QSTR_range);
            }
        }
    }
    return new_range(start, stop, step);
}

vl_obj_t range_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    const vl_obj_range_t *r = vl_obj_to_ptr<const vl_obj_range_t>(self_in);
    int64_t len = vl_range_len(r->start, r->stop, r->step);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len > 0);
        case VL_UNARY_OP_LEN:
            // At most sys.maxsize (a word), which may be beyond the small integers.
            if (len > INT32_MAX) {
                vl_raise_OverflowError_varg(VL_ERROR_TEXT("small int overflow"));
            }
            return vl_obj_new_int(vl_int_t(len));
        case VL_UNARY_OP_HASH: {
            // Equal ranges (same values) hash equal.
            vl_uint_t h = vl_uint_t(len);
            if (len > 0) {
                h = h * 1000003u + vl_uint_t(r->start);
            }
            if (len > 1) {
                h = h * 1000003u + vl_uint_t(r->step);
            }
            // The mask keeps the result a non-negative small integer after the unsigned sums have
            // wrapped.
            return vl_obj_new_small_int(vl_int_t(h & vl_uint_t(VL_SMALL_INT_MAX)));
        }
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t range_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (op == VL_BINARY_OP_EQUAL && vl_obj_is_type(rhs, &vl_type_range)) {
        // Equal when they give the same values.
        const vl_obj_range_t *a = vl_obj_to_ptr<const vl_obj_range_t>(lhs);
        const vl_obj_range_t *b = vl_obj_to_ptr<const vl_obj_range_t>(rhs);
        int64_t la = vl_range_len(a->start, a->stop, a->step);
        int64_t lb = vl_range_len(b->start, b->stop, b->step);
        // Stop is never compared, since different stops can give the same values. All empty ranges
        // are equal, and with one value the step has no effect.
        return vl_obj_new_bool(la == lb && (la == 0 || (a->start == b->start && (la == 1 || a->step == b->step))));
    }
    if (op == VL_BINARY_OP_CONTAINS) {
        const vl_obj_range_t *r = vl_obj_to_ptr<const vl_obj_range_t>(lhs);
        if (vl_obj_is_small_int(rhs) || vl_obj_is_bool(rhs)) {
            int64_t v = vl_obj_get_int(rhs);
            // Start is included and stop excluded in either direction.
            bool inside = r->step > 0 ? (v >= r->start && v < r->stop) : (v <= r->start && v > r->stop);
            // The value must also lie on a step: in range(1, 10, 3), 7 passes since 6 % 3 is 0,
            // while 8 leaves 1. The 64-bit v keeps the subtraction from overflowing.
            return vl_obj_new_bool(inside && (v - r->start) % r->step == 0);
        }
        // Other values: compare with each element.
        vl_obj_iter_buf_t buf;
        vl_obj_t it = range_new_it(r, &buf);
        vl_obj_t item;
        // Takes time in proportion to the length, stopping at the first equal element.
        while ((item = range_it_iternext(it)) != VL_OBJ_NULL) {
            if (vl_obj_equal(item, rhs)) {
                return vl_const_true;
            }
        }
        return vl_const_false;
    }
    return VL_OBJ_NULL;
}

vl_obj_t range_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    // The sentinel asks for a load; a store or delete is answered as unsupported.
    if (value != VL_OBJ_SENTINEL) {
        return VL_OBJ_NULL;
    }
    const vl_obj_range_t *r = vl_obj_to_ptr<const vl_obj_range_t>(self_in);
    int64_t len = vl_range_len(r->start, r->stop, r->step);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        if (len > INT32_MAX) {
            vl_raise_OverflowError_varg(VL_ERROR_TEXT("small int overflow"));
        }
        vl_bound_slice_t b;
        vl_obj_slice_indices(index, vl_int_t(len), &b);
        // The new bounds lie within [start - |step|, stop + |step|] scaled by the slice's
        // step; wide arithmetic, then clamped to the word.
        int64_t start = int64_t(r->start) + int64_t(r->step) * b.start;
        int64_t stop = int64_t(r->start) + int64_t(r->step) * b.stop;
        int64_t step = int64_t(r->step) * b.step;
        auto clamp = [](int64_t v) { return vl_int_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); };
        return new_range(clamp(start), clamp(stop), clamp(step));
    }
    // At most 2^32 - 1 values: the length fits the board's size type.
    size_t i = vl_get_index(&vl_type_range, size_t(len), index, false);
    // Widened before multiplying, because a large position times step can exceed a word even when
    // the final value fits. range(10, 0, -3)[1] is 10 + 1 * -3 = 7.
    return vl_obj_new_int_from_ll(int64_t(r->start) + int64_t(i) * r->step);
}

vl_obj_t range_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return range_new_it(vl_obj_to_ptr<const vl_obj_range_t>(self_in), iter_buf);
}

void range_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // A non-null dest[0] is a request to store or delete. A load starts with null, and an unknown
    // name leaves it null.
    if (dest[0] != VL_OBJ_NULL) {
        return; // read-only
    }
    const vl_obj_range_t *r = vl_obj_to_ptr<const vl_obj_range_t>(self_in);
    if (attr == VL_QSTR_start) {
        dest[0] = vl_obj_new_int(r->start);
    } else if (attr == VL_QSTR_stop) {
        dest[0] = vl_obj_new_int(r->stop);
    } else if (attr == VL_QSTR_step) {
        dest[0] = vl_obj_new_int(r->step);
    }
}

} // namespace

// Here the iter slot makes an iterator, whereas the iterator type's own slot, under
// VL_TYPE_ITER_SELF, holds the function that steps it.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_range, VL_QSTR_range, VL_TYPE_FLAG_NONE,
    make_new, range_make_new,
    print, range_print,
    unary_op, range_unary_op,
    binary_op, range_binary_op,
    subscr, range_subscr,
    iter, range_getiter,
    attr, range_attr);
