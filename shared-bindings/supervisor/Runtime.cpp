/*
 * Implements the object that scripts read as supervisor.runtime. Each property is a getter, some
 * paired with a setter, wrapped as function objects and collected in the locals table of the type.
 * The object holds no state, so self is ignored throughout: live values come from the serial and
 * reload code, while features this board lacks answer with a constant or raise
 * NotImplementedError.
 */
#include "shared-bindings/supervisor/Runtime.h"

#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"

namespace {

// Raises NotImplementedError without a message. Being marked as not returning, it can end
// functions that have a return type.
VL_NORETURN void not_on_this_board() {
    vl_raise_msg_str(&vl_type_NotImplementedError, nullptr);
}

// A constant answer that does not consult the USB state, so it stays False even while
// serial_connected is True.
vl_obj_t runtime_get_usb_connected(vl_obj_t self) {
    (void)self;
    return vl_const_false;
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_usb_connected_obj, runtime_get_usb_connected);
VL_DEFINE_CONST_PROP_GET(runtime_usb_connected_obj, runtime_get_usb_connected_obj);

vl_obj_t runtime_get_serial_connected(vl_obj_t self) {
    (void)self;
    return vl_obj_new_bool(serial_connected());
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_connected_obj, runtime_get_serial_connected);
VL_DEFINE_CONST_PROP_GET(runtime_serial_connected_obj, runtime_get_serial_connected_obj);

vl_obj_t runtime_get_serial_bytes_available(vl_obj_t self) {
    (void)self;
    // Built from an unsigned count, so a large value cannot turn negative.
    return vl_obj_new_int_from_uint(serial_bytes_available());
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_bytes_available_obj, runtime_get_serial_bytes_available);
VL_DEFINE_CONST_PROP_GET(runtime_serial_bytes_available_obj, runtime_get_serial_bytes_available_obj);

// Turns the stored reason into the shared RunReason constant, so the result can be compared with
// "is".
vl_obj_t runtime_get_run_reason(vl_obj_t self) {
    (void)self;
    return supervisor_run_reason_obj(get_run_reason());
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_run_reason_obj, runtime_get_run_reason);
VL_DEFINE_CONST_PROP_GET(runtime_run_reason_obj, runtime_get_run_reason_obj);

// Reading this property raises rather than giving None, so code that walks over the attributes has
// to expect the exception.
vl_obj_t runtime_get_safe_mode_reason(vl_obj_t self) {
    (void)self;
    not_on_this_board();
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_safe_mode_reason_obj, runtime_get_safe_mode_reason);
VL_DEFINE_CONST_PROP_GET(runtime_safe_mode_reason_obj, runtime_get_safe_mode_reason_obj);

vl_obj_t runtime_get_autoreload(vl_obj_t self) {
    (void)self;
    return vl_obj_new_bool(autoreload_is_enabled());
}
// Accepts objects of other types than bool and goes by their truth value: 1 enables, while 0 or
// None disables.
vl_obj_t runtime_set_autoreload(vl_obj_t self, vl_obj_t value) {
    (void)self;
    if (vl_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);
VL_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);
VL_DEFINE_CONST_PROP_GETSET(runtime_autoreload_obj, runtime_get_autoreload_obj, runtime_set_autoreload_obj);

// Reads as False, while assigning goes to runtime_set_unsupported and raises.
vl_obj_t runtime_get_ble_workflow(vl_obj_t self) {
    (void)self;
    return vl_const_false;
}
// Shared by ble_workflow and rgb_status_brightness. It raises without looking at the value, so
// even writing back what the getter returned fails.
vl_obj_t runtime_set_unsupported(vl_obj_t self, vl_obj_t value) {
    (void)self;
    (void)value;
    not_on_this_board();
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_ble_workflow_obj, runtime_get_ble_workflow);
VL_DEFINE_CONST_FUN_OBJ_2(runtime_set_unsupported_obj, runtime_set_unsupported);
VL_DEFINE_CONST_PROP_GETSET(runtime_ble_workflow_obj, runtime_get_ble_workflow_obj, runtime_set_unsupported_obj);

// Reports a brightness of 0 as a plain int, not a float.
vl_obj_t runtime_get_rgb_status_brightness(vl_obj_t self) {
    (void)self;
    return vl_obj_new_small_int(0);
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_rgb_status_brightness_obj, runtime_get_rgb_status_brightness);
VL_DEFINE_CONST_PROP_GETSET(runtime_rgb_status_brightness_obj, runtime_get_rgb_status_brightness_obj,
                            runtime_set_unsupported_obj);

// The primary display: none until the display drivers exist.
vl_obj_t runtime_get_display(vl_obj_t self) {
    (void)self;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(runtime_get_display_obj, runtime_get_display);
VL_DEFINE_CONST_PROP_GET(runtime_display_obj, runtime_get_display_obj);

// The entries point to property objects, not to the getter functions; listing a getter directly
// would make it a method that scripts have to call.
const vl_rom_map_elem_t runtime_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_usb_connected), VL_ROM_PTR(&runtime_usb_connected_obj)},
    {VL_ROM_QSTR(VL_QSTR_serial_connected), VL_ROM_PTR(&runtime_serial_connected_obj)},
    {VL_ROM_QSTR(VL_QSTR_serial_bytes_available), VL_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {VL_ROM_QSTR(VL_QSTR_run_reason), VL_ROM_PTR(&runtime_run_reason_obj)},
    {VL_ROM_QSTR(VL_QSTR_safe_mode_reason), VL_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {VL_ROM_QSTR(VL_QSTR_autoreload), VL_ROM_PTR(&runtime_autoreload_obj)},
    {VL_ROM_QSTR(VL_QSTR_ble_workflow), VL_ROM_PTR(&runtime_ble_workflow_obj)},
    {VL_ROM_QSTR(VL_QSTR_rgb_status_brightness), VL_ROM_PTR(&runtime_rgb_status_brightness_obj)},
    {VL_ROM_QSTR(VL_QSTR_display), VL_ROM_PTR(&runtime_display_obj)},
};
VL_DEFINE_CONST_DICT(runtime_locals_dict, runtime_locals_table);

} // namespace

// The accessor flag belongs with the properties in the table: it tells attribute access to run
// their getters and setters instead of handing out the property objects.
VL_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, VL_QSTR_Runtime, VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    locals_dict, &runtime_locals_dict);

// The single instance, constant and holding just its type pointer; the supervisor module's table
// refers to it by address.
constinit const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};
