// filter(fun, iterable): the items for which fun(item) is true (with None, the item's own
// truth).
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Lazy filtering: creation stores the predicate and an iterator over the source, and each later
// step pulls from that iterator until an item passes, so nothing is tested before it is asked for.
struct filter_t {
    vl_obj_base_t base;
    vl_obj_t fun;
    vl_obj_t iter;
};

vl_obj_t filter_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, 2, false);
    vl_obj_t iter = vl_getiter(args[1], nullptr);
    filter_t *o = vl_obj_malloc(filter_t, type);
    o->fun = args[0];
    o->iter = iter;
    return vl_obj_from_ptr(o);
}

vl_obj_t filter_iternext(vl_obj_t self_in) {
    filter_t *self = vl_obj_to_ptr<filter_t>(self_in);
    vl_obj_t item;
    // One step may consume several source items: with None over 0, 0, 5 it skips two and returns
    // 5.
    while ((item = vl_iternext(self->iter)) != VL_OBJ_NULL) {
        vl_obj_t v = self->fun == vl_const_none ? item : vl_call_function_1(self->fun, item);
        if (vl_obj_is_true(v)) {
            return item;
        }
    }
    return VL_OBJ_NULL;
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_filter, VL_QSTR_filter, VL_TYPE_ITER_SELF,
    make_new, filter_make_new,
    iter, filter_iternext);
