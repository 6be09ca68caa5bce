// A host directory as a volume of the virtual file system (direct mode). Paths are
// normalised as text first ("." dropped, ".." stops at the volume's root), then resolved
// by the kernel with RESOLVE_IN_ROOT, so symbolic links (absolute ones and ".." inside
// them too) resolve within the directory as if it were "/". Changes to an entry go through
// a descriptor of its parent directory and the entry's own name, so they never follow a
// link at the last component out of the directory either.
#include "ports/zephyr-br/host/vfs_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "extmod/vfs.h"
#include "hostos/hostos.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vlstate.h"

using namespace vl_vfs_errno;

namespace {

struct host_vfs_obj_t {
    vl_obj_base_t base;
    int root_fd;  // O_PATH descriptor of the directory
    vl_obj_t cwd; // the volume's current directory: "/" or "/a/b"
};

host_vfs_obj_t *vfs_of(vl_obj_t o) {
    return vl_obj_to_ptr<host_vfs_obj_t>(o);
}

VL_NORETURN void raise_errno(int linux_errno) {
    vl_raise_OSError(hostos::board_errno_from_linux(linux_errno));
}

// ---- Paths -----------------------------------------------------------------------------

// The path relative to the directory, normalised: no leading "/", no "." or ".."
// components, no empty components; "." for the directory itself. On the heap.
const char *relative_path(host_vfs_obj_t *vfs, vl_obj_t path_in) {
    size_t plen;
    const char *path = vl_vfs_path_cstr(path_in, &plen);
    size_t clen = 0;
    const char *cwd = "";
    if (path[0] != '/') {
        cwd = vl_obj_str_get_data(vfs->cwd, &clen);
    }
    // The joined text: cwd + "/" + path.
    char *buf = static_cast<char *>(m_malloc_without_collect(vl_size_add(vl_size_add(clen, plen), 3)));
    memcpy(buf, cwd, clen);
    buf[clen] = '/';
    memcpy(buf + clen + 1, path, plen);
    const size_t len = clen + 1 + plen;
    buf[len] = 0;
    size_t out = 0;
    size_t i = 0;
    while (i < len) {
        while (i < len && buf[i] == '/') {
            i++;
        }
        size_t j = i;
        while (j < len && buf[j] != '/') {
            j++;
        }
        const size_t n = j - i;
        if (n == 0 || (n == 1 && buf[i] == '.')) {
            // nothing
        } else if (n == 2 && buf[i] == '.' && buf[i + 1] == '.') {
            while (out > 0 && buf[out - 1] != '/') {
                out--;
            }
            if (out > 0) {
                out--; // the separator before it
            }
        } else {
            if (out > 0) {
                buf[out++] = '/';
            }
            memmove(buf + out, buf + i, n);
            out += n;
        }
        i = j;
    }
    if (out == 0) {
        buf[out++] = '.';
    }
    buf[out] = 0;
    return buf;
}

int open_beneath(int root_fd, const char *rel, uint64_t flags, uint64_t mode) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = flags | O_CLOEXEC;
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = syscall(SYS_openat2, root_fd, rel, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) {
            return int(fd);
        }
        // EAGAIN: a rename raced the lookup; try again.
    }
}

// The parent directory (a descriptor the caller closes) and the last component of a
// relative path. The directory itself has no parent: EINVAL.
int open_parent(host_vfs_obj_t *vfs, const char *rel, const char **leaf) {
    if (strcmp(rel, ".") == 0) {
        errno = EINVAL;
        return -1;
    }
    const char *slash = strrchr(rel, '/');
    if (slash == nullptr) {
        *leaf = rel;
        return open_beneath(vfs->root_fd, ".", O_PATH | O_DIRECTORY, 0);
    }
    const size_t n = size_t(slash - rel);
    char *parent = static_cast<char *>(m_malloc_without_collect(n + 1));
    memcpy(parent, rel, n);
    parent[n] = 0;
    *leaf = slash + 1;
    int fd = open_beneath(vfs->root_fd, parent, O_PATH | O_DIRECTORY, 0);
    m_free(parent);
    return fd;
}

