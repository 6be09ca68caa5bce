// The `VfsFat` type: a FAT volume on a block device, with the methods the virtual file
// system calls (open, ilistdir, mkdir, rmdir, chdir, getcwd, remove, rename, stat,
// statvfs, mount, umount, utime) and the readonly and label properties.
#include "extmod/vfs_fat.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

using namespace vl_vfs_errno;

namespace {

// Turns Python calls into FAT library calls on one volume record, whose fatfs member reaches the
// block device through the disk operations bound when the record is made. A typical method
// recovers the record from self, converts its paths to C strings, calls the library and raises
// OSError with the matching errno when the result is not FR_OK. Entry changes, utime and the label
// setter ask for write permission before they alter the disk. A device without a filesystem is
// only flagged at construction; mount then formats it or refuses it. Two converters translate
// between packed FAT dates and seconds since 1970.
VL_NORETURN void raise_fresult(FRESULT res) {
    vl_raise_OSError(vl_fresult_to_errno(res));
}

fs_user_mount_t *self_of(vl_obj_t self) {
    return vl_obj_to_ptr<fs_user_mount_t>(self);
}

// ---- Dates -----------------------------------------------------------------------------

// Days since 1970-01-01 of a civil date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day falls at its very end; January and
    // February belong to the year before. 1980-01-01 becomes year 1979 with month index 10.
    y -= m <= 2;
    // The calendar repeats every 400 years. Subtracting 399 makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // With March as month 0, (153 * index + 2) / 5 gives the days before the month and follows the
    // pattern of 31 and 30 day months. January has index 10, so 1532 / 5 = 306 days come before
    // it.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1980-01-01 era is 4 and doe is 138732, so the result is 584388 + 138732 - 719468 = 3652.
    return era * 146097 + int64_t(doe) - 719468;
}

// Undoes days_from_civil: the day count is moved back to start at 0000-03-01, split into era, year
// and day of the year, and then returned to years that begin in January.
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Leap days are taken out before the division by 365, otherwise the last days of an era would
    // be counted into a later year. Day 138732 gives (138732 - 95 + 3 - 0) / 365 = 379.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp is the month counted from March as 0. For doy 306 it is 1532 / 153 = 10, which becomes
    // January, and the year then goes up by one.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

} // namespace

// Unpacks fdate as seven bits of years since 1980, four of month and five of day, and ftime as
// hours, minutes and halved seconds. 0x2821 with a zero time is year 20, month 1, day 1, which
// gives 946684800. A day past the end of its month is not clamped; the day count carries it into
// the next month.
uint32_t vl_vfs_fat_time_to_seconds(uint16_t fdate, uint16_t ftime) {
    unsigned month = (fdate >> 5) & 15;
    unsigned day = fdate & 31;
    // Damaged fields still give a date: month and day at least 1.
    if (month == 0) {
        month = 1;
    }
    // The four bits can hold up to 15, while days_from_civil works with months 1 to 12.
    if (month > 12) {
        month = 12;
    }
    if (day == 0) {
        day = 1;
    }
    const int64_t days = days_from_civil(1980 + (fdate >> 9), month, day);
    const int64_t secs = days * 86400 + int64_t(ftime >> 11) * 3600 + int64_t((ftime >> 5) & 63) * 60 +
                         int64_t(ftime & 31) * 2;
    return uint32_t(secs);
}

// Packs a time into the two FAT fields. Input outside their range is moved to the nearest end of
// it and raises nothing, so 0 is stored as 1980-01-01 00:00:00.
void vl_vfs_fat_seconds_to_time(int64_t seconds, uint16_t *fdate, uint16_t *ftime) {
    // FAT dates cover 1980-01-01 to 2107-12-31.
    const int64_t lo = days_from_civil(1980, 1, 1) * 86400;
    // Seconds are stored in steps of two, so the last time that fits is 23:59:58 on the final day.
    const int64_t hi = days_from_civil(2108, 1, 1) * 86400 - 2;
    if (seconds < lo) {
        seconds = lo;
    }
    if (seconds > hi) {
        seconds = hi;
    }
    // The clamp has made seconds positive, so plain division and remainder give the day and the
    // time within it. An odd second is rounded down: 59 is stored as 29 and reads back as 58.
    const int64_t days = seconds / 86400;
    const int64_t rem = seconds % 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    *fdate = uint16_t(((y - 1980) << 9) | (m << 5) | d);
    *ftime = uint16_t(((rem / 3600) << 11) | (((rem / 60) % 60) << 5) | ((rem % 60) / 2));
}

