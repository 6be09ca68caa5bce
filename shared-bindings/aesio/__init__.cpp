// The `aesio` module: AES(key, mode=MODE_ECB, IV=None, counter=None, segment_size=8) with
// rekey(key, IV=None), the `mode` property, encrypt_into(src, dest) and
// decrypt_into(src, dest), and the constants MODE_ECB, MODE_CBC, MODE_CTR.
#include "shared-bindings/aesio/__init__.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-module/aesio/aes.h"

namespace {

// Lets scripts create AES objects and transform buffers with them. The constructor and rekey both
// go through set_key, while the constructor and the mode setter share validate_mode, so the same
// checks guard each way in. Encryption and decryption share crypt_into, which tests the buffer
// length against the mode held at that moment, because a script may change the mode between calls.
// The cipher work itself is done by the common_hal_aesio functions on the native object that
// as_aes returns.
aesio_aes_obj_t *as_aes(vl_obj_t o) {
    return vl_obj_to_ptr<aesio_aes_obj_t>(o);
}

// The comparison is made at full width before the cast to uint8_t. Otherwise a number such as 256
// plus a valid mode would be cut down to that mode and accepted.
uint8_t validate_mode(vl_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return uint8_t(mode);
}

// Sets key and IV after checking both. The IV is None (16 zero bytes) or a buffer of
// exactly 16 bytes; anything else is refused rather than silently replaced by zeros.
void set_key(aesio_aes_obj_t *self, vl_obj_t key_in, vl_obj_t iv_in) {
    vl_buffer_info_t key;
    vl_get_buffer_raise(key_in, &key, VL_BUFFER_READ);
    // These are the AES-128, AES-192 and AES-256 key sizes. The check also keeps the later copy
    // within the 32 bytes of k.
    if (key.len != 16 && key.len != 24 && key.len != 32) {
        vl_raise_ValueError(VL_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    // Stays unfilled unless an IV buffer is given, so have_iv must be tested before it is read.
    uint8_t iv[16];
    bool have_iv = false;
    if (iv_in != vl_const_none && iv_in != VL_OBJ_NULL) {
        vl_buffer_info_t ivb;
        vl_get_buffer_raise(iv_in, &ivb, VL_BUFFER_READ);
        // Must come before the memcpy, which reads 16 bytes whatever the buffer's real length is.
        vl_arg_validate_length(ivb.len, 16, VL_QSTR_IV);
        memcpy(iv, ivb.buf, 16);
        have_iv = true;
    }
    // Both buffers were fetched without an allocation in between.
    uint8_t k[32];
    memcpy(k, key.buf, key.len);
    // With no IV the call gets nullptr, never the unfilled array. The key length goes along
    // because a shorter key leaves the tail of k unset.
    common_hal_aesio_aes_rekey(self, k, key.len, have_iv ? iv : nullptr);
    memset(k, 0, sizeof k);
}

vl_obj_t aesio_aes_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *all_args) {
    (void)type;
    // The order must match the rows of the table below, since these values index the parsed
    // arguments.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const vl_arg_t allowed[] = {
        {VL_QSTR_key, VL_ARG_OBJ | VL_ARG_REQUIRED, {}},
        {VL_QSTR_mode, VL_ARG_INT, {AES_MODE_ECB}},
        {VL_QSTR_IV, VL_ARG_OBJ, {VL_ROM_NONE}},
        {VL_QSTR_counter, VL_ARG_OBJ, {VL_ROM_NONE}},
        {VL_QSTR_segment_size, VL_ARG_INT, {8}},
    };
    vl_arg_val_t args[5];
    vl_arg_parse_all_kw_array(n_args, n_kw, all_args, 5, allowed, args);
    // Checked before the allocation, so an unsupported mode raises without creating an object.
    uint8_t mode = validate_mode(args[ARG_mode].u_int);
    aesio_aes_obj_t *self = vl_obj_malloc(aesio_aes_obj_t, &aesio_aes_type);
    self->counter = args[ARG_counter].u_obj;
    set_key(self, args[ARG_key].u_obj, args[ARG_IV].u_obj);
    common_hal_aesio_aes_set_mode(self, mode);
    return vl_obj_from_ptr(self);
}

// The argument count includes self, so the limits of 2 and 3 mean a key with an optional IV.
// Leaving the IV out is the same as passing None.
vl_obj_t aesio_aes_rekey(size_t n_args, const vl_obj_t *args) {
    set_key(as_aes(args[0]), args[1], n_args > 2 ? args[2] : vl_const_none);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aesio_aes_rekey_obj, 2, 3, aesio_aes_rekey);

// src is copied into dest (the two may overlap), which is then transformed in place.
vl_obj_t crypt_into(vl_obj_t self_in, vl_obj_t src_in, vl_obj_t dest_in, bool encrypt) {
    aesio_aes_obj_t *self = as_aes(self_in);
    vl_buffer_info_t src, dest;
    vl_get_buffer_raise(src_in, &src, VL_BUFFER_READ);
    vl_get_buffer_raise(dest_in, &dest, VL_BUFFER_WRITE);
    // The copy uses src.len and the cipher uses dest.len, so the two have to agree.
    if (src.len != dest.len) {
        vl_raise_ValueError(VL_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // Exactly one block is accepted: lengths of 0 and 32 are both refused.
    if (self->mode == AES_MODE_ECB && src.len != 16) {
        vl_raise_ValueError(VL_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // Zero passes, as does 32, but 20 raises because 20 % 16 is 4. CTR matches neither test and
    // takes any length.
    if (self->mode == AES_MODE_CBC && src.len % 16 != 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    // All checks are done by now, so a refused call leaves dest unchanged. The copy is skipped for
    // empty buffers because memmove requires valid pointers even for a length of zero.
    if (src.len != 0) {
        memmove(dest.buf, src.buf, src.len);
    }
    uint8_t *buf = static_cast<uint8_t *>(dest.buf);
    if (encrypt) {
        common_hal_aesio_aes_encrypt(self, buf, dest.len);
    } else {
        common_hal_aesio_aes_decrypt(self, buf, dest.len);
    }
    return vl_const_none;
}

vl_obj_t aesio_aes_encrypt_into(vl_obj_t self_in, vl_obj_t src, vl_obj_t dest) {
    return crypt_into(self_in, src, dest, true);
}
VL_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

vl_obj_t aesio_aes_decrypt_into(vl_obj_t self_in, vl_obj_t src, vl_obj_t dest) {
    return crypt_into(self_in, src, dest, false);
}
VL_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

vl_obj_t aesio_aes_get_mode(vl_obj_t self_in) {
    return vl_obj_new_small_int(as_aes(self_in)->mode);
}
VL_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);

// Applies the constructor's mode check before the object is touched, so a refused value leaves the
// old mode in place.
vl_obj_t aesio_aes_set_mode(vl_obj_t self_in, vl_obj_t mode_in) {
    common_hal_aesio_aes_set_mode(as_aes(self_in), validate_mode(vl_obj_get_int(mode_in)));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);
VL_DEFINE_CONST_PROP_GETSET(aesio_aes_mode_obj, aesio_aes_get_mode_obj, aesio_aes_set_mode_obj);

const vl_rom_map_elem_t aesio_aes_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_rekey), VL_ROM_PTR(&aesio_aes_rekey_obj)},
    {VL_ROM_QSTR(VL_QSTR_encrypt_into), VL_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_decrypt_into), VL_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_mode), VL_ROM_PTR(&aesio_aes_mode_obj)},
};
VL_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, VL_QSTR_AES, VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, aesio_aes_make_new,
    locals_dict, &aesio_aes_locals_dict);

namespace {

const vl_rom_map_elem_t aesio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_aesio)},
    {VL_ROM_QSTR(VL_QSTR_AES), VL_ROM_PTR(&aesio_aes_type)},
    {VL_ROM_QSTR(VL_QSTR_MODE_ECB), VL_ROM_INT(AES_MODE_ECB)},
    {VL_ROM_QSTR(VL_QSTR_MODE_CBC), VL_ROM_INT(AES_MODE_CBC)},
    {VL_ROM_QSTR(VL_QSTR_MODE_CTR), VL_ROM_INT(AES_MODE_CTR)},
};
VL_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(aesio_module, aesio_module_globals);
