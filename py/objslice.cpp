// The slice type and the normalisation of a slice against a length.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// The three parts are printed as repr whatever kind is asked for, so a text bound keeps its
// quotes: slice('a', None, None).
void slice_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_slice_t *s = vl_obj_to_ptr<const vl_obj_slice_t>(self_in);
    vl_print_str(print, "slice(");
    vl_obj_print_helper(print, s->start, PRINT_REPR);
    vl_print_str(print, ", ");
    vl_obj_print_helper(print, s->stop, PRINT_REPR);
    vl_print_str(print, ", ");
    vl_obj_print_helper(print, s->step, PRINT_REPR);
    vl_print_str(print, ")");
}

vl_obj_t slice_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // vl_obj_new_slice writes vl_type_slice into the object it makes, so an instance of a derived
    // type could not be produced here.
    if (type != &vl_type_slice) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("Cannot subclass slice"));
    }
    vl_arg_check_num(n_args, n_kw, 1, 3, false);
    // A lone argument is the stop, not the start: slice(5) becomes slice(None, 5, None).
    if (n_args == 1) {
        return vl_obj_new_slice(vl_const_none, args[0], vl_const_none);
    }
    return vl_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : vl_const_none);
}

// The tuple holds plain positions, not Python indices: slice(None, None, -1).indices(5) gives (4,
// -1, -1), where the stop of -1 means one place before the first item.
vl_obj_t slice_indices(vl_obj_t self_in, vl_obj_t length_in) {
    vl_int_t length = vl_obj_get_int(length_in);
    if (length < 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("length should not be negative"));
    }
    vl_bound_slice_t b;
    vl_obj_slice_indices(self_in, length, &b);
    vl_obj_t items[3] = {vl_obj_new_int(b.start), vl_obj_new_int(b.stop), vl_obj_new_int(b.step)};
    return vl_obj_new_tuple(3, items);
}

void slice_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != VL_OBJ_NULL) {
        return; // read-only
    }
    const vl_obj_slice_t *s = vl_obj_to_ptr<const vl_obj_slice_t>(self_in);
    switch (attr) {
        case VL_QSTR_start:
            dest[0] = s->start;
            break;
        case VL_QSTR_stop:
            dest[0] = s->stop;
            break;
        case VL_QSTR_step:
            dest[0] = s->step;
            break;
        default:
            // Methods through the locals dict.
            dest[1] = VL_OBJ_SENTINEL;
            break;
    }
}

// A bound as a machine word: big integers are clamped (the caller clamps again against
// the length); anything else must convert to an integer.
vl_int_t bound_value(vl_obj_t o) {
    // Small integers must be taken first: an object that passes the int type test below is treated
    // as too large to matter exactly, and just its sign is used.
    if (vl_obj_is_small_int(o)) {
        return vl_obj_small_int_value(o);
    }
    if (vl_obj_is_type(o, &vl_type_int)) {
        // Beyond any length a sequence can have, and far from overflow when adjusted.
        constexpr vl_int_t big = VL_SMALL_INT_MAX;
        return vl_obj_int_sign(o) < 0 ? -big : big;
    }
    vl_int_t v;
    if (!vl_obj_get_int_maybe(o, &v)) {
        vl_raise_TypeError(VL_ERROR_TEXT("slice indices must be integers or None"));
    }
    return v;
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

namespace {
constinit const vl_rom_map_elem_t slice_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_indices), VL_ROM_PTR(&slice_indices_obj)},
};
VL_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_table);
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_slice, VL_QSTR_slice, VL_TYPE_FLAG_NONE,
    make_new, slice_make_new,
    print, slice_print,
    attr, slice_attr,
    locals_dict, &slice_locals_dict);

// The parts are stored unchecked, so slice('a') can be created; the TypeError comes later, when
// vl_obj_slice_indices passes the part to bound_value.
vl_obj_t vl_obj_new_slice(vl_obj_t start, vl_obj_t stop, vl_obj_t step) {
    vl_obj_slice_t *s = vl_obj_malloc(vl_obj_slice_t, &vl_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return vl_obj_from_ptr(s);
}

// Turns the three parts into positions for a sequence of the given length, which must not be
// negative. With a positive step, start and stop end up in 0..length; with a negative one, in
// -1..length-1. Start may still lie beyond stop, which means an empty selection the caller has to
// handle. The step is not limited by the length.
void vl_obj_slice_indices(vl_obj_t self_in, vl_int_t length, vl_bound_slice_t *result) {
    const vl_obj_slice_t *s = vl_obj_to_ptr<const vl_obj_slice_t>(self_in);
    // In 64 bits: a bound plus the length never overflows.
    int64_t step = 1;
    if (s->step != vl_const_none) {
        step = bound_value(s->step);
        if (step == 0) {
            vl_raise_ValueError_varg(VL_ERROR_TEXT("%q step cannot be zero"), VL_QSTR_slice);
        }
    }
    int64_t n = length;
    int64_t start, stop;
    if (step > 0) {
        start = s->start == vl_const_none ? 0 : bound_value(s->start);
        stop = s->stop == vl_const_none ? n : bound_value(s->stop);
        // A negative bound counts from the end and is clamped only after the length is added. For
        // length 5, the slice -3:10 gives start 2 and stop 5.
        if (start < 0) {
            start += n;
        }
        if (stop < 0) {
            stop += n;
        }
        start = start < 0 ? 0 : start > n ? n : start;
        stop = stop < 0 ? 0 : stop > n ? n : stop;
    } else {
        // Going backward, the defaults are the last item and the place before the first. For
        // length 0 both are -1, so nothing is selected.
        start = n - 1;
        stop = -1;
        if (s->start != vl_const_none) {
            start = bound_value(s->start);
            if (start < 0) {
                start += n;
                // What is still negative after adding the length lies before the first item and
                // becomes -1. For length 5, slice(10, -7, -1) gives start 4 and stop -1, the whole
                // sequence reversed.
                if (start < 0) {
                    start = -1;
                }
            } else if (start >= n) {
                start = n - 1;
            }
        }
        if (s->stop != vl_const_none) {
            stop = bound_value(s->stop);
            if (stop < 0) {
                stop += n;
                if (stop < 0) {
                    stop = -1;
                }
            } else if (stop >= n) {
                stop = n - 1;
            }
        }
    }
    result->start = vl_int_t(start);
    result->stop = vl_int_t(stop);
    result->step = vl_int_t(step);
}
