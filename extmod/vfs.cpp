/*
 * Keeps the write-permission bits of block devices and routes paths to mounted file-system
 * objects. A lookup splits a path into a mount record and the rest of the path, and the operation
 * then goes to that record's object as a method call or, for import checks, through a native entry
 * point when it has one. The functions share two pieces of VM state: the linked table of mount
 * records and the current mount, which relative paths use. Mounting adds at the head of the table,
 * so newer mounts are tried first. The cleanup at the end of a VM run has to happen while the heap
 * still exists.
 */
#include "extmod/vfs.h"

// Python is refused only when the USB-writable and protection bits are both set and the ignore bit
// is clear. Flags 0x30 refuse Python, while 0x20 or 0x10 alone allow it.
bool filesystem_is_writable_by_python(const vl_vfs_blockdev_t *dev) {
    const uint16_t f = dev->flags;
    return (f & VL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0 ||
           (f & (VL_BLOCKDEV_FLAG_USB_WRITABLE | VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED)) !=
               (VL_BLOCKDEV_FLAG_USB_WRITABLE | VL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED);
}

// The counterpart rule: USB is refused only when protection is on without the USB-writable bit.
// With flags 0x20 Python may write and USB may not; with 0x30 it is the reverse; without 0x20 both
// may.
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
        // The complement is computed as an int, so it is cut back to 16 bits before masking.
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

// ---- The virtual file system -------------------------------------------------------------

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/vlstate.h"

using namespace vl_vfs_errno;

// The result code is the table index, so the entries must stay in the numeric order of the FatFs
// codes.
int vl_fresult_to_errno(int fresult) {
    static const uint8_t table[] = {
        0,        // FR_OK
        kEIO,     // FR_DISK_ERR
        kEIO,     // FR_INT_ERR
        kEBUSY,   // FR_NOT_READY
        kENOENT,  // FR_NO_FILE
        kENOENT,  // FR_NO_PATH
        kEINVAL,  // FR_INVALID_NAME
        kEACCES,  // FR_DENIED
        kEEXIST,  // FR_EXIST
        kEINVAL,  // FR_INVALID_OBJECT
        kEROFS,   // FR_WRITE_PROTECTED
        kENODEV,  // FR_INVALID_DRIVE
        kENODEV,  // FR_NOT_ENABLED
        kENODEV,  // FR_NO_FILESYSTEM
        kEIO,     // FR_MKFS_ABORTED
        kEIO,     // FR_TIMEOUT
        kEIO,     // FR_LOCKED
        kENOMEM,  // FR_NOT_ENOUGH_CORE
        kEMFILE,  // FR_TOO_MANY_OPEN_FILES
        kEINVAL,  // FR_INVALID_PARAMETER
    };
    // Entries are one byte each, so sizeof is also the entry count: 19 is the last valid code, and
    // 20 or a negative one becomes EIO.
    if (fresult < 0 || size_t(fresult) >= sizeof table) {
        return kEIO;
    }
    return table[fresult];
}

// An interned path is returned in place without allocating, while other str and bytes values are
// copied to the heap to gain a terminator. Callers must treat the result as read-only, since it
// may be the interned text itself.
const char *vl_vfs_path_cstr(vl_obj_t path, size_t *len_out) {
    size_t len;
    const char *data;
    if (vl_obj_is_qstr(path)) {
        data = reinterpret_cast<const char *>(qstr_data(vl_obj_qstr_value(path), &len));
        if (memchr(data, 0, len) == nullptr) {
            if (len_out != nullptr) {
                *len_out = len;
            }
            return data; // interned texts end with NUL
        }
        vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_path);
    }
    if (!vl_obj_is_str(path) && !vl_obj_is_type(path, &vl_type_bytes)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), VL_QSTR_path, VL_QSTR_str,
                                vl_obj_get_type_qstr(path));
    }
    data = vl_obj_str_get_data(path, &len);
    if (memchr(data, 0, len) != nullptr) {
        // "a\0b" must not open "a".
        vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_path);
    }
    char *copy = static_cast<char *>(m_malloc_without_collect(vl_size_add(len, 1)));
    memcpy(copy, data, len);
    copy[len] = 0;
    if (len_out != nullptr) {
        *len_out = len;
    }
    return copy;
}

