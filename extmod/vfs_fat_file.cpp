// File objects of a FAT volume: `FileIO` (binary) and `TextIOWrapper` (text), one method
// table over the generic stream layer.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/stream.h"

using namespace vl_vfs_errno;

namespace {

// Opens files on a FAT volume and serves the stream layer's read, write and control requests with
// FatFs calls. vl_vfs_fat_file_open parses the mode, opens the file and picks one of two type
// objects, whose protocol tables lead to file_read, file_write and file_ioctl. They share the
// FatFs state in fp, where a null volume pointer marks a closed file. The stream functions return
// VL_STREAM_ERROR and set *errcode, while opening raises an exception.
pyb_file_obj_t *file_of(vl_obj_t o) {
    return vl_obj_to_ptr<pyb_file_obj_t>(o);
}

void file_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<io.%q %p>", vl_obj_get_type_qstr(self), vl_obj_to_ptr<void>(self));
}

// A count below size is normal at the end of the file, 0 included. A closed file needs no check
// here, as FatFs refuses an object with a null volume pointer.
vl_uint_t file_read(vl_obj_t self, void *buf, vl_uint_t size, int *errcode) {
    pyb_file_obj_t *f = file_of(self);
    UINT got = 0;
    FRESULT res = f_read(&f->fp, buf, UINT(size), &got);
    if (res != FR_OK) {
        *errcode = vl_fresult_to_errno(res);
        return VL_STREAM_ERROR;
    }
    return got;
}

vl_uint_t file_write(vl_obj_t self, const void *buf, vl_uint_t size, int *errcode) {
    pyb_file_obj_t *f = file_of(self);
    UINT put = 0;
    FRESULT res = f_write(&f->fp, buf, UINT(size), &put);
    if (res != FR_OK) {
        *errcode = vl_fresult_to_errno(res);
        return VL_STREAM_ERROR;
    }
    // Bytes already written stay in the file: with size 512 and put 100, the caller gets ENOSPC
    // and not the count 100.
    if (put != size) {
        // Nothing reported, yet not everything written: the volume is full.
        *errcode = kENOSPC;
        return VL_STREAM_ERROR;
    }
    return put;
}

// True while the file is open (FatFs clears the volume pointer at close).
bool is_open(const pyb_file_obj_t *f) {
    return f->fp.obj.fs != nullptr;
}

vl_uint_t file_ioctl(vl_obj_t self, vl_uint_t request, uintptr_t arg, int *errcode) {
    pyb_file_obj_t *f = file_of(self);
    if (request == VL_STREAM_CLOSE) {
        if (is_open(f)) {
            FRESULT res = f_close(&f->fp);
            // Cleared even after a failed f_close, which can leave the pointer set; a second close
            // then finds the file closed and returns 0.
            f->fp.obj.fs = nullptr;
            f->fp.cltbl = nullptr;
            if (res != FR_OK) {
                *errcode = vl_fresult_to_errno(res);
                return VL_STREAM_ERROR;
            }
        }
        return 0;
    }
    if (!is_open(f)) {
        // Any other operation on a closed file.
        *errcode = kEINVAL;
        return VL_STREAM_ERROR;
    }
    if (request == VL_STREAM_FLUSH) {
        FRESULT res = f_sync(&f->fp);
        if (res != FR_OK) {
            *errcode = vl_fresult_to_errno(res);
            return VL_STREAM_ERROR;
        }
        return 0;
    }
    if (request == VL_STREAM_SEEK) {
        vl_stream_seek_t *s = reinterpret_cast<vl_stream_seek_t *>(arg);
        int64_t base;
        switch (s->whence) {
            case 0:
                base = 0;
                break;
            case 1:
                base = int64_t(f_tell(&f->fp));
                break;
            case 2:
                base = int64_t(f_size(&f->fp));
                break;
            default:
                *errcode = kEINVAL;
                return VL_STREAM_ERROR;
        }
        // Whence 2 with offset -10 in a 100-byte file gives 90. Whence 1 at position 5 with offset
        // -8 gives -3, which must be refused before the cast to the unsigned FSIZE_t.
        const int64_t target = base + s->offset;
        if ((s->whence == 0 && s->offset < 0) || target < 0) {
            // Before the start of the file.
            *errcode = kEINVAL;
            return VL_STREAM_ERROR;
        }
        FRESULT res = f_lseek(&f->fp, FSIZE_t(target));
        if (res != FR_OK) {
            *errcode = vl_fresult_to_errno(res);
            return VL_STREAM_ERROR;
        }
        // Reports where FatFs stopped, which can differ from target: with a 100-byte file open for
        // reading alone, a seek to 150 ends at 100.
        s->offset = int64_t(f_tell(&f->fp));
        return 0;
    }
    *errcode = kEINVAL;
    return VL_STREAM_ERROR;
}


constinit const vl_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
constinit const vl_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

