// Fuzz target: mounts an arbitrary disk image with the FAT layer, walks every directory
// (stat, chdir/getcwd, reading files, fast-seek maps, seeks), then changes the volume
// (create, write, extend, truncate, mkdir, rename, unlink, label) and walks it again.
// Any crash, sanitizer report or hang is a fault of the layer.
//
// The input is the start of the disk; the disk is as large as the boot sector claims
// (up to 32 MiB), and sectors past the input read as zeros, so small inputs reach
// FAT16 and FAT32 volumes. Build and run: tests/fuzz/build_fat_fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/fat/ff.h"

namespace {

constexpr uint32_t kMaxSectors = 1u << 16;

struct FuzzDisk {
    std::vector<uint8_t> base;                        // the input, whole sectors
    std::map<uint32_t, std::vector<uint8_t>> written; // sectors written past the input
    uint32_t sectors = 0;
    uint64_t ops = 0;

    FuzzDisk(const uint8_t *data, size_t size) : base(data, data + size) {
        base.resize((size + 511) / 512 * 512, 0);
        uint32_t n = (uint32_t)(base.size() / 512);
        // Claimed size of a volume at block 0 or in the first partition.
        auto claim = [&](size_t at) {
            if (at + 36 > base.size()) return;
            uint32_t t = base[at + 19] | (base[at + 20] << 8);
            if (t == 0) {
                t = base[at + 32] | (base[at + 33] << 8) | (base[at + 34] << 16) |
                    ((uint32_t)base[at + 35] << 24);
            }
            uint32_t start = (uint32_t)(at / 512);
            if (t > kMaxSectors) t = kMaxSectors;
            if (start + t > n) n = start + t;
        };
        claim(0);
        if (base.size() >= 512) {
            uint32_t p = base[454] | (base[455] << 8) | (base[456] << 16) | ((uint32_t)base[457] << 24);
            if (p < kMaxSectors) claim((size_t)p * 512);
        }
        sectors = n < kMaxSectors ? (n ? n : 1) : kMaxSectors;
    }
    static DSTATUS status(void *) { return 0; }
    static DRESULT read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
        auto *d = static_cast<FuzzDisk *>(drv);
        if (sector > d->sectors || count > d->sectors - sector) return RES_PARERR;
        d->ops++;
        for (UINT i = 0; i < count; i++) {
            uint32_t s = (uint32_t)sector + i;
            auto it = d->written.find(s);
            if (it != d->written.end()) memcpy(buf + i * 512, it->second.data(), 512);
            else if ((size_t)s * 512 < d->base.size()) memcpy(buf + i * 512, d->base.data() + (size_t)s * 512, 512);
            else memset(buf + i * 512, 0, 512);
        }
        return RES_OK;
    }
    static DRESULT write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
        auto *d = static_cast<FuzzDisk *>(drv);
        if (sector > d->sectors || count > d->sectors - sector) return RES_PARERR;
        d->ops++;
        for (UINT i = 0; i < count; i++) {
            uint32_t s = (uint32_t)sector + i;
            if ((size_t)s * 512 < d->base.size()) {
                memcpy(d->base.data() + (size_t)s * 512, buf + i * 512, 512);
            } else {
                if (d->written.size() > 8192 && !d->written.count(s)) return RES_ERROR;
                d->written[s].assign(buf + i * 512, buf + (i + 1) * 512);
            }
        }
        return RES_OK;
    }
    static DRESULT ioctl(void *drv, BYTE cmd, void *buf) {
        auto *d = static_cast<FuzzDisk *>(drv);
        switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<DWORD *>(buf) = d->sectors; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD *>(buf) = 512; return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD *>(buf) = 1; return RES_OK;
        default: return RES_PARERR;
        }
    }
};

const FatDiskOps kOps = {FuzzDisk::status, FuzzDisk::status, FuzzDisk::read, FuzzDisk::write,
                         FuzzDisk::ioctl,  nullptr,          nullptr};

