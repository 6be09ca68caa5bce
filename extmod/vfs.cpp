#include "extmod/vfs.h"

bool filesystem_is_writable_by_python(const vl_vfs_blockdev_t *dev) {
    const uint16_t f = dev->flags;
    return (f & VL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0 ||
           (f & (VL_BLOCKDEV_FLAG_USB_WRITABLE | VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED)) !=
               (VL_BLOCKDEV_FLAG_USB_WRITABLE | VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED);
}

bool filesystem_is_writable_by_usb(const vl_vfs_blockdev_t *dev) {
    const uint16_t f = dev->flags;
    return (f & VL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0 ||
           (f & VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) == 0 || (f & VL_BLOCKDEV_FLAG_USB_WRITABLE) != 0;
}

namespace {
void set_flag(vl_vfs_blockdev_t *dev, uint16_t flag, bool on) {
    if (on) {
        dev->flags |= flag;
    } else {
        dev->flags &= uint16_t(~flag);
    }
}
} // namespace

void filesystem_set_writable_by_usb(vl_vfs_blockdev_t *dev, bool usb_writable) {
    set_flag(dev, VL_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(vl_vfs_blockdev_t *dev, bool protect) {
    set_flag(dev, VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, protect);
}

void filesystem_set_ignore_write_protection(vl_vfs_blockdev_t *dev, bool ignore) {
    set_flag(dev, VL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}
