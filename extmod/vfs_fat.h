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

// The Python types: the volume, and the two file types that share one method table.
extern const vl_obj_type_t vl_fat_vfs_type;
extern const vl_obj_type_t vl_type_vfs_fat_fileio;
extern const vl_obj_type_t vl_type_vfs_fat_textio;

// An open file. `vfs` keeps the volume alive while the file is (fp holds only a pointer
// into the volume's record).
struct pyb_file_obj_t {
    vl_obj_base_t base;
    FIL fp;
    vl_obj_t vfs;
};

// The disk operations of a volume on a Python block device (readblocks/writeblocks/ioctl
// or the old count/sync protocol). Python errors in a device method become disk errors.
extern const FatDiskOps vl_vfs_fat_python_disk_ops;

// Fills the block-device record from a Python object (AttributeError without readblocks).
void vl_vfs_blockdev_init(vl_vfs_blockdev_t *self, vl_obj_t bdev);
// Block-device calls: 0 or a negative errno.
int vl_vfs_blockdev_read(vl_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int vl_vfs_blockdev_write(vl_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// The ioctl result (None when not handled).
vl_obj_t vl_vfs_blockdev_ioctl(vl_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// True when `o` is a `VfsFat`.
bool vl_vfs_fat_is(vl_obj_t o);
// Raises OSError EROFS unless Python may write the volume.
void vl_vfs_fat_check_writable(fs_user_mount_t *vfs);
// Opens `path` on the volume with a mode text (the FileIO/TextIOWrapper rules).
vl_obj_t vl_vfs_fat_file_open(fs_user_mount_t *vfs, vl_obj_t path, vl_obj_t mode);
// Seconds since 1970 of a FAT date and time; and back (years 1980-2107).
uint32_t vl_vfs_fat_time_to_seconds(uint16_t fdate, uint16_t ftime);
void vl_vfs_fat_seconds_to_time(int64_t seconds, uint16_t *fdate, uint16_t *ftime);
