// The `usb_cdc` module: which serial channels the USB device offers (chosen in boot.py,
// in effect from the USB start that follows it) and the channel objects.
#include "shared-bindings/usb_cdc/__init__.h"

#include "ports/zephyr-br/supervisor/usb.h"
#include "py/argcheck.h"
#include "py/runtime.h"

namespace {

vl_obj_t usb_cdc_disable() {
    usb_cdc_set_enabled(false, false);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

vl_obj_t usb_cdc_enable(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_console, ARG_data };
    static const vl_arg_t allowed_args[] = {
        {VL_QSTR_console, VL_ARG_KW_ONLY | VL_ARG_BOOL, {true}},
        {VL_QSTR_data, VL_ARG_KW_ONLY | VL_ARG_BOOL, {false}},
    };
    vl_arg_val_t args[2];
    vl_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    usb_cdc_set_enabled(args[ARG_console].u_bool, args[ARG_data].u_bool);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

// The `console` and `data` rows are filled at the USB start (None until then and when
// the channel is not offered). Python cannot change the table; the firmware does.
vl_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_usb_cdc)},
    {VL_ROM_QSTR(VL_QSTR_Serial), VL_ROM_PTR(&usb_cdc_serial_type)},
    {VL_ROM_QSTR(VL_QSTR_console), VL_ROM_NONE},
    {VL_ROM_QSTR(VL_QSTR_data), VL_ROM_NONE},
    {VL_ROM_QSTR(VL_QSTR_disable), VL_ROM_PTR(&usb_cdc_disable_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable), VL_ROM_PTR(&usb_cdc_enable_obj)},
};
constexpr size_t kConsoleRow = 2;
constexpr size_t kDataRow = 3;

} // namespace

VL_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);
VL_DEFINE_CONST_MODULE(vl_module_usb_cdc, usb_cdc_module_globals);

void usb_cdc_publish(usb_cdc_serial_obj_t *console, usb_cdc_serial_obj_t *data) {
    usb_cdc_module_globals_table[kConsoleRow].value = console != nullptr ? VL_ROM_PTR(console) : VL_ROM_NONE;
    usb_cdc_module_globals_table[kDataRow].value = data != nullptr ? VL_ROM_PTR(data) : VL_ROM_NONE;
}
