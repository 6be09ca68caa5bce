// The `os` module: files and directories through the virtual file system, the current
// directory, settings and system information.
#include "shared-module/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/moduletable.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"

#ifndef BRINDLE_VERSION_MAJOR
// Exposes the os functions to scripts, mostly as thin wrappers: each converts or checks its
// arguments where needed, calls a common_hal_os function and returns its result or None. Two parts
// do more work here. uname() returns one constant object whose printing, attributes, indexing and
// length are all served from two parallel string arrays, and urandom() builds its bytes object in
// place. The version and date macros feed those strings at compile time, with defaults for a build
// that does not set them.
#define BRINDLE_VERSION_MAJOR 1
#define BRINDLE_VERSION_MINOR 0
#define BRINDLE_VERSION_MICRO 0
#endif
// Two steps are needed because # does not expand its operand. OS_STR(BRINDLE_VERSION_MAJOR) first
// expands to OS_STR_(1) and gives "1"; calling OS_STR_ directly would give the macro's name.
#define OS_STR_(x) #x
#define OS_STR(x) OS_STR_(x)
// The pieces are adjacent string literals that the compiler joins, giving "1.0.0" with the
// defaults above.
#define OS_VERSION_STRING \
    OS_STR(BRINDLE_VERSION_MAJOR) "." OS_STR(BRINDLE_VERSION_MINOR) "." OS_STR(BRINDLE_VERSION_MICRO)
#ifndef BRINDLE_BUILD_DATE
#define BRINDLE_BUILD_DATE __DATE__
#endif

namespace {

// ---- uname(): a constant record with named fields, also readable as a tuple ----------

constexpr const char *kUnameFields[5] = {"sysname", "nodename", "release", "version", "machine"};
// Parallel to kUnameFields: entry i here is the value of field i there, so both must be reordered
// together. The number 5 is also repeated in the functions below.
constexpr const char *kUnameValues[5] = {"rp2040", "rp2040", OS_VERSION_STRING,
                                         OS_VERSION_STRING " on " BRINDLE_BUILD_DATE,
                                         "Raspberry Pi Pico with rp2040"};

// Carries no data of its own; the type's handlers read the arrays above.
struct uname_obj_t {
    vl_obj_base_t base;
};

// Builds a string object on request. There is no bounds check, so i must be below 5.
vl_obj_t uname_field(size_t i) {
    return vl_obj_new_str(kUnameValues[i], strlen(kUnameValues[i]));
}

void uname_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    (void)self;
    (void)kind;
    vl_print_str(print, "(");
    for (size_t i = 0; i < 5; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%s=", kUnameFields[i]);
        vl_obj_print_helper(print, uname_field(i), PRINT_REPR);
    }
    vl_print_str(print, ")");
}

void uname_attr(vl_obj_t self, qstr attr, vl_obj_t *dest) {
    (void)self;
    // A non-null dest[0] marks a store or delete. Returning with dest untouched leaves the request
    // unhandled.
    if (dest[0] != VL_OBJ_NULL) {
        return; // read-only
    }
    const char *name = qstr_str(attr);
    // If no name matches, dest[0] stays VL_OBJ_NULL, which tells the caller that the attribute
    // does not exist.
    for (size_t i = 0; i < 5; i++) {
        if (strcmp(name, kUnameFields[i]) == 0) {
            dest[0] = uname_field(i);
            return;
        }
    }
}

vl_obj_t uname_subscr(vl_obj_t self, vl_obj_t index, vl_obj_t value) {
    // The sentinel marks a read; any other value is an assignment or a deletion.
    if (value != VL_OBJ_SENTINEL) {
        return VL_OBJ_NULL; // no item assignment or deletion
    }
    // Checks the index against the length of 5 before uname_field uses it.
    size_t i = vl_get_index(vl_obj_get_type(self), 5, index, false);
    return uname_field(i);
}

vl_obj_t uname_unary_op(vl_unary_op_t op, vl_obj_t self) {
    (void)self;
    if (op == VL_UNARY_OP_LEN) {
        return vl_obj_new_small_int(5);
    }
    if (op == VL_UNARY_OP_BOOL) {
        return vl_const_true;
    }
    // Signals that the operator is not supported.
    return VL_OBJ_NULL;
}

// Iteration goes through the generic subscript iterator, so it relies on uname_subscr and needs no
// iterator type of its own.
VL_DEFINE_CONST_OBJ_TYPE(uname_type, VL_QSTR_uname, VL_TYPE_ITER_GETITER,
    print, uname_print,
    unary_op, uname_unary_op,
    attr, uname_attr,
    subscr, uname_subscr,
    iter, vl_obj_generic_subscript_getiter);

