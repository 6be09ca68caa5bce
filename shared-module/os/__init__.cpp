// The `os` module's work: the interpreter's current directory and the calls forwarded to
// the mounted file systems.
#include "shared-module/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime_ops.h"
#include "py/runtime.h"
#include "py/vlstate.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

using namespace vl_vfs_errno;

namespace {

// True when the text holds a ".." component ("/.." followed by "/" or the end).
bool has_dotdot(const char *s, size_t len) {
    for (size_t i = 0; i + 3 <= len; i++) {
        if (s[i] == '/' && s[i + 1] == '.' && s[i + 2] == '.' && (i + 3 == len || s[i + 3] == '/')) {
            return true;
        }
    }
    return false;
}

// Normalises an absolute path with ".." components in place: "." components are dropped,
// ".." drops itself and the component before it (at the root it stays at the root), other
// components stay (empty ones too). Returns the new length (at least 1: "/").
size_t normalise(char *s, size_t len) {
    size_t out = 0; // s[0..out) is the result so far, always starting with "/" once written
    size_t i = 0;
    while (i < len) {
        // s[i] is '/': the component runs to the next '/' or the end.
        size_t j = i + 1;
        while (j < len && s[j] != '/') {
            j++;
        }
        const size_t clen = j - i - 1;
        const char *c = s + i + 1;
        if (clen == 1 && c[0] == '.') {
            // dropped
        } else if (clen == 2 && c[0] == '.' && c[1] == '.') {
            // Drop the last component written (nothing above the root).
            while (out > 0 && s[out - 1] != '/') {
                out--;
            }
            if (out > 0) {
                out--;
            }
        } else {
            memmove(s + out, s + i, j - i);
            out += j - i;
        }
        i = j;
    }
    if (out == 0) {
        s[0] = '/';
        out = 1;
    }
    return out;
}

vl_obj_t cwd_obj() {
    if (VL_STATE_VM(cwd_path) == VL_OBJ_NULL || VL_STATE_VM(cwd_path) == vl_const_none) {
        VL_STATE_VM(cwd_path) = vl_obj_new_qstr(VL_QSTR__slash_);
    }
    return VL_STATE_VM(cwd_path);
}

// The mount holding the absolute form of `path`; *path_out: the path under it, a new str.
vl_vfs_mount_t *lookup_abs(vl_obj_t path, vl_obj_t *path_out) {
    return vl_vfs_lookup_path_obj(common_hal_os_path_abspath(path), path_out);
}

vl_obj_t str_of(const char *s) {
    return vl_obj_new_str(s, strlen(s));
}

// The mount record whose len is 1 (the root mount), or null.
vl_vfs_mount_t *root_mount() {
    for (vl_vfs_mount_t *vfs = VL_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

} // namespace

vl_obj_t common_hal_os_path_abspath(vl_obj_t path_in) {
    size_t plen;
    const char *path = vl_vfs_path_cstr(path_in, &plen);
    vstr_t vstr;
    if (path[0] == '/') {
        vstr_init(&vstr, plen + 1);
        vstr_add_strn(&vstr, path, plen);
    } else {
        size_t clen;
        const char *cwd = vl_obj_str_get_data(cwd_obj(), &clen);
        vstr_init(&vstr, clen + plen + 2);
        vstr_add_strn(&vstr, cwd, clen);
        if (clen == 0 || cwd[clen - 1] != '/') {
            vstr_add_byte(&vstr, '/');
        }
        vstr_add_strn(&vstr, path, plen);
    }
    if (has_dotdot(vstr.buf, vstr.len)) {
        vstr.len = normalise(vstr.buf, vstr.len);
    }
    return vl_obj_new_str_from_vstr(&vstr);
}

void common_hal_os_chdir(const char *path) {
    vl_obj_t abs = common_hal_os_path_abspath(str_of(path));
    size_t len;
    const char *text = vl_vfs_path_cstr(abs, &len);
    // The new directory must exist: look it up before changing anything, so that a failed
    // chdir leaves the current directory as it was.
    char *stripped = static_cast<char *>(m_malloc_without_collect(vl_size_add(len, 1)));
    memcpy(stripped, text, len + 1);
    while (len > 1 && stripped[len - 1] == '/') {
        stripped[--len] = 0;
    }
    const char *path_out;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(stripped, &path_out);
    if (vfs == VL_VFS_NONE) {
        vl_raise_OSError(kENODEV);
    }
    vl_vfs_mount_t *target = vfs;
    if (vfs == VL_VFS_ROOT) {
        target = root_mount();
        path_out = "/";
    }
    if (target != nullptr) {
        vl_obj_t arg = str_of(path_out);
        vl_vfs_keep_alive(stripped);
        vl_vfs_proxy_call(target, VL_QSTR_chdir, 1, &arg);
    }
    VL_STATE_VM(vfs_cur) = vfs == VL_VFS_ROOT ? target : vfs;
    VL_STATE_VM(cwd_path) = abs;
}

vl_obj_t common_hal_os_getcwd() {
    return cwd_obj();
}

vl_obj_t common_hal_os_listdir(vl_obj_t path) {
    vl_obj_t arg;
    vl_vfs_mount_t *vfs = lookup_abs(path == VL_OBJ_NULL ? cwd_obj() : path, &arg);
    if (vfs == VL_VFS_ROOT) {
        vfs = root_mount();
        arg = vl_obj_new_qstr(VL_QSTR__slash_);
        if (vfs == nullptr) {
            return vl_obj_new_list(0, nullptr);
        }
    }
    vl_obj_t iter = vl_vfs_proxy_call(vfs, VL_QSTR_ilistdir, 1, &arg);
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    vl_obj_t next;
    while ((next = vl_iternext(iter)) != VL_OBJ_NULL) {
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(next, &n, &items);
        if (n > 0) {
            vl_obj_list_append(list, items[0]);
        }
        background_callback_run_all();
    }
    return list;
}

void common_hal_os_mkdir(vl_obj_t path) {
    vl_obj_t arg;
    vl_vfs_mount_t *vfs = lookup_abs(path, &arg);
    if (vfs == VL_VFS_ROOT || (vfs != VL_VFS_NONE && vl_obj_str_equal(arg, vl_obj_new_qstr(VL_QSTR__slash_)))) {
        vl_raise_OSError(kEEXIST);
    }
    vl_vfs_proxy_call(vfs, VL_QSTR_mkdir, 1, &arg);
}

void common_hal_os_remove(vl_obj_t path) {
    vl_obj_t arg;
    vl_vfs_mount_t *vfs = lookup_abs(path, &arg);
    vl_vfs_proxy_call(vfs, VL_QSTR_remove, 1, &arg);
}

void common_hal_os_rmdir(vl_obj_t path) {
    vl_obj_t arg;
    vl_vfs_mount_t *vfs = lookup_abs(path, &arg);
    vl_vfs_proxy_call(vfs, VL_QSTR_rmdir, 1, &arg);
}

void common_hal_os_rename(vl_obj_t old_path, vl_obj_t new_path) {
    vl_obj_t args[2];
    vl_vfs_mount_t *old_vfs = vl_vfs_lookup_path_obj(old_path, &args[0]);
    vl_vfs_mount_t *new_vfs = vl_vfs_lookup_path_obj(new_path, &args[1]);
    if (old_vfs != new_vfs) {
        vl_raise_OSError(kEPERM);
    }
    vl_vfs_proxy_call(old_vfs, VL_QSTR_rename, 2, args);
}

vl_obj_t common_hal_os_stat(vl_obj_t path) {
    vl_obj_t arg;
    vl_vfs_mount_t *vfs = lookup_abs(path, &arg);
    if (vfs == VL_VFS_ROOT) {
        vl_obj_t items[10];
        items[0] = vl_obj_new_small_int(0x4000);
        for (int i = 1; i < 10; i++) {
            items[i] = vl_obj_new_small_int(0);
        }
        return vl_obj_new_tuple(10, items);
    }
    return vl_vfs_proxy_call(vfs, VL_QSTR_stat, 1, &arg);
}

vl_obj_t common_hal_os_statvfs(vl_obj_t path) {
    vl_obj_t arg;
    vl_vfs_mount_t *vfs = lookup_abs(path, &arg);
    if (vfs == VL_VFS_ROOT) {
        vfs = root_mount();
        arg = vl_obj_new_qstr(VL_QSTR__slash_);
        if (vfs == nullptr) {
            vl_obj_t items[10];
            for (int i = 0; i < 9; i++) {
                items[i] = vl_obj_new_small_int(0);
            }
            items[9] = vl_obj_new_small_int(96);
            return vl_obj_new_tuple(10, items);
        }
    }
    return vl_vfs_proxy_call(vfs, VL_QSTR_statvfs, 1, &arg);
}

void common_hal_os_utime(vl_obj_t path, vl_obj_t times) {
    vl_obj_t args[2];
    vl_vfs_mount_t *vfs = lookup_abs(path, &args[0]);
    args[1] = times;
    vl_vfs_proxy_call(vfs, VL_QSTR_utime, 2, args);
}

void common_hal_os_sync() {
    for (vl_vfs_mount_t *vfs = VL_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vl_vfs_fat_is(vfs->obj)) {
            // The block device's sync (the internal drive writes its cache to flash).
            fs_user_mount_t *fs = vl_obj_to_ptr<fs_user_mount_t>(vfs->obj);
            if (fs->fatfs.ops != nullptr) {
                fs->fatfs.ops->ioctl(fs->fatfs.drv, CTRL_SYNC, nullptr);
            }
            continue;
        }
        vl_obj_t call[2];
        vl_load_method_maybe(vfs->obj, VL_QSTR_sync, call);
        if (call[0] != VL_OBJ_NULL) {
            vl_call_method_n_kw(0, 0, call);
        }
    }
}

vl_obj_t common_hal_os_getenv(vl_obj_t key, vl_obj_t default_val) {
    const char *k = vl_vfs_path_cstr(vl_arg_validate_type_string(key, VL_QSTR_key), nullptr);
    vstr_t vstr;
    vstr_init(&vstr, 64);
    settings_err_t r = settings_get_raw_vstr(k, &vstr);
    if (r != SETTINGS_OK) {
        vstr_clear(&vstr);
        return default_val;
    }
    return vl_obj_new_str_from_vstr(&vstr);
}

bool common_hal_os_urandom(uint8_t *buf, size_t n) {
    (void)buf;
    (void)n;
    return false;
}
