// The board's settings: top-level `KEY = value` lines of /settings.toml on the internal
// drive, read straight through the FAT layer without the Python heap, afresh on every
// lookup. Only keys before the first [table] header are seen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct vstr_t;

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
};

// The value's text appended to a heap text buffer; *quoted tells whether it was a string.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// The value into buf (len bytes), NUL-terminated; SETTINGS_ERR_LENGTH when it does not
// fit (the first len bytes are still copied).
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted);
// A quoted value. Errors other than "no file" and "not found" are reported on the console.
settings_err_t settings_get_str(const char *key, char *buf, size_t len);
// An unquoted integer in automatic base. Errors are reported as for settings_get_str.
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_bool(const char *key, bool *value);
settings_err_t settings_get_float(const char *key, vl_float_t *value);
// The value as a Python object: str when quoted, else bool, int or float.
settings_err_t settings_get_obj(const char *key, vl_obj_t *value);

// Where the settings are read from: the internal drive's volume, or a test's.
struct FATFS;
void settings_set_volume_for_tests(FATFS *fs);
