// The FAT layer's disk operations for native block devices (the internal drive, SD
// cards): calls straight into the firmware functions of the block-device record.
#include "extmod/vfs_fat.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Provides two tables of disk operations for the FAT layer, one for firmware functions and one for
// Python objects. Both receive the volume record as drv and turn device answers into the layer's
// status codes. The native operations call C function pointers kept in slot 2 of the method
// arrays. The Python ones go through the vl_vfs_blockdev functions, which put arguments into the
// same arrays, call the bound method and catch exceptions. vl_vfs_blockdev_init must have filled
// the arrays before the Python operations run. A sector-size request also updates block_size,
// which sets the buffer length of later Python transfers.
fs_user_mount_t *dev_of(void *drv) {
    return static_cast<fs_user_mount_t *>(drv);
}

// Slot 2 holds a C function address on a native device; on a Python device the same slot carries
// the first call argument. These accessors are therefore valid only for native records.
vl_blockdev_read_fn_t read_fn(fs_user_mount_t *dev) {
    return reinterpret_cast<vl_blockdev_read_fn_t>(dev->blockdev.readblocks[2]);
}
vl_blockdev_write_fn_t write_fn(fs_user_mount_t *dev) {
    return reinterpret_cast<vl_blockdev_write_fn_t>(dev->blockdev.writeblocks[2]);
}
vl_blockdev_ioctl_fn_t ioctl_fn(fs_user_mount_t *dev) {
    return reinterpret_cast<vl_blockdev_ioctl_fn_t>(dev->blockdev.u.ioctl[2]);
}

// Returns false both when the device has no ioctl function and when the function reports failure.
// The output is zeroed first, so callers never read an unset value.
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
    // Only a handled request with a nonzero answer means not ready. A device that does not answer
    // INIT counts as initialised.
    if (call_ioctl(dev, VL_BLOCKDEV_IOCTL_INIT, 0, &out) && out != 0) {
        return STA_NOINIT;
    }
    return native_status(drv);
}

