// The `hashlib` module: new(name, data=None) gives a Hash object for "sha1" or "sha256",
// with update(data), digest() (which does not end the hash) and digest_size.
#include "shared-bindings/hashlib/__init__.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-module/hashlib/Hash.h"

namespace {

// Wraps a native hash state as a script object. hashlib_new allocates the object, has the named
// algorithm set up inside it and optionally feeds it the first data; update then adds more and
// digest returns the result as bytes. The digest size is asked of the object each time, since it
// depends on the algorithm.
hashlib_hash_obj_t *as_hash(vl_obj_t o) {
    return vl_obj_to_ptr<hashlib_hash_obj_t>(o);
}

vl_obj_t hashlib_hash_update(vl_obj_t self_in, vl_obj_t data) {
    vl_buffer_info_t info;
    vl_get_buffer_raise(data, &info, VL_BUFFER_READ);
    common_hal_hashlib_hash_update(as_hash(self_in), static_cast<const uint8_t *>(info.buf), info.len);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

vl_obj_t hashlib_hash_digest(vl_obj_t self_in) {
    hashlib_hash_obj_t *self = as_hash(self_in);
    // 32 bytes is the SHA-256 length, the longer of the two; SHA-1 fills 20. Only the first n
    // bytes are copied into the result, so the unused tail never reaches the caller.
    uint8_t out[32];
    size_t n = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, out, sizeof out);
    return vl_obj_new_str_copy(&vl_type_bytes, out, n);
}
VL_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

vl_obj_t hashlib_hash_get_digest_size(vl_obj_t self_in) {
    return vl_obj_new_small_int(vl_int_t(common_hal_hashlib_hash_get_digest_size(as_hash(self_in))));
}
VL_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_get_digest_size_obj, hashlib_hash_get_digest_size);
VL_DEFINE_CONST_PROP_GET(hashlib_hash_digest_size_obj, hashlib_hash_get_digest_size_obj);

const vl_rom_map_elem_t hashlib_hash_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_digest), VL_ROM_PTR(&hashlib_hash_digest_obj)},
    {VL_ROM_QSTR(VL_QSTR_digest_size), VL_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {VL_ROM_QSTR(VL_QSTR_update), VL_ROM_PTR(&hashlib_hash_update_obj)},
};
VL_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_table);

} // namespace

// No make_new is given here; hashlib_new is what allocates these objects and sets up their state.
VL_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, VL_QSTR_Hash, VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    locals_dict, &hashlib_hash_locals_dict);

namespace {

vl_obj_t hashlib_new(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const vl_arg_t allowed[] = {
        {VL_QSTR_name, VL_ARG_REQUIRED | VL_ARG_OBJ, {}},
        {VL_QSTR_data, VL_ARG_OBJ, {VL_ROM_NONE}},
    };
    vl_arg_val_t args[2];
    vl_arg_parse_all(n_args, pos_args, kw_args, 2, allowed, args);
    size_t len;
    const char *name = vl_obj_str_get_data(vl_arg_validate_type_string(args[ARG_name].u_obj, VL_QSTR_name), &len);
    hashlib_hash_obj_t *self = vl_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    // Sets up the state in place, which is why the object is allocated before the name is known to
    // be supported. On false the object is dropped and never returned.
    if (!common_hal_hashlib_new(self, name, len)) {
        vl_raise_ValueError(VL_ERROR_TEXT("Unsupported hash algorithm"));
    }
    vl_obj_t self_obj = vl_obj_from_ptr(self);
    // Goes through the update method, so new(name, data) gives the same state and the same buffer
    // check as new(name) followed by update(data).
    if (args[ARG_data].u_obj != vl_const_none) {
        hashlib_hash_update(self_obj, args[ARG_data].u_obj);
    }
    return self_obj;
}
VL_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 0, hashlib_new);

const vl_rom_map_elem_t hashlib_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_hashlib)},
    {VL_ROM_QSTR(VL_QSTR_new), VL_ROM_PTR(&hashlib_new_obj)},
};
VL_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(hashlib_module, hashlib_module_globals);
