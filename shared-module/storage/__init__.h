// The `storage` module's work: mounting volumes, write permissions of the drive, and
// erasing it.
#pragma once

#include "py/obj.h"

void common_hal_storage_mount(vl_obj_t vfs_obj, vl_obj_t mount_path, bool readonly);
void common_hal_storage_umount_path(vl_obj_t mount_path);
void common_hal_storage_umount_object(vl_obj_t vfs_obj);
void common_hal_storage_remount(vl_obj_t mount_path, bool readonly, bool disable_concurrent_write_protection);
vl_obj_t common_hal_storage_getmount(vl_obj_t mount_path);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
void common_hal_storage_disable_usb_drive();
void common_hal_storage_enable_usb_drive();
