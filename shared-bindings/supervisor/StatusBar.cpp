/*
 * Exposes two switches of the status bar, console and display, as readable and writable
 * properties. Getters and setters convert between Python objects and bool, and pass the call on to
 * the shared status bar code, which owns the state.
 */
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/runtime.h"
#include "supervisor/shared/status_bar.h"

namespace {

// Casts without checking the type, so it may be used only on the self of this type's own
// accessors.
supervisor_status_bar_obj_t *bar(vl_obj_t self_in) {
    return vl_obj_to_ptr<supervisor_status_bar_obj_t>(self_in);
}

vl_obj_t status_bar_get_console(vl_obj_t self_in) {
    return vl_obj_new_bool(shared_module_supervisor_status_bar_get_console(bar(self_in)));
}
// The value is taken by truth, so 0, None and an empty string switch the console title off.
vl_obj_t status_bar_set_console(vl_obj_t self_in, vl_obj_t value) {
    shared_module_supervisor_status_bar_set_console(bar(self_in), vl_obj_is_true(value));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);
VL_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);
VL_DEFINE_CONST_PROP_GETSET(status_bar_console_obj, status_bar_get_console_obj, status_bar_set_console_obj);

vl_obj_t status_bar_get_display(vl_obj_t self_in) {
    return vl_obj_new_bool(shared_module_supervisor_status_bar_get_display(bar(self_in)));
}
vl_obj_t status_bar_set_display(vl_obj_t self_in, vl_obj_t value) {
    shared_module_supervisor_status_bar_set_display(bar(self_in), vl_obj_is_true(value));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);
VL_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);
VL_DEFINE_CONST_PROP_GETSET(status_bar_display_obj, status_bar_get_display_obj, status_bar_set_display_obj);

// This type has no make_new, so scripts use the existing status bar object instead of creating
// one.
const vl_rom_map_elem_t status_bar_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_console), VL_ROM_PTR(&status_bar_console_obj)},
    {VL_ROM_QSTR(VL_QSTR_display), VL_ROM_PTR(&status_bar_display_obj)},
};
VL_DEFINE_CONST_DICT(status_bar_locals_dict, status_bar_locals_table);

} // namespace

// The flag is needed for the two properties to act as values when read or assigned.
VL_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, VL_QSTR_StatusBar, VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    locals_dict, &status_bar_locals_dict);
