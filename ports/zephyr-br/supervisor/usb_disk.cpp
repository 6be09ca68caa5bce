#include "ports/zephyr-br/supervisor/usb_disk.h"

#include <atomic>

#include "extmod/vfs_fat.h"
#include "hostos/hostos.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

namespace {
std::atomic<bool> locked{false};
std::atomic<bool> content_write{false};
} // namespace

int usb_disk_init() {
    hostos::printk("Initializing disk\n");
    return 0;
}

int usb_disk_status() {
    fs_user_mount_t *fs = filesystem_brindle();
    if (fs == nullptr) {
        hostos::printk("Status: No media\n");
        return USB_DISK_STATUS_NOMEDIA;
    }
    if (filesystem_is_writable_by_usb(&fs->blockdev)) {
        if (locked.load() || blockdev_lock(fs)) {
            locked.store(true);
            return USB_DISK_STATUS_OK;
        }
        hostos::printk("Status: Locked\n");
        return USB_DISK_STATUS_WR_PROTECT;
    }
    hostos::printk("Status: Read-only\n");
    return USB_DISK_STATUS_WR_PROTECT;
}

int usb_disk_read(uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *fs = filesystem_brindle();
    if (fs == nullptr) {
        return -5;
    }
    DWORD sectors = 0;
    vl_vfs_fat_native_disk_ops.ioctl(fs, GET_SECTOR_COUNT, &sectors);
    if (uint64_t(sector) + count > sectors) {
        return -5; // EIO
    }
    vl_vfs_fat_native_disk_ops.read(fs, buf, sector, count);
    return 0;
}

int usb_disk_write(const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *fs = filesystem_brindle();
    if (fs == nullptr) {
        return -5;
    }
    DWORD sectors = 0;
    vl_vfs_fat_native_disk_ops.ioctl(fs, GET_SECTOR_COUNT, &sectors);
    if (uint64_t(sector) + count > sectors) {
        return -5;
    }
    // Only a host that was told the medium is writable may write: the status answer took
    // the volume lock, and Python may have made the drive its own since.
    if (!locked.load() || !filesystem_is_writable_by_usb(&fs->blockdev)) {
        return -30; // EROFS
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    DRESULT res;
    if (sector == 0 && count > 1) {
        // The partition table is synthesised and the block device refuses a write that
        // includes it with other sectors; write it alone (ignored) and then the rest, so
        // that a host writing a run from sector 0 loses none of the sectors after it.
        vl_vfs_fat_native_disk_ops.write(fs, buf, 0, 1);
        res = vl_vfs_fat_native_disk_ops.write(fs, buf + 512, 1, count - 1);
    } else {
        res = vl_vfs_fat_native_disk_ops.write(fs, buf, sector, count);
    }
    if (res != RES_OK && !(sector == 0 && count == 1)) {
        // The flash did not take the data: the host must not believe it did.
        return -5; // EIO
    }
    // Keep the interpreter's cached sector current. The FAT layer takes its volume lock
    // for the copy, so the interpreter never sees a half-written window.
    if (sector != 0) {
        ff_window_update(&fs->fatfs, sector, buf, count);
    }
    if (sector >= fs->fatfs.fatbase) {
        content_write.store(true);
    }
    return 0;
}

int usb_disk_ioctl(uint8_t cmd, void *buf) {
    fs_user_mount_t *fs = filesystem_brindle();
    switch (cmd) {
        case USB_DISK_IOCTL_GET_SECTOR_COUNT:
        case USB_DISK_IOCTL_GET_SECTOR_SIZE:
            if (fs != nullptr) {
                vl_vfs_fat_native_disk_ops.ioctl(fs, cmd == USB_DISK_IOCTL_GET_SECTOR_COUNT ? GET_SECTOR_COUNT : GET_SECTOR_SIZE, buf);
            }
            return 0;
        case USB_DISK_IOCTL_CTRL_SYNC: {
            DRESULT res = RES_OK;
            if (fs != nullptr) {
                res = vl_vfs_fat_native_disk_ops.ioctl(fs, CTRL_SYNC, nullptr);
            }
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_write.exchange(false)) {
                autoreload_trigger();
            }
            // Cached sectors reach the flash here: a failure is the host's write error.
            return res == RES_OK ? 0 : -5;
        }
        default:
            hostos::printk("Unsupported disk ioctl %02x\n", unsigned(cmd));
            return -134;
    }
}

bool usb_disk_locked() {
    return locked.load();
}

void usb_disk_reset_for_tests() {
    locked.store(false);
    content_write.store(false);
}
