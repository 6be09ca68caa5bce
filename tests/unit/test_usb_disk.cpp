// The mass-storage function's disk callbacks: status and the volume lock, reads, writes
// with the reload rules, sync.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extmod/vfs_fat.h"
#include "ports/zephyr-br/host/flash.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

namespace {

// Gives each test a fresh volume that the USB host may write, with the reload logic on. The flash
// and disk state are reset before filesystem_init, since the volume is built on that flash.
struct UsbFixture {
    UsbFixture() {
        port_heap_init();
        port_init();
        hostflash::reset_for_tests();
        supervisor_flash_reset_for_tests();
        usb_disk_reset_for_tests();
        EXPECT_TRUE(filesystem_init(true, false));
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        autoreload_enable();
    }
    ~UsbFixture() {
        // A reload left pending would show up in the next test's autoreload_pending.
        autoreload_disable();
        autoreload_reset();
        supervisor_flash_reset_for_tests();
    }
};

TEST(UsbDisk, StatusTakesTheVolumeLockOrReportsProtection) {
    UsbFixture f;
    fs_user_mount_t *fs = filesystem_brindle();
    EXPECT_EQ(usb_disk_status(), USB_DISK_STATUS_OK);
    EXPECT_TRUE(usb_disk_locked());
    EXPECT_FALSE(filesystem_lock(fs)) << "the web workflow cannot write while the host holds the drive";
    EXPECT_EQ(usb_disk_status(), USB_DISK_STATUS_OK) << "the host keeps its lock";

    // Puts the disk back to the state before its first status and frees the volume's lock, so that
    // another holder can take it.
    usb_disk_reset_for_tests();
    blockdev_unlock(fs);
    ASSERT_TRUE(filesystem_lock(fs));
    EXPECT_EQ(usb_disk_status(), USB_DISK_STATUS_WR_PROTECT) << "someone else holds the volume";
    filesystem_unlock(fs);

    // Remounted writable by Python: the host sees a write-protected medium.
    filesystem_set_internal_writable_by_usb(false);
    // The lock is free again by now, so the refusal comes from the write setting alone.
    EXPECT_EQ(usb_disk_status(), USB_DISK_STATUS_WR_PROTECT);
}

TEST(UsbDisk, ReadsAndSizes) {
    UsbFixture f;
    uint32_t sectors = 0;
    // The two commands write results of different widths, 32 bits for the count and 16 for the
    // size, so the variables must match.
    uint16_t sector_size = 0;
    EXPECT_EQ(usb_disk_ioctl(USB_DISK_IOCTL_GET_SECTOR_COUNT, &sectors), 0);
    EXPECT_EQ(usb_disk_ioctl(USB_DISK_IOCTL_GET_SECTOR_SIZE, &sector_size), 0);
    EXPECT_EQ(sectors, 1009u);
    EXPECT_EQ(sector_size, 512);
    std::vector<uint8_t> buf(2 * 512);
    ASSERT_EQ(usb_disk_read(buf.data(), 0, 2), 0);
    EXPECT_EQ(buf[510], 0x55) << "sector 0: the partition table";
    EXPECT_EQ(buf[512 + 510], 0x55) << "sector 1: the volume's boot sector";
    // The last of 1009 sectors is 1008, so a run of two starting there reaches one sector too far.
    EXPECT_EQ(usb_disk_read(buf.data(), 1008, 2), -5) << "past the end: EIO";
    EXPECT_EQ(usb_disk_ioctl(0x42, nullptr), -134);
}

TEST(UsbDisk, WritesToContentTriggerAReloadAfterTheSync) {
    UsbFixture f;
    ASSERT_EQ(usb_disk_status(), USB_DISK_STATUS_OK);
    std::vector<uint8_t> sector(512, 0);
    // The partition table alone: no reload.
    ASSERT_EQ(usb_disk_write(sector.data(), 0, 1), 0);
    ASSERT_EQ(usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_FALSE(autoreload_pending());

    // A data sector: suspended until the sync, then triggered.
    fs_user_mount_t *fs = filesystem_brindle();
    // database is the first sector of FatFs's data area, so 10 further on is clear of the
    // partition table and the FATs.
    const uint32_t data_sector = uint32_t(fs->fatfs.database) + 10;
    memset(sector.data(), 0x42, 512);
    ASSERT_EQ(usb_disk_write(sector.data(), data_sector, 1), 0);
    autoreload_trigger(); // suspended: ignored
    EXPECT_FALSE(autoreload_pending());
    ASSERT_EQ(usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_TRUE(autoreload_pending());
    std::vector<uint8_t> back(512);
    ASSERT_EQ(usb_disk_read(back.data(), data_sector, 1), 0);
    EXPECT_EQ(back, sector);
}

TEST(UsbDisk, AWriteFromSectorZeroKeepsTheSectorsAfterIt) {
    UsbFixture f;
    ASSERT_EQ(usb_disk_status(), USB_DISK_STATUS_OK);
    std::vector<uint8_t> run(4 * 512);
    ASSERT_EQ(usb_disk_read(run.data(), 0, 4), 0);
    run[512 + 3] = 'Q'; // a byte of the boot sector's OEM name
    ASSERT_EQ(usb_disk_write(run.data(), 0, 4), 0);
    usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr);
    std::vector<uint8_t> back(512);
    // A write that starts at sector 0 includes the partition table, but the rest of the run must
    // still reach the volume.
    ASSERT_EQ(usb_disk_read(back.data(), 1, 1), 0);
    EXPECT_EQ(back[3], 'Q');
}

TEST(UsbDisk, TheInterpretersCachedSectorFollowsHostWrites) {
    UsbFixture f;
    ASSERT_EQ(usb_disk_status(), USB_DISK_STATUS_OK);
    fs_user_mount_t *fs = filesystem_brindle();
    // Reading the root directory leaves one of its sectors in the FAT layer's window.
    FF_DIR dir;
    ASSERT_EQ(f_opendir(&fs->fatfs, &dir, "/"), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_readdir(&dir, &fno), FR_OK);
    f_closedir(&dir);
    const LBA_t win = fs->fatfs.winsect;
    // All ones marks a window that holds no sector; the comparison at the end needs a loaded one.
    ASSERT_NE(win, ~LBA_t(0));
    std::vector<uint8_t> sector(512);
    ASSERT_EQ(usb_disk_read(sector.data(), uint32_t(win), 1), 0);
    // Flipping all bits changes the byte whatever it held, so a stale window cannot match.
    sector[100] ^= 0xff;
    ASSERT_EQ(usb_disk_write(sector.data(), uint32_t(win), 1), 0);
    // Compared without a sync in between: a window left stale would give the interpreter old data,
    // and writing it back could undo the host's change.
    EXPECT_EQ(memcmp(fs->fatfs.win, sector.data(), 512), 0);
}

} // namespace

namespace {

TEST(UsbDisk, WritesAreRefusedWithoutTheStatusGrantOrWhenPythonOwnsTheDrive) {
    UsbFixture f;
    std::vector<uint8_t> sector(512, 0x11);
    fs_user_mount_t *fs = filesystem_brindle();
    const uint32_t data_sector = uint32_t(fs->fatfs.database) + 12;
    // No status asked yet: the host was never told the medium is writable.
    EXPECT_NE(usb_disk_write(sector.data(), data_sector, 1), 0);
    ASSERT_EQ(usb_disk_status(), USB_DISK_STATUS_OK);
    EXPECT_EQ(usb_disk_write(sector.data(), data_sector, 1), 0);
    // Python remounts the drive writable for itself: later host writes are refused.
    filesystem_set_internal_writable_by_usb(false);
    // A second pattern tells the refused write from the accepted one: the sector must still hold
    // 0x11.
    std::vector<uint8_t> other(512, 0x22);
    EXPECT_NE(usb_disk_write(other.data(), data_sector, 1), 0);
    std::vector<uint8_t> back(512);
    ASSERT_EQ(usb_disk_read(back.data(), data_sector, 1), 0);
    EXPECT_EQ(back, sector);
    usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr);
}

TEST(UsbDisk, AFlashFailureIsReportedToTheHost) {
    UsbFixture f;
    ASSERT_EQ(usb_disk_status(), USB_DISK_STATUS_OK);
    fs_user_mount_t *fs = filesystem_brindle();
    const uint32_t data_sector = uint32_t(fs->fatfs.database) + 14;
    std::vector<uint8_t> sector(512, 0x33);
    hostflash::cut_power_after(0);
    // A write may reach only the cache and succeed, with the flash touched at the sync, so both
    // results are kept and one failure is enough.
    const int w = usb_disk_write(sector.data(), data_sector, 1);
    const int s = usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr);
    EXPECT_TRUE(w != 0 || s != 0) << "the write and its sync both answered success";
    // The EXPECT above lets a failing test still get here, so the tests after it find working
    // flash.
    hostflash::restore_power();
}

} // namespace
