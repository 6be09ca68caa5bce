/*
 * Mounts the internal FAT drive as "/", formatting it when allowed, and sees that cached writes
 * reach the flash. The first write after a flush enables the tick; filesystem_tick counts an
 * interval down and merely raises a request, which filesystem_background turns into a flush.
 * Access is guarded by a lock bit in the block device flags, with a nesting count on top for
 * filesystem_lock. The remaining functions give the FAT code its timestamps and volume id, and map
 * paths to mounted FAT volumes.
 */
#include "supervisor/shared/filesystem.h"

#include <atomic>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "hostos/hostos.h"
#include "py/vlstate.h"
#include "supervisor/flash.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

namespace {

// The VM's mount table points straight at these two statics. A len of 0 in _brindle_vfs marks the
// drive as not mounted.
fs_user_mount_t _brindle_usermount;
vl_vfs_mount_t _brindle_vfs;

std::atomic<bool> filesystem_dirty{false};
std::atomic<uint32_t> filesystem_flush_interval_ms{1000};
std::atomic<bool> filesystem_flush_requested{false};
std::atomic<uint32_t> _time_override{0};

// 2016-09-01 16:43:34.
constexpr uint32_t kDefaultFatTime = 1226933617;

FRESULT make_empty_file(FATFS *fs, const char *path) {
    FIL fp;
    FRESULT r = f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (r == FR_OK) {
        r = f_close(&fp);
    }
    return r;
}

FRESULT make_file(FATFS *fs, const char *path, const char *text) {
    FIL fp;
    FRESULT r = f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) {
        return r;
    }
    UINT written = 0;
    const UINT len = UINT(strlen(text));
    r = f_write(&fp, text, len, &written);
    FRESULT c = f_close(&fp);
    // f_write reports FR_OK even when a full volume cuts the write short, so the count has to be
    // compared too. The file is closed in either case, and a write error takes precedence over a
    // close error.
    if (r == FR_OK && written != len) {
        r = FR_DENIED;
    }
    return r != FR_OK ? r : c;
}

