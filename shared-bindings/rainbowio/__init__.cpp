// The `rainbowio` module: colorwheel(pos).
#include "shared-module/rainbowio/__init__.h"

#include "py/runtime.h"

namespace {

// Makes the colour wheel function callable from scripts: the position is read as a float, so
// integers work too, and the resulting colour is returned as a small integer.
vl_obj_t rainbowio_colorwheel(vl_obj_t pos) {
    return vl_obj_new_small_int(colorwheel(vl_obj_get_float(pos)));
}
VL_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

const vl_rom_map_elem_t rainbowio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_rainbowio)},
    {VL_ROM_QSTR(VL_QSTR_colorwheel), VL_ROM_PTR(&rainbowio_colorwheel_obj)},
};
VL_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

} // namespace

extern const vl_obj_module_t vl_module_rainbowio;
VL_DEFINE_CONST_MODULE(vl_module_rainbowio, rainbowio_module_globals);
