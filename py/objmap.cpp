// map(fun, iterable, ...): fun applied to one item of every iterable at a time, until the
// first of them is exhausted.
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Holds one function and one iterator per iterable, and computes results on demand. Construction
// turns each argument after the first into an iterator; each next step pulls one item from them in
// order and passes the row to the function. Progress lives in the iterators, so a finished object
// doesn't start over.
struct map_t {
    vl_obj_base_t base;
    size_t n_iters;
    vl_obj_t fun;
    vl_obj_t iters[];
};

vl_obj_t map_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, VL_OBJ_FUN_ARGS_MAX, false);
    map_t *o = vl_obj_malloc_var(map_t, vl_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i + 1 < n_args; i++) {
        o->iters[i] = vl_obj_new_small_int(0); // a harmless word until the iterator exists
    }
    for (size_t i = 0; i + 1 < n_args; i++) {
        // No iterator buffer is passed, because these iterators outlive this call.
        vl_obj_t it = vl_getiter(args[i + 1], nullptr);
        o->iters[i] = it;
    }
    return vl_obj_from_ptr(o);
}

vl_obj_t map_iternext(vl_obj_t self_in) {
    map_t *self = vl_obj_to_ptr<map_t>(self_in);
    const size_t n = self->n_iters;
    vl_obj_t *items = m_new(vl_obj_t, n);
    for (size_t i = 0; i < n; i++) {
        vl_obj_t v = vl_iternext(vl_obj_to_ptr<map_t>(self_in)->iters[i]);
        // Iterators before i have already advanced, so their items are dropped: over [1, 2] and
        // [3], the second step takes 2 and then ends.
        if (v == VL_OBJ_NULL) {
            m_del(vl_obj_t, items, n);
            return VL_OBJ_NULL;
        }
        items[i] = v;
    }
    vl_obj_t r = vl_call_function_n_kw(vl_obj_to_ptr<map_t>(self_in)->fun, n, 0, items);
    m_del(vl_obj_t, items, n);
    return r;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_map, VL_QSTR_map, VL_TYPE_ITER_SELF,
    make_new, map_make_new,
    iter, map_iternext);