bool vl_vfs_fat_is(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_fat_vfs_type);
}

// The permission is asked for on each call and not kept in the record, so a change of access takes
// effect at once. Callers must run this before the library call that changes the volume.
void vl_vfs_fat_check_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(&vfs->blockdev)) {
        vl_raise_OSError(kEROFS);
    }
}

namespace {

// ---- Construction and formatting ---------------------------------------------------------

fs_user_mount_t *new_vfs(vl_obj_t bdev) {
    fs_user_mount_t *vfs = vl_obj_malloc(fs_user_mount_t, &vl_fat_vfs_type);
    // Everything after the object header starts at zero. This matters for blockdev.flags, because
    // vl_vfs_blockdev_init only adds bits to it.
    memset(reinterpret_cast<char *>(vfs) + sizeof(vl_obj_base_t), 0, sizeof(*vfs) - sizeof(vl_obj_base_t));
    vfs->base.type = &vl_fat_vfs_type;
    // vl_vfs_blockdev_init leaves block_size alone, yet transfers on a Python device compute their
    // buffer length from it, so it needs a value before the first read. A later GET_SECTOR_SIZE
    // request can replace it.
    vfs->blockdev.block_size = 512;
    vl_vfs_blockdev_init(&vfs->blockdev, bdev);
    if (vfs->blockdev.flags & VL_BLOCKDEV_FLAG_NATIVE) {
        f_bind(&vfs->fatfs, &vl_vfs_fat_native_disk_ops, vfs, 0);
    } else {
        // The record is handed over as the drv argument that each disk operation casts back, so it
        // has to stay at this address while fatfs is in use.
        f_bind(&vfs->fatfs, &vl_vfs_fat_python_disk_ops, vfs, 0);
    }
    return vfs;
}

// Accepts exactly one positional argument, the block device. A missing filesystem still yields an
// object, so that mount can decide whether to format; other mount errors raise.
vl_obj_t fat_vfs_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = new_vfs(args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM) {
        // Formatting on mount may follow.
        vfs->blockdev.flags |= VL_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_obj_from_ptr(vfs);
}

// Tries FM_FAT first and moves on to FAT32 only when the library aborts the format; other errors
// are returned unchanged. FM_SFD puts the volume on the device without a partition table. The
// caller turns the result into an exception.
FRESULT format_volume(fs_user_mount_t *vfs) {
    alignas(4) uint8_t work[512];
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof work);
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32 | FM_SFD, 0, work, sizeof work);
    }
    return res;
}

