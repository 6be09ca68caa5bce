// The host NOR flash model: areas, NOR programming rules, counters, power cuts and the
// image file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ports/zephyr-br/host/flash.h"

namespace {

// The model keeps its state behind free functions, not in an object, so it is reset on both sides
// of a test. A test that stops at a failed ASSERT may leave strict mode on, the power cut or
// counters raised, and TearDown still runs then.
struct FlashTest : testing::Test {
    void SetUp() override { hostflash::reset_for_tests(); }
    void TearDown() override { hostflash::reset_for_tests(); }
    // Offsets passed with this area count from the start of the drive, not of the flash. EXPECT is
    // used because ASSERT macros need a function that returns void; after a failed open the test
    // goes on with whatever pointer it got.
    const flash_area *drive() {
        const flash_area *fa = nullptr;
        EXPECT_EQ(flash_area_open(FLASH_AREA_BRINDLE, &fa), 0);
        return fa;
    }
};

std::string temp_dir() {
    char tmpl[] = "/tmp/brindle-flash-XXXXXX";
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array. The returned std::string copies it before the array goes away.
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

} // namespace

TEST_F(FlashTest, AreasOfTheBoard) {
    struct Case {
        uint8_t id;
        uint32_t off, size;
        const char *label;
    };
    // The areas adjoin: 0x180000 + 0x1000 is 0x181000, where the drive begins.
    const Case cases[] = {{FLASH_AREA_NVM, 0x180000, 0x1000, "nvm"},
                          {FLASH_AREA_BRINDLE, 0x181000, 0x7f000, "brindle"}};
    for (const Case &c : cases) {
        const flash_area *fa = nullptr;
        ASSERT_EQ(flash_area_open(c.id, &fa), 0);
        EXPECT_EQ(fa->fa_off, c.off);
        EXPECT_EQ(fa->fa_size, c.size);
        EXPECT_STREQ(fa->fa_label, c.label);
        EXPECT_EQ(flash_area_erased_val(fa), 0xFF);
        flash_area_close(fa);
    }
    const flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(7, &fa), -2); // ENOENT
    EXPECT_EQ(fa, nullptr);
    flash_pages_info info;
    // This lookup takes an offset in the whole flash, unlike the area calls. 0x181005 rounds down
    // to the page at 0x181000, and 0x181000 / 4096 gives index 0x181.
    ASSERT_EQ(flash_get_page_info_by_offs(0x181000 + 5, &info), 0);
    EXPECT_EQ(info.start_offset, 0x181000u);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(info.index, 0x181u);
    // FLASH_SIZE is one past the last byte, the lowest offset that must be refused (-22 is
    // EINVAL).
    EXPECT_EQ(flash_get_page_info_by_offs(FLASH_SIZE, &info), -22);
    // The drive's block count as the internal drive computes it: the last page is the
    // scratch page.
    EXPECT_EQ((0x7f000 - 4096) / 512, 1008);
}

TEST_F(FlashTest, ReadsErasedAndChecksRanges) {
    const flash_area *fa = drive();
    std::vector<uint8_t> buf(512, 0);
    ASSERT_EQ(flash_area_read(fa, 0, buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0xFF));
    // Starts inside the area but ends 4 bytes past it; the range is checked as a whole and not
    // shortened to fit.
    EXPECT_EQ(flash_area_read(fa, 0x7f000 - 4, buf.data(), 8), -22);
    EXPECT_EQ(flash_area_write(fa, 0x7f000, buf.data(), 1), -22);
    EXPECT_EQ(flash_area_erase(fa, 100, 4096), -22);  // not page aligned
    // The offset is aligned here, so it is the length that is refused: an erase covers whole
    // pages.
    EXPECT_EQ(flash_area_erase(fa, 0, 100), -22);
    EXPECT_EQ(flash_area_erase(fa, 0x7f000, 4096), -22);
    // Neither the successful read nor the refused writes and erases count as operations, which
    // matters to the tests that count down to a power cut.
    EXPECT_EQ(hostflash::total_operations(), 0u);
}

