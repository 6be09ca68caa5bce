// The io module: the in-memory streams StringIO and BytesIO. The file layer adds `open`
// and its file types as rows of the table below.
#include "extmod/vfs.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

const vl_rom_map_elem_t io_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_io)},
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&vl_vfs_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_StringIO), VL_ROM_PTR(&vl_type_stringio)},
    {VL_ROM_QSTR(VL_QSTR_BytesIO), VL_ROM_PTR(&vl_type_bytesio)},
};
VL_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_io, io_module_globals);
