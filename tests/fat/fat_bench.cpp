// Sequential write and read throughput of a 256 KiB file through the FAT layer, on a
// volume in memory with the internal drive's geometry (1008 sectors, FAT12, 512-byte
// clusters) and on a FAT32 volume. The block device costs nothing here, so the figures
// are the layer's own cost.
//
//   fat_bench [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/fat/ff.h"
#include "tests/fat/ramdisk.h"

using namespace fattest;

namespace {

// A steady clock does not jump when the system time is set, so differences between two calls are
// true durations.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void bench(const char *what, uint32_t sectors, BYTE opt, int repeats) {
    const UINT kSize = 256 * 1024;
    std::vector<uint8_t> data(kSize), back(kSize);
    for (UINT i = 0; i < kSize; i++) data[i] = (uint8_t)(i * 7 + 3);
    // Each size divides 256 KiB exactly, so the loops below end on a full chunk; 64-byte chunks
    // make 4096 calls.
    for (UINT chunk : {64u, 512u, 4096u, kSize}) {
        double best_w = 1e9, best_r = 1e9;
        uint64_t dev_writes = 0, dev_reads = 0;
        for (int rep = 0; rep < repeats; rep++) {
            // A new disk for each repeat gives every run the same empty volume. Formatting and
            // mounting come before t0 and are not timed.
            RamDisk disk(sectors);
            FATFS fs;
            f_bind(&fs, &kRamDiskOps, &disk, 0);
            if (f_mkfs(&fs, opt, 0, nullptr, 0) != FR_OK || f_mount(&fs) != FR_OK) {
                fprintf(stderr, "format failed\n");
                exit(1);
            }
            FIL f;
            UINT n;
            double t0 = now();
            if (f_open(&fs, &f, "/bench.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) exit(1);
            for (UINT at = 0; at < kSize; at += chunk) {
                if (f_write(&f, data.data() + at, chunk, &n) != FR_OK || n != chunk) exit(1);
            }
            // Closing belongs to the write time, because it flushes the buffered sector and the
            // directory entry.
            if (f_close(&f) != FR_OK) exit(1);
            double t1 = now();
            if (f_open(&fs, &f, "/bench.bin", FA_READ) != FR_OK) exit(1);
            for (UINT at = 0; at < kSize; at += chunk) {
                if (f_read(&f, back.data() + at, chunk, &n) != FR_OK || n != chunk) exit(1);
            }
            f_close(&f);
            double t2 = now();
            // The comparison comes after t2, so checking the data does not count as reading.
            if (back != data) {
                fprintf(stderr, "read back differs\n");
                exit(1);
            }
            // The counters start with the new disk, so these are the totals of one repeat, not a
            // sum.
            dev_writes = disk.writes;
            dev_reads = disk.reads;
            // The fastest repeat is the one least disturbed by other load on the machine.
            best_w = std::min(best_w, t1 - t0);
            best_r = std::min(best_r, t2 - t1);
        }
        printf("%-24s chunk %6u B: write %7.1f MB/s, read %7.1f MB/s"
               " (sectors written %llu, read %llu incl. format and mount)\n",
               what, chunk, kSize / best_w / 1e6, kSize / best_r / 1e6,
               (unsigned long long)dev_writes, (unsigned long long)dev_reads);
    }
}

} // namespace

int main(int argc, char **argv) {
    // Without an argument, each chunk size is run 20 times on each volume.
    int repeats = argc > 1 ? atoi(argv[1]) : 20;
    bench("FAT12, 1008 sectors", 1008, FM_ANY | FM_SFD, repeats);
    bench("FAT32, 140000 sectors", 140000, FM_FAT32 | FM_SFD, repeats);
    return 0;
}
