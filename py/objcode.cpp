// Code objects.
#include "py/objcode.h"

namespace {

void code_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<code object at %p>", vl_obj_to_ptr(self_in));
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_code, VL_QSTR_code, VL_TYPE_FLAG_NONE, print, code_print);

vl_obj_t vl_obj_new_code(vl_obj_t module_fun) {
    vl_obj_code_t *o = vl_obj_malloc(vl_obj_code_t, &vl_type_code);
    // The function is held by reference, not copied, so the code object and its creator share the
    // same one.
    o->module_fun = module_fun;
    return vl_obj_from_ptr(o);
}
