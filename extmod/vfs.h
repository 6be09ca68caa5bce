// The virtual file system's records: mount records and the block-device record of a
// mounted volume, with its flag bits and the write-permission rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Block-device flags.
enum : uint16_t {
    VL_BLOCKDEV_FLAG_NATIVE = 0x01,          // read/write/ioctl are firmware functions
    VL_BLOCKDEV_FLAG_HAVE_IOCTL = 0x04,      // the device has the ioctl protocol
    VL_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x08,   // mounting found no FAT volume
    VL_BLOCKDEV_FLAG_USB_WRITABLE = 0x10,    // writable by USB
    VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x20,
    VL_BLOCKDEV_FLAG_LOCKED = 0x40,          // one outside writer holds the volume
    VL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x80, // while boot.py runs
};

// Block-device ioctl operations.
enum : int {
    VL_BLOCKDEV_IOCTL_INIT = 1,
    VL_BLOCKDEV_IOCTL_DEINIT = 2,
    VL_BLOCKDEV_IOCTL_SYNC = 3,
    VL_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    VL_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    VL_BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

struct fs_user_mount_t;

// Firmware entry points of a native block device.
typedef int (*vl_blockdev_read_fn_t)(fs_user_mount_t *dev, uint8_t *buf, uint32_t block, uint32_t count);
typedef int (*vl_blockdev_write_fn_t)(fs_user_mount_t *dev, const uint8_t *buf, uint32_t block, uint32_t count);
// Returns true when the operation was handled; *out receives its result.
typedef bool (*vl_blockdev_ioctl_fn_t)(fs_user_mount_t *dev, uint32_t op, uint32_t arg, uint32_t *out);

// A volume's block device. For a Python device each method slot holds the bound method
// (method, self) followed by room for the call's arguments; for a native device the
// second word is the device and the third the firmware function.
struct vl_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    vl_obj_t readblocks[5];
    vl_obj_t writeblocks[5];
    union {
        vl_obj_t ioctl[4];
        struct {
            vl_obj_t sync[2];
            vl_obj_t count[2];
        } old;
    } u;
};

struct vl_vfs_mount_t {
    const char *str;
    size_t len;
    vl_obj_t obj;
    vl_vfs_mount_t *next;
};

// Write permission, from the USB-writable, protection and ignore bits only.
bool filesystem_is_writable_by_python(const vl_vfs_blockdev_t *dev);
bool filesystem_is_writable_by_usb(const vl_vfs_blockdev_t *dev);
void filesystem_set_writable_by_usb(vl_vfs_blockdev_t *dev, bool usb_writable);
void filesystem_set_concurrent_write_protection(vl_vfs_blockdev_t *dev, bool protect);
void filesystem_set_ignore_write_protection(vl_vfs_blockdev_t *dev, bool ignore);