struct Walker {
    FATFS *fs;
    int entries = 0;
    size_t bytes = 0;
    char buf[4096];

    void file(const std::string &path) {
        FIL f;
        if (f_open(fs, &f, path.c_str(), FA_READ) != FR_OK) return;
        UINT br;
        while (bytes < (1u << 20) && f_read(&f, buf, sizeof buf, &br) == FR_OK && br > 0) bytes += br;
        DWORD tbl[32] = {32};
        f.cltbl = tbl;
        if (f_lseek(&f, CREATE_LINKMAP) == FR_OK) {
            f_lseek(&f, f_size(&f) / 2);
            f_read(&f, buf, 100, &br);
        }
        f.cltbl = nullptr;
        f_lseek(&f, f_size(&f) / 3);
        f_read(&f, buf, 700, &br);
        f_close(&f);
    }
    void dir(const std::string &path, int depth) {
        if (depth > 6 || entries > 3000) return;
        FF_DIR d;
        if (f_opendir(fs, &d, path.c_str()) != FR_OK) return;
        std::vector<std::pair<std::string, bool>> items;
        FILINFO fno;
        while (entries++ < 3000 && f_readdir(&d, &fno) == FR_OK && fno.fname[0]) {
            items.push_back({fno.fname, (fno.fattrib & AM_DIR) != 0});
        }
        f_closedir(&d);
        for (auto &[name, is_dir] : items) {
            std::string p = (path == "/" ? "/" : path + "/") + name;
            f_stat(fs, p.c_str(), &fno);
            if (is_dir) {
                if (f_chdir(fs, p.c_str()) == FR_OK) {
                    char cwd[300];
                    f_getcwd(fs, cwd, sizeof cwd);
                    f_chdir(fs, "/");
                }
                dir(p, depth + 1);
            } else {
                file(p);
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    FuzzDisk disk(data, size);
    static FATFS fs; // large: keep it off the fuzzer's stack
    f_bind(&fs, &kOps, &disk, size % 5 == 0 ? 1 : 0);
    if (f_mount(&fs) != FR_OK) return 0;
    Walker w{&fs};
    w.dir("/", 0);
    DWORD nfree;
    f_getfree(&fs, &nfree);
    char label[34];
    DWORD vsn;
    f_getlabel(&fs, label, &vsn);

    // Changes on the (possibly damaged) volume.
    FIL f;
    UINT bw;
    static const char text[3000] = "brindle";
    if (f_open(&fs, &f, "/fuzz created file.txt", FA_WRITE | FA_READ | FA_CREATE_ALWAYS) == FR_OK) {
        f_write(&f, text, sizeof text, &bw);
        f_lseek(&f, 9000);
        f_write(&f, text, 100, &bw);
        f_lseek(&f, 1000);
        f_truncate(&f);
        f_close(&f);
    }
    f_mkdir(&fs, "/fuzzdir");
    f_rename(&fs, "/fuzz created file.txt", "/fuzzdir/moved.txt");
    f_rename(&fs, "/fuzzdir", "/fuzzdir/inside");
    if (f_open(&fs, &f, "/fuzzdir/moved.txt", FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
        f_write(&f, text, 600, &bw);
        f_close(&f);
    }
    f_setlabel(&fs, "FUZZ");
    f_unlink(&fs, "/fuzzdir/moved.txt");
    f_unlink(&fs, "/fuzzdir");
    // Remove what the image had at its top level too.
    FF_DIR d;
    FILINFO fno;
    std::vector<std::string> top;
    if (f_opendir(&fs, &d, "/") == FR_OK) {
        while (top.size() < 20 && f_readdir(&d, &fno) == FR_OK && fno.fname[0]) top.push_back(fno.fname);
        f_closedir(&d);
    }
    for (auto &n : top) f_unlink(&fs, ("/" + n).c_str());
    Walker w2{&fs};
    w2.dir("/", 0);
    f_umount(&fs);
    return 0;
}
