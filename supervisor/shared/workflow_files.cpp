// File operations of the web workflow: straight FatFs calls on the native volume that
// holds a path, each under the volume lock.
#include "supervisor/shared/workflow_files.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Longest path handled (FatFs names are at most 255 UTF-16 units, 3 bytes each in UTF-8).
constexpr size_t kMaxPath = 1024;

// The native volume that holds `path`, or null.
fs_user_mount_t *native_fs_for(const char *path, const char **under) {
    fs_user_mount_t *fs = filesystem_for_path(path, under);
    return filesystem_native_fatfs(fs) ? fs : nullptr;
}

// True when `under` names the volume's root ("" or only slashes).
bool is_volume_root(const char *under) {
    while (*under == '/') {
        under++;
    }
    return *under == 0;
}

FRESULT delete_entry(fs_user_mount_t *fs, const char *path, bool is_dir);

} // namespace

FRESULT supervisor_workflow_mkdir(DWORD fattime, const char *full_path) {
    const char *under;
    fs_user_mount_t *fs = native_fs_for(full_path, &under);
    if (fs == nullptr) {
        return FR_NO_PATH;
    }
    if (!filesystem_lock(fs)) {
        return FR_WRITE_PROTECTED;
    }
    FRESULT res;
    FILINFO fno;
    if (is_volume_root(under) || f_stat(&fs->fatfs, under, &fno) == FR_OK) {
        res = FR_EXIST;
    } else {
        override_fattime(fattime);
        res = f_mkdir(&fs->fatfs, under);
        override_fattime(0);
    }
    filesystem_unlock(fs);
    return res;
}

FRESULT supervisor_workflow_mkdir_parents(DWORD fattime, const char *full_path) {
    const char *under;
    fs_user_mount_t *fs = native_fs_for(full_path, &under);
    if (fs == nullptr) {
        return FR_NO_PATH;
    }
    const size_t len = strlen(under);
    if (len >= kMaxPath) {
        return FR_INVALID_NAME;
    }
    if (!filesystem_lock(fs)) {
        return FR_WRITE_PROTECTED;
    }
    char buf[kMaxPath];
    memcpy(buf, under, len + 1);
    // "/a/b/" names "/a/b": a trailing slash would make the last step report "exists".
    size_t n = len;
    while (n > 1 && buf[n - 1] == '/') {
        buf[--n] = 0;
    }
    override_fattime(fattime);
    FRESULT res = FR_OK;
    // Every prefix before a "/" after the first character, then the whole path.
    for (size_t i = 1; i < n && (res == FR_OK || res == FR_EXIST); i++) {
        if (buf[i] == '/' && buf[i - 1] != '/') {
            buf[i] = 0;
            res = f_mkdir(&fs->fatfs, buf);
            buf[i] = '/';
        }
    }
    if (res == FR_OK || res == FR_EXIST) {
        res = is_volume_root(buf) ? FR_EXIST : f_mkdir(&fs->fatfs, buf);
    }
    override_fattime(0);
    filesystem_unlock(fs);
    return res;
}

FRESULT supervisor_workflow_move(const char *old_path, const char *new_path) {
    const char *old_under;
    const char *new_under;
    fs_user_mount_t *old_fs = native_fs_for(old_path, &old_under);
    fs_user_mount_t *new_fs = native_fs_for(new_path, &new_under);
    if (old_fs == nullptr || old_fs != new_fs) {
        return FR_NO_PATH;
    }
    if (!filesystem_lock(old_fs)) {
        return FR_WRITE_PROTECTED;
    }
    // The FAT layer refuses a directory moved into its own subtree.
    FRESULT res = f_rename(&old_fs->fatfs, old_under, new_under);
    filesystem_unlock(old_fs);
    return res;
}

FRESULT supervisor_workflow_delete_directory_contents(fs_user_mount_t *fs, const char *path) {
    // Each directory level keeps a path buffer on the native stack: refuse before it runs out.
    if (VL_STATE_THREAD(stack_top) != nullptr && vl_stack_usage() + 8 * kMaxPath > VL_STATE_THREAD(stack_limit)) {
        return FR_INT_ERR;
    }
    const size_t plen = strlen(path);
    for (;;) {
        FF_DIR dir;
        FILINFO fno;
        FRESULT res = f_opendir(&fs->fatfs, &dir, path);
        if (res != FR_OK) {
            return res;
        }
        do {
            res = f_readdir(&dir, &fno);
        } while (res == FR_OK && fno.fname[0] != 0 &&
                 (strcmp(fno.fname, ".") == 0 || strcmp(fno.fname, "..") == 0));
        f_closedir(&dir);
        if (res != FR_OK) {
            return res;
        }
        if (fno.fname[0] == 0) {
            return FR_OK; // empty
        }
        const size_t nlen = strlen(fno.fname);
        if (plen + 1 + nlen >= kMaxPath) {
            return FR_INVALID_NAME;
        }
        char child[kMaxPath];
        memcpy(child, path, plen);
        size_t at = plen;
        if (at == 0 || child[at - 1] != '/') {
            child[at++] = '/';
        }
        memcpy(child + at, fno.fname, nlen + 1);
        res = delete_entry(fs, child, (fno.fattrib & AM_DIR) != 0);
        if (res != FR_OK) {
            return res;
        }
    }
}

namespace {

FRESULT delete_entry(fs_user_mount_t *fs, const char *path, bool is_dir) {
    if (is_dir) {
        FRESULT res = supervisor_workflow_delete_directory_contents(fs, path);
        if (res != FR_OK) {
            return res;
        }
    }
    return f_unlink(&fs->fatfs, path);
}

} // namespace

FRESULT supervisor_workflow_delete_recursive(const char *full_path) {
    const char *under;
    fs_user_mount_t *fs = native_fs_for(full_path, &under);
    if (fs == nullptr) {
        return FR_NO_PATH;
    }
    if (is_volume_root(under)) {
        // The volume's root is not an entry that can be removed.
        return FR_INVALID_NAME;
    }
    if (!filesystem_lock(fs)) {
        return FR_WRITE_PROTECTED;
    }
    FILINFO fno;
    FRESULT res = f_stat(&fs->fatfs, under, &fno);
    if (res == FR_OK) {
        res = delete_entry(fs, under, (fno.fattrib & AM_DIR) != 0);
    }
    filesystem_unlock(fs);
    return res;
}
