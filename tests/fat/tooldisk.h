// Helpers for the FAT tests that work with the host's FAT tools: a block device over an
// image file, running a command, and walking a volume through the layer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/fat/ff.h"

namespace fattest {

// A block device over an image file.
struct FileDisk {
    int fd = -1;
    // Size in whole 512-byte sectors; a trailing partial sector is dropped, so a 1300-byte image
    // counts as 2. It stays 0 if the open or fstat fails, and then read and write refuse every
    // non-empty transfer.
    uint32_t count = 0;
    explicit FileDisk(const std::string &path) {
        fd = ::open(path.c_str(), O_RDWR);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) count = (uint32_t)(st.st_size / 512);
    }
    // The object owns the descriptor, so it must outlive any volume that uses it as drv.
    ~FileDisk() {
        if (fd >= 0) ::close(fd);
    }
    static DSTATUS status(void *drv) { return static_cast<FileDisk *>(drv)->fd < 0 ? STA_NOINIT : 0; }
    static DRESULT read(void *drv, BYTE *buf, LBA_t sector, UINT n) {
        auto *d = static_cast<FileDisk *>(drv);
        // With count 8, sector 6 takes n = 2 but not 3. In write the same check also keeps pwrite
        // from growing the image file.
        if (sector + n > d->count) return RES_PARERR;
        return pread(d->fd, buf, (size_t)n * 512, (off_t)(sector * 512)) == (ssize_t)n * 512
                   ? RES_OK : RES_ERROR;
    }
    static DRESULT write(void *drv, const BYTE *buf, LBA_t sector, UINT n) {
        auto *d = static_cast<FileDisk *>(drv);
        if (sector + n > d->count) return RES_PARERR;
        return pwrite(d->fd, buf, (size_t)n * 512, (off_t)(sector * 512)) == (ssize_t)n * 512
                   ? RES_OK : RES_ERROR;
    }
    static DRESULT ioctl(void *drv, BYTE cmd, void *buf) {
        auto *d = static_cast<FileDisk *>(drv);
        // Nothing to flush: write hands its data straight to pwrite and keeps no buffer of its
        // own.
        if (cmd == CTRL_SYNC) return RES_OK;
        if (cmd == GET_SECTOR_COUNT) {
            *static_cast<DWORD *>(buf) = d->count;
            return RES_OK;
        }
        if (cmd == GET_SECTOR_SIZE) {
            *static_cast<WORD *>(buf) = 512;
            return RES_OK;
        }
        if (cmd == GET_BLOCK_SIZE) {
            *static_cast<DWORD *>(buf) = 1;
            return RES_OK;
        }
        return RES_PARERR;
    }
};

// The entries are positional, and status fills both of the first two slots.
inline const FatDiskOps kFileDiskOps = {FileDisk::status, FileDisk::status, FileDisk::read,
                                        FileDisk::write,  FileDisk::ioctl,  nullptr, nullptr};

// Finds a program in PATH or in the system directories (fsck.fat lives in /usr/sbin).
inline std::string find_tool(const std::string &name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    // Appended last, so a match in PATH wins.
    path += ":/usr/sbin:/sbin";
    size_t start = 0;
    // With "/bin:/usr/sbin:/sbin" (20 characters) the last element ends at 20, start becomes 21
    // and the loop stops.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string cand = path.substr(start, end - start) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return "";
}

struct RunResult {
    int status = -1; // exit status, or -1
    std::string out; // stdout and stderr
};

// The shell parses cmd, so arguments with special characters must go through quote first. In a
// pipeline the variables reach only the first command, and 2>&1 covers only the last.
inline RunResult run(const std::string &cmd) {
    RunResult r;
    std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The output is drained to its end first, so the child cannot block on a full pipe. A command
    // the shell cannot find gives status 127.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        // Closes the quoted string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

inline std::string make_temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brindle-fat-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char *d = mkdtemp(buf.data());
    return d ? d : "";
}

// Every file of a volume (path -> content) and directory (path -> "<dir>"), walked
// through the layer. Returns false on any layer error (with `err` set).
inline bool walk(FATFS *fs, const std::string &dir, std::map<std::string, std::string> *out,
                 FRESULT *err, int depth = 0) {
    // Bounds the recursion if damaged directories form a loop; err is left untouched here.
    if (depth > 16) return false;
    FF_DIR d;
    FRESULT r = f_opendir(fs, &d, dir.c_str());
    if (r != FR_OK) {
        *err = r;
        return false;
    }
    // Names are collected first so that the directory is closed before recursing, keeping one open
    // at a time.
    std::vector<std::pair<std::string, bool>> entries;
    FILINFO fno;
    // An empty name marks the end of the directory.
    while ((r = f_readdir(&d, &fno)) == FR_OK && fno.fname[0]) {
        entries.push_back({fno.fname, (fno.fattrib & AM_DIR) != 0});
    }
    f_closedir(&d);
    if (r != FR_OK) {
        *err = r;
        return false;
    }
    for (auto &[name, is_dir] : entries) {
        std::string path = (dir == "/" ? "/" : dir + "/") + name;
        if (is_dir) {
            (*out)[path] = "<dir>";
            if (!walk(fs, path, out, err, depth + 1)) return false;
        } else {
            FIL f;
            r = f_open(fs, &f, path.c_str(), FA_READ);
            if (r != FR_OK) {
                *err = r;
                return false;
            }
            std::string content;
            char buf[4096];
            UINT br;
            while ((r = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br > 0) content.append(buf, br);
            f_close(&f);
            // r still holds the f_read result, so a file that fails midway is not stored, though
            // earlier entries stay in out.
            if (r != FR_OK) {
                *err = r;
                return false;
            }
            (*out)[path] = content;
        }
    }
    return true;
}

} // namespace fattest
