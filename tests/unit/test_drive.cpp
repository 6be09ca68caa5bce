// The internal drive: the flash layer's page cache, the block device with its partition
// table, first-boot formatting and flush timing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extmod/vfs_fat.h"
#include "hostos/hostos.h"
#include "ports/zephyr-br/host/flash.h"
#include "py/vlstate.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

namespace {

// Exercises the drive on simulated flash, from single-block writes through the page cache up to
// formatting, mounting and locking the FAT volume. The tests that touch flash build this fixture
// first, so they start with reset flash and a freshly initialised flash layer, and its destructor
// checks the count of bad programs. Two block numberings are in use: the supervisor_flash calls
// count from the start of the drive area, while the flash_ calls count device blocks, where block
// 0 is the partition table and device block n is flash block n - 1. Writes may stay in a cache
// until a flush, so checks of the flash itself read it raw.
struct DriveFixture {
    DriveFixture() {
        port_heap_init();
        port_init();
        hostflash::reset_for_tests();
        // Strict mode makes the simulated flash count programs that try to turn a 0 bit back into
        // 1, which real flash can only do by erasing. The destructor reads that count.
        hostflash::set_strict(true);
        supervisor_flash_reset_for_tests();
        supervisor_flash_init();
    }
    // The check lives in the destructor so that it also runs when an ASSERT leaves the test early.
    // It uses EXPECT because googletest's fatal assertions cannot be used in a destructor. The
    // cache is released before the count is read, so flash work done by the release would be
    // counted too.
    ~DriveFixture() {
        supervisor_flash_release_cache();
        EXPECT_EQ(hostflash::violations(), 0u) << "a program set a cleared bit";
        supervisor_flash_reset_for_tests();
    }
};

// Converts a drive-relative block to the absolute page number that erase_count takes. With
// 4096-byte pages, eight blocks share a page: blocks 16 to 23 are all in the third page of the
// drive area.
uint32_t drive_page(uint32_t flash_block) {
    return (FLASH_DRIVE_OFFSET + flash_block * 512) / FLASH_PAGE_SIZE;
}

// Different seeds give blocks that differ in every byte, so stale data cannot pass for new data.
// Values wrap at 256: with seed 1 the bytes run 1, 8, 15 and so on. Going from seed 1 to seed 2
// turns the first byte from 01 to 02, which sets a cleared bit and so needs an erase.
std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> b(512);
    for (size_t i = 0; i < b.size(); i++) {
        b[i] = uint8_t(seed + i * 7);
    }
    return b;
}

TEST(Drive, GeometryAndThePartitionTable) {
    DriveFixture f;
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    // 0x7f000 is 520192 bytes, or 1016 blocks of 512; the scratch page takes 8 of them, leaving
    // 1008.
    EXPECT_EQ(supervisor_flash_get_block_count(), 1008u) << "0x7f000 bytes less the scratch page";
    // One more than the flash block count, for the partition table sector in front of the volume.
    EXPECT_EQ(flash_device_sector_count(), 1009u);
    uint8_t out[1024];
    ASSERT_EQ(flash_read_blocks(nullptr, out, 0, 2), 0);
    // The four 16-byte partition entries start at byte 446 and end at 510, where the two signature
    // bytes follow. Only the first entry is in use.
    const uint8_t *e = out + 446;
    EXPECT_EQ(e[0], 0x00);
    EXPECT_EQ(e[1], 0xFF);
    EXPECT_EQ(e[3], 0xFF);
    EXPECT_EQ(e[4], 0x06);
    EXPECT_EQ(e[7], 0xFF);
    // Start sector and length are little-endian 32-bit values. The volume starts at sector 1,
    // right after the table, and its length of 1008 is stored as F0 03 00 00.
    EXPECT_EQ(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24, 1);
    EXPECT_EQ(e[12] | e[13] << 8 | e[14] << 16 | e[15] << 24, 1008);
    for (int i = 16; i < 64; i++) {
        ASSERT_EQ(e[i], 0) << "empty entries";
    }
    EXPECT_EQ(out[510], 0x55);
    EXPECT_EQ(out[511], 0xAA);
    for (int i = 0; i < 446; i++) {
        ASSERT_EQ(out[i], 0);
    }
    // Block 1 of the device is flash block 0 (erased).
    for (int i = 512; i < 1024; i++) {
        ASSERT_EQ(out[i], 0xFF);
    }
    uint32_t v = 0;
    EXPECT_TRUE(flash_ioctl(nullptr, VL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &v));
    EXPECT_EQ(v, 1009u);
    EXPECT_TRUE(flash_ioctl(nullptr, VL_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &v));
    EXPECT_EQ(v, 512u);
    EXPECT_FALSE(flash_ioctl(nullptr, 99, 0, &v));
}

