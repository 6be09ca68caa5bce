// The `array` module: the array type.
#include "py/objarray.h"

namespace {
// Publishes the array type through a constant globals dictionary, so array.array resolves to
// vl_type_array with no set-up at run time.
const vl_rom_map_elem_t array_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_array)},
    {VL_ROM_QSTR(VL_QSTR_array), VL_ROM_PTR(&vl_type_array)},
};
VL_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);
} // namespace

VL_DEFINE_CONST_MODULE(vl_module_array, array_module_globals);