DRESULT native_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    fs_user_mount_t *dev = dev_of(drv);
    vl_blockdev_read_fn_t fn = read_fn(dev);
    // The firmware functions take 32-bit sector numbers, so a larger one is refused before the
    // cast could cut it down to a different sector.
    if (fn == nullptr || sector > 0xffffffffu) {
        return RES_PARERR;
    }
    return fn(dev, buf, uint32_t(sector), count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT native_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    fs_user_mount_t *dev = dev_of(drv);
    vl_blockdev_write_fn_t fn = write_fn(dev);
    // A device without a write function is reported as write-protected, whatever the sector.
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
            // The answer is not used, so a device without an ioctl function also completes a sync.
            call_ioctl(dev, VL_BLOCKDEV_IOCTL_SYNC, 0, &out);
            return RES_OK;
        case GET_SECTOR_COUNT:
            // The sector count has no fallback, so a device that cannot supply it makes the
            // request fail.
            if (!call_ioctl(dev, VL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out)) {
                return RES_ERROR;
            }
            *static_cast<DWORD *>(buf) = out;
            return RES_OK;
        case GET_SECTOR_SIZE:
            // A missing or zero answer leaves the block size already in the record in place; a
            // valid one is stored there before it is returned.
            if (call_ioctl(dev, VL_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &out) && out != 0) {
                dev->blockdev.block_size = out;
            }
            *static_cast<WORD *>(buf) = WORD(dev->blockdev.block_size);
            return RES_OK;
        // The value is the erase block size in sectors, and 1 tells the FAT layer that there is no
        // larger unit to align to.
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

// The entries are matched to the FatDiskOps members by position, so their order must follow that
// structure.
const FatDiskOps vl_vfs_fat_native_disk_ops = {
    native_status, native_initialize, native_read, native_write, native_ioctl, native_fattime, native_volid,
};

// ---- Python block devices ----------------------------------------------------------------

#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"

// The bytearray type's by-reference constructor (a view of the caller's memory).
vl_obj_t vl_obj_new_bytearray_by_ref(size_t n, void *items) __attribute__((weak));

using namespace vl_vfs_errno;

void vl_vfs_blockdev_init(vl_vfs_blockdev_t *self, vl_obj_t bdev) {
    // Each array receives the method and its self, and later calls add arguments behind them.
    // readblocks is required and raises when absent; the optional lookups leave a null first slot,
    // which later code tests.
    vl_load_method(bdev, VL_QSTR_readblocks, self->readblocks);
    vl_load_method_maybe(bdev, VL_QSTR_writeblocks, self->writeblocks);
    vl_load_method_maybe(bdev, VL_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[0] != VL_OBJ_NULL) {
        // The flag records which protocol was found, and vl_vfs_blockdev_ioctl reads it to choose
        // the slots it may call.
        self->flags |= VL_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        // The old protocol: count() required, sync() optional.
        vl_load_method_maybe(bdev, VL_QSTR_sync, self->u.old.sync);
        vl_load_method(bdev, VL_QSTR_count, self->u.old.count);
    }
}

namespace {

// Calls a bound method held in `slot` (method, self, room for arguments) with n_args
// arguments, catching any exception; false when the call raised.
bool call_protected(vl_obj_t *slot, size_t n_args, vl_obj_t *result) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set and nonzero when an exception jumps back here.
    // The handler is popped by hand only on the normal path, because a raise has already removed
    // it.
    if (nlr_push(&nlr) == 0) {
        *result = vl_call_method_n_kw(n_args, 0, slot);
        nlr_pop();
        return true;
    }
    return false;
}

// Shared by reads and writes. Converts the many possible outcomes of a Python method into 0 or a
// negative errno, so that no exception passes through the FAT layer.
int blockdev_rw(vl_obj_t *slot, size_t block_num, size_t num_blocks, size_t block_size, void *buf) {
    // The constructor is declared weak, so its address is null in a build that does not include
    // it, and no transfer is possible then.
    if (vl_obj_new_bytearray_by_ref == nullptr) {
        return -kEIO;
    }
    vl_obj_t result;
    nlr_buf_t nlr;
    // Creating the two arguments allocates memory and can raise, so it needs a handler of its own,
    // ahead of the protected call.
    if (nlr_push(&nlr) == 0) {
        slot[2] = vl_obj_new_int_from_uint(vl_uint_t(block_num));
        // The bytearray is a view of the caller's buffer, not a copy, so the device reads or fills
        // that memory directly. Two blocks of 512 bytes give a view of 1024.
        slot[3] = vl_obj_new_bytearray_by_ref(vl_size_mul(num_blocks, block_size), buf);
        nlr_pop();
    } else {
        return -kEIO;
    }
    const bool ok = call_protected(slot, 2, &result);
    // Clears the arguments so that the record does not keep the view of the caller's buffer after
    // the call.
    slot[2] = slot[3] = VL_OBJ_NULL;
    if (!ok) {
        return -kEIO;
    }
    // None and True mean success and False means an I/O error. A small integer of 0 or less passes
    // through, so -5 stays -5, while a positive number or another object gives EINVAL.
    if (result == vl_const_none || result == vl_const_true) {
        return 0;
    }
    if (result == vl_const_false) {
        return -kEIO;
    }
    vl_int_t v;
    if (vl_obj_is_small_int(result)) {
        v = vl_obj_small_int_value(result);
        return v <= 0 ? int(v) : -kEINVAL;
    }
    return -kEINVAL;
}

} // namespace

int vl_vfs_blockdev_read(vl_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    return blockdev_rw(self->readblocks, block_num, num_blocks, self->block_size, buf);
}

int vl_vfs_blockdev_write(vl_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    // py_write recognises this particular error and reports write protection instead of a general
    // disk error.
    if (self->writeblocks[0] == VL_OBJ_NULL) {
        return -kEROFS;
    }
    return blockdev_rw(self->writeblocks, block_num, num_blocks, self->block_size, const_cast<uint8_t *>(buf));
}