TEST(Drive, ThePartitionTableCannotBeWritten) {
    DriveFixture f;
    std::vector<uint8_t> two(1024, 0x11);
    // The fill byte 0x11 differs from what the table holds at bytes 0 and 510, so the read below
    // would show it if the write had gone through.
    EXPECT_EQ(flash_write_blocks(nullptr, two.data(), 0, 1), 0) << "block 0 alone: accepted and ignored";
    uint8_t mbr[512];
    flash_read_blocks(nullptr, mbr, 0, 1);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[0], 0);
    EXPECT_EQ(flash_write_blocks(nullptr, two.data(), 0, 2), 1) << "block 0 with more: an error";
    uint8_t b[512];
    // Valid flash blocks are 0 to 1007, so 1008 is the first one out of range. These calls return
    // 0 for success and 1 for an error.
    EXPECT_EQ(supervisor_flash_read_blocks(b, 1008, 1), 1u) << "past the end";
    EXPECT_EQ(supervisor_flash_write_blocks(b, 1008, 1), 1u);
}

TEST(Drive, ErasedBlocksAreWrittenDirectlyAndRewritesGatherIntoOneErase) {
    DriveFixture f;
    const std::vector<uint8_t> a = pattern(1), b = pattern(2), c = pattern(3);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 16, 1), 0u);
    EXPECT_EQ(hostflash::erase_count(drive_page(16)), 0u) << "an erased block needs no erase";
    EXPECT_FALSE(supervisor_flash_has_ram_cache());
    // Two rewrites in the same page: cached, then one erase at the flush.
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 16, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 17, 1), 0u);
    EXPECT_TRUE(supervisor_flash_has_ram_cache());
    uint8_t out[512];
    ASSERT_EQ(supervisor_flash_read_blocks(out, 16, 1), 0u);
    EXPECT_EQ(memcmp(out, b.data(), 512), 0) << "reads see the cached data";
    EXPECT_EQ(hostflash::erase_count(drive_page(16)), 0u);
    port_internal_flash_flush();
    EXPECT_EQ(hostflash::erase_count(drive_page(16)), 1u);
    std::vector<uint8_t> raw(512);
    // The raw read bypasses the cache and shows what the flush really stored, here at byte 8192 of
    // the drive area.
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 16 * 512, raw.data(), 512);
    EXPECT_EQ(raw, b);
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 17 * 512, raw.data(), 512);
    EXPECT_EQ(raw, c);
    // Other blocks of the page kept their contents (erased here).
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 18 * 512, raw.data(), 512);
    EXPECT_EQ(raw, std::vector<uint8_t>(512, 0xFF));
    supervisor_flash_release_cache();
    EXPECT_FALSE(supervisor_flash_has_ram_cache());
}

TEST(Drive, WithoutRamTheScratchPageCarriesTheRewrite) {
    DriveFixture f;
    const std::vector<uint8_t> a = pattern(5), b = pattern(6), keep = pattern(7);
    // Blocks 8 and 9 share a page, so the rewrite of block 8 puts this block at risk; it must be
    // carried across the erase.
    ASSERT_EQ(supervisor_flash_write_blocks(keep.data(), 9, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 8, 1), 0u);
    // Use up the outer heap and its fallback arena so that no cache can be had.
    std::vector<void *> held;
    // Taking 256-byte pieces until the allocator returns null leaves no room for a page-sized
    // cache, even if the heap was fragmented.
    while (void *p = port_malloc(256, false)) {
        held.push_back(p);
    }
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 8, 1), 0u);
    EXPECT_FALSE(supervisor_flash_has_ram_cache());
    uint8_t out[512];
    ASSERT_EQ(supervisor_flash_read_blocks(out, 8, 1), 0u);
    EXPECT_EQ(memcmp(out, b.data(), 512), 0) << "read back from the scratch page";
    port_internal_flash_flush();
    // The pieces go back only after the flush, so the flush too has to work without RAM.
    for (void *p : held) {
        port_free(p);
    }
    std::vector<uint8_t> raw(512);
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 8 * 512, raw.data(), 512);
    EXPECT_EQ(raw, b);
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 9 * 512, raw.data(), 512);
    EXPECT_EQ(raw, keep) << "the rest of the page survives";
    // A later rewrite of the same page works again (no programming over written cells).
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 8, 1), 0u);
    port_internal_flash_flush();
    hostflash::read_raw(FLASH_DRIVE_OFFSET + 8 * 512, raw.data(), 512);
    EXPECT_EQ(raw, a);
}