// An absolute path searches the table; a relative one goes unchanged to the current mount if there
// is one.
vl_vfs_mount_t *vl_vfs_lookup_path(const char *path, const char **path_out) {
    const char *p = path;
    if (*p == '/') {
        p++;
    } else if (VL_STATE_VM(vfs_cur) != nullptr) {
        *path_out = path;
        return VL_STATE_VM(vfs_cur);
    }
    if (*p == 0) {
        *path_out = path;
        return VL_VFS_ROOT;
    }
    const size_t plen = strlen(p);
    for (vl_vfs_mount_t *vfs = VL_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Length 1 is the mount at "/". It accepts whatever reaches it, so records behind it in
        // the list are not tried.
        if (vfs->len == 1) {
            // The root mount holds every path: hand it over with its leading "/".
            *path_out = p - 1;
            return vfs;
        }
        // Compares without the leading slash. For a mount "/sd", n is 2: "/sd/a.txt" gives
        // "/a.txt" and "/sd" gives "/", but "/sdcard" is passed over because the byte after the
        // prefix is 'c'.
        const size_t n = vfs->len - 1;
        if (plen >= n && strncmp(vfs->str + 1, p, n) == 0) {
            if (p[n] == '/') {
                *path_out = p + n;
                return vfs;
            }
            if (p[n] == 0) {
                *path_out = "/";
                return vfs;
            }
        }
    }
    *path_out = path;
    return VL_VFS_NONE;
}

vl_vfs_mount_t *vl_vfs_lookup_path_obj(vl_obj_t path, vl_obj_t *path_out) {
    const char *text = vl_vfs_path_cstr(path, nullptr);
    const char *out;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(text, &out);
    *path_out = vl_obj_new_str(out, strlen(out));
    // The result may point inside the text, so the text's base pointer must stay live until the
    // new str is built.
    vl_vfs_keep_alive(text);
    return vfs;
}

vl_obj_t vl_vfs_proxy_call(vl_vfs_mount_t *vfs, qstr meth, size_t n_args, const vl_obj_t *args) {
    // The two markers are not real records, so they must be turned away before vfs->obj is read.
    if (vfs == VL_VFS_NONE) {
        vl_raise_OSError(kENODEV);
    }
    if (vfs == VL_VFS_ROOT) {
        vl_raise_OSError(kEPERM);
    }
    // Two slots for the method and self, then at most three arguments; a higher count is cut to
    // three.
    vl_obj_t call[2 + 3];
    if (n_args > 3) {
        n_args = 3;
    }
    vl_load_method(vfs->obj, meth, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return vl_call_method_n_kw(n_args, 0, call);
}

namespace {

vl_import_stat_t import_stat_via_method(vl_obj_t obj, const char *path) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass; an exception raised below resumes here with a nonzero
    // value, so a failing stat of whatever kind reads as "missing".
    if (nlr_push(&nlr) == 0) {
        vl_obj_t call[3];
        vl_load_method(obj, VL_QSTR_stat, call);
        call[2] = vl_obj_new_str(path, strlen(path));
        vl_obj_t st = vl_call_method_n_kw(1, 0, call);
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(st, &n, &items);
        vl_import_stat_t r = VL_IMPORT_STAT_NO_EXIST;
        if (n > 0) {
            // The first item of the stat result is the mode, and 0x4000 is its directory bit.
            r = (vl_obj_get_int(items[0]) & 0x4000) ? VL_IMPORT_STAT_DIR : VL_IMPORT_STAT_FILE;
        }
        // The handler lives in this stack frame, so it must be removed before returning normally.
        nlr_pop();
        return r;
    }
    return VL_IMPORT_STAT_NO_EXIST;
}

} // namespace

vl_import_stat_t vl_vfs_import_stat(const char *path) {
    const char *path_out;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(path, &path_out);
    if (vfs == VL_VFS_NONE || vfs == VL_VFS_ROOT) {
        return VL_IMPORT_STAT_NO_EXIST;
    }
    // The native entry point is preferred; objects without one are asked through their stat
    // method.
    const vl_vfs_proto_t *proto = static_cast<const vl_vfs_proto_t *>(vl_proto_get(VL_VFS_PROTO_NAME, vfs->obj));
    if (proto != nullptr && proto->import_stat != nullptr) {
        return proto->import_stat(vfs->obj, path_out);
    }
    return import_stat_via_method(vfs->obj, path_out);
}

vl_obj_t vl_vfs_open_path(vl_obj_t path, const char *mode) {
    vl_obj_t args[2];
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path_obj(path, &args[0]);
    args[1] = vl_obj_new_str(mode, strlen(mode));
    return vl_vfs_proxy_call(vfs, VL_QSTR_open, 2, args);
}

// Buffering and encoding are accepted as arguments, but only the path and mode are passed to the
// mounted object's open.
vl_obj_t vl_vfs_open(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_file, VL_ARG_OBJ | VL_ARG_REQUIRED, {VL_ROM_NONE}},
        {VL_QSTR_mode, VL_ARG_OBJ, {VL_ROM_NONE}},
        {VL_QSTR_buffering, VL_ARG_INT, {-1}},
        {VL_QSTR_encoding, VL_ARG_OBJ, {VL_ROM_NONE}},
    };
    vl_arg_val_t vals[4];
    vl_arg_parse_all(n_args, args, kw_args, 4, allowed, vals);
    vl_obj_t call_args[2];
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path_obj(vals[0].u_obj, &call_args[0]);
    // The default mode is "r".
    call_args[1] = vals[1].u_obj == vl_const_none ? vl_obj_new_str("r", 1) : vals[1].u_obj;
    return vl_vfs_proxy_call(vfs, VL_QSTR_open, 2, call_args);
}
VL_DEFINE_CONST_FUN_OBJ_KW(vl_vfs_open_obj, 1, vl_vfs_open);

