// NoneType: the single value None.
#include "py/runtime.h"

namespace {
// Only JSON mode prints null; PRINT_EXC_SUBCLASS is masked off first, so that flag cannot hide the
// mode.
void none_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)self_in;
    vl_print_str(print, (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON ? "null" : "None");
}
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_NoneType, VL_QSTR_NoneType, VL_TYPE_FLAG_JSON_OK, print, none_print);