TEST_F(FlashTest, ProgrammingOnlyClearsBits) {
    const flash_area *fa = drive();
    const uint8_t first[4] = {0xF0, 0x0F, 0xAA, 0x00};
    const uint8_t second[4] = {0xCC, 0xCC, 0xFF, 0xFF};
    ASSERT_EQ(flash_area_write(fa, 10, first, 4), 0);
    // Outside strict mode this succeeds although it asks for bits to be set. Byte by byte: 0xF0 &
    // 0xCC = 0xC0, 0x0F & 0xCC = 0x0C, 0xAA & 0xFF = 0xAA, and 0x00 stays 0x00.
    ASSERT_EQ(flash_area_write(fa, 10, second, 4), 0); // the cells AND the new data
    uint8_t got[4];
    ASSERT_EQ(flash_area_read(fa, 10, got, 4), 0);
    const uint8_t want[4] = {0xC0, 0x0C, 0xAA, 0x00};
    EXPECT_EQ(0, memcmp(got, want, 4));
    // In strict mode a program that would set a bit is refused and counted.
    hostflash::set_strict(true);
    // The first cell holds 0xC0, and 0xCC would need two of its cleared bits set. All four bytes
    // break the rule, yet the call adds one violation, not four.
    EXPECT_EQ(flash_area_write(fa, 10, second, 4), -22);
    EXPECT_EQ(hostflash::violations(), 1u);
    const uint8_t clear[4] = {0x00, 0x00, 0x00, 0x00};
    // Zeros can only clear bits, so strict mode accepts them over any contents.
    EXPECT_EQ(flash_area_write(fa, 10, clear, 4), 0);
    // Erasing the page makes it programmable again.
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    // Strict mode is still on: the same bytes that were refused above pass now because the erased
    // cells are 0xFF.
    EXPECT_EQ(flash_area_write(fa, 10, second, 4), 0);
    ASSERT_EQ(flash_area_read(fa, 10, got, 4), 0);
    EXPECT_EQ(0, memcmp(got, second, 4));
}

TEST_F(FlashTest, CountsPerPage) {
    const flash_area *fa = drive();
    std::vector<uint8_t> block(512, 0x55);
    // The counters are indexed by page of the whole flash, so the drive's first page has to be
    // added.
    const uint32_t page0 = FLASH_DRIVE_OFFSET / FLASH_PAGE_SIZE;
    ASSERT_EQ(flash_area_write(fa, 0, block.data(), 512), 0);
    ASSERT_EQ(flash_area_write(fa, 512, block.data(), 512), 0);
    // Covers drive bytes 3840 to 4351, 256 in each page. The one call raises the program count of
    // both pages, giving 3 and 1 below.
    ASSERT_EQ(flash_area_write(fa, 4096 - 256, block.data(), 512), 0); // spans two pages
    ASSERT_EQ(flash_area_erase(fa, 4096, 8192), 0);                     // two pages
    EXPECT_EQ(hostflash::program_count(page0), 3u);
    EXPECT_EQ(hostflash::program_count(page0 + 1), 1u);
    EXPECT_EQ(hostflash::erase_count(page0), 0u);
    EXPECT_EQ(hostflash::erase_count(page0 + 1), 1u);
    EXPECT_EQ(hostflash::erase_count(page0 + 2), 1u);
    // Three writes and one erase: an operation counts once here however many pages it touches.
    EXPECT_EQ(hostflash::total_operations(), 4u);
    hostflash::reset_counters();
    EXPECT_EQ(hostflash::program_count(page0), 0u);
}