// fstat of the entry a path names (links resolved inside the directory).
bool stat_path(host_vfs_obj_t *vfs, const char *rel, struct stat *st) {
    int fd = open_beneath(vfs->root_fd, rel, O_PATH, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = fstat(fd, st) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// ---- Files -----------------------------------------------------------------------------

struct host_file_obj_t {
    vl_obj_base_t base;
    int fd; // -1 once closed
};

void file_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<io.%q %p>", vl_obj_get_type_qstr(self), vl_obj_to_ptr<void>(self));
}

vl_uint_t file_read(vl_obj_t self, void *buf, vl_uint_t size, int *errcode) {
    host_file_obj_t *f = vl_obj_to_ptr<host_file_obj_t>(self);
    for (;;) {
        ssize_t n = read(f->fd, buf, size);
        if (n >= 0) {
            return vl_uint_t(n);
        }
        if (errno != EINTR) {
            *errcode = hostos::board_errno_from_linux(errno);
            return VL_STREAM_ERROR;
        }
    }
}

vl_uint_t file_write(vl_obj_t self, const void *buf, vl_uint_t size, int *errcode) {
    host_file_obj_t *f = vl_obj_to_ptr<host_file_obj_t>(self);
    for (;;) {
        ssize_t n = write(f->fd, buf, size);
        if (n >= 0) {
            return vl_uint_t(n);
        }
        if (errno != EINTR) {
            *errcode = hostos::board_errno_from_linux(errno);
            return VL_STREAM_ERROR;
        }
    }
}

vl_uint_t file_ioctl(vl_obj_t self, vl_uint_t request, uintptr_t arg, int *errcode) {
    host_file_obj_t *f = vl_obj_to_ptr<host_file_obj_t>(self);
    if (request == VL_STREAM_CLOSE) {
        if (f->fd >= 0) {
            close(f->fd);
            f->fd = -1;
        }
        return 0;
    }
    if (f->fd < 0) {
        *errcode = kEINVAL;
        return VL_STREAM_ERROR;
    }
    if (request == VL_STREAM_FLUSH) {
        return 0; // writes go straight to the host
    }
    if (request == VL_STREAM_SEEK) {
        vl_stream_seek_t *s = reinterpret_cast<vl_stream_seek_t *>(arg);
        if (s->whence == 0 && s->offset < 0) {
            *errcode = kEINVAL;
            return VL_STREAM_ERROR;
        }
        const int whence = s->whence == 0 ? SEEK_SET : s->whence == 1 ? SEEK_CUR : s->whence == 2 ? SEEK_END : -1;
        if (whence < 0) {
            *errcode = kEINVAL;
            return VL_STREAM_ERROR;
        }
        off_t pos = lseek(f->fd, off_t(s->offset), whence);
        if (pos < 0) {
            *errcode = hostos::board_errno_from_linux(errno);
            return VL_STREAM_ERROR;
        }
        s->offset = int64_t(pos);
        return 0;
    }
    *errcode = kEINVAL;
    return VL_STREAM_ERROR;
}


constinit const vl_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
constinit const vl_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

VL_DEFINE_CONST_OBJ_TYPE(host_fileio_type, VL_QSTR_FileIO, VL_TYPE_ITER_STREAM,
    print, file_print,
    protocol, &fileio_stream_p,
    locals_dict, &vl_stream_file_locals_dict);

VL_DEFINE_CONST_OBJ_TYPE(host_textio_type, VL_QSTR_TextIOWrapper, VL_TYPE_ITER_STREAM,
    print, file_print,
    protocol, &textio_stream_p,
    locals_dict, &vl_stream_file_locals_dict);

VL_NORETURN void invalid_mode() {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_mode);
}