// Builds a temporary record around the device and formats it without mounting. The record is then
// dropped, so the caller has to construct a volume object to use the result.
vl_obj_t fat_vfs_mkfs(vl_obj_t bdev) {
    fs_user_mount_t *vfs = new_vfs(bdev);
    FRESULT res = format_volume(vfs);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// As a static method it gets the block device as its only argument, with no volume as self.
VL_DEFINE_CONST_STATICMETHOD_OBJ(fat_vfs_mkfs_obj, &fat_vfs_mkfs_fun_obj);

// ---- Directory listing ---------------------------------------------------------------------

struct vl_vfs_fat_ilistdir_it_t {
    vl_obj_base_t base;
    vl_iternext_fun_t iternext;
    vl_iternext_fun_t finaliser;
    // Chooses whether names are returned as str or as bytes.
    bool is_str;
    // True only while dir needs closing. Both the iterator step and the finaliser clear it when
    // they close, so f_closedir runs once.
    bool open;
    vl_obj_t vfs; // keeps the volume alive (dir holds a pointer into it)
    FF_DIR dir;
};

vl_obj_t ilistdir_it_iternext(vl_obj_t self_in) {
    vl_vfs_fat_ilistdir_it_t *self = vl_obj_to_ptr<vl_vfs_fat_ilistdir_it_t>(self_in);
    // Once closed, further calls keep reporting the end and do not touch dir again.
    if (!self->open) {
        return VL_OBJ_NULL;
    }
    for (;;) {
        FILINFO fno;
        // An empty name marks the end of the directory. A read error ends the iteration in the
        // same way and raises nothing.
        FRESULT res = f_readdir(&self->dir, &fno);
        if (res != FR_OK || fno.fname[0] == 0) {
            // End of the directory or an error: close it.
            self->open = false;
            f_closedir(&self->dir);
            return VL_OBJ_NULL;
        }
        const char *fn = fno.fname;
        // Skips exactly the entries "." and ".."; other names that begin with a dot, such as ".x",
        // are returned.
        if (fn[0] == '.' && (fn[1] == 0 || (fn[1] == '.' && fn[2] == 0))) {
            continue;
        }
        vl_obj_t items[4];
        const size_t len = strlen(fn);
        items[0] = self->is_str ? vl_obj_new_str(fn, len)
                                : vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>(fn), len);
        // The type uses the POSIX mode bits, 0x4000 for a directory and 0x8000 for a regular file,
        // the same values that stat reports.
        items[1] = vl_obj_new_small_int((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000);
        // FAT has no inode numbers, so that place in the tuple is 0.
        items[2] = vl_obj_new_small_int(0);
        items[3] = vl_obj_new_int_from_ull(fno.fsize);
        return vl_obj_new_tuple(4, items);
    }
}

// Closes a directory whose iteration was abandoned before the end; after a complete listing there
// is nothing left to do.
vl_obj_t ilistdir_it_del(vl_obj_t self_in) {
    vl_vfs_fat_ilistdir_it_t *self = vl_obj_to_ptr<vl_vfs_fat_ilistdir_it_t>(self_in);
    if (self->open) {
        self->open = false;
        f_closedir(&self->dir);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(ilistdir_it_del_obj, ilistdir_it_del);

const vl_rom_map_elem_t ilistdir_it_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&ilistdir_it_del_obj)},
};
VL_DEFINE_CONST_DICT(ilistdir_it_locals_dict, ilistdir_it_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(ilistdir_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF,
    iter, ilistdir_it_iternext,
    locals_dict, &ilistdir_it_locals_dict);

vl_obj_t fat_vfs_ilistdir(size_t n_args, const vl_obj_t *args) {
    fs_user_mount_t *vfs = self_of(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        // The type of the path decides the type of the names: a bytes path gives bytes names.
        // Without a path the names are str.
        if (vl_obj_is_type(args[1], &vl_type_bytes)) {
            is_str = false;
        }
        path = vl_vfs_path_cstr(args[1], nullptr);
    }
    // The object is allocated with a finaliser but keeps a null type until the directory is open,
    // so a half-built iterator has no __del__ to be found. open starts as false for the same
    // reason.
    vl_vfs_fat_ilistdir_it_t *it = vl_obj_malloc_with_finaliser(vl_vfs_fat_ilistdir_it_t, nullptr);
    it->base.type = nullptr;
    it->iternext = ilistdir_it_iternext;
    it->finaliser = nullptr;
    it->is_str = is_str;
    it->open = false;
    it->vfs = args[0];
    FRESULT res = f_opendir(&vfs->fatfs, &it->dir, path);
    if (res != FR_OK) {
        // raise_fresult does not return, so the unused iterator has to be freed before it.
        m_del_obj(vl_vfs_fat_ilistdir_it_t, it);
        raise_fresult(res);
    }
    // From here on the iterator owns an open directory, and setting the type makes its __del__
    // reachable.
    it->open = true;
    it->base.type = &ilistdir_it_type;
    return vl_obj_from_ptr(it);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---- Entries --------------------------------------------------------------------------------

// Removes `path` when it is (want_dir) or is not a directory.
vl_obj_t remove_entry(vl_obj_t self_in, vl_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = self_of(self_in);
    // Permission is tested before the path is looked at, so a read-only volume gives EROFS even
    // when the entry does not exist.
    vl_vfs_fat_check_writable(vfs);
    const char *path = vl_vfs_path_cstr(path_in, nullptr);
    FILINFO fno;
    // f_unlink takes files and directories alike, so the kind of entry has to be read first to
    // keep remove and rmdir apart.
    FRESULT res = f_stat(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    const bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        // rmdir on a file raises ENOTDIR, and remove on a directory raises EISDIR.
        vl_raise_OSError(want_dir ? kENOTDIR : kEISDIR);
    }
    res = f_unlink(&vfs->fatfs, path);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}

vl_obj_t fat_vfs_remove(vl_obj_t self, vl_obj_t path) {
    return remove_entry(self, path, false);
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

vl_obj_t fat_vfs_rmdir(vl_obj_t self, vl_obj_t path) {
    return remove_entry(self, path, true);
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

vl_obj_t fat_vfs_rename(vl_obj_t self_in, vl_obj_t old_in, vl_obj_t new_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    vl_vfs_fat_check_writable(vfs);
    const char *old_path = vl_vfs_path_cstr(old_in, nullptr);
    const char *new_path = vl_vfs_path_cstr(new_in, nullptr);
    // The plain rename comes first; only an occupied target leads to the replacement below, and
    // other errors go straight to the final check.
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Replace an existing file (never a directory: EISDIR).
        FILINFO fno;
        if (f_stat(&vfs->fatfs, new_path, &fno) == FR_OK && (fno.fattrib & AM_DIR)) {
            vl_raise_OSError(kEISDIR);
        }
        // f_rename does not overwrite, so the target must go before the second attempt. res then
        // carries the failure of whichever step stopped, and the check below raises it.
        res = f_unlink(&vfs->fatfs, new_path);
        if (res == FR_OK) {
            res = f_rename(&vfs->fatfs, old_path, new_path);
        }
    }
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

vl_obj_t fat_vfs_mkdir(vl_obj_t self_in, vl_obj_t path_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    vl_vfs_fat_check_writable(vfs);
    FRESULT res = f_mkdir(&vfs->fatfs, vl_vfs_path_cstr(path_in, nullptr));
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// Changes only the current directory kept for this volume, so no write permission is needed.
vl_obj_t fat_vfs_chdir(vl_obj_t self_in, vl_obj_t path_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    FRESULT res = f_chdir(&vfs->fatfs, vl_vfs_path_cstr(path_in, nullptr));
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

vl_obj_t fat_vfs_getcwd(vl_obj_t self_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    char buf[97];
    // The size passed includes the terminating zero, which leaves room for 96 bytes of path. A
    // library error is raised and no partial path is returned.
    FRESULT res = f_getcwd(&vfs->fatfs, buf, sizeof buf);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_obj_new_str(buf, strlen(buf));
}
VL_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// Fills the ten places of an os.stat result: mode, five zeros for inode, device, links, user and
// group, then size and three times. All three times share the one modification time.
vl_obj_t stat_tuple(vl_int_t mode, uint64_t size, uint32_t mtime) {
    vl_obj_t items[10];
    items[0] = vl_obj_new_small_int(mode);
    for (int i = 1; i < 6; i++) {
        items[i] = vl_obj_new_small_int(0);
    }
    items[6] = vl_obj_new_int_from_ull(size);
    items[7] = items[8] = items[9] = vl_obj_new_int_from_uint(mtime);
    return vl_obj_new_tuple(10, items);
}

vl_obj_t fat_vfs_stat(vl_obj_t self_in, vl_obj_t path_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    const char *path = vl_vfs_path_cstr(path_in, nullptr);
    FILINFO fno;
    // The root is answered without asking the library, since f_stat works on directory entries.
    if (path[0] == 0 || (path[0] == '/' && path[1] == 0)) {
        // The root directory has no entry: a directory dated 2000-01-01 00:00:00.
        fno.fsize = 0;
        // The packed form is 20 << 9 | 1 << 5 | 1, that is 1980 + 20, month 1, day 1.
        fno.fdate = 0x2821;
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&vfs->fatfs, path, &fno);
        if (res != FR_OK) {
            raise_fresult(res);
        }
    }
    // Without a usable heap no tuple can be built, so None is returned. It still tells the caller
    // that the path exists, because a failed lookup has raised by now.
    if (!gc_alloc_possible()) {
        return vl_const_none;
    }
    return stat_tuple((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000, fno.fsize,
                      vl_vfs_fat_time_to_seconds(fno.fdate, fno.ftime));
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// Fills the ten places of an os.statvfs result for the whole volume; the path makes no difference.
vl_obj_t fat_vfs_statvfs(vl_obj_t self_in, vl_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *vfs = self_of(self_in);
    DWORD nclst = 0;
    FRESULT res = f_getfree(&vfs->fatfs, &nclst);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    FATFS *fatfs = &vfs->fatfs;
    vl_obj_t items[10];
    // The block size reported is one cluster: csize counts sectors of 512 bytes, so 8 sectors give
    // 4096.
    items[0] = vl_obj_new_int_from_uint(vl_uint_t(fatfs->csize) * 512);
    items[1] = items[0];
    // The first two FAT entries are reserved and stand for no cluster, so 1002 entries mean 1000
    // clusters.
    items[2] = vl_obj_new_int_from_uint(fatfs->n_fatent - 2);
    items[3] = vl_obj_new_int_from_uint(nclst);
    // There is no reserved share, so the blocks free and the blocks available are the same number.
    items[4] = items[3];
    for (int i = 5; i < 9; i++) {
        items[i] = vl_obj_new_small_int(0);
    }
    items[9] = vl_obj_new_small_int(FF_MAX_LFN);
    return vl_obj_new_tuple(10, items);
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

vl_obj_t fat_vfs_mount(vl_obj_t self_in, vl_obj_t readonly, vl_obj_t mkfs) {
    fs_user_mount_t *vfs = self_of(self_in);
    // Read-only for Python is passed on as writable by USB. This comes first, so that a format
    // below runs under the access just chosen.
    filesystem_set_writable_by_usb(&vfs->blockdev, vl_obj_is_true(readonly));
    if (vfs->blockdev.flags & VL_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        // The flag stays set on this refusal, so a later mount call with mkfs true can still
        // format the device.
        if (!vl_obj_is_true(mkfs)) {
            vl_raise_OSError(kENODEV);
        }
        FRESULT res = format_volume(vfs);
        if (res != FR_OK) {
            raise_fresult(res);
        }
        // Cleared only after a successful format; a failed one raises above and leaves the device
        // marked as having no filesystem.
        vfs->blockdev.flags &= uint16_t(~VL_BLOCKDEV_FLAG_NO_FILESYSTEM);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// Nothing is released here, and the record remains usable by whatever still refers to it.
vl_obj_t fat_vfs_umount(vl_obj_t self_in) {
    (void)self_in;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

vl_obj_t fat_vfs_utime(vl_obj_t self_in, vl_obj_t path_in, vl_obj_t times) {
    fs_user_mount_t *vfs = self_of(self_in);
    const char *path = vl_vfs_path_cstr(path_in, nullptr);
    // Both items are checked to be integers, but only the first supplies the time that is stored.
    // These argument errors come before the read-only test.
    if (!vl_obj_is_type(times, &vl_type_tuple) || vl_obj_to_ptr<vl_obj_tuple_t>(times)->len != 2) {
        vl_raise_TypeError(VL_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    vl_obj_t *items = vl_obj_to_ptr<vl_obj_tuple_t>(times)->items;
    if (!vl_obj_is_int(items[0]) || !vl_obj_is_int(items[1])) {
        vl_raise_TypeError(VL_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    vl_vfs_fat_check_writable(vfs);
    FILINFO fno = {};
    // Times outside the FAT range are clamped, and an odd second is lost: 946684801 is stored as
    // 946684800.
    vl_vfs_fat_seconds_to_time(vl_obj_get_int(items[0]), &fno.fdate, &fno.ftime);
    FRESULT res = f_utime(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// Makes no write-permission test of its own; the mode text is passed on unread to
// vl_vfs_fat_file_open.
vl_obj_t fat_vfs_open(vl_obj_t self_in, vl_obj_t path, vl_obj_t mode) {
    return vl_vfs_fat_file_open(self_of(self_in), path, mode);
}
VL_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

// ---- Properties -----------------------------------------------------------------------------

vl_obj_t fat_vfs_get_readonly(vl_obj_t self_in) {
    return vl_obj_new_bool(!filesystem_is_writable_by_python(&self_of(self_in)->blockdev));
}
VL_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_readonly_obj, fat_vfs_get_readonly);
// With a getter alone the property cannot be assigned from Python; access is chosen through mount.
VL_DEFINE_CONST_PROP_GET(fat_vfs_readonly_obj, fat_vfs_get_readonly_obj);

vl_obj_t fat_vfs_get_label(vl_obj_t self_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    char label[34];
    DWORD vsn;
    // The library delivers the volume serial number in the same call; only the label is returned.
    FRESULT res = f_getlabel(&vfs->fatfs, label, &vsn);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_obj_new_str(label, strlen(label));
}
VL_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_label_obj, fat_vfs_get_label);

vl_obj_t fat_vfs_set_label(vl_obj_t self_in, vl_obj_t label_in) {
    fs_user_mount_t *vfs = self_of(self_in);
    vl_vfs_fat_check_writable(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, vl_vfs_path_cstr(label_in, nullptr));
    // Protection reported by the FAT layer itself raises an OSError with a message, while a
    // refusal by the permission test above carries EROFS.
    if (res == FR_WRITE_PROTECTED) {
        vl_raise_msg(&vl_type_OSError, VL_ERROR_TEXT("Read-only filesystem"));
    }
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(fat_vfs_set_label_obj, fat_vfs_set_label);
VL_DEFINE_CONST_PROP_GETSET(fat_vfs_label_obj, fat_vfs_get_label_obj, fat_vfs_set_label_obj);

// ---- Native import stat ---------------------------------------------------------------------

vl_import_stat_t fat_vfs_import_stat(vl_obj_t self_in, const char *path) {
    fs_user_mount_t *vfs = self_of(self_in);
    FILINFO fno;
    // Every lookup failure counts as not existing, so an import search sees no exception from here
    // and can go on to its next candidate.
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return VL_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? VL_IMPORT_STAT_DIR : VL_IMPORT_STAT_FILE;
}

// Gives native code a direct way to classify a path, without the result tuple that the Python stat
// method builds.
constinit const vl_vfs_proto_t fat_vfs_proto = {VL_VFS_PROTO_NAME, fat_vfs_import_stat};

const vl_rom_map_elem_t fat_vfs_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_mkfs), VL_ROM_PTR(&fat_vfs_mkfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&fat_vfs_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_ilistdir), VL_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_mkdir), VL_ROM_PTR(&fat_vfs_mkdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_rmdir), VL_ROM_PTR(&fat_vfs_rmdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_chdir), VL_ROM_PTR(&fat_vfs_chdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_getcwd), VL_ROM_PTR(&fat_vfs_getcwd_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&fat_vfs_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_rename), VL_ROM_PTR(&fat_vfs_rename_obj)},
    {VL_ROM_QSTR(VL_QSTR_stat), VL_ROM_PTR(&fat_vfs_stat_obj)},
    {VL_ROM_QSTR(VL_QSTR_statvfs), VL_ROM_PTR(&fat_vfs_statvfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_mount), VL_ROM_PTR(&fat_vfs_mount_obj)},
    {VL_ROM_QSTR(VL_QSTR_umount), VL_ROM_PTR(&fat_vfs_umount_obj)},
    {VL_ROM_QSTR(VL_QSTR_utime), VL_ROM_PTR(&fat_vfs_utime_obj)},
    {VL_ROM_QSTR(VL_QSTR_readonly), VL_ROM_PTR(&fat_vfs_readonly_obj)},
    {VL_ROM_QSTR(VL_QSTR_label), VL_ROM_PTR(&fat_vfs_label_obj)},
};
VL_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_table);

} // namespace

// The accessor flag makes attribute lookup run the getters and setters of readonly and label;
// without it the property objects themselves would be returned.
VL_DEFINE_CONST_OBJ_TYPE(vl_fat_vfs_type, VL_QSTR_VfsFat, VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, fat_vfs_make_new,
    protocol, &fat_vfs_proto,
    locals_dict, &fat_vfs_locals_dict);