TEST_F(FlashTest, PowerCutLeavesTheOperationHalfDone) {
    const flash_area *fa = drive();
    std::vector<uint8_t> zeros(512, 0);
    // Two more operations complete; the third is the one that is interrupted.
    hostflash::cut_power_after(2);
    EXPECT_EQ(flash_area_write(fa, 0, zeros.data(), 512), 0);
    EXPECT_EQ(flash_area_write(fa, 512, zeros.data(), 512), 0);
    EXPECT_EQ(flash_area_write(fa, 1024, zeros.data(), 512), -5); // cut here
    EXPECT_TRUE(hostflash::power_is_cut());
    // Once the power is cut, calls fail without changing a cell. The comparison below relies on
    // it: offset 2048 must still be erased and page 0 must keep its zeros.
    EXPECT_EQ(flash_area_write(fa, 2048, zeros.data(), 512), -5);
    EXPECT_EQ(flash_area_erase(fa, 0, 4096), -5);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(flash_area_read(fa, 0, buf.data(), 512), -5);
    hostflash::restore_power();
    std::vector<uint8_t> img(4096);
    ASSERT_EQ(flash_area_read(fa, 0, img.data(), img.size()), 0);
    for (size_t i = 0; i < 4096; i++) {
        // Blocks 0 and 1 programmed, half of block 2, nothing after the cut.
        uint8_t want = (i < 1024 + 256) ? 0x00 : 0xFF;
        ASSERT_EQ(img[i], want) << "at " << i;
    }
    // An erase that is cut leaves part of the page unerased.
    std::vector<uint8_t> page_zeros(4096, 0);
    // No erase is needed first, since programming zeros only clears bits. It gives the page a
    // known content that an erase would visibly change.
    ASSERT_EQ(flash_area_write(fa, 0, page_zeros.data(), 4096), 0);
    // With a count of 0 the very next operation is the one cut short.
    hostflash::cut_power_after(0);
    EXPECT_EQ(flash_area_erase(fa, 0, 4096), -5);
    hostflash::restore_power();
    ASSERT_EQ(flash_area_read(fa, 0, img.data(), img.size()), 0);
    // The erase works from the start of the page: the first 2048 bytes are 0xFF and the rest keep
    // the old zeros.
    for (size_t i = 0; i < 4096; i++) ASSERT_EQ(img[i], i < 2048 ? 0xFF : 0x00) << "at " << i;
    // A count of -1 sets no cut, so the write after it completes.
    hostflash::cut_power_after(-1);
    EXPECT_EQ(flash_area_write(fa, 0, zeros.data(), 512), 0);
}

TEST_F(FlashTest, ImageFileIsWrittenThroughAndReloaded) {
    std::string dir = temp_dir();
    std::string path = dir + "/flash.bin";
    ASSERT_TRUE(hostflash::open(path.c_str())); // missing: reads as erased
    const flash_area *fa = drive();
    uint8_t b = 0;
    ASSERT_EQ(flash_area_read(fa, 1234, &b, 1), 0);
    EXPECT_EQ(b, 0xFF);
    const char text[] = "hello flash";
    // sizeof includes the terminating NUL, so the NUL is stored too and the EXPECT_STREQ on the
    // reloaded bytes has an end to stop at.
    ASSERT_EQ(flash_area_write(fa, 512, text, sizeof text), 0);
    struct stat st;
    // The image is still open here, so the file must have its full size and the new data without
    // waiting for close().
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t)FLASH_SIZE);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds the drive at its flash offset.
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> raw(FLASH_SIZE);
    ASSERT_EQ(fread(raw.data(), 1, raw.size(), f), raw.size());
    fclose(f);
    EXPECT_EQ(0, memcmp(raw.data() + FLASH_DRIVE_OFFSET + 512, text, sizeof text));
    // Bytes that were never programmed are stored as 0xFF, not as the zeros of a sparse file.
    EXPECT_EQ(raw[0], 0xFF);
    hostflash::close();
    hostflash::reset_for_tests();
    // The area pointer from before the reset is still used: a reset clears the contents but leaves
    // the areas valid.
    ASSERT_EQ(flash_area_read(fa, 512, &b, 1), 0);
    EXPECT_EQ(b, 0xFF); // forgotten in memory...
    ASSERT_TRUE(hostflash::open(path.c_str()));
    char back[sizeof text];
    ASSERT_EQ(flash_area_read(fa, 512, back, sizeof back), 0);
    EXPECT_STREQ(back, text); // ...and loaded again from the file
    hostflash::close();
    // A file of the wrong size is refused.
    std::string bad = dir + "/bad.bin";
    f = fopen(bad.c_str(), "wb");
    fputs("short", f);
    fclose(f);
    EXPECT_FALSE(hostflash::open(bad.c_str()));
    // Both files go first because rmdir only removes an empty directory.
    unlink(bad.c_str());
    unlink(path.c_str());
    rmdir(dir.c_str());
}
