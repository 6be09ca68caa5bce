// Fuzz target: the settings reader over an arbitrary /settings.toml. The input's first
// byte picks the buffer size, the next bytes up to a NUL are the key looked up, the rest
// is the file. Every typed reader runs with that key and with fixed keys; the results
// must be NUL-terminated within the buffer and the reader must never read or write
// outside it. Build and run: tests/fuzz/settings_fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/fat/ff.h"
#include "supervisor/shared/settings.h"

namespace {

constexpr uint32_t kSectors = 256;

struct RamDisk {
    std::vector<uint8_t> data = std::vector<uint8_t>(kSectors * 512, 0);
    static DSTATUS status(void *) { return 0; }
    static DRESULT read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
        auto *d = static_cast<RamDisk *>(drv);
        if (sector > kSectors || count > kSectors - sector) return RES_PARERR;
        memcpy(buf, d->data.data() + sector * 512, size_t(count) * 512);
        return RES_OK;
    }
    static DRESULT write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
        auto *d = static_cast<RamDisk *>(drv);
        if (sector > kSectors || count > kSectors - sector) return RES_PARERR;
        memcpy(d->data.data() + sector * 512, buf, size_t(count) * 512);
        return RES_OK;
    }
    static DRESULT ioctl(void *, BYTE cmd, void *buf) {
        switch (cmd) {
            case CTRL_SYNC: return RES_OK;
            case GET_SECTOR_COUNT: *static_cast<DWORD *>(buf) = kSectors; return RES_OK;
            case GET_SECTOR_SIZE: *static_cast<WORD *>(buf) = 512; return RES_OK;
            case GET_BLOCK_SIZE: *static_cast<DWORD *>(buf) = 1; return RES_OK;
            default: return RES_PARERR;
        }
    }
};

const FatDiskOps kOps = {RamDisk::status, RamDisk::status, RamDisk::read, RamDisk::write, RamDisk::ioctl, nullptr,
                         nullptr};

// The formatted empty volume, made once.
const std::vector<uint8_t> &blank() {
    static std::vector<uint8_t> image;
    if (image.empty()) {
        static RamDisk d;
        static FATFS fs;
        f_bind(&fs, &kOps, &d, 0);
        alignas(4) static uint8_t work[512];
        if (f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof work) != FR_OK) __builtin_trap();
        image = d.data;
    }
    return image;
}

void check_terminated(const char *buf, size_t len) {
    if (len == 0) return;
    if (memchr(buf, 0, len) == nullptr) __builtin_trap(); // no NUL inside the buffer
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t buflen = data[0] % 80;
    data++;
    size--;
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size < 64 ? size : 64));
    char key[65] = "KEY";
    if (nul != nullptr) {
        memcpy(key, data, size_t(nul - data));
        key[nul - data] = 0;
        size -= size_t(nul - data) + 1;
        data = nul + 1;
    }
    static RamDisk disk;
    static FATFS fs;
    disk.data = blank();
    f_bind(&fs, &kOps, &disk, 0);
    FIL fp;
    if (f_open(&fs, &fp, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) __builtin_trap();
    UINT put = 0;
    f_write(&fp, data, UINT(size), &put);
    f_close(&fp);
    settings_set_volume_for_tests(&fs);

    // Guard bytes around the caller's buffer catch writes past its end.
    std::vector<char> mem(buflen + 32, '\x5a');
    char *buf = mem.data() + 16;
    const char *keys[] = {key, "KEY", "BRINDLE_WIFI_SSID", "a", ""};
    for (const char *k : keys) {
        bool quoted = false;
        settings_get_buf_terminated(k, buf, buflen, &quoted);
        check_terminated(buf, buflen);
        settings_get_str(k, buf, buflen);
        check_terminated(buf, buflen);
        for (size_t i = 0; i < 16; i++) {
            if (mem[i] != '\x5a' || mem[16 + buflen + i] != '\x5a') __builtin_trap();
        }
        int32_t iv;
        settings_get_int(k, &iv);
        bool bv;
        settings_get_bool(k, &bv);
        vl_float_t fv;
        settings_get_float(k, &fv);
    }
    settings_set_volume_for_tests(nullptr);
    return 0;
}
