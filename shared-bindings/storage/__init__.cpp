// The `storage` module: mounting volumes, the drive's write permissions, erasing it.
#include "shared-module/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/moduletable.h"
#include "py/runtime.h"

namespace {

// Mounts a FAT volume at a path. Both type checks run before common_hal_storage_mount, so a wrong
// argument raises while the set of mounts is still unchanged.
vl_obj_t storage_mount(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_filesystem, VL_ARG_OBJ | VL_ARG_REQUIRED, {VL_ROM_NONE}},
        {VL_QSTR_mount_path, VL_ARG_OBJ | VL_ARG_REQUIRED, {VL_ROM_NONE}},
        {VL_QSTR_readonly, VL_ARG_BOOL | VL_ARG_KW_ONLY, {false}},
    };
    // Parsed values land in table order: 0 is the filesystem, 1 the path, 2 the flag. The array
    // size, the count of 3 passed to the parser and the table must change together.
    vl_arg_val_t vals[3];
    vl_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    vl_obj_t fs = vals[0].u_obj;
    // Other filesystem objects are refused here, because the call below takes a plain object and
    // this function is where its type gets checked.
    if (!vl_vfs_fat_is(fs)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), VL_QSTR_filesystem, VL_QSTR_VfsFat,
                                vl_obj_get_type_qstr(fs));
    }
    vl_obj_t path = vl_arg_validate_type_string(vals[1].u_obj, VL_QSTR_mount_path);
    common_hal_storage_mount(fs, path, vals[2].u_bool);
    return vl_const_none;
}
// The minimum of 0 positional arguments lets a caller name both required ones; the parser still
// raises if either is missing.
VL_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// Takes either the mount path or the mounted object. A str selects the lookup by path; anything
// else goes on as an object without a type check here.
vl_obj_t storage_umount(vl_obj_t mnt) {
    if (vl_obj_is_str(mnt)) {
        common_hal_storage_umount_path(mnt);
    } else {
        common_hal_storage_umount_object(mnt);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

// Unlike in mount, readonly may be given by position here, so remount("/", True) works. The third
// flag has to be named.
vl_obj_t storage_remount(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_mount_path, VL_ARG_OBJ | VL_ARG_REQUIRED, {VL_ROM_NONE}},
        {VL_QSTR_readonly, VL_ARG_BOOL, {false}},
        {VL_QSTR_disable_concurrent_write_protection, VL_ARG_BOOL | VL_ARG_KW_ONLY, {false}},
    };
    vl_arg_val_t vals[3];
    vl_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    vl_obj_t path = vl_arg_validate_type_string(vals[0].u_obj, VL_QSTR_mount_path);
    common_hal_storage_remount(path, vals[1].u_bool, vals[2].u_bool);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

vl_obj_t storage_getmount(vl_obj_t path) {
    return common_hal_storage_getmount(vl_arg_validate_type_string(path, VL_QSTR_mount_path));
}
VL_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

// The argument is read by truth value, so leaving it out gives None, which counts as false.
vl_obj_t storage_erase_filesystem(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_extended, VL_ARG_OBJ, {VL_ROM_NONE}},
    };
    vl_arg_val_t vals[1];
    vl_arg_parse_all(n_args, args, kw_args, 1, allowed, vals);
    // No value is returned after this call, so it must not come back.
    common_hal_storage_erase_filesystem(vl_obj_is_true(vals[0].u_obj));
}
VL_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

vl_obj_t storage_disable_usb_drive() {
    common_hal_storage_disable_usb_drive();
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

vl_obj_t storage_enable_usb_drive() {
    common_hal_storage_enable_usb_drive();
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// VfsFat is listed here as well, so a script can build the kind of object that mount accepts from
// this same module.
const vl_rom_map_elem_t storage_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_storage)},
    {VL_ROM_QSTR(VL_QSTR_mount), VL_ROM_PTR(&storage_mount_obj)},
    {VL_ROM_QSTR(VL_QSTR_umount), VL_ROM_PTR(&storage_umount_obj)},
    {VL_ROM_QSTR(VL_QSTR_remount), VL_ROM_PTR(&storage_remount_obj)},
    {VL_ROM_QSTR(VL_QSTR_getmount), VL_ROM_PTR(&storage_getmount_obj)},
    {VL_ROM_QSTR(VL_QSTR_erase_filesystem), VL_ROM_PTR(&storage_erase_filesystem_obj)},
    {VL_ROM_QSTR(VL_QSTR_disable_usb_drive), VL_ROM_PTR(&storage_disable_usb_drive_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable_usb_drive), VL_ROM_PTR(&storage_enable_usb_drive_obj)},
    {VL_ROM_QSTR(VL_QSTR_VfsFat), VL_ROM_PTR(&vl_fat_vfs_type)},
};
VL_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_storage, storage_module_globals);