vl_obj_t host_vfs_open(vl_obj_t self_in, vl_obj_t path_in, vl_obj_t mode_in) {
    host_vfs_obj_t *vfs = vfs_of(self_in);
    size_t mode_len;
    const char *mode = vl_obj_str_get_data(vl_arg_validate_type_string(mode_in, VL_QSTR_mode), &mode_len);
    int primary = 0, plus = 0, kind = 0;
    bool read = false, write = false, append = false;
    int create = 0;
    const vl_obj_type_t *type = &host_textio_type;
    for (size_t i = 0; i < mode_len; i++) {
        switch (mode[i]) {
            case 'r':
                read = true;
                primary++;
                break;
            case 'w':
                write = true;
                create = O_CREAT | O_TRUNC;
                primary++;
                break;
            case 'x':
                write = true;
                create = O_CREAT | O_EXCL;
                primary++;
                break;
            case 'a':
                write = true;
                append = true;
                create = O_CREAT;
                primary++;
                break;
            case '+':
                read = write = true;
                plus++;
                break;
            case 'b':
                type = &host_fileio_type;
                kind++;
                break;
            case 't':
                type = &host_textio_type;
                kind++;
                break;
            default:
                invalid_mode();
        }
    }
    if (primary != 1 || plus > 1 || kind > 1) {
        invalid_mode();
    }
    const char *rel = relative_path(vfs, path_in);
    const int acc = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    host_file_obj_t *o = vl_obj_malloc_with_finaliser(host_file_obj_t, nullptr);
    o->base.type = nullptr;
    o->fd = -1;
    int fd = open_beneath(vfs->root_fd, rel, uint64_t(acc | create), 0644);
    if (fd < 0) {
        const int e = errno;
        m_del_obj(host_file_obj_t, o);
        vl_raise_OSError_errno_str(hostos::board_errno_from_linux(e), path_in);
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        m_del_obj(host_file_obj_t, o);
        vl_raise_OSError_errno_str(kEISDIR, path_in);
    }
    if (append) {
        lseek(fd, 0, SEEK_END);
    }
    o->fd = fd;
    o->base.type = type;
    return vl_obj_from_ptr(o);
}
VL_DEFINE_CONST_FUN_OBJ_3(host_vfs_open_obj, host_vfs_open);

// ---- Directory listing -----------------------------------------------------------------

struct host_ilistdir_it_t {
    vl_obj_base_t base;
    DIR *dir; // null at the end
    bool is_str;
};

vl_obj_t ilistdir_iternext(vl_obj_t self_in) {
    host_ilistdir_it_t *it = vl_obj_to_ptr<host_ilistdir_it_t>(self_in);
    while (it->dir != nullptr) {
        errno = 0;
        struct dirent *d = readdir(it->dir);
        if (d == nullptr) {
            closedir(it->dir);
            it->dir = nullptr;
            break;
        }
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(it->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        const size_t len = strlen(d->d_name);
        vl_obj_t items[4];
        items[0] = it->is_str ? vl_obj_new_str(d->d_name, len)
                              : vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>(d->d_name), len);
        items[1] = vl_obj_new_small_int(S_ISDIR(st.st_mode) ? 0x4000 : 0x8000);
        items[2] = vl_obj_new_small_int(0);
        items[3] = vl_obj_new_int_from_ll(S_ISDIR(st.st_mode) ? 0 : (long long)st.st_size);
        return vl_obj_new_tuple(4, items);
    }
    return VL_OBJ_NULL;
}