// Has three kinds of answer: a null object when the method raised, None when the request was not
// handled, and otherwise what the device returned. Callers must test for null before they inspect
// the object.
vl_obj_t vl_vfs_blockdev_ioctl(vl_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    vl_obj_t result = vl_const_none;
    if (self->flags & VL_BLOCKDEV_FLAG_HAVE_IOCTL) {
        self->u.ioctl[2] = vl_obj_new_small_int(vl_int_t(cmd));
        self->u.ioctl[3] = vl_obj_new_small_int(vl_int_t(arg));
        if (!call_protected(self->u.ioctl, 2, &result)) {
            result = VL_OBJ_NULL;
        }
        self->u.ioctl[2] = self->u.ioctl[3] = VL_OBJ_NULL;
        return result;
    }
    // The old protocol knows only two requests. A device without sync() still succeeds, since that
    // method is optional.
    if (cmd == VL_BLOCKDEV_IOCTL_SYNC) {
        if (self->u.old.sync[0] != VL_OBJ_NULL && !call_protected(self->u.old.sync, 0, &result)) {
            return VL_OBJ_NULL;
        }
        return vl_const_none;
    }
    if (cmd == VL_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        if (!call_protected(self->u.old.count, 0, &result)) {
            return VL_OBJ_NULL;
        }
        return result;
    }
    // Other requests, such as INIT and BLOCK_SIZE, have no counterpart in the old protocol, and
    // None lets the callers use their defaults.
    return vl_const_none;
}

namespace {

// The integer answer of an ioctl, or `dflt` for None, an error or a non-integer.
vl_int_t ioctl_int(vl_obj_t r, vl_int_t dflt) {
    if (r != VL_OBJ_NULL && vl_obj_is_small_int(r)) {
        return vl_obj_small_int_value(r);
    }
    return dflt;
}

DSTATUS py_status(void *drv) {
    fs_user_mount_t *dev = dev_of(drv);
    return filesystem_is_writable_by_python(&dev->blockdev) ? 0 : STA_PROTECT;
}

DSTATUS py_initialize(void *drv) {
    fs_user_mount_t *dev = dev_of(drv);
    vl_obj_t r = vl_vfs_blockdev_ioctl(&dev->blockdev, VL_BLOCKDEV_IOCTL_INIT, 0);
    // Only a nonzero small integer means not ready; None, another object or an exception lets
    // initialisation go on.
    if (r != VL_OBJ_NULL && vl_obj_is_small_int(r) && vl_obj_small_int_value(r) != 0) {
        return STA_NOINIT;
    }
    return py_status(drv);
}

DRESULT py_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    fs_user_mount_t *dev = dev_of(drv);
    if (dev == nullptr) {
        return RES_PARERR;
    }
    return vl_vfs_blockdev_read(&dev->blockdev, size_t(sector), count, buf) == 0 ? RES_OK : RES_ERROR;
}

DRESULT py_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    fs_user_mount_t *dev = dev_of(drv);
    if (dev == nullptr) {
        return RES_PARERR;
    }
    const int r = vl_vfs_blockdev_write(&dev->blockdev, size_t(sector), count, buf);
    // Keeps a missing writeblocks method apart from a failed transfer, so that the FAT layer can
    // report write protection.
    if (r == -kEROFS) {
        return RES_WRPRT;
    }
    return r == 0 ? RES_OK : RES_ERROR;
}

DRESULT py_ioctl(void *drv, BYTE cmd, void *buf) {
    fs_user_mount_t *dev = dev_of(drv);
    if (dev == nullptr) {
        return RES_PARERR;
    }
    switch (cmd) {
        case CTRL_SYNC:
            vl_vfs_blockdev_ioctl(&dev->blockdev, VL_BLOCKDEV_IOCTL_SYNC, 0);
            return RES_OK;
        case GET_SECTOR_COUNT: {
            vl_obj_t r = vl_vfs_blockdev_ioctl(&dev->blockdev, VL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            // With -1 as the default, an exception, None or a non-integer all fall into the error
            // branch together with negative counts.
            vl_int_t n = ioctl_int(r, -1);
            if (n < 0) {
                return RES_ERROR;
            }
            *static_cast<DWORD *>(buf) = DWORD(n);
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            vl_obj_t r = vl_vfs_blockdev_ioctl(&dev->blockdev, VL_BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            vl_int_t n = ioctl_int(r, 512);
            // The size is returned in a 16-bit WORD, so answers outside 1 to 65535 fall back to
            // 512; 70000, for example, gives 512.
            if (n <= 0 || n > 0xffff) {
                n = 512;
            }
            // Must be kept in step with the value returned, because later transfers size their
            // buffer views from it.
            dev->blockdev.block_size = size_t(n);
            *static_cast<WORD *>(buf) = WORD(n);
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buf) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

} // namespace

// The time and volume-id functions do not depend on the device, so both tables share them.
const FatDiskOps vl_vfs_fat_python_disk_ops = {
    py_status, py_initialize, py_read, py_write, py_ioctl, native_fattime, native_volid,
};
