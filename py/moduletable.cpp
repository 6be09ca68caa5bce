// The built-in module tables. The first map holds the modules that are always found
// before the file system; the extensible map is consulted after every `sys.path` entry,
// so a file of the same name on the path replaces those modules.
//
// An area that provides a module adds one line to the table below (the module record is
// declared in py/moduletable.h). Keep each table sorted by name for readability; lookup
// does not depend on the order.
#include "py/moduletable.h"

#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

const vl_rom_map_elem_t builtin_module_table[] = {
    {VL_ROM_QSTR(VL_QSTR___future__), VL_ROM_PTR(&vl_module___future__)},
    {VL_ROM_QSTR(VL_QSTR_getpass), VL_ROM_PTR(&vl_module_getpass)},
    {VL_ROM_QSTR(VL_QSTR_msgpack), VL_ROM_PTR(&vl_module_msgpack)},
    {VL_ROM_QSTR(VL_QSTR_rainbowio), VL_ROM_PTR(&vl_module_rainbowio)},
    {VL_ROM_QSTR(VL_QSTR_random), VL_ROM_PTR(&vl_module_random)},
    {VL_ROM_QSTR(VL_QSTR_time), VL_ROM_PTR(&vl_module_time)},
    {VL_ROM_QSTR(VL_QSTR_velin), VL_ROM_PTR(&vl_module_velin)},
    {VL_ROM_QSTR(VL_QSTR_warnings), VL_ROM_PTR(&vl_module_warnings)},
    {VL_ROM_QSTR(VL_QSTR_aesio), VL_ROM_PTR(&aesio_module)},
    {VL_ROM_QSTR(VL_QSTR_builtins), VL_ROM_PTR(&vl_module_builtins)},
    {VL_ROM_QSTR(VL_QSTR_gc), VL_ROM_PTR(&vl_module_gc)},
    {VL_ROM_QSTR(VL_QSTR_hashlib), VL_ROM_PTR(&hashlib_module)},
    {VL_ROM_QSTR(VL_QSTR_os), VL_ROM_PTR(&vl_module_os)},
    {VL_ROM_QSTR(VL_QSTR_storage), VL_ROM_PTR(&vl_module_storage)},
    {VL_ROM_QSTR(VL_QSTR_math), VL_ROM_PTR(&vl_module_math)},
    {VL_ROM_QSTR(VL_QSTR_supervisor), VL_ROM_PTR(&supervisor_module)},
    {VL_ROM_QSTR(VL_QSTR_struct), VL_ROM_PTR(&vl_module_struct)},
    {VL_ROM_QSTR(VL_QSTR_sys), VL_ROM_PTR(&vl_module_sys)},
    {VL_ROM_QSTR(VL_QSTR_usb_cdc), VL_ROM_PTR(&vl_module_usb_cdc)},
    {VL_ROM_QSTR(VL_QSTR_traceback), VL_ROM_PTR(&vl_module_traceback)},
    {VL_ROM_QSTR(VL_QSTR_zlib), VL_ROM_PTR(&zlib_module)},
};

// Rows: `array`, `collections`, `errno`, `io`, `json` as their areas provide them. The
// table ends with a null row so that it is never empty; the map's length leaves it out.
const vl_rom_map_elem_t builtin_extensible_module_table[] = {
    {VL_ROM_QSTR(VL_QSTR_json), VL_ROM_PTR(&vl_module_json)},
    {VL_ROM_QSTR(VL_QSTR_array), VL_ROM_PTR(&vl_module_array)},
    {VL_ROM_QSTR(VL_QSTR_collections), VL_ROM_PTR(&vl_module_collections)},
    {VL_ROM_QSTR(VL_QSTR_errno), VL_ROM_PTR(&vl_module_errno)},
    {VL_ROM_QSTR(VL_QSTR_io), VL_ROM_PTR(&vl_module_io)},
    {VL_ROM_NONE, VL_ROM_NONE},
};

} // namespace

VL_DEFINE_CONST_MAP(vl_builtin_module_map, builtin_module_table);
constinit const vl_map_t vl_builtin_extensible_module_map = {
    1, 1, 1, sizeof(builtin_extensible_module_table) / sizeof(builtin_extensible_module_table[0]) - 1,
    sizeof(builtin_extensible_module_table) / sizeof(builtin_extensible_module_table[0]) - 1,
    {.rom_table = builtin_extensible_module_table}};

vl_obj_t vl_module_get_builtin(qstr name, bool extensible) {
    if (!extensible && name == VL_QSTR_usys) {
        name = VL_QSTR_sys;
    }
    const vl_map_t *map = extensible ? &vl_builtin_extensible_module_map : &vl_builtin_module_map;
    vl_map_elem_t *e = vl_map_lookup(const_cast<vl_map_t *>(map), vl_obj_new_qstr(name), VL_MAP_LOOKUP);
    if (e == nullptr || !vl_obj_is_type(e->value, &vl_type_module)) {
        return VL_OBJ_NULL;
    }
    return e->value;
}
