// A block device in memory for the FAT layer's tests: 512-byte sectors, optional
// write protection, error injection and an operation log.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fat/ff.h"

namespace fattest {

// Keeps a whole FAT volume in one byte vector and serves it to the FAT layer through static
// callbacks, which turn the opaque drv pointer back into the RamDisk bound to the volume. Tests
// set the public fields to provoke errors, and read data and the counters afterwards. The table of
// callbacks must be bound with f_bind together with a disk that outlives the FATFS. Two helpers
// move such images between memory and host files, so external tools can examine them.
struct RamDisk {
    std::vector<uint8_t> data;
    bool protect = false;       // status reports write protection, writes refused
    bool refuse_writes = false; // writes answer RES_WRPRT (status says nothing)
    bool not_ready = false;     // initialize fails
    int64_t fail_after = -1;    // fail every operation after this many more (-1: never)
    uint64_t reads = 0, writes = 0, syncs = 0;
    uint32_t block_size = 1;    // GET_BLOCK_SIZE answer

    explicit RamDisk(uint32_t sectors = 0) : data((size_t)sectors * 512, 0) {}
    uint32_t sectors() const { return (uint32_t)(data.size() / 512); }

    // Called once per read or write request, whatever its sector count; ioctl does not consult it.
    // With fail_after = 2 two requests pass, and the third and all later ones fail, because the
    // counter stays at 0.
    bool failing() {
        if (fail_after < 0) return false;
        if (fail_after == 0) return true;
        fail_after--;
        return false;
    }

    static DSTATUS status(void *drv) {
        auto *d = static_cast<RamDisk *>(drv);
        if (d->not_ready) return STA_NOINIT;
        return d->protect ? STA_PROTECT : 0;
    }
    static DSTATUS initialize(void *drv) { return status(drv); }
    static DRESULT read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
        auto *d = static_cast<RamDisk *>(drv);
        if (d->failing()) return RES_ERROR;
        // Testing sector first keeps the unsigned subtraction from wrapping. On 1008 sectors,
        // sector 1007 with count 2 is refused because 2 > 1.
        if (sector > d->sectors() || count > d->sectors() - sector) return RES_PARERR;
        memcpy(buf, d->data.data() + sector * 512, (size_t)count * 512);
        d->reads += count;
        return RES_OK;
    }
    static DRESULT write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
        auto *d = static_cast<RamDisk *>(drv);
        // Refusal comes before failing(), so a refused write uses up none of fail_after.
        if (d->protect || d->refuse_writes) return RES_WRPRT;
        if (d->failing()) return RES_ERROR;
        if (sector > d->sectors() || count > d->sectors() - sector) return RES_PARERR;
        memcpy(d->data.data() + sector * 512, buf, (size_t)count * 512);
        d->writes += count;
        return RES_OK;
    }
    static DRESULT ioctl(void *drv, BYTE cmd, void *buf) {
        auto *d = static_cast<RamDisk *>(drv);
        switch (cmd) {
        case CTRL_SYNC:
            d->syncs++;
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<DWORD *>(buf) = d->sectors();
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD *>(buf) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buf) = d->block_size;
            return RES_OK;
        default:
            return RES_PARERR;
        }
    }
    // The year counts from 1980, so 36 is 2016, and seconds are stored in twos, so 17 means 34.
    static DWORD fattime(void *) {
        // 2016-09-01 16:43:34
        return (36u << 25) | (9u << 21) | (1u << 16) | (16u << 11) | (43u << 5) | 17u;
    }
    static DWORD volid(void *) { return 0x12345678; }
};

// Entries are positional: status and initialize share a signature, as do fattime and volid, so
// swapping them would still compile.
inline const FatDiskOps kRamDiskOps = {RamDisk::status, RamDisk::initialize, RamDisk::read,
                                       RamDisk::write,  RamDisk::ioctl,      RamDisk::fattime,
                                       RamDisk::volid};

inline bool write_file(const std::string &path, const std::vector<uint8_t> &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closing comes first so the file is closed even after a short write, and a failed final flush
    // also yields false.
    return fclose(f) == 0 && ok;
}

inline bool read_file(const std::string &path, std::vector<uint8_t> *data) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    data->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    fclose(f);
    return true;
}

} // namespace fattest
