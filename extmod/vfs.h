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

// ---- The virtual file system (mount table, path lookup, calls into mounted objects) ----

struct vl_map_t;

// Answers of vl_vfs_import_stat.
enum vl_import_stat_t : int {
    VL_IMPORT_STAT_NO_EXIST = 0,
    VL_IMPORT_STAT_DIR = 1,
    VL_IMPORT_STAT_FILE = 2,
};

// The two markers vl_vfs_lookup_path returns besides mount records: nothing matches, and
// "/" itself (above all mounts).
#define VL_VFS_NONE (reinterpret_cast<vl_vfs_mount_t *>(uintptr_t(0)))
#define VL_VFS_ROOT (reinterpret_cast<vl_vfs_mount_t *>(uintptr_t(1)))

// The native entry points a file-system type may offer (its protocol slot). `self` is the
// mounted object, `path` a path under the mount.
struct vl_vfs_proto_t {
    uint16_t name; // VL_VFS_PROTO_NAME
    vl_import_stat_t (*import_stat)(vl_obj_t self, const char *path);
};
#define VL_VFS_PROTO_NAME uint16_t(VL_QSTR_mount)

// Keeps a heap block's base pointer live up to this point (the path under a mount points
// into the text it was found in, and an interior pointer does not keep a block alive).
inline void vl_vfs_keep_alive(const void *p) {
    __asm__ volatile("" : : "g"(p) : "memory");
}

// The mount holding `path` (a NUL-terminated text), VL_VFS_ROOT or VL_VFS_NONE; *path_out
// receives the path under the mount (it points into `path`).
vl_vfs_mount_t *vl_vfs_lookup_path(const char *path, const char **path_out);
// As above for a str/bytes value (TypeError otherwise; ValueError for a path holding a
// NUL byte, which would name another file); *path_out receives the path under the mount
// as a new str.
vl_vfs_mount_t *vl_vfs_lookup_path_obj(vl_obj_t path, vl_obj_t *path_out);
// Calls method `meth` of the mount's object with the arguments; OSError EPERM for
// VL_VFS_ROOT, ENODEV for VL_VFS_NONE.
vl_obj_t vl_vfs_proxy_call(vl_vfs_mount_t *vfs, qstr meth, size_t n_args, const vl_obj_t *args);

// Directory, file or missing, for the import system (never raises for a missing path).
vl_import_stat_t vl_vfs_import_stat(const char *path);

// The built-in `open(file, mode="r", buffering=-1, encoding=None)`.
vl_obj_t vl_vfs_open(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args);
extern const vl_obj_fun_builtin_var_t vl_vfs_open_obj;
// open(path, mode) from native code (mode a C text such as "rb").
vl_obj_t vl_vfs_open_path(vl_obj_t path, const char *mode);

// Mounting (storage.mount / storage.umount): `obj` is the file-system object, `path` an
// absolute path; the record is allocated on the heap and put at the head of the table.
void vl_vfs_mount(vl_obj_t obj, vl_obj_t path, bool readonly);
// Unmounts a mount path (str) or a mounted object; OSError EINVAL when nothing matches.
void vl_vfs_umount(vl_obj_t mnt_in);
// The object mounted exactly at absolute path `path`, or null.
vl_obj_t vl_vfs_getmount(const char *path);
// End of a VM run: unmounts every mount whose record lies on the heap, then makes the
// last record left (the internal drive's) the current mount.
void vl_vfs_unmount_heap_mounts();

// FatFs result code -> errno value raised as OSError.
int vl_fresult_to_errno(int fresult);

// The board's errno values the file system raises.
namespace vl_vfs_errno {
enum : int {
    kEPERM = 1,
    kENOENT = 2,
    kEIO = 5,
    kENOMEM = 12,
    kEACCES = 13,
    kEBUSY = 16,
    kEEXIST = 17,
    kENODEV = 19,
    kENOTDIR = 20,
    kEISDIR = 21,
    kEINVAL = 22,
    kEMFILE = 24,
    kENOSPC = 28,
    kEROFS = 30,
};
} // namespace vl_vfs_errno

// A NUL-terminated copy of a str or bytes path on the heap (TypeError for other values,
// ValueError for a path holding a NUL byte); *len may be null.
const char *vl_vfs_path_cstr(vl_obj_t path, size_t *len);