vl_obj_t ilistdir_del(vl_obj_t self_in) {
    host_ilistdir_it_t *it = vl_obj_to_ptr<host_ilistdir_it_t>(self_in);
    if (it->dir != nullptr) {
        closedir(it->dir);
        it->dir = nullptr;
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(ilistdir_del_obj, ilistdir_del);

const vl_rom_map_elem_t ilistdir_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&ilistdir_del_obj)},
};
VL_DEFINE_CONST_DICT(ilistdir_locals_dict, ilistdir_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(host_ilistdir_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF,
    iter, ilistdir_iternext,
    locals_dict, &ilistdir_locals_dict);

vl_obj_t host_vfs_ilistdir(size_t n_args, const vl_obj_t *args) {
    host_vfs_obj_t *vfs = vfs_of(args[0]);
    vl_obj_t path = n_args > 1 ? args[1] : vl_obj_new_qstr(VL_QSTR_);
    const bool is_str = !vl_obj_is_type(path, &vl_type_bytes);
    const char *rel = relative_path(vfs, path);
    host_ilistdir_it_t *it = vl_obj_malloc_with_finaliser(host_ilistdir_it_t, nullptr);
    it->base.type = nullptr;
    it->dir = nullptr;
    it->is_str = is_str;
    int fd = open_beneath(vfs->root_fd, rel, O_RDONLY | O_DIRECTORY, 0);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int e = errno;
        if (fd >= 0) {
            close(fd);
        }
        m_del_obj(host_ilistdir_it_t, it);
        raise_errno(e);
    }
    it->dir = dir;
    it->base.type = &host_ilistdir_type;
    return vl_obj_from_ptr(it);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_vfs_ilistdir_obj, 1, 2, host_vfs_ilistdir);

// ---- Entries ---------------------------------------------------------------------------

// Runs op(parent_fd, leaf) on the entry a path names; raises on failure.
template <typename Op>
void on_entry(host_vfs_obj_t *vfs, vl_obj_t path, Op op) {
    const char *leaf;
    const char *rel = relative_path(vfs, path);
    int pfd = open_parent(vfs, rel, &leaf);
    if (pfd < 0) {
        raise_errno(errno);
    }
    const int r = op(pfd, leaf);
    const int e = errno;
    close(pfd);
    if (r != 0) {
        raise_errno(e);
    }
}

