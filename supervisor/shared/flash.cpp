/*
 * Shows the flash as a partitioned disk. supervisor_flash_init_vfs puts the read, write and ioctl
 * functions into the mount's block-device slots, and these shift each block number down by one to
 * make room for the generated block 0. Writes are noted for the flush timing; a flush writes the
 * port's cache back and then reports that it is done.
 */
#include "supervisor/shared/flash.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/tick.h"

void flash_build_partition_table(uint8_t *dest) {
    memset(dest, 0, 512);
    const uint32_t count = supervisor_flash_get_block_count();
    uint8_t *entry = dest + 446;
    entry[0] = 0x00; // not bootable
    const uint8_t chs = count == 0 ? 0x00 : 0xFF;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = 0x06;
    entry[5] = entry[6] = entry[7] = chs;
    const uint32_t first = 1;
    // Both numbers are stored low byte first, whatever the processor's byte order: a count of 4096
    // (0x1000) gives 00 10 00 00 from entry[12].
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = uint8_t(first >> (8 * i));
        entry[12 + i] = uint8_t(count >> (8 * i));
    }
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

uint32_t flash_device_sector_count() {
    return supervisor_flash_get_block_count() + 1;
}

int flash_read_blocks(fs_user_mount_t *dev, uint8_t *dest, uint32_t block, uint32_t count) {
    (void)dev;
    // Must come before the block 0 case, which would fill 512 bytes of dest and wrap count - 1 to
    // 0xFFFFFFFF.
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        flash_build_partition_table(dest);
        if (count == 1) {
            return 0;
        }
        // A read of 4 blocks from block 0 gives the table, then flash blocks 0 to 2 from dest +
        // 512.
        return int(supervisor_flash_read_blocks(dest + 512, 0, count - 1));
    }
    return int(supervisor_flash_read_blocks(dest, block - 1, count));
}

int flash_write_blocks(fs_user_mount_t *dev, const uint8_t *src, uint32_t block, uint32_t count) {
    (void)dev;
    if (block == 0) {
        // The partition table is synthesised: writing it alone is accepted and ignored.
        return count == 1 ? 0 : 1;
    }
    const int r = int(supervisor_flash_write_blocks(src, block - 1, count));
    // After the write: a write into another page flushes the cached one first, which
    // ends the previous hold of the tick; the data just written needs a flush of its own.
    filesystem_note_write();
    return r;
}

bool flash_ioctl(fs_user_mount_t *dev, uint32_t op, uint32_t arg, uint32_t *out) {
    (void)dev;
    (void)arg;
    *out = 0;
    switch (op) {
        case VL_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case VL_BLOCKDEV_IOCTL_DEINIT:
        case VL_BLOCKDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return true;
        case VL_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = flash_device_sector_count();
            return true;
        case VL_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = supervisor_flash_get_block_size();
            return true;
        default:
            return false;
    }
}

void supervisor_flash_flush() {
    // The write-back comes first, because the note ends the hold on the tick that pending writes
    // rely on.
    port_internal_flash_flush();
    filesystem_note_flushed();
}

// The slots keep `vfs` itself as an argument, so it must stay at this address while the device is
// in use.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &vl_fat_vfs_type;
    vfs->blockdev.flags |= VL_BLOCKDEV_FLAG_NATIVE | VL_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = 512;
    vfs->blockdev.readblocks[0] = 0;
    vfs->blockdev.readblocks[1] = reinterpret_cast<vl_obj_t>(vfs);
    vfs->blockdev.readblocks[2] = reinterpret_cast<vl_obj_t>(flash_read_blocks);
    vfs->blockdev.writeblocks[0] = 0;
    vfs->blockdev.writeblocks[1] = reinterpret_cast<vl_obj_t>(vfs);
    vfs->blockdev.writeblocks[2] = reinterpret_cast<vl_obj_t>(flash_write_blocks);
    vfs->blockdev.u.ioctl[0] = 0;
    vfs->blockdev.u.ioctl[1] = reinterpret_cast<vl_obj_t>(vfs);
    vfs->blockdev.u.ioctl[2] = reinterpret_cast<vl_obj_t>(flash_ioctl);
    f_bind(&vfs->fatfs, &vl_vfs_fat_native_disk_ops, vfs, 1);
}
