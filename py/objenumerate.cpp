// enumerate(iterable, start=0): pairs (count, item).
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Wraps another iterator and yields it as tuples of a running count and an item. Construction
// checks the start value and opens the inner iterator. Each step then pulls one item, pairs it
// with the stored count and moves the count on by one.
struct enumerate_t {
    vl_obj_base_t base;
    vl_obj_t iter;
    vl_obj_t cur; // the next count: a small int, or a big int past the small range
};

vl_obj_t enumerate_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_iterable, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
        {VL_QSTR_start, VL_ARG_OBJ, {VL_ROM_INT(0)}},
    };
    vl_arg_val_t vals[2];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed, vals);
    if (!vl_obj_is_int(vals[1].u_obj)) {
        vl_raise_TypeError_int_conversion(vals[1].u_obj);
    }
    vl_obj_t iter = vl_getiter(vals[0].u_obj, nullptr);
    enumerate_t *o = vl_obj_malloc(enumerate_t, type);
    o->iter = iter;
    o->cur = vals[1].u_obj;
    return vl_obj_from_ptr(o);
}

vl_obj_t enumerate_iternext(vl_obj_t self_in) {
    enumerate_t *self = vl_obj_to_ptr<enumerate_t>(self_in);
    vl_obj_t item = vl_iternext(self->iter);
    // The inner iterator is exhausted: the count stays as it is and no tuple is built.
    if (item == VL_OBJ_NULL) {
        return VL_OBJ_NULL;
    }
    vl_obj_t pair[2] = {self->cur, item};
    vl_obj_t t = vl_obj_new_tuple(2, pair);
    self = vl_obj_to_ptr<enumerate_t>(self_in);
    // At VL_SMALL_INT_MAX one more would leave the small range, so the general addition takes over
    // and serves all later counts too.
    if (vl_obj_is_small_int(self->cur) && vl_obj_small_int_value(self->cur) < VL_SMALL_INT_MAX) {
        self->cur = vl_obj_new_small_int(vl_obj_small_int_value(self->cur) + 1);
    } else {
        self->cur = vl_binary_op(VL_BINARY_OP_ADD, self->cur, vl_obj_new_small_int(1));
    }
    return t;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_enumerate, VL_QSTR_enumerate, VL_TYPE_ITER_SELF,
    make_new, enumerate_make_new,
    iter, enumerate_iternext);
