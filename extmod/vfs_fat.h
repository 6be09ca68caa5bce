// A FAT volume on a block device: the record behind the Python type `VfsFat`.
#pragma once

#include <cstdint>

#include "extmod/vfs.h"
#include "lib/fat/ff.h"

struct fs_user_mount_t {
    vl_obj_base_t base;
    vl_vfs_blockdev_t blockdev;
    FATFS fatfs;      // fatfs.drv points back at this record
    int8_t lock_count; // nested holds of the volume lock
};

// The disk operations of a volume whose block device is native (firmware functions).
extern const FatDiskOps vl_vfs_fat_native_disk_ops;
