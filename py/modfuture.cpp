// Two small modules: `velin` (the interpreter-core module, holding `const`) and
// `__future__` (a marker: importing from it has no other effect).
#include "py/runtime.h"

namespace {

vl_obj_t velin_const(vl_obj_t x) {
    return x;
}
VL_DEFINE_CONST_FUN_OBJ_1(velin_const_obj, velin_const);

const vl_rom_map_elem_t velin_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_velin)},
    {VL_ROM_QSTR(VL_QSTR_const), VL_ROM_PTR(&velin_const_obj)},
};
VL_DEFINE_CONST_DICT(velin_module_globals, velin_module_globals_table);

const vl_rom_map_elem_t future_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR___future__)},
    {VL_ROM_QSTR(VL_QSTR_annotations), VL_ROM_TRUE},
};
VL_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);

} // namespace

extern const vl_obj_module_t vl_module_velin;
extern const vl_obj_module_t vl_module___future__;
VL_DEFINE_CONST_MODULE(vl_module_velin, velin_module_globals);
VL_DEFINE_CONST_MODULE(vl_module___future__, future_module_globals);
