// The FAT layer's disk operations for native block devices (the internal drive, SD
// cards): calls straight into the firmware functions of the block-device record.
#include "extmod/vfs_fat.h"
#include "supervisor/shared/filesystem.h"

namespace {

fs_user_mount_t *dev_of(void *drv) {
    return static_cast<fs_user_mount_t *>(drv);
}

vl_blockdev_read_fn_t read_fn(fs_user_mount_t *dev) {
    return reinterpret_cast<vl_blockdev_read_fn_t>(dev->blockdev.readblocks[2]);
}
vl_blockdev_write_fn_t write_fn(fs_user_mount_t *dev) {
    return reinterpret_cast<vl_blockdev_write_fn_t>(dev->blockdev.writeblocks[2]);
}
vl_blockdev_ioctl_fn_t ioctl_fn(fs_user_mount_t *dev) {
    return reinterpret_cast<vl_blockdev_ioctl_fn_t>(dev->blockdev.u.ioctl[2]);
}

bool call_ioctl(fs_user_mount_t *dev, uint32_t op, uint32_t arg, uint32_t *out) {
    vl_blockdev_ioctl_fn_t fn = ioctl_fn(dev);
    *out = 0;
    return fn != nullptr && fn(dev, op, arg, out);
}

DSTATUS native_status(void *drv) {
    fs_user_mount_t *dev = dev_of(drv);
    // Write protection: the FAT layer refuses writes when Python may not write.
    return filesystem_is_writable_by_python(&dev->blockdev) ? 0 : STA_PROTECT;
}

DSTATUS native_initialize(void *drv) {
    fs_user_mount_t *dev = dev_of(drv);
    uint32_t out;
    if (call_ioctl(dev, VL_BLOCKDEV_IOCTL_INIT, 0, &out) && out != 0) {
        return STA_NOINIT;
    }
    return native_status(drv);
}

DRESULT native_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    fs_user_mount_t *dev = dev_of(drv);
    vl_blockdev_read_fn_t fn = read_fn(dev);
    if (fn == nullptr || sector > 0xffffffffu) {
        return RES_PARERR;
    }
    return fn(dev, buf, uint32_t(sector), count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT native_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    fs_user_mount_t *dev = dev_of(drv);
    vl_blockdev_write_fn_t fn = write_fn(dev);
    if (fn == nullptr) {
        return RES_WRPRT;
    }
    if (sector > 0xffffffffu) {
        return RES_PARERR;
    }
    return fn(dev, buf, uint32_t(sector), count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT native_ioctl(void *drv, BYTE cmd, void *buf) {
    fs_user_mount_t *dev = dev_of(drv);
    uint32_t out = 0;
    switch (cmd) {
        case CTRL_SYNC:
            call_ioctl(dev, VL_BLOCKDEV_IOCTL_SYNC, 0, &out);
            return RES_OK;
        case GET_SECTOR_COUNT:
            if (!call_ioctl(dev, VL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out)) {
                return RES_ERROR;
            }
            *static_cast<DWORD *>(buf) = out;
            return RES_OK;
        case GET_SECTOR_SIZE:
            if (call_ioctl(dev, VL_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &out) && out != 0) {
                dev->blockdev.block_size = out;
            }
            *static_cast<WORD *>(buf) = WORD(dev->blockdev.block_size);
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buf) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

} // namespace

namespace {
DWORD native_fattime(void *) {
    return get_fattime();
}
DWORD native_volid(void *) {
    return make_volid();
}
} // namespace

const FatDiskOps vl_vfs_fat_native_disk_ops = {
    native_status, native_initialize, native_read, native_write, native_ioctl, native_fattime, native_volid,
};