VL_NORETURN void invalid_mode() {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_mode);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_vfs_fat_fileio, VL_QSTR_FileIO, VL_TYPE_ITER_STREAM,
    print, file_print,
    protocol, &fileio_stream_p,
    locals_dict, &vl_stream_file_locals_dict);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_vfs_fat_textio, VL_QSTR_TextIOWrapper, VL_TYPE_ITER_STREAM,
    print, file_print,
    protocol, &textio_stream_p,
    locals_dict, &vl_stream_file_locals_dict);

vl_obj_t vl_vfs_fat_file_open(fs_user_mount_t *vfs, vl_obj_t path_in, vl_obj_t mode_in) {
    size_t mode_len;
    const char *mode = vl_obj_str_get_data(vl_arg_validate_type_string(mode_in, VL_QSTR_mode), &mode_len);
    BYTE flags = 0;
    int primary = 0; // r/w/x/a seen
    int plus = 0;
    int kind = 0; // b/t seen
    const vl_obj_type_t *type = &vl_type_vfs_fat_textio;
    for (size_t i = 0; i < mode_len; i++) {
        switch (mode[i]) {
            case 'r':
                flags |= FA_READ;
                primary++;
                break;
            case 'w':
                flags |= FA_WRITE | FA_CREATE_ALWAYS;
                primary++;
                break;
            case 'x':
                flags |= FA_WRITE | FA_CREATE_NEW;
                primary++;
                break;
            case 'a':
                flags |= FA_WRITE | FA_OPEN_ALWAYS;
                primary++;
                break;
            case '+':
                flags |= FA_READ | FA_WRITE;
                plus++;
                break;
            case 'b':
                type = &vl_type_vfs_fat_fileio;
                kind++;
                break;
            case 't':
                type = &vl_type_vfs_fat_textio;
                kind++;
                break;
            default:
                invalid_mode();
        }
    }
    // "rb+" passes with one of each; "+" has no primary letter and "rw" has two, so both are
    // refused.
    if (primary != 1 || plus > 1 || kind > 1) {
        invalid_mode();
    }
    // Must come before f_open, where FA_CREATE_ALWAYS would already have emptied an existing file.
    if ((flags & FA_WRITE) && !filesystem_is_writable_by_python(&vfs->blockdev)) {
        vl_raise_OSError(kEROFS);
    }
    const bool append = memchr(mode, 'a', mode_len) != nullptr;
    const char *path = vl_vfs_path_cstr(path_in, nullptr);

    pyb_file_obj_t *o = vl_obj_malloc_with_finaliser(pyb_file_obj_t, nullptr);
    o->base.type = nullptr; // no finaliser until the file is open
    memset(&o->fp, 0, sizeof o->fp);
    o->vfs = vl_obj_from_ptr(vfs);
    FRESULT res = f_open(&vfs->fatfs, &o->fp, path, flags);
    if (res != FR_OK) {
        m_del_obj(pyb_file_obj_t, o);
        vl_raise_OSError_errno_str(vl_fresult_to_errno(res), path_in);
    }
    o->base.type = type;
    if (flags == FA_READ) {
        // A fast-seek map for files opened for reading alone, when memory allows.
        DWORD probe[2] = {2, 0};
        // The first pass only measures: two words are too few for the map of a non-empty file, so
        // FatFs puts the size it needs in probe[0]. The pointer is cleared right after the call
        // because probe lives on this block's stack.
        o->fp.cltbl = probe;
        res = f_lseek(&o->fp, CREATE_LINKMAP);
        o->fp.cltbl = nullptr;
        if (res == FR_OK || res == FR_NOT_ENOUGH_CORE) {
            // For a file in one contiguous piece FatFs asks for 4 words, which gives (4 + 1) * 2 =
            // 10, more than the map fills.
            const size_t words = (size_t(probe[0]) + 1) * 2;
            DWORD *tbl = nullptr;
            if (words < SIZE_MAX / sizeof(DWORD) / 2) {
                tbl = static_cast<DWORD *>(m_malloc_maybe_without_collect(words * sizeof(DWORD)));
            }
            if (tbl != nullptr) {
                tbl[0] = DWORD(words);
                o->fp.cltbl = tbl;
                if (f_lseek(&o->fp, CREATE_LINKMAP) != FR_OK) {
                    // The map is optional: without it FatFs seeks by following the cluster chain,
                    // so the open still succeeds.
                    o->fp.cltbl = nullptr;
                    m_free(tbl);
                }
            }
        }
        // FatFs keeps a disk error in the file object and returns it from later calls; a failed
        // map attempt must not leave one behind.
        o->fp.err = 0;
    }
    if (append) {
        res = f_lseek(&o->fp, f_size(&o->fp));
        if (res != FR_OK) {
            int err;
            // Closes before raising. A close error lands in err and is dropped, so the caller sees
            // the seek failure.
            file_ioctl(vl_obj_from_ptr(o), VL_STREAM_CLOSE, 0, &err);
            vl_raise_OSError(vl_fresult_to_errno(res));
        }
    }
    return vl_obj_from_ptr(o);
}
