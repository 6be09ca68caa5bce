// The `os` module's work over the virtual file system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The absolute form of a str path: a new heap str (".." components normalised).
vl_obj_t common_hal_os_path_abspath(vl_obj_t path);
// chdir/getcwd of the interpreter (raise OSError).
void common_hal_os_chdir(const char *path);
vl_obj_t common_hal_os_getcwd();
vl_obj_t common_hal_os_listdir(vl_obj_t path);
void common_hal_os_mkdir(vl_obj_t path);
void common_hal_os_remove(vl_obj_t path);
void common_hal_os_rename(vl_obj_t old_path, vl_obj_t new_path);
void common_hal_os_rmdir(vl_obj_t path);
vl_obj_t common_hal_os_stat(vl_obj_t path);
vl_obj_t common_hal_os_statvfs(vl_obj_t path);
void common_hal_os_utime(vl_obj_t path, vl_obj_t times);
void common_hal_os_sync();
vl_obj_t common_hal_os_getenv(vl_obj_t key, vl_obj_t default_val);
// Fills buf with n random bytes from the hardware source; false when there is none (as on
// this board).
bool common_hal_os_urandom(uint8_t *buf, size_t n);
