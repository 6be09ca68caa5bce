// The `storage` module's work over the virtual file system and the internal drive.
#include "shared-module/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "py/vlstate.h"
#include "shared-module/os/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

using namespace vl_vfs_errno;

namespace {

const char *abs_cstr(vl_obj_t path, size_t *len) {
    return vl_vfs_path_cstr(common_hal_os_path_abspath(path), len);
}

bool is_root_path(const char *p) {
    return p[0] == '/' && p[1] == 0;
}

} // namespace

// Mounts only after every check has passed, so a refused call leaves the mount table unchanged.
// Relative paths are resolved first, and "/sd/.." becomes "/" and takes the root branch.
void common_hal_storage_mount(vl_obj_t vfs_obj, vl_obj_t mount_path, bool readonly) {
    vl_obj_t abs = common_hal_os_path_abspath(mount_path);
    const char *path = vl_vfs_path_cstr(abs, nullptr);
    if (!is_root_path(path)) {
        // The mount point must be an existing directory.
        nlr_buf_t nlr;
        // Volatile, because it is read after nlr_push may have returned a second time through a
        // raised exception. It stays false when the stat raises, so a missing path ends in the
        // RuntimeError below instead of the stat's own OSError.
        volatile bool is_dir = false;
        if (nlr_push(&nlr) == 0) {
            vl_obj_t st = common_hal_os_stat(abs);
            size_t n;
            vl_obj_t *items;
            vl_obj_get_array(st, &n, &items);
            // The first stat item is the mode, and 0x4000 is its directory bit. A plain file
            // therefore fails as a missing path does.
            is_dir = n > 0 && (vl_obj_get_int(items[0]) & 0x4000) != 0;
            nlr_pop();
        }
        if (!is_dir) {
            vl_raise_RuntimeError(VL_ERROR_TEXT("Mount point directory missing"));
        }
    }
    if (is_root_path(path)) {
        // Something already mounted at "/" would be hidden by the new mount.
        for (vl_vfs_mount_t *vfs = VL_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
            // A length of 1 is that of "/" itself.
            if (vfs->len == 1) {
                vl_raise_OSError(kEPERM);
            }
        }
    }
    const char *path_out;
    vl_vfs_mount_t *existing = vl_vfs_lookup_path(path, &path_out);
    // A path that resolves to the root mount (len 1) is still free, since its directory merely
    // lives there. Any other mount found means the path is taken or lies inside that volume: with
    // "/sd" mounted, both "/sd" and "/sd/x" give EPERM.
    if (existing != VL_VFS_NONE && existing != VL_VFS_ROOT && (is_root_path(path) || existing->len != 1)) {
        vl_raise_OSError(kEPERM);
    }
    vl_vfs_mount(vfs_obj, abs, readonly);
}

void common_hal_storage_umount_path(vl_obj_t mount_path) {
    vl_vfs_umount(common_hal_os_path_abspath(mount_path));
}

void common_hal_storage_umount_object(vl_obj_t vfs_obj) {
    vl_vfs_umount(vfs_obj);
}

void common_hal_storage_remount(vl_obj_t mount_path, bool readonly, bool disable_concurrent_write_protection) {
    const char *path = abs_cstr(mount_path, nullptr);
    vl_obj_t obj;
    if (is_root_path(path)) {
        // For "/" the internal drive is preferred, and the mount table is asked only when there is
        // none.
        fs_user_mount_t *drive = filesystem_brindle();
        obj = drive != nullptr ? vl_obj_from_ptr(drive) : vl_vfs_getmount(path);
    } else {
        obj = vl_vfs_getmount(path);
    }
    if (obj == VL_OBJ_NULL || !vl_vfs_fat_is(obj)) {
        // Nothing mounted there whose permissions could change.
        vl_raise_OSError(kEINVAL);
    }
    fs_user_mount_t *fs = vl_obj_to_ptr<fs_user_mount_t>(obj);
    // The flag is passed on uninverted: read-only for the interpreter means writable by the USB
    // host, and the reverse. The protection flag on the next call is inverted.
    filesystem_set_writable_by_usb(&fs->blockdev, readonly);
    filesystem_set_concurrent_write_protection(&fs->blockdev, !disable_concurrent_write_protection);
    blockdev_unlock(fs);
}

vl_obj_t common_hal_storage_getmount(vl_obj_t mount_path) {
    vl_obj_t obj = vl_vfs_getmount(abs_cstr(mount_path, nullptr));
    if (obj == VL_OBJ_NULL) {
        vl_raise_OSError(kEINVAL);
    }
    return obj;
}

void common_hal_storage_erase_filesystem(bool extended) {
    if (extended) {
        vl_raise_NotImplementedError_varg(VL_ERROR_TEXT("%q=%q"), VL_QSTR_extended, VL_QSTR_True);
    }
    // USB would be disconnected here (nothing to do on this board); give the host a second.
    const uint64_t start = supervisor_ticks_ms64();
    // Each pass arms a wake-up before idling, so the wait ends even if no other interrupt arrives.
    // An early wake-up only repeats the test.
    while (supervisor_ticks_ms64() - start < 1000) {
        port_interrupt_after_ticks(1024);
        port_idle_until_interrupt();
    }
    // The order matters: the reset does not return, so the new file system and the safe mode
    // choice must both be in place before it.
    filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    reset_cpu();
}

void common_hal_storage_disable_usb_drive() {
    vl_raise_RuntimeError(VL_ERROR_TEXT("Cannot change USB devices now"));
}

void common_hal_storage_enable_usb_drive() {
    vl_raise_RuntimeError(VL_ERROR_TEXT("Cannot change USB devices now"));
}
