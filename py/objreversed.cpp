// reversed(seq): the object's __reversed__ when it has one, otherwise its items by index
// from the end.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Walks a sequence backwards by index. The constructor creates this record only when the object
// has no __reversed__; otherwise it returns that method's result. The length is read once at
// construction, while the items are loaded one by one during the walk, so replacing an item not
// yet reached changes what is yielded.
struct reversed_t {
    vl_obj_base_t base;
    vl_obj_t seq;
    size_t cur_index; // items still to yield
};

vl_obj_t reversed_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    vl_obj_t dest[2];
    vl_load_method_maybe(args[0], VL_QSTR___reversed__, dest);
    if (dest[0] != VL_OBJ_NULL) {
        return vl_call_method_n_kw(0, 0, dest);
    }
    const vl_int_t len = vl_obj_get_int(vl_obj_len(args[0]));
    if (len < 0) {
        vl_raise_msg_str(&vl_type_ValueError, nullptr);
    }
    reversed_t *o = vl_obj_malloc(reversed_t, type);
    o->seq = args[0];
    o->cur_index = size_t(len);
    return vl_obj_from_ptr(o);
}

vl_obj_t reversed_iternext(vl_obj_t self_in) {
    reversed_t *self = vl_obj_to_ptr<reversed_t>(self_in);
    if (self->cur_index == 0) {
        return VL_OBJ_NULL;
    }
    // Lowering the count first turns it into an index: length 3 loads items 2, 1 and 0.
    self->cur_index--;
    return vl_obj_subscr(self->seq, vl_obj_new_int_from_uint(vl_uint_t(self->cur_index)), VL_OBJ_SENTINEL);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_reversed, VL_QSTR_reversed, VL_TYPE_ITER_SELF,
    make_new, reversed_make_new,
    iter, reversed_iternext);