void vl_vfs_mount(vl_obj_t obj, vl_obj_t path_in, bool readonly) {
    size_t len;
    const char *path = vl_vfs_path_cstr(path_in, &len);
    vl_vfs_mount_t *rec = m_new_obj(vl_vfs_mount_t);
    rec->str = path;
    rec->len = len;
    rec->obj = obj;
    rec->next = nullptr;
    vl_obj_t call[4];
    vl_load_method(obj, VL_QSTR_mount, call);
    call[2] = vl_obj_new_bool(readonly);
    call[3] = vl_const_false;
    // Runs before the record is linked, so if the object's mount method raises, the table is
    // unchanged.
    vl_call_method_n_kw(2, 0, call);
    if (vl_vfs_fat_is(obj)) {
        // Python writes unless mounted read-only; the USB host then never writes too.
        fs_user_mount_t *fs = vl_obj_to_ptr<fs_user_mount_t>(obj);
        // With protection on, this one bit picks the writer: readonly true gives USB the volume,
        // false gives it to Python.
        filesystem_set_writable_by_usb(&fs->blockdev, readonly);
        filesystem_set_concurrent_write_protection(&fs->blockdev, true);
    }
    rec->next = VL_STATE_VM(vfs_mount_table);
    VL_STATE_VM(vfs_mount_table) = rec;
}

void vl_vfs_umount(vl_obj_t mnt_in) {
    const char *path = nullptr;
    size_t len = 0;
    if (vl_obj_is_str(mnt_in)) {
        path = vl_vfs_path_cstr(mnt_in, &len);
    }
    // Walks the links rather than the records, so removing the head needs no special case. A str
    // is compared with the mount path, anything else by object identity.
    for (vl_vfs_mount_t **pp = &VL_STATE_VM(vfs_mount_table); *pp != nullptr; pp = &(*pp)->next) {
        vl_vfs_mount_t *vfs = *pp;
        const bool match = path != nullptr ? (vfs->len == len && memcmp(vfs->str, path, len) == 0) : vfs->obj == mnt_in;
        if (match) {
            *pp = vfs->next;
            // The current mount must not keep pointing at a removed record.
            if (VL_STATE_VM(vfs_cur) == vfs) {
                VL_STATE_VM(vfs_cur) = nullptr;
            }
            vl_obj_t call[2];
            // The record is already unlinked here, so an exception from umount does not bring the
            // mount back. An object without that method is simply dropped.
            vl_load_method_maybe(vfs->obj, VL_QSTR_umount, call);
            if (call[0] != VL_OBJ_NULL) {
                vl_call_method_n_kw(0, 0, call);
            }
            return;
        }
    }
    vl_raise_OSError(kEINVAL);
}

vl_obj_t vl_vfs_getmount(const char *path) {
    const size_t len = strlen(path);
    for (vl_vfs_mount_t *vfs = VL_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Exact match only: "/sd/" or "/sd/a" does not find a mount at "/sd".
        if (vfs->len == len && memcmp(vfs->str, path, len) == 0) {
            return vfs->obj;
        }
    }
    return VL_OBJ_NULL;
}

void vl_vfs_unmount_heap_mounts() {
    bool again = true;
    while (again) {
        again = false;
        for (vl_vfs_mount_t *vfs = VL_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
            if (gc_ptr_on_heap(vfs)) {
                // An unmount that fails still drops the record.
                nlr_buf_t nlr;
                if (nlr_push(&nlr) == 0) {
                    vl_vfs_umount(vfs->obj);
                    nlr_pop();
                } else {
                    for (vl_vfs_mount_t **pp = &VL_STATE_VM(vfs_mount_table); *pp != nullptr; pp = &(*pp)->next) {
                        if (*pp == vfs) {
                            *pp = vfs->next;
                            break;
                        }
                    }
                }
                // The list has changed and an umount method may have run, so the scan restarts
                // from the head instead of following vfs->next.
                again = true;
                break;
            }
        }
    }
    // Since mounts are added at the head, the tail is the oldest record left; an empty table
    // leaves no current mount.
    vl_vfs_mount_t *last = VL_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    VL_STATE_VM(vfs_cur) = last;
    // The current directory's text lives on the heap that is about to go.
    VL_STATE_VM(cwd_path) = VL_OBJ_NULL;
}
