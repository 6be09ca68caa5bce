// The type type, staticmethod and classmethod.
#include <cstdio>
#include <cstring>

#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

// ---- type ------------------------------------------------------------------------------

namespace {
void type_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<class '%q'>", vl_obj_to_ptr<const vl_obj_type_t>(self_in)->name);
}
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_type, VL_QSTR_type, VL_TYPE_FLAG_NONE, print, type_print);


// ---- staticmethod and classmethod ------------------------------------------------------

VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_staticmethod, VL_QSTR_staticmethod, VL_TYPE_FLAG_NONE);
VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_classmethod, VL_QSTR_classmethod, VL_TYPE_FLAG_NONE);
