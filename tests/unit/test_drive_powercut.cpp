// Power cuts through the internal drive's page cache. A workload writes new files on a
// drive that already holds two files; the power is cut after every possible number of
// flash operations (erase or program) of that workload; then the board "restarts" (the
// RAM cache is gone), mounts the drive and fsck.fat -n checks the volume.
//
// What the page-rewrite design can lose: rewriting a 4 KiB page that already holds data is
// read-erase-program; a cut between the erase and the last program loses the page's
// other blocks as well as the new one. Pages that are only ever written while erased
// (new data in free clusters) lose at most the block being written. So a cut can damage
// whatever shares a rewritten page with the blocks being changed: the FAT and the root
// directory (in the first pages of the volume), a directory's sector, or a file's data
// sector in the same page as the end of a file being appended to. Pages holding only data
// of files the workload does not touch are never erased (new data in the same page goes
// into erased blocks), and so that data survives every cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "extmod/vfs_fat.h"
#include "ports/zephyr-br/host/flash.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

namespace {

std::string pattern(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++) {
        s[i] = char('a' + (seed + i * 7) % 26);
    }
    return s;
}

bool write_file(FATFS *fs, const char *path, const std::string &text, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL fp;
    if (f_open(fs, &fp, path, mode) != FR_OK) {
        return false;
    }
    if (mode & FA_OPEN_APPEND) {
        f_lseek(&fp, f_size(&fp));
    }
    // In pieces, as a program writes.
    bool ok = true;
    for (size_t at = 0; at < text.size() && ok; at += 700) {
        UINT n = 0;
        const UINT len = UINT(std::min<size_t>(700, text.size() - at));
        ok = f_write(&fp, text.data() + at, len, &n) == FR_OK && n == len;
    }
    return f_close(&fp) == FR_OK && ok;
}

bool read_file(FATFS *fs, const char *path, std::string *out) {
    FIL fp;
    if (f_open(fs, &fp, path, FA_READ) != FR_OK) {
        return false;
    }
    out->assign(size_t(f_size(&fp)), '\0');
    UINT n = 0;
    const bool ok = f_read(&fp, out->data(), UINT(out->size()), &n) == FR_OK && n == out->size();
    f_close(&fp);
    return ok;
}

const std::string kKeep1 = pattern(9000, 1);
const std::string kKeep2 = pattern(1500, 2);
const std::string kNew = pattern(6000, 3);
const std::string kLog = pattern(2500, 4);

// Flash offsets of the blocks that hold a kept file's data (its clusters).
std::vector<uint32_t> data_blocks(FATFS *fs, const char *path) {
    std::vector<uint32_t> pages;
    FIL fp;
    if (f_open(fs, &fp, path, FA_READ) != FR_OK) {
        return pages;
    }
    DWORD tbl[64] = {64};
    fp.cltbl = tbl;
    if (f_lseek(&fp, CREATE_LINKMAP) == FR_OK) {
        for (DWORD *t = tbl + 1; *t != 0; t += 2) {
            for (DWORD c = 0; c < t[0]; c++) {
                const LBA_t sector = fs->database + LBA_t(t[1] + c - 2) * fs->csize;
                // Device block n is flash block n - 1.
                pages.push_back(FLASH_DRIVE_OFFSET + uint32_t(sector - 1) * 512);
            }
        }
    }
    fp.cltbl = nullptr;
    f_close(&fp);
    return pages;
}

void reboot() {
    // The RAM cache is lost with the power.
    supervisor_flash_reset_for_tests();
    supervisor_flash_init();
}

// A drive with the two kept files, flushed; returns the flash offsets of their data blocks.
std::vector<uint32_t> prepare(std::vector<uint8_t> *image) {
    hostflash::reset_for_tests();
    hostflash::set_strict(true);
    supervisor_flash_reset_for_tests();
    supervisor_flash_init();
    EXPECT_TRUE(filesystem_init(true, false));
    FATFS *fs = &filesystem_brindle()->fatfs;
    EXPECT_TRUE(write_file(fs, "/keep1.txt", kKeep1));
    EXPECT_TRUE(write_file(fs, "/lib/keep2.py", kKeep2));
    filesystem_flush();
    std::vector<uint32_t> pages = data_blocks(fs, "/keep1.txt");
    std::vector<uint32_t> p2 = data_blocks(fs, "/lib/keep2.py");
    pages.insert(pages.end(), p2.begin(), p2.end());
    image->resize(FLASH_DRIVE_SIZE);
    hostflash::read_raw(FLASH_DRIVE_OFFSET, image->data(), image->size());
    hostflash::reset_counters();
    return pages;
}

// The workload; stops early once the flash refuses (the power is gone).
void workload() {
    FATFS *fs = &filesystem_brindle()->fatfs;
    write_file(fs, "/new.txt", kNew);
    f_mkdir(fs, "/d");
    write_file(fs, "/d/log.txt", kLog.substr(0, 1000));
    write_file(fs, "/d/log.txt", kLog.substr(1000), FA_WRITE | FA_OPEN_APPEND);
    f_unlink(fs, "/code.py");
    filesystem_flush();
}

