// The supervisor's handling of the internal drive: first-boot formatting, the mount at
// "/", flush timing, timestamps and the volume lock.
#pragma once

#include <cstdint>

struct fs_user_mount_t;
struct vl_vfs_mount_t;

// Mounts the drive (formatting it when allowed); true when it is mounted.
bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush();
// Every supervisor tick (timer context): the flush countdown.
void filesystem_tick();
// The supervisor's background tick (main thread): a requested flush.
void filesystem_background();
bool filesystem_present();
// The drive's file-system record, or null when it is not mounted.
fs_user_mount_t *filesystem_brindle();
vl_vfs_mount_t *filesystem_brindle_mount();

void filesystem_set_internal_writable_by_usb(bool writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);

// The volume lock (one outside writer at a time).
bool blockdev_lock(fs_user_mount_t *fs);
void blockdev_unlock(fs_user_mount_t *fs);
bool filesystem_lock(fs_user_mount_t *fs);
void filesystem_unlock(fs_user_mount_t *fs);

// FAT timestamps and the volume serial number.
uint32_t get_fattime();
void override_fattime(uint32_t fattime);
uint32_t make_volid();

// For tests: the countdown back at its start.
void filesystem_flush_countdown_restart_for_tests();

// Bookkeeping of the flush timing, called by the block device.
void filesystem_note_write();
void filesystem_note_flushed();

// The FAT volume that holds absolute path `path` and the path within it (VL_VFS_ROOT gives
// the drive with the path unchanged, a mount at "/" its object with the path unchanged,
// another mount its object with the mount path cut off). Null when no mount holds the
// path or the object there is not a `VfsFat`.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);
// True when `fs` is a `VfsFat` on a native block device.
bool filesystem_native_fatfs(const fs_user_mount_t *fs);
