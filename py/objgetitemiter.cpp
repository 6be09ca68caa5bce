// The two fallback iterators: the polymorphic iterator native sequences build in the
// caller's iterator buffer, and the iterator over __getitem__ for objects that only
// support indexing.
#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/vlstate.h"

// ---- The polymorphic iterator --------------------------------------------------------------

namespace {
// Forwards to the step function stored in the iterator, so one type serves many kinds of sequence.
// The step function receives the iterator itself and finds its object and position there.
vl_obj_t polymorph_iternext(vl_obj_t self_in) {
    vl_obj_polymorph_iter_t *self = vl_obj_to_ptr<vl_obj_polymorph_iter_t>(self_in);
    return self->iternext(self_in);
}
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_polymorph_iter, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, polymorph_iternext);

// Builds the iterator in iter_buf when one is given, otherwise on the heap. An iterator built in
// the buffer is valid only as long as that buffer.
vl_obj_t vl_obj_new_polymorph_iter(vl_iternext_fun_t iternext, vl_obj_t obj, size_t cur, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_polymorph_iter_t *it = iter_buf != nullptr ? reinterpret_cast<vl_obj_polymorph_iter_t *>(iter_buf)
                                                      : m_new_obj(vl_obj_polymorph_iter_t);
    // The type is written by hand because a caller's buffer arrives as raw storage.
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = cur;
    return vl_obj_from_ptr(it);
}

// ---- The __getitem__ iterator --------------------------------------------------------------

namespace {

// args: the bound __getitem__ (method, self) and the next index as a small integer.
struct getitem_iter_t {
    vl_obj_base_t base;
    // A null args[1] means there is no self, and args[0] is then called as a plain function.
    vl_obj_t args[3];
};
// The iterator is built in place in the caller's buffer, so a new field must not push it past that
// size.
static_assert(sizeof(getitem_iter_t) <= sizeof(vl_obj_iter_buf_t));

vl_obj_t getitem_iternext(vl_obj_t self_in) {
    getitem_iter_t *self = vl_obj_to_ptr<getitem_iter_t>(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // A copy laid out as the method call expects: method, self, argument. The plain function
        // call starts at call + 2, the index alone.
        vl_obj_t call[3] = {self->args[0], self->args[1], self->args[2]};
        vl_obj_t value = self->args[1] == VL_OBJ_NULL ? vl_call_function_n_kw(call[0], 1, 0, call + 2)
                                                      : vl_call_method_n_kw(1, 0, call);
        nlr_pop();
        self = vl_obj_to_ptr<getitem_iter_t>(self_in);
        // The index moves on only after a successful call, so a call that raised leaves it where
        // it was.
        self->args[2] = vl_obj_new_small_int(vl_obj_small_int_value(self->args[2]) + 1);
        return value;
    }
    vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
    // Either exception means the end of the iteration, reported as the null handle. Others travel
    // on to the caller.
    if (vl_obj_exception_match(exc, &vl_type_StopIteration) || vl_obj_exception_match(exc, &vl_type_IndexError)) {
        return VL_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_it, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, getitem_iternext);

vl_obj_t vl_obj_new_getitem_iter(const vl_obj_t *getitem, vl_obj_iter_buf_t *iter_buf) {
    getitem_iter_t *it =
        iter_buf != nullptr ? reinterpret_cast<getitem_iter_t *>(iter_buf) : m_new_obj(getitem_iter_t);
    it->base.type = &vl_type_it;
    it->args[0] = getitem[0];
    it->args[1] = getitem[1];
    it->args[2] = vl_obj_new_small_int(0);
    return vl_obj_from_ptr(it);
}