TEST(Drive, FirstBootMakesTheDriveAndLaterBootsKeepIt) {
    DriveFixture f;
    // The first argument permits making a file system when none is found; the second forces a new
    // one even if a valid one exists.
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    fs_user_mount_t *fs = filesystem_brindle();
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->fatfs.fs_type, FS_FAT12);
    EXPECT_EQ(fs->fatfs.csize, 1);
    // FatFs counts two reserved entries in n_fatent, so this is the number of usable clusters. At
    // one sector per cluster, 1008 - 972 leaves 36 sectors for the boot sector, the FAT and the
    // root directory.
    EXPECT_EQ(fs->fatfs.n_fatent - 2, 972u);
    char label[34];
    DWORD vsn;
    ASSERT_EQ(f_getlabel(&fs->fatfs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "BRINDLE");
    const char *names[] = {".fseventsd", ".metadata_never_index", ".Trashes", ".Trash-1000", "sd",
                           "settings.toml", "code.py", "lib"};
    for (const char *n : names) {
        FILINFO fno;
        std::string path = std::string("/") + n;
        EXPECT_EQ(f_stat(&fs->fatfs, path.c_str(), &fno), FR_OK) << n;
        // 2016-09-01 16:43:34 as a FAT date and time.
        EXPECT_EQ(uint32_t(fno.fdate) << 16 | fno.ftime, 1226933617u) << n;
    }
    FIL fp;
    ASSERT_EQ(f_open(&fs->fatfs, &fp, "/code.py", FA_READ), FR_OK);
    char text[64] = {};
    UINT n = 0;
    // Reading at most 63 bytes into the zeroed 64-byte buffer keeps a terminating zero for the
    // string comparison.
    ASSERT_EQ(f_read(&fp, text, sizeof text - 1, &n), FR_OK);
    f_close(&fp);
    EXPECT_STREQ(text, "print(\"Hello World!\")\n");
    ASSERT_EQ(f_open(&fs->fatfs, &fp, "/sd/placeholder.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&fp), 57u);
    f_close(&fp);
    EXPECT_EQ(VL_STATE_VM(vfs_mount_table), filesystem_brindle_mount());

    // Change a file, flush, mount again: no reformat, the change is there.
    ASSERT_EQ(f_open(&fs->fatfs, &fp, "/code.py", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT w = 0;
    ASSERT_EQ(f_write(&fp, "x = 1\n", 6, &w), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    filesystem_flush();
    ASSERT_TRUE(filesystem_init(true, false));
    // The volume is looked up again rather than through fs, because it has just been mounted anew.
    ASSERT_EQ(f_open(&filesystem_brindle()->fatfs, &fp, "/code.py", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&fp), 6u);
    f_close(&fp);
    // A forced format starts over.
    ASSERT_TRUE(filesystem_init(false, true));
    ASSERT_EQ(f_open(&filesystem_brindle()->fatfs, &fp, "/code.py", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&fp), 22u);
    f_close(&fp);
}

TEST(Drive, WithoutAFileSystemAndNoPermissionToMakeOneTheMountFails) {
    DriveFixture f;
    // The flash was just reset and is erased, so there is no volume to mount.
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_FALSE(filesystem_present());
}

TEST(Drive, TheFirstWriteHoldsTheTickAndTheCountdownFlushes) {
    DriveFixture f;
    ASSERT_TRUE(filesystem_init(true, false));
    // Formatting wrote to the drive as well; flushing first gives a hold count of 0 to measure
    // from.
    filesystem_flush();
    ASSERT_EQ(supervisor_tick_hold_count(), 0);
    const std::vector<uint8_t> a = pattern(9);
    uint8_t old[512];
    ASSERT_EQ(flash_read_blocks(nullptr, old, 40, 1), 0);
    // Device blocks 40 and 41 are flash blocks 39 and 40, which lie on either side of a page
    // boundary (pages 4 and 5 of the drive). Moving to a second page must not add a second hold.
    ASSERT_EQ(flash_write_blocks(nullptr, a.data(), 40, 1), 0);
    ASSERT_EQ(flash_write_blocks(nullptr, a.data(), 41, 1), 0);
    EXPECT_EQ(supervisor_tick_hold_count(), 1) << "held once, from the first write";
    // A write into a page with data, while another page is cached: the cached page is
    // flushed first, and the new data still gets its delayed flush.
    std::vector<uint8_t> page_with_data(512);
    const uint32_t fat_block = 2; // device block 2: the FAT, which holds data
    // Device block 66 is flash block 65, in page 8 of the drive, while the FAT block is flash
    // block 1, in page 0, so the two writes cannot share a cached page.
    ASSERT_EQ(flash_write_blocks(nullptr, a.data(), fat_block + 64, 1), 0);
    ASSERT_EQ(flash_read_blocks(nullptr, page_with_data.data(), fat_block, 1), 0);
    // Writing back the bytes just read keeps the FAT intact while still counting as a write.
    ASSERT_EQ(flash_write_blocks(nullptr, page_with_data.data(), fat_block, 1), 0);
    EXPECT_EQ(supervisor_tick_hold_count(), 1) << "still held: the cached page is dirty";
    // From here the test plays the timer: stop the real one so that it cannot count too.
    port_disable_tick();
    // The writes above started the countdown while the real timer could still run, so it is set
    // back to its full length to make the count below exact.
    filesystem_flush_countdown_restart_for_tests();
    // 1000 ticks of the countdown request the flush; the background tick does it.
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
    }
    // Runs the background step one tick early, to show that it flushes only after the countdown
    // has asked for it.
    filesystem_background();
    EXPECT_EQ(supervisor_tick_hold_count(), 1) << "not yet";
    filesystem_tick();
    filesystem_background();
    EXPECT_EQ(supervisor_tick_hold_count(), 0) << "the flush released the tick";
}

TEST(Drive, TheVolumeLockAndWritePermissions) {
    DriveFixture f;
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *fs = filesystem_brindle();
    EXPECT_TRUE(filesystem_lock(fs));
    EXPECT_TRUE(filesystem_lock(fs)) << "nested holds by the same writer";
    EXPECT_FALSE(blockdev_lock(fs)) << "another writer is refused";
    // Holds are counted: two locks need two unlocks, so the block device is still refused after
    // this first one.
    filesystem_unlock(fs);
    EXPECT_FALSE(blockdev_lock(fs));
    filesystem_unlock(fs);
    EXPECT_TRUE(blockdev_lock(fs));
    blockdev_unlock(fs);

    // The expected values follow one rule. With protection off or ignored, both sides may write.
    // With protection on, only one may: USB if usb_writable is set, otherwise Python.
    struct Case {
        bool protect, usb_writable, ignore, python, usb;
    } cases[] = {
        {false, false, false, true, true}, {false, true, false, true, true},
        {true, true, false, false, true},  {true, false, false, true, false},
        {true, true, true, true, true},    {true, false, true, true, true},
    };
    for (const Case &c : cases) {
        filesystem_set_internal_concurrent_write_protection(c.protect);
        filesystem_set_internal_writable_by_usb(c.usb_writable);
        filesystem_set_ignore_write_protection(&fs->blockdev, c.ignore);
        EXPECT_EQ(filesystem_is_writable_by_python(&fs->blockdev), c.python) << c.protect << c.usb_writable << c.ignore;
        EXPECT_EQ(filesystem_is_writable_by_usb(&fs->blockdev), c.usb) << c.protect << c.usb_writable << c.ignore;
    }
    // When Python may not write, the FAT layer refuses.
    filesystem_set_ignore_write_protection(&fs->blockdev, false);
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    FIL fp;
    EXPECT_EQ(f_open(&fs->fatfs, &fp, "/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
}

// No fixture is needed, as no flash is touched. Ending on the default time matters if other tests
// run in the same process, since the first-boot test checks file dates against it.
TEST(Drive, TimestampOverride) {
    // The packed value is (2016 - 1980) << 25 | 9 << 21 | 1 << 16 | 16 << 11 | 43 << 5 | 17; FAT
    // stores seconds in steps of two, so 34 becomes 17.
    EXPECT_EQ(get_fattime(), 1226933617u);
    override_fattime(0x12345678);
    EXPECT_EQ(get_fattime(), 0x12345678u);
    // Zero is not used as a time: it removes the override.
    override_fattime(0);
    EXPECT_EQ(get_fattime(), 1226933617u);
}

} // namespace
