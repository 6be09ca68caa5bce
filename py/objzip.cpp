// zip(iterable, ...): tuples of one item of every iterable, until the first of them is
// exhausted.
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// The record ends in one iterator slot per argument; n_iters must match the number allocated, as
// it is the only bound.
struct zip_t {
    vl_obj_base_t base;
    size_t n_iters;
    vl_obj_t iters[];
};

vl_obj_t zip_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, VL_OBJ_FUN_ARGS_MAX, false);
    zip_t *o = vl_obj_malloc_var(zip_t, vl_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        // Every slot gets a valid value first, because vl_getiter can run other code while later
        // slots are still unfilled.
        o->iters[i] = vl_obj_new_small_int(0);
    }
    for (size_t i = 0; i < n_args; i++) {
        // No buffer is offered, since the iterators must outlive this call.
        vl_obj_t it = vl_getiter(args[i], nullptr);
        o->iters[i] = it;
    }
    return vl_obj_from_ptr(o);
}

vl_obj_t zip_iternext(vl_obj_t self_in) {
    zip_t *self = vl_obj_to_ptr<zip_t>(self_in);
    const size_t n = self->n_iters;
    // Without this test, zip() would yield empty tuples forever: no iterator could end it.
    if (n == 0) {
        return VL_OBJ_NULL;
    }
    // The result first; freed again when an iterator is exhausted.
    vl_obj_tuple_t *tuple = vl_obj_malloc_var(vl_obj_tuple_t, vl_obj_t, n, &vl_type_tuple);
    tuple->len = n;
    vl_obj_t t = vl_obj_from_ptr(tuple);
    for (size_t i = 0; i < n; i++) {
        tuple->items[i] = vl_const_none;
    }
    for (size_t i = 0; i < n; i++) {
        // Iterators advance from left to right. When a later one ends, the items already taken
        // from earlier ones are lost.
        vl_obj_t v = vl_iternext(vl_obj_to_ptr<zip_t>(self_in)->iters[i]);
        if (v == VL_OBJ_NULL) {
            m_del_obj(vl_obj_tuple_t, tuple);
            return VL_OBJ_NULL;
        }
        tuple->items[i] = v;
    }
    return t;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_zip, VL_QSTR_zip, VL_TYPE_ITER_SELF,
    make_new, zip_make_new,
    iter, zip_iternext);