// The first-boot contents of the drive.
bool format_drive(FATFS *fs) {
    alignas(4) uint8_t work[512];
    if (f_mkfs(fs, FM_ANY, 0, work, sizeof work) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (f_setlabel(fs, "BRINDLE") != FR_OK) {
        return false;
    }
    // Keep the computer's indexers and trash folders off the drive.
    if (f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    make_empty_file(fs, "/.fseventsd/no_log");
    make_empty_file(fs, "/.metadata_never_index");
    make_empty_file(fs, "/.Trashes");
    make_empty_file(fs, "/.Trash-1000");
    f_mkdir(fs, "/sd");
    make_file(fs, "/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n");
    make_empty_file(fs, "/settings.toml");
    make_file(fs, "/code.py", "print(\"Hello World!\")\n");
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

} // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_brindle_usermount;
    // The flags start from zero, which also clears a lock bit left from an earlier mount, and must
    // be cleared before the flash layer sets up the block device.
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    // Marks the drive absent first, so that each failure return below leaves filesystem_present()
    // false.
    _brindle_vfs.len = 0;
    FRESULT res = f_mount(&vfs->fatfs);
    // A forced format happens whatever the mount found.
    const bool format = (res == FR_NO_FILESYSTEM && (create_allowed || force_create)) ||
                        (res != FR_NO_FILESYSTEM && force_create);
    if (format) {
        if (!format_drive(&vfs->fatfs)) {
            return false;
        }
    } else if (res != FR_OK) {
        return false;
    }
    _brindle_vfs.str = "/";
    _brindle_vfs.len = 1;
    _brindle_vfs.obj = reinterpret_cast<vl_obj_t>(vfs);
    _brindle_vfs.next = nullptr;
    // The drive becomes the only entry of the table and the current directory's mount; mounts
    // listed before are no longer reachable through it.
    VL_STATE_VM(vfs_mount_table) = &_brindle_vfs;
    VL_STATE_VM(vfs_cur) = &_brindle_vfs;
    return true;
}

// Unlike the periodic flush, this also gives the cache memory back.
void filesystem_flush() {
    filesystem_flush_interval_ms.store(1000);
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

void filesystem_tick() {
    uint32_t left = filesystem_flush_interval_ms.load(std::memory_order_relaxed);
    if (left == 0) {
        return;
    }
    // Starting from 1000, the first 999 calls count down to 1 and the next one raises the request
    // and restarts the count. No flash work is done here.
    if (left == 1) {
        filesystem_flush_requested.store(true, std::memory_order_release);
        filesystem_flush_interval_ms.store(1000, std::memory_order_relaxed);
    } else {
        filesystem_flush_interval_ms.store(left - 1, std::memory_order_relaxed);
    }
}

void filesystem_background() {
    // The exchange takes the request and clears it in one step, so a request raised during the
    // flush is kept for the next call.
    if (filesystem_flush_requested.exchange(false, std::memory_order_acq_rel)) {
        filesystem_flush_interval_ms.store(1000);
        supervisor_flash_flush();
    }
}

void filesystem_flush_countdown_restart_for_tests() {
    filesystem_flush_requested.store(false);
    filesystem_flush_interval_ms.store(1000);
}

bool filesystem_present() {
    return _brindle_vfs.len > 0;
}

fs_user_mount_t *filesystem_brindle() {
    return filesystem_present() ? &_brindle_usermount : nullptr;
}

vl_vfs_mount_t *filesystem_brindle_mount() {
    return filesystem_present() ? &_brindle_vfs : nullptr;
}

void filesystem_set_internal_writable_by_usb(bool writable) {
    filesystem_set_writable_by_usb(&_brindle_usermount.blockdev, writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_brindle_usermount.blockdev, concurrent_write_protection);
}

bool blockdev_lock(fs_user_mount_t *fs) {
    // A test-and-set: the interpreter and the USB server may both try.
    const uint16_t old = __atomic_fetch_or(&fs->blockdev.flags, uint16_t(VL_BLOCKDEV_FLAG_LOCKED), __ATOMIC_ACQ_REL);
    // The lock was won only if the bit was clear before; the other flag bits are unchanged either
    // way.
    return (old & VL_BLOCKDEV_FLAG_LOCKED) == 0;
}

void blockdev_unlock(fs_user_mount_t *fs) {
    __atomic_fetch_and(&fs->blockdev.flags, uint16_t(~VL_BLOCKDEV_FLAG_LOCKED), __ATOMIC_ACQ_REL);
}

bool filesystem_lock(fs_user_mount_t *fs) {
    // Only the step from 0 to 1 takes the lock bit; nested calls just count. Each successful call
    // needs its own filesystem_unlock.
    if (fs->lock_count == 0 && !blockdev_lock(fs)) {
        return false;
    }
    fs->lock_count++;
    return true;
}

void filesystem_unlock(fs_user_mount_t *fs) {
    // A surplus unlock is ignored, so it cannot clear a bit that was taken directly through
    // blockdev_lock.
    if (fs->lock_count <= 0) {
        return;
    }
    if (--fs->lock_count == 0) {
        blockdev_unlock(fs);
    }
}

uint32_t get_fattime() {
    const uint32_t t = _time_override.load();
    // An override of 0 means none, so override_fattime(0) brings back the default time.
    return t != 0 ? t : kDefaultFatTime;
}

void override_fattime(uint32_t fattime) {
    _time_override.store(fattime);
}

uint32_t make_volid() {
    // No random source on this board: the first four bytes of the processor's id.
    uint8_t id[hostos::kDeviceIdLength] = {};
    hostos::hwinfo_get_device_id(id, sizeof id);
    // The lowest byte comes first: id bytes 01 02 03 04 give 0x04030201.
    return uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
}

void filesystem_note_write() {
    // Only the change from clean to dirty enables the tick, however many writes follow;
    // filesystem_note_flushed disables it once on the way back, which keeps the two calls paired.
    if (!filesystem_dirty.exchange(true)) {
        supervisor_enable_tick();
    }
}

void filesystem_note_flushed() {
    if (filesystem_dirty.exchange(false)) {
        supervisor_disable_tick();
    }
}

// Returns null when no mount matches or the mount is not a FAT volume. In the first case
// *path_under_mount is not written, so use it only with a non-null result.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    const char *out;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(path, &out);
    if (vfs == VL_VFS_NONE) {
        return nullptr;
    }
    vl_obj_t obj;
    if (vfs == VL_VFS_ROOT) {
        // "/" itself: the drive, with the path unchanged.
        *path_under_mount = path;
        return filesystem_brindle();
    }
    // A mount whose name is just "/" keeps the whole path; for a longer one such as "/sd" the
    // remainder found by the lookup is used.
    obj = vfs->obj;
    *path_under_mount = vfs->len == 1 ? path : out;
    if (!vl_vfs_fat_is(obj)) {
        return nullptr;
    }
    return vl_obj_to_ptr<fs_user_mount_t>(obj);
}

bool filesystem_native_fatfs(const fs_user_mount_t *fs) {
    return fs != nullptr && fs->base.type == &vl_fat_vfs_type && (fs->blockdev.flags & VL_BLOCKDEV_FLAG_NATIVE) != 0;
}
