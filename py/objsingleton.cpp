// Singleton objects that print as their name: Ellipsis and NotImplemented.
#include "py/runtime.h"

namespace {
// Serves both objects below: the text comes from the object's own name field, so the print kind
// makes no difference and str and repr give the same output.
void singleton_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "%q", vl_obj_to_ptr<const vl_obj_singleton_t>(self_in)->name);
}
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_singleton, VL_QSTR_, VL_TYPE_FLAG_NONE, print, singleton_print);

constinit const vl_obj_singleton_t vl_const_ellipsis_obj = {{&vl_type_singleton}, VL_QSTR_Ellipsis};
constinit const vl_obj_singleton_t vl_const_notimplemented_obj = {{&vl_type_singleton}, VL_QSTR_NotImplemented};
