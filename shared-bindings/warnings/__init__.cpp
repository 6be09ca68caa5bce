// The `warnings` module: warn(message, category=Warning) and simplefilter(action).
#include "shared-module/warnings/__init__.h"

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Both arguments may be passed by position or by keyword. They are fully checked here, so the
// shared implementation receives a C string and a type already known to be a warning class.
vl_obj_t warnings_warn(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const vl_arg_t allowed_args[] = {
        {VL_QSTR_message, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
        {VL_QSTR_category, VL_ARG_OBJ, vl_arg_val_t(VL_ROM_PTR(&vl_type_Warning))},
    };
    vl_arg_val_t args[2];
    vl_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    const vl_obj_t category = args[ARG_category].u_obj;
    // The first test must come first: the subclass test treats the object as a type record, which
    // only holds if it is a type. An instance of a warning class is refused as well, since the
    // class itself is wanted.
    if (!vl_obj_is_type(category, &vl_type_type) ||
        !vl_obj_type_is_subtype(vl_obj_to_ptr<const vl_obj_type_t>(category), &vl_type_Warning)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be a subclass of %q"), VL_QSTR_category, VL_QSTR_Warning);
    }
    const char *message = vl_obj_str_get_str(vl_arg_validate_type_string(args[ARG_message].u_obj, VL_QSTR_message));
    common_hal_warnings_warn(message, vl_obj_to_ptr<const vl_obj_type_t>(category));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 0, warnings_warn);

vl_obj_t warnings_simplefilter(vl_obj_t action) {
    const char *text = vl_obj_str_get_str(vl_arg_validate_type_string(action, VL_QSTR_action));
    // The shared implementation decides which action names exist; false from it becomes a
    // ValueError without a message.
    if (!common_hal_warnings_simplefilter(text)) {
        vl_raise_msg(&vl_type_ValueError, nullptr);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

const vl_rom_map_elem_t warnings_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_warnings)},
    {VL_ROM_QSTR(VL_QSTR_warn), VL_ROM_PTR(&warnings_warn_obj)},
    {VL_ROM_QSTR(VL_QSTR_simplefilter), VL_ROM_PTR(&warnings_simplefilter_obj)},
};
VL_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

} // namespace

// In C++ a const object at namespace scope has internal linkage by default. Declaring it extern
// first lets other files link to the module defined below.
extern const vl_obj_module_t vl_module_warnings;
VL_DEFINE_CONST_MODULE(vl_module_warnings, warnings_module_globals);
