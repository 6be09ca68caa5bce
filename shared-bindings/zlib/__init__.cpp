// The `zlib` module: decompress(data[, wbits]) returns a bytearray of the output; wbits
// >= 16 expects a gzip stream, a negative value raw DEFLATE data, anything else a zlib
// stream. A failure raises ValueError with the inflater's negative status.
#include "shared-bindings/zlib/__init__.h"

#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-module/zlib/__init__.h"

namespace {

vl_obj_t zlib_decompress(size_t n_args, const vl_obj_t *args) {
    vl_int_t wbits = n_args > 1 ? vl_obj_get_int(args[1]) : 0;
    size_t len = 0;
    int status = 0;
    uint8_t *out = shared_module_zlib_decompress(args[0], wbits, &len, &status);
    if (out == nullptr) {
        vl_raise_type_arg(&vl_type_ValueError, vl_obj_new_small_int(status < 0 ? status : -3));
    }
    return vl_obj_new_bytearray_take(len, out);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 2, zlib_decompress);

const vl_rom_map_elem_t zlib_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_zlib)},
    {VL_ROM_QSTR(VL_QSTR_decompress), VL_ROM_PTR(&zlib_decompress_obj)},
};
VL_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(zlib_module, zlib_module_globals);