vl_obj_t host_vfs_mkdir(vl_obj_t self, vl_obj_t path) {
    on_entry(vfs_of(self), path, [](int pfd, const char *leaf) { return mkdirat(pfd, leaf, 0755); });
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(host_vfs_mkdir_obj, host_vfs_mkdir);

vl_obj_t host_vfs_rmdir(vl_obj_t self, vl_obj_t path) {
    on_entry(vfs_of(self), path, [](int pfd, const char *leaf) { return unlinkat(pfd, leaf, AT_REMOVEDIR); });
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(host_vfs_rmdir_obj, host_vfs_rmdir);

vl_obj_t host_vfs_remove(vl_obj_t self, vl_obj_t path) {
    on_entry(vfs_of(self), path, [](int pfd, const char *leaf) {
        struct stat st;
        if (fstatat(pfd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        return unlinkat(pfd, leaf, 0);
    });
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(host_vfs_remove_obj, host_vfs_remove);

vl_obj_t host_vfs_rename(vl_obj_t self_in, vl_obj_t old_in, vl_obj_t new_in) {
    host_vfs_obj_t *vfs = vfs_of(self_in);
    const char *old_leaf;
    const char *new_leaf;
    const char *old_rel = relative_path(vfs, old_in);
    const char *new_rel = relative_path(vfs, new_in);
    int ofd = open_parent(vfs, old_rel, &old_leaf);
    if (ofd < 0) {
        raise_errno(errno);
    }
    int nfd = open_parent(vfs, new_rel, &new_leaf);
    if (nfd < 0) {
        const int e = errno;
        close(ofd);
        raise_errno(e);
    }
    const int r = renameat(ofd, old_leaf, nfd, new_leaf);
    const int e = errno;
    // The leaves point into these texts: keep them until the rename is done.
    vl_vfs_keep_alive(old_rel);
    vl_vfs_keep_alive(new_rel);
    close(ofd);
    close(nfd);
    if (r != 0) {
        raise_errno(e);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(host_vfs_rename_obj, host_vfs_rename);

vl_obj_t host_vfs_chdir(vl_obj_t self_in, vl_obj_t path_in) {
    host_vfs_obj_t *vfs = vfs_of(self_in);
    const char *rel = relative_path(vfs, path_in);
    int fd = open_beneath(vfs->root_fd, rel, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) {
        raise_errno(errno);
    }
    close(fd);
    if (strcmp(rel, ".") == 0) {
        vfs->cwd = vl_obj_new_qstr(VL_QSTR__slash_);
    } else {
        const size_t n = strlen(rel);
        vstr_t v;
        vstr_init(&v, n + 1);
        vstr_add_byte(&v, '/');
        vstr_add_strn(&v, rel, n);
        vfs->cwd = vl_obj_new_str(v.buf, v.len);
        vstr_clear(&v);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(host_vfs_chdir_obj, host_vfs_chdir);

vl_obj_t host_vfs_getcwd(vl_obj_t self_in) {
    return vfs_of(self_in)->cwd;
}
VL_DEFINE_CONST_FUN_OBJ_1(host_vfs_getcwd_obj, host_vfs_getcwd);

vl_obj_t host_vfs_stat(vl_obj_t self_in, vl_obj_t path_in) {
    host_vfs_obj_t *vfs = vfs_of(self_in);
    struct stat st;
    if (!stat_path(vfs, relative_path(vfs, path_in), &st)) {
        raise_errno(errno);
    }
    vl_obj_t items[10];
    items[0] = vl_obj_new_small_int(S_ISDIR(st.st_mode) ? 0x4000 : 0x8000);
    for (int i = 1; i < 6; i++) {
        items[i] = vl_obj_new_small_int(0);
    }
    items[6] = vl_obj_new_int_from_ll(S_ISDIR(st.st_mode) ? 0 : (long long)st.st_size);
    items[7] = vl_obj_new_int_from_ll((long long)st.st_atime);
    items[8] = vl_obj_new_int_from_ll((long long)st.st_mtime);
    items[9] = vl_obj_new_int_from_ll((long long)st.st_ctime);
    return vl_obj_new_tuple(10, items);
}
VL_DEFINE_CONST_FUN_OBJ_2(host_vfs_stat_obj, host_vfs_stat);

vl_obj_t host_vfs_statvfs(vl_obj_t self_in, vl_obj_t path_in) {
    (void)path_in;
    host_vfs_obj_t *vfs = vfs_of(self_in);
    struct statvfs sv;
    if (fstatvfs(vfs->root_fd, &sv) != 0) {
        raise_errno(errno);
    }
    vl_obj_t items[10] = {
        vl_obj_new_int_from_ull(sv.f_bsize), vl_obj_new_int_from_ull(sv.f_frsize),
        vl_obj_new_int_from_ull(sv.f_blocks), vl_obj_new_int_from_ull(sv.f_bfree),
        vl_obj_new_int_from_ull(sv.f_bavail), vl_obj_new_small_int(0), vl_obj_new_small_int(0),
        vl_obj_new_small_int(0), vl_obj_new_small_int(0), vl_obj_new_int_from_ull(sv.f_namemax),
    };
    return vl_obj_new_tuple(10, items);
}
VL_DEFINE_CONST_FUN_OBJ_2(host_vfs_statvfs_obj, host_vfs_statvfs);

vl_obj_t host_vfs_utime(vl_obj_t self_in, vl_obj_t path_in, vl_obj_t times) {
    if (!vl_obj_is_type(times, &vl_type_tuple) || vl_obj_to_ptr<vl_obj_tuple_t>(times)->len != 2) {
        vl_raise_TypeError(VL_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    vl_obj_t *items = vl_obj_to_ptr<vl_obj_tuple_t>(times)->items;
    if (!vl_obj_is_int(items[0]) || !vl_obj_is_int(items[1])) {
        vl_raise_TypeError(VL_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(vl_obj_get_int(items[0]));
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    on_entry(vfs_of(self_in), path_in, [&ts](int pfd, const char *leaf) {
        return utimensat(pfd, leaf, ts, AT_SYMLINK_NOFOLLOW);
    });
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(host_vfs_utime_obj, host_vfs_utime);

vl_obj_t host_vfs_mount(vl_obj_t self, vl_obj_t readonly, vl_obj_t mkfs) {
    (void)self;
    (void)readonly;
    (void)mkfs;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(host_vfs_mount_obj, host_vfs_mount);

vl_obj_t host_vfs_umount(vl_obj_t self) {
    (void)self;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(host_vfs_umount_obj, host_vfs_umount);

vl_import_stat_t host_vfs_import_stat(vl_obj_t self_in, const char *path) {
    host_vfs_obj_t *vfs = vfs_of(self_in);
    vl_import_stat_t result = VL_IMPORT_STAT_NO_EXIST;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        struct stat st;
        if (stat_path(vfs, relative_path(vfs, vl_obj_new_str(path, strlen(path))), &st)) {
            result = S_ISDIR(st.st_mode) ? VL_IMPORT_STAT_DIR : VL_IMPORT_STAT_FILE;
        }
        nlr_pop();
        return result;
    }
    return VL_IMPORT_STAT_NO_EXIST;
}

constinit const vl_vfs_proto_t host_vfs_proto = {VL_VFS_PROTO_NAME, host_vfs_import_stat};

const vl_rom_map_elem_t host_vfs_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&host_vfs_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_ilistdir), VL_ROM_PTR(&host_vfs_ilistdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_mkdir), VL_ROM_PTR(&host_vfs_mkdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_rmdir), VL_ROM_PTR(&host_vfs_rmdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_chdir), VL_ROM_PTR(&host_vfs_chdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_getcwd), VL_ROM_PTR(&host_vfs_getcwd_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&host_vfs_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_rename), VL_ROM_PTR(&host_vfs_rename_obj)},
    {VL_ROM_QSTR(VL_QSTR_stat), VL_ROM_PTR(&host_vfs_stat_obj)},
    {VL_ROM_QSTR(VL_QSTR_statvfs), VL_ROM_PTR(&host_vfs_statvfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_mount), VL_ROM_PTR(&host_vfs_mount_obj)},
    {VL_ROM_QSTR(VL_QSTR_umount), VL_ROM_PTR(&host_vfs_umount_obj)},
    {VL_ROM_QSTR(VL_QSTR_utime), VL_ROM_PTR(&host_vfs_utime_obj)},
};
VL_DEFINE_CONST_DICT(host_vfs_locals_dict, host_vfs_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_vfs_host, VL_QSTR_VfsHost, VL_TYPE_FLAG_NONE,
    protocol, &host_vfs_proto,
    locals_dict, &host_vfs_locals_dict);

vl_obj_t vl_vfs_host_new(const char *dir) {
    host_vfs_obj_t *vfs = vl_obj_malloc(host_vfs_obj_t, &vl_type_vfs_host);
    vfs->root_fd = -1;
    vfs->cwd = vl_obj_new_qstr(VL_QSTR__slash_);
    int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        raise_errno(errno);
    }
    vfs->root_fd = fd;
    return vl_obj_from_ptr(vfs);
}

void vl_vfs_host_mount_root(vl_obj_t vfs) {
    vl_vfs_mount_t *rec = m_new_obj(vl_vfs_mount_t);
    rec->str = "/";
    rec->len = 1;
    rec->obj = vfs;
    rec->next = VL_STATE_VM(vfs_mount_table);
    VL_STATE_VM(vfs_mount_table) = rec;
    VL_STATE_VM(vfs_cur) = rec;
}