// fsck.fat -n over the drive's volume: its exit status (0: clean), or -1 when it cannot run.
int fsck_volume(std::string *report) {
    std::vector<uint8_t> vol(FLASH_DRIVE_SIZE);
    hostflash::read_raw(FLASH_DRIVE_OFFSET, vol.data(), vol.size());
    char path[] = "/tmp/brindle-powercut-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return -1;
    }
    // The volume: 1008 blocks from the area's start.
    const ssize_t n = write(fd, vol.data(), 1008 * 512);
    close(fd);
    if (n != 1008 * 512) {
        unlink(path);
        return -1;
    }
    std::string cmd = std::string("fsck.fat -n ") + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        unlink(path);
        return -1;
    }
    char buf[256];
    report->clear();
    while (fgets(buf, sizeof buf, p) != nullptr) {
        *report += buf;
    }
    const int status = pclose(p);
    unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DrivePowerCut, CutsLoseOnlyWhatSharesARewrittenPage) {
    if (system("fsck.fat --help >/dev/null 2>&1") == 127) {
        GTEST_SKIP() << "fsck.fat is not installed";
    }
    port_heap_init();
    port_init();
    std::vector<uint8_t> before;
    std::vector<uint32_t> keep_blocks = prepare(&before);
    ASSERT_EQ(keep_blocks.size(), (kKeep1.size() + 511) / 512 + (kKeep2.size() + 511) / 512);
    // The uncut run: how many operations, and which pages it rewrites.
    workload();
    const uint64_t total = hostflash::total_operations();
    ASSERT_GT(total, 10u);
    for (uint32_t off : keep_blocks) {
        EXPECT_EQ(hostflash::erase_count(off / FLASH_PAGE_SIZE), 0u) << "a page of untouched data is never erased";
    }
    {
        std::string rep;
        EXPECT_EQ(fsck_volume(&rep), 0) << rep;
    }

    int clean = 0, fsck_issues = 0, unmountable = 0, keep_lost = 0;
    std::string first_issue;
    for (uint64_t cut = 0; cut <= total; cut++) {
        std::vector<uint8_t> image;
        prepare(&image);
        hostflash::cut_power_after(int64_t(cut));
        workload();
        hostflash::cut_power_after(-1);
        hostflash::restore_power();
        reboot();
        // (The model counts a refused program as a violation even while the power is off;
        // the flash layer stops programming a page whose erase failed, so none occur.)
        EXPECT_EQ(hostflash::violations(), 0u) << "cut " << cut << ": a program over written cells";
        // The kept files' data blocks are as before.
        std::vector<uint8_t> after(FLASH_DRIVE_SIZE);
        hostflash::read_raw(FLASH_DRIVE_OFFSET, after.data(), after.size());
        for (uint32_t off : keep_blocks) {
            const size_t at = off - FLASH_DRIVE_OFFSET;
            EXPECT_EQ(memcmp(after.data() + at, image.data() + at, 512), 0) << "cut " << cut << " changed block at " << off;
        }
        if (!filesystem_init(false, false)) {
            unmountable++;
            continue;
        }
        FATFS *fs = &filesystem_brindle()->fatfs;
        std::string k1, k2;
        if (!read_file(fs, "/keep1.txt", &k1) || k1 != kKeep1 || !read_file(fs, "/lib/keep2.py", &k2) ||
            k2 != kKeep2) {
            keep_lost++;
        }
        std::string rep;
        const int r = fsck_volume(&rep);
        ASSERT_GE(r, 0) << "fsck.fat did not run";
        if (r == 0) {
            clean++;
        } else {
            fsck_issues++;
            if (first_issue.empty()) {
                first_issue = "cut " + std::to_string(cut) + ":\n" + rep;
            }
        }
        if (cut == total) {
            // Nothing was cut: everything is there.
            EXPECT_EQ(r, 0) << rep;
            std::string s;
            EXPECT_TRUE(read_file(fs, "/new.txt", &s) && s == kNew);
            EXPECT_TRUE(read_file(fs, "/d/log.txt", &s) && s == kLog);
        }
    }
    printf("power cuts at 0..%llu operations: %d clean, %d with fsck findings, %d with a kept file damaged, "
           "%d unmountable\n",
           (unsigned long long)total, clean, fsck_issues, keep_lost, unmountable);
    if (!first_issue.empty()) {
        printf("first fsck finding, %s", first_issue.c_str());
    }
    supervisor_flash_release_cache();
    supervisor_flash_reset_for_tests();
}

TEST(DrivePowerCut, AFailedEraseKeepsTheNewDataForTheNextFlush) {
    port_heap_init();
    port_init();
    hostflash::reset_for_tests();
    hostflash::set_strict(true);
    supervisor_flash_reset_for_tests();
    supervisor_flash_init();
    std::vector<uint8_t> a(512, 0x11), b(512, 0x22), c(512, 0x33);
    // Block 9 holds data; block 8 is erased: rewriting 9 goes through the cache.
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 9, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 9, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 8, 1), 0u);
    // The erase of the flush fails (power lost for that one operation)...
    hostflash::cut_power_after(0);
    port_internal_flash_flush();
    hostflash::restore_power();
    EXPECT_EQ(hostflash::violations(), 0u) << "nothing programmed over cells that were not erased";
    // ...and the next flush writes what the cache still holds.
    port_internal_flash_flush();
    std::vector<uint8_t> raw(512);
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 9 * 512, raw.data(), 512);
    EXPECT_EQ(raw, b);
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 8 * 512, raw.data(), 512);
    EXPECT_EQ(raw, c);
    EXPECT_EQ(hostflash::violations(), 0u);
    supervisor_flash_release_cache();
    supervisor_flash_reset_for_tests();
}

} // namespace
