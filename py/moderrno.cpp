// The `errno` module: the board's error numbers and `errorcode`, which maps each number
// back to its name. Both tables list the numbers in the same order. The compiler folds
// `errno.NAME` into the integer (the module is constant).
#include "py/moduletable.h"
#include "py/objexcept.h"

namespace {

#define ERRNO_ROWS(X)            \
    X(EPERM, 1)                  \
    X(ENOENT, 2)                 \
    X(EIO, 5)                    \
    X(EBADF, 9)                  \
    X(EAGAIN, 11)                \
    X(ENOMEM, 12)                \
    X(EACCES, 13)                \
    X(EEXIST, 17)                \
    X(ENODEV, 19)                \
    X(EISDIR, 21)                \
    X(EINVAL, 22)                \
    X(ENOSPC, 28)                \
    X(EROFS, 30)                 \
    X(EOPNOTSUPP, 95)            \
    X(EADDRINUSE, 112)           \
    X(ECONNABORTED, 113)         \
    X(ECONNRESET, 104)           \
    X(ENOBUFS, 105)              \
    X(ENOTCONN, 128)             \
    X(ETIMEDOUT, 116)            \
    X(ECONNREFUSED, 111)         \
    X(EHOSTUNREACH, 118)         \
    X(EALREADY, 120)             \
    X(EINPROGRESS, 119)

#define ERRORCODE_ROW(name, value) {VL_ROM_INT(value), VL_ROM_QSTR(VL_QSTR_##name)},
#define CONSTANT_ROW(name, value) {VL_ROM_QSTR(VL_QSTR_##name), VL_ROM_INT(value)},

constinit const vl_rom_map_elem_t errorcode_table[] = {ERRNO_ROWS(ERRORCODE_ROW)};
static_assert(sizeof(errorcode_table) / sizeof(errorcode_table[0]) == 24, "the board has 24 error numbers");

} // namespace

// Integer keys: not all interned strings; fixed and ordered (looked up linearly).
constinit const vl_obj_dict_t vl_errno_errorcode_dict = {
    {&vl_type_dict},
    {0, 1, 1, sizeof(errorcode_table) / sizeof(errorcode_table[0]), sizeof(errorcode_table) / sizeof(errorcode_table[0]),
     {.rom_table = errorcode_table}}};

namespace {

constinit const vl_rom_map_elem_t errno_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_errno)},
    {VL_ROM_QSTR(VL_QSTR_errorcode), VL_ROM_PTR(&vl_errno_errorcode_dict)},
    ERRNO_ROWS(CONSTANT_ROW)};
VL_DEFINE_CONST_DICT(errno_globals, errno_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_errno, errno_globals);

qstr vl_errno_name(vl_obj_t errno_val) {
    if (!vl_obj_is_small_int(errno_val)) {
        return 0;
    }
    for (const vl_rom_map_elem_t &row : errorcode_table) {
        if (row.key.obj() == errno_val) {
            return vl_obj_qstr_value(row.value.obj());
        }
    }
    return 0;
}