// constinit makes the compiler reject any initialiser that would have to run at startup. Each
// uname() call returns this same object, which is why the handlers refuse writes.
constinit const uname_obj_t uname_obj_value = {{&uname_type}};

vl_obj_t os_uname() {
    return vl_obj_from_ptr(&uname_obj_value);
}
VL_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// ---- Directories and files -------------------------------------------------------------

vl_obj_t os_chdir(vl_obj_t path) {
    // Unlike the wrappers below that pass the path object on, this one checks for a string and
    // converts it to a C string first.
    common_hal_os_chdir(vl_vfs_path_cstr(vl_arg_validate_type_string(path, VL_QSTR_path), nullptr));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

vl_obj_t os_getcwd() {
    return common_hal_os_getcwd();
}
VL_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

vl_obj_t os_getenv(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_key, VL_ARG_OBJ | VL_ARG_REQUIRED, {VL_ROM_NONE}},
        {VL_QSTR_default, VL_ARG_OBJ, {VL_ROM_NONE}},
    };
    vl_arg_val_t vals[2];
    vl_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    return common_hal_os_getenv(vals[0].u_obj, vals[1].u_obj);
}
VL_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

vl_obj_t os_listdir(size_t n_args, const vl_obj_t *args) {
    // VL_OBJ_NULL stands for a missing argument and so differs from an explicit None, which is
    // passed on as given.
    return common_hal_os_listdir(n_args == 1 ? args[0] : VL_OBJ_NULL);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

vl_obj_t os_mkdir(vl_obj_t path) {
    common_hal_os_mkdir(path);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

vl_obj_t os_remove(vl_obj_t path) {
    common_hal_os_remove(path);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

vl_obj_t os_rename(vl_obj_t old_path, vl_obj_t new_path) {
    common_hal_os_rename(old_path, new_path);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

vl_obj_t os_rmdir(vl_obj_t path) {
    common_hal_os_rmdir(path);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

vl_obj_t os_stat(vl_obj_t path) {
    return common_hal_os_stat(path);
}
VL_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

vl_obj_t os_statvfs(vl_obj_t path) {
    return common_hal_os_statvfs(path);
}
VL_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

vl_obj_t os_utime(vl_obj_t path, vl_obj_t times) {
    common_hal_os_utime(path, times);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

vl_obj_t os_sync() {
    common_hal_os_sync();
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

vl_obj_t os_urandom(vl_obj_t size_in) {
    // Negative sizes must be refused before the casts to size_t, where -1 would become a huge
    // length.
    const vl_int_t size = vl_arg_validate_int_min(vl_obj_get_int(size_in), 0, VL_QSTR_size);
    vstr_t vstr;
    // Sets the full length up front so that the generator can write straight into the buffer.
    vstr_init_len(&vstr, size_t(size));
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(vstr.buf), size_t(size))) {
        // The raise does not come back here, so the buffer has to be released first.
        vstr_clear(&vstr);
        vl_raise_NotImplementedError(VL_ERROR_TEXT("No hardware random available"));
    }
    // The buffer passes to the new bytes object, so it is not cleared on this path.
    return vl_obj_new_str_type_from_vstr(&vl_type_bytes, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// remove and unlink are two names for the same function object.
const vl_rom_map_elem_t os_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_os)},
    {VL_ROM_QSTR(VL_QSTR_uname), VL_ROM_PTR(&os_uname_obj)},
    {VL_ROM_QSTR(VL_QSTR_chdir), VL_ROM_PTR(&os_chdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_getcwd), VL_ROM_PTR(&os_getcwd_obj)},
    {VL_ROM_QSTR(VL_QSTR_getenv), VL_ROM_PTR(&os_getenv_obj)},
    {VL_ROM_QSTR(VL_QSTR_listdir), VL_ROM_PTR(&os_listdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_mkdir), VL_ROM_PTR(&os_mkdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&os_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_rename), VL_ROM_PTR(&os_rename_obj)},
    {VL_ROM_QSTR(VL_QSTR_rmdir), VL_ROM_PTR(&os_rmdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_stat), VL_ROM_PTR(&os_stat_obj)},
    {VL_ROM_QSTR(VL_QSTR_statvfs), VL_ROM_PTR(&os_statvfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_unlink), VL_ROM_PTR(&os_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_utime), VL_ROM_PTR(&os_utime_obj)},
    {VL_ROM_QSTR(VL_QSTR_sync), VL_ROM_PTR(&os_sync_obj)},
    {VL_ROM_QSTR(VL_QSTR_urandom), VL_ROM_PTR(&os_urandom_obj)},
    {VL_ROM_QSTR(VL_QSTR_sep), VL_ROM_QSTR(VL_QSTR__slash_)},
};
VL_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_os, os_module_globals);
