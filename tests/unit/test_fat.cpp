// The FAT layer over a block device in memory: formatting, files, names, directories,
// labels, write protection, disk errors and damaged volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/fat/ff.h"
#include "tests/fat/ramdisk.h"

using fattest::kRamDiskOps;
using fattest::RamDisk;

namespace {

// Joins two bytes, low byte first, as FAT stores its fields. Reading byte by byte also works at
// odd offsets such as 11, where a cast to uint16_t would be misaligned. The bytes 0xF0, 0x03 give
// 0x03F0 = 1008.
uint16_t le16(const std::vector<uint8_t> &d, size_t at) {
    return (uint16_t)(d[at] | (d[at + 1] << 8));
}
// The bytes are widened to uint32_t before shifting: a plain uint8_t would be promoted to int, and
// a top byte of 0x80 or more shifted by 24 would run into the sign bit.
uint32_t le32(const std::vector<uint8_t> &d, size_t at) {
    return (uint32_t)d[at] | ((uint32_t)d[at + 1] << 8) | ((uint32_t)d[at + 2] << 16) |
           ((uint32_t)d[at + 3] << 24);
}

// The same n and seed give the same bytes, so a test can call this again for the expected data
// instead of keeping a copy. Different seeds make stale sectors of another file show up as a
// mismatch.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto &b : v) b = (uint8_t)rng();
    return v;
}

// A formatted volume in memory.
struct Vol {
    // fs is bound to the address of this member, so a Vol has to stay where it was built; copying
    // or moving it would leave the copy's fs pointing at the old disk.
    RamDisk disk;
    FATFS fs;
    // The constructor formats and mounts but asserts nothing, because some tests expect the format
    // to fail. A test that needs a usable volume checks mount_result. The default of 1008 sectors
    // of 512 bytes is 504 KiB.
    explicit Vol(uint32_t sectors = 1008, BYTE opt = FM_ANY | FM_SFD, DWORD au = 0)
        : disk(sectors) {
        f_bind(&fs, &kRamDiskOps, &disk, 0);
        format_result = f_mkfs(&fs, opt, au, nullptr, 0);
        // Mounting is tried only after a good format, so mount_result == FR_OK implies that both
        // steps worked.
        if (format_result == FR_OK) mount_result = f_mount(&fs);
    }
    // Both results start as failures. These initializers run before the constructor's body
    // although they stand below it, so they don't overwrite what the body stores.
    FRESULT format_result = FR_INT_ERR;
    FRESULT mount_result = FR_INT_ERR;

    // Writes data in pieces of at most chunk bytes and returns the first failure. With the default
    // mode an existing file is replaced. chunk must be above 0, or the loop makes no progress.
    FRESULT put(const char *path, const std::vector<uint8_t> &data, UINT chunk = 4096,
                BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
        FIL f;
        FRESULT r = f_open(&fs, &f, path, mode);
        if (r != FR_OK) return r;
        size_t at = 0;
        // Empty data skips the loop, which leaves an empty file: opening alone creates the
        // directory entry, and no cluster is needed.
        while (at < data.size()) {
            UINT n = (UINT)std::min<size_t>(chunk, data.size() - at);
            UINT bw = 0;
            r = f_write(&f, data.data() + at, n, &bw);
            if (r != FR_OK) break;
            // A full volume shows up as FR_OK with a short count. It is turned into FR_DENIED here
            // so that callers need only compare one result.
            if (bw != n) {
                r = FR_DENIED;
                break;
            }
            at += n;
        }
        // The file is closed after a failed write too. The result of closing counts when the
        // writes went well, since closing can itself fail while storing the size.
        FRESULT rc = f_close(&f);
        return r != FR_OK ? r : rc;
    }
    // Reads until a call returns fewer bytes than asked. If the size is a multiple of chunk, one
    // more call returning 0 ends the loop: 1024 bytes in chunks of 512 take three reads. chunk
    // must be above 0. After a read error, out holds the bytes read before it.
    FRESULT get(const char *path, std::vector<uint8_t> *out, UINT chunk = 4096) {
        FIL f;
        FRESULT r = f_open(&fs, &f, path, FA_READ);
        if (r != FR_OK) return r;
        out->clear();
        std::vector<uint8_t> buf(chunk);
        for (;;) {
            UINT br = 0;
            r = f_read(&f, buf.data(), chunk, &br);
            if (r != FR_OK) break;
            out->insert(out->end(), buf.begin(), buf.begin() + br);
            if (br < chunk) break;
        }
        f_close(&f);
        return r;
    }
    // Returns the names sorted, because directory order depends on which slots were free.
    // "<error>" cannot be mistaken for a file, since '<' and '>' are not allowed in names.
    std::vector<std::string> list(const char *path) {
        std::vector<std::string> names;
        FF_DIR d;
        FILINFO fno;
        if (f_opendir(&fs, &d, path) != FR_OK) return {"<error>"};
        while (f_readdir(&d, &fno) == FR_OK && fno.fname[0]) names.push_back(fno.fname);
        f_closedir(&d);
        std::sort(names.begin(), names.end());
        return names;
    }
    DWORD free_clusters() {
        DWORD n = 0;
        // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. On
        // failure the test is marked failed and the count is still returned.
        EXPECT_EQ(f_getfree(&fs, &n), FR_OK);
        return n;
    }
};

} // namespace

TEST(FatFormat, InternalDriveSizeMatchesMkfsFatLayout) {
    // The layout `mkfs.fat -F12 -s1 -f1 -r512` gives for 1008 sectors.
    Vol v(1008);
    ASSERT_EQ(v.format_result, FR_OK);
    ASSERT_EQ(v.mount_result, FR_OK);
    const auto &d = v.disk.data;
    EXPECT_EQ(le16(d, 11), 512);   // bytes per sector
    EXPECT_EQ(d[13], 1);           // sectors per cluster
    EXPECT_EQ(le16(d, 14), 1);     // reserved sectors
    EXPECT_EQ(d[16], 1);           // FATs
    EXPECT_EQ(le16(d, 17), 512);   // root entries
    EXPECT_EQ(le16(d, 19), 1008);  // sectors
    EXPECT_EQ(d[21], 0xF8);        // media
    // 972 clusters plus the two reserved entries make 974 entries of 12 bits, or 1461 bytes, which
    // need three sectors of 512.
    EXPECT_EQ(le16(d, 22), 3);     // sectors per FAT
    EXPECT_EQ(le32(d, 28), 0u);    // hidden sectors
    EXPECT_EQ(d[38], 0x29);
    EXPECT_EQ(le32(d, 39), 0x12345678u);
    // Two adjoining fields are compared at once: 11 bytes of label from offset 43 and 8 bytes of
    // type name from offset 54, both padded with spaces.
    EXPECT_EQ(std::string((const char *)&d[43], 19), "NO NAME    FAT12   ");
    EXPECT_EQ(le16(d, 510), 0xAA55);
    // FAT entries 0 and 1, then free.
    EXPECT_EQ(d[512], 0xF8);
    EXPECT_EQ(d[513], 0xFF);
    EXPECT_EQ(d[514], 0xFF);
    EXPECT_EQ(d[515], 0);
    EXPECT_EQ(v.fs.fs_type, FS_FAT12);
    // 1008 sectors less 1 reserved, 3 for the FAT and 32 for the root leave 972 clusters of one
    // sector. n_fatent also counts entries 0 and 1, which stand for no cluster.
    EXPECT_EQ(v.fs.n_fatent, 974u); // 972 clusters
    EXPECT_EQ(v.fs.csize, 1);
    EXPECT_EQ(v.fs.fatbase, 1u);
    EXPECT_EQ(v.fs.dirbase, 4u);
    // The root's 512 entries of 32 bytes fill 32 sectors, so the data area starts at 4 + 32 = 36.
    EXPECT_EQ(v.fs.database, 36u);
    EXPECT_EQ(v.free_clusters(), 972u);
}

TEST(FatFormat, FillsAnExistingPartition) {
    // Block 0 is a partition table with one FAT partition from block 1 (as the internal
    // drive presents itself); the volume goes into that partition.
    RamDisk disk(1009);
    uint8_t *mbr = disk.data.data();
    // The first partition entry lies at byte 446: its type is at +4, its first block at +8 and its
    // length at +12, both little-endian. 1008 = 0x3F0 is stored as F0 03.
    mbr[446 + 4] = 0x06;
    mbr[446 + 8] = 1;
    mbr[446 + 12] = 1008 & 0xFF;
    mbr[446 + 13] = 1008 >> 8;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    FATFS fs;
    // The last argument of f_bind picks the partition: 1 or 2 names one, 0 searches for a volume.
    f_bind(&fs, &kRamDiskOps, &disk, 1);
    // Without FM_SFD the volume is made inside the partition instead of from block 0 on.
    ASSERT_EQ(f_mkfs(&fs, FM_ANY, 0, nullptr, 0), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, 1u);
    EXPECT_EQ(fs.fatbase, 2u);
    // Same count as for the bare 1008-sector disk, because the partition and not the 1009-block
    // disk sets the size.
    EXPECT_EQ(fs.n_fatent, 974u);
    // The boot sector now lies in block 1, hence the added 512.
    EXPECT_EQ(le32(disk.data, 512 + 28), 1u); // hidden sectors = partition start
    EXPECT_EQ(disk.data[446 + 4], 0x01);      // partition type follows the volume: FAT12
    // The same volume is found by automatic partition search.
    FATFS fs0;
    f_bind(&fs0, &kRamDiskOps, &disk, 0);
    ASSERT_EQ(f_mount(&fs0), FR_OK);
    EXPECT_EQ(fs0.volbase, 1u);
    // Partition 2 is empty.
    FATFS fs2;
    f_bind(&fs2, &kRamDiskOps, &disk, 2);
    EXPECT_EQ(f_mount(&fs2), FR_NO_FILESYSTEM);
}

TEST(FatFormat, TypeAndClusterChoice) {
    // One format request and what should come of it. For rows that fail, type and csize are
    // fillers that are not compared.
    struct Case {
        uint32_t sectors;
        BYTE opt;
        DWORD au;
        FRESULT result;
        BYTE type;
        WORD csize;
    };
    // au is in bytes and csize in sectors, so 2048 gives 4; an au of 0 leaves the choice to
    // f_mkfs, and 3000 fails as it is no power of two. In the 20000-sector row, 4 sectors per
    // cluster give just under 5000 clusters, which lies in FAT16's range.
    const Case cases[] = {
        {1008, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT12, 1},
        {1008, FM_FAT | FM_SFD, 2048, FR_OK, FS_FAT12, 4},
        {1008, FM_FAT32 | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0}, // too few clusters for FAT32
        {100, FM_ANY | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0},    // too small for anything
        {1008, FM_ANY | FM_SFD, 3000, FR_INVALID_PARAMETER, 0, 0},
        {1008, FM_EXFAT | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0}, // exFAT is not made
        {20000, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16, 4},      // 10 MiB
        {140000, FM_FAT32 | FM_SFD, 0, FR_OK, FS_FAT32, 2},   // 68 MiB
        {140000, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16, 8},
        {140000, FM_FAT | FM_SFD, 512, FR_MKFS_ABORTED, 0, 0}, // FAT16 cannot hold 140000 clusters
        {140000, FM_ANY | FM_SFD, 512, FR_OK, FS_FAT32, 1},    // so FAT32 is chosen
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors, opt " << (int)c.opt << ", au "
                                        << c.au);
        Vol v(c.sectors, c.opt, c.au);
        ASSERT_EQ(v.format_result, c.result);
        // A volume that was not made is not mounted either, so its fields say nothing.
        if (c.result != FR_OK) continue;
        ASSERT_EQ(v.mount_result, FR_OK);
        EXPECT_EQ(v.fs.fs_type, c.type);
        EXPECT_EQ(v.fs.csize, c.csize);
        // The clusters fit the type and the free count is all but the root's.
        DWORD clusters = v.fs.n_fatent - 2;
        // The number of clusters alone decides how a FAT volume is read. A format that strayed
        // over one of these limits would be taken for another type at the next mount.
        if (c.type == FS_FAT12) {
            EXPECT_LT(clusters, 4085u);
        } else if (c.type == FS_FAT16) {
            EXPECT_TRUE(clusters >= 4085 && clusters < 65525);
        } else {
            EXPECT_GE(clusters, 65525u);
        }
        // On FAT32 the root directory is an ordinary chain and takes one cluster. On FAT12 and
        // FAT16 it has its own area before the clusters, so a fresh volume has them all free.
        EXPECT_EQ(v.free_clusters(), c.type == FS_FAT32 ? clusters - 1 : clusters);
    }
}

TEST(FatFormat, Fat32FsinfoTracksFreeSpace) {
    Vol v(140000, FM_FAT32 | FM_SFD);
    ASSERT_EQ(v.mount_result, FR_OK);
    DWORD before = v.free_clusters();
    // Rounds up to whole clusters. With 2 sectors per cluster this is (5000 + 1023) / 1024 = 5.
    const DWORD used = (5000 + v.fs.csize * 512 - 1) / (v.fs.csize * 512);
    ASSERT_EQ(v.put("/a.bin", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(v.free_clusters(), before - used);
    // The FSInfo sector on disk says the same after the sync.
    EXPECT_EQ(le32(v.disk.data, 512 + 488), before - used);
    // A fresh mount trusts FSInfo; a mount with a damaged FSInfo counts the FAT.
    FATFS fs2;
    // A second FATFS on the same disk shares nothing with v.fs in memory, so it sees only what has
    // reached the device.
    f_bind(&fs2, &kRamDiskOps, &v.disk, 0);
    ASSERT_EQ(f_mount(&fs2), FR_OK);
    DWORD n = 0;
    ASSERT_EQ(f_getfree(&fs2, &n), FR_OK);
    EXPECT_EQ(n, before - used);
    // Breaks the first byte of the FSInfo signature while the count behind it stays right, so it
    // is the signature check that makes the mount ignore it.
    v.disk.data[512] = 0;
    f_bind(&fs2, &kRamDiskOps, &v.disk, 0);
    ASSERT_EQ(f_mount(&fs2), FR_OK);
    // 0xFFFFFFFF stands for an unknown count. It is looked at before f_getfree runs, because that
    // call has to find the real number by going through the FAT.
    EXPECT_EQ(fs2.free_clst, 0xFFFFFFFFu);
    ASSERT_EQ(f_getfree(&fs2, &n), FR_OK);
    EXPECT_EQ(n, before - used);
}

TEST(FatFile, RoundTripsAcrossSectorAndClusterEdges) {
    // Sizes one below, at and one above a sector and a 2048-byte cluster, where the step to the
    // next sector or cluster is easily taken too early or too late.
    const size_t sizes[] = {0, 1, 511, 512, 513, 2047, 2048, 2049, 4096, 65536, 100001};
    const UINT chunks[] = {1, 7, 512, 1000, 4096, 70000};
    // One and four sectors per cluster: in the first case each sector edge is also a cluster edge,
    // in the second some sector edges lie inside a cluster.
    for (WORD au : {512, 2048}) {
        Vol v(4000, FM_ANY | FM_SFD, au);
        ASSERT_EQ(v.mount_result, FR_OK);
        int i = 0;
        for (size_t size : sizes) {
            for (UINT wchunk : chunks) {
                // The two largest files would need up to 100001 write calls with these small
                // chunks.
                if (size > 20000 && wchunk < 512) continue;
                SCOPED_TRACE(testing::Message() << "au " << au << " size " << size << " chunk "
                                                << wchunk);
                // The seed depends on size and chunk, so that data left in reused clusters by an
                // earlier round does not pass for the new file.
                auto data = pattern(size, (uint32_t)(size * 31 + wchunk));
                std::string name = "/f" + std::to_string(i++) + ".bin";
                ASSERT_EQ(v.put(name.c_str(), data, wchunk), FR_OK);
                // Reads below, at and above the sector size. 4097 is eight sectors and one byte,
                // so whole-sector and partial transfers mix in one call and drift against the
                // sector edges.
                for (UINT rchunk : {3u, 512u, 4097u}) {
                    std::vector<uint8_t> back;
                    ASSERT_EQ(v.get(name.c_str(), &back, rchunk), FR_OK);
                    ASSERT_EQ(back, data);
                }
                FILINFO fno;
                ASSERT_EQ(f_stat(&v.fs, name.c_str(), &fno), FR_OK);
                EXPECT_EQ(fno.fsize, size);
                // Removing the file in each round keeps the volume from filling up and lets the
                // final count reveal a cluster that was not freed.
                ASSERT_EQ(f_unlink(&v.fs, name.c_str()), FR_OK);
            }
        }
        EXPECT_EQ(v.free_clusters(), v.fs.n_fatent - 2); // everything was given back
    }
}

TEST(FatFile, WholeSectorTransfersSeeTheFileBuffer) {
    // A partial write stays in the file's sector buffer; whole-sector reads and writes
    // that cover that sector go straight to the device and must agree with the buffer.
    Vol v(4000, FM_ANY | FM_SFD, 2048);
    auto base = pattern(8192, 1);
    ASSERT_EQ(v.put("/f", base), FR_OK);
    FIL f;
    UINT n;
    ASSERT_EQ(f_open(&v.fs, &f, "/f", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 600), FR_OK); // inside sector 1
    // Five bytes at offset 88 of sector 1 are a partial write, which is why they stay in the
    // file's buffer. No sync follows, so the next read has to bring device and buffer together.
    ASSERT_EQ(f_write(&f, "DIRTY", 5, &n), FR_OK);
    // base is kept equal to what the file should hold, including each later write.
    std::copy_n("DIRTY", 5, base.begin() + 600);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    std::vector<uint8_t> got(4096);
    ASSERT_EQ(f_read(&f, got.data(), 4096, &n), FR_OK); // sectors 0-7 in one read
    ASSERT_EQ(n, 4096u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), base.begin()));
    // A buffered sector overwritten by a whole-sector write is not written back stale.
    ASSERT_EQ(f_lseek(&f, 1030), FR_OK); // sector 2 into the buffer
    // Reading a single byte loads sector 2, bytes 1024 to 1535, into the buffer. The write of
    // sectors 0 to 7 then replaces that sector on the device, and the copy in the buffer must not
    // survive.
    ASSERT_EQ(f_read(&f, got.data(), 1, &n), FR_OK);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    auto fresh = pattern(4096, 2);
    ASSERT_EQ(f_write(&f, fresh.data(), 4096, &n), FR_OK);
    std::copy(fresh.begin(), fresh.end(), base.begin());
    ASSERT_EQ(f_lseek(&f, 1030), FR_OK);
    // Offset 1030 is in sector 2 again. If the old buffer were still used, these ten bytes would
    // come from the first pattern.
    ASSERT_EQ(f_read(&f, got.data(), 10, &n), FR_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, base.begin() + 1030));
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    // Reading through a new handle checks the device's contents, including bytes 4096 to 8191,
    // which the whole-sector write must not touch.
    ASSERT_EQ(v.get("/f", &back), FR_OK);
    EXPECT_EQ(back, base);
}

TEST(FatFile, OpenModes) {
    Vol v;
    ASSERT_EQ(v.put("/exists.txt", {'a', 'b', 'c'}), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/dir"), FR_OK);
    struct Case {
        const char *path;
        BYTE mode;
        FRESULT result;
        FSIZE_t pos; // position after open
        FSIZE_t size;
    };
    // The rows run in order on one volume, and files made by one row stay for those after it.
    const Case cases[] = {
        {"/exists.txt", FA_READ, FR_OK, 0, 3},
        {"/missing.txt", FA_READ, FR_NO_FILE, 0, 0},
        {"/nodir/x.txt", FA_READ, FR_NO_PATH, 0, 0},
        {"/exists.txt/x", FA_READ, FR_NO_PATH, 0, 0},
        {"/exists.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST, 0, 0},
        {"/exists.txt", FA_WRITE | FA_OPEN_ALWAYS, FR_OK, 0, 3},
        {"/exists.txt", FA_WRITE | FA_OPEN_APPEND, FR_OK, 3, 3},
        {"/exists.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_OK, 0, 0},
        {"/new1.txt", FA_WRITE | FA_CREATE_NEW, FR_OK, 0, 0},
        {"/new2.txt", FA_WRITE | FA_OPEN_APPEND, FR_OK, 0, 0},
        {"/dir", FA_READ, FR_NO_FILE, 0, 0},
        {"/dir", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED, 0, 0},
        {"/", FA_READ, FR_INVALID_NAME, 0, 0},
        {"", FA_READ, FR_INVALID_NAME, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " mode " << (int)c.mode);
        // Puts the three bytes back before each row on this file, because a row with
        // FA_CREATE_ALWAYS empties it and the expected sizes assume "abc".
        if (std::string(c.path) == "/exists.txt") {
            ASSERT_EQ(v.put("/exists.txt", {'a', 'b', 'c'}), FR_OK);
        }
        FIL f;
        ASSERT_EQ(f_open(&v.fs, &f, c.path, c.mode), c.result);
        if (c.result != FR_OK) {
            // A failed open must leave the FIL invalid, so that closing it is refused instead of
            // acting on whatever the structure held.
            EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
            continue;
        }
        EXPECT_EQ(f_tell(&f), c.pos);
        EXPECT_EQ(f_size(&f), c.size);
        EXPECT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT); // closing twice
    }
    // Reading needs FA_READ and writing FA_WRITE.
    FIL f;
    char buf[4];
    UINT n;
    // The last row on this file emptied it, so a read with the right mode would return FR_OK and 0
    // bytes. FR_DENIED shows that the mode is checked first.
    ASSERT_EQ(f_open(&v.fs, &f, "/exists.txt", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
    f_close(&f);
    ASSERT_EQ(f_open(&v.fs, &f, "/exists.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, buf, 1, &n), FR_DENIED);
    f_close(&f);
    // A read-only file refuses writing and removal.
    ASSERT_EQ(f_chmod(&v.fs, "/exists.txt", AM_RDO, AM_RDO), FR_OK);
    EXPECT_EQ(f_open(&v.fs, &f, "/exists.txt", FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_unlink(&v.fs, "/exists.txt"), FR_DENIED);
    ASSERT_EQ(f_chmod(&v.fs, "/exists.txt", 0, AM_RDO), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/exists.txt"), FR_OK);
}

TEST(FatFile, SeekExtendsWithZerosAndStopsWhenFull) {
    Vol v;
    // Leave old data in free clusters: write a file of 0xEE and remove it.
    ASSERT_EQ(v.put("/junk", std::vector<uint8_t>(20000, 0xEE)), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/junk"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/sparse", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, "0123456789", 10, &n), FR_OK);
    // In write mode, seeking from 10 to 5000 lengthens the file to 5000 bytes, and bytes 10 to
    // 4999 must read as zeros whatever their clusters held before.
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f_tell(&f), 5000u);
    EXPECT_EQ(f_size(&f), 5000u);
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(v.get("/sparse", &back), FR_OK);
    // 5000 bytes up to the seek target plus the three of "end".
    ASSERT_EQ(back.size(), 5003u);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 10), "0123456789");
    EXPECT_TRUE(std::all_of(back.begin() + 10, back.begin() + 5000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(back.begin() + 5000, back.end()), "end");

    // Read mode: seeking past the end stops at the end.
    ASSERT_EQ(f_open(&v.fs, &f, "/sparse", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 1u << 20), FR_OK);
    EXPECT_EQ(f_tell(&f), 5003u);
    f_close(&f);

    // Extending beyond the free space stops at the last cluster that could be had.
    DWORD free_before = v.free_clusters();
    ASSERT_EQ(f_open(&v.fs, &f, "/huge", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // 10 MiB is far more than the volume holds. f_lseek still returns FR_OK, so a caller has to
    // compare f_tell with the position it asked for.
    ASSERT_EQ(f_lseek(&f, 10u << 20), FR_OK);
    // "/sparse" has 10 of the 972 clusters, which leaves 962, and the position stops at 962 * 512
    // = 492544.
    EXPECT_EQ(f_tell(&f), (FSIZE_t)free_before * 512);
    EXPECT_EQ(v.free_clusters(), 0u);
    // And a write on a full volume writes nothing, without an error.
    ASSERT_EQ(f_write(&f, "x", 1, &n), FR_OK);
    // The short count is the only sign of a full volume here, so callers of f_write must check it
    // as well as the result.
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/huge"), FR_OK);
    EXPECT_EQ(v.free_clusters(), free_before);
}

TEST(FatFile, WriteStopsWhenTheVolumeIsFull) {
    Vol v;
    DWORD total = v.free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/fill", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // 972 * 512 = 497664 bytes fit, and 5000 more are asked for in the same call.
    auto data = pattern(total * 512 + 5000, 9);
    UINT n = 0;
    ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &n), FR_OK);
    EXPECT_EQ(n, total * 512);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(v.get("/fill", &back), FR_OK);
    // Only the part that was taken can be compared, and it must be the start of data without gaps.
    data.resize(n);
    EXPECT_EQ(back, data);
    // No room for a directory either.
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FR_DENIED);
}

TEST(FatFile, TruncateGivesClustersBack) {
    Vol v;
    DWORD total = v.free_clusters();
    auto data = pattern(10000, 3);
    ASSERT_EQ(v.put("/t", data), FR_OK);
    // 10000 / 512 is 19.5, so the file takes 20 clusters.
    EXPECT_EQ(v.free_clusters(), total - 20);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/t", FA_READ | FA_WRITE), FR_OK);
    // At a cluster edge the third cluster must be kept and the fourth freed; a cut one cluster off
    // would show in the free count below.
    ASSERT_EQ(f_lseek(&f, 1536), FR_OK); // exactly three clusters
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.free_clusters(), total - 3);
    std::vector<uint8_t> back;
    ASSERT_EQ(v.get("/t", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 1536));
    ASSERT_EQ(f_open(&v.fs, &f, "/t", FA_WRITE), FR_OK);
    // A fresh open starts at position 0, so no seek is needed to cut the whole file.
    ASSERT_EQ(f_truncate(&f), FR_OK); // at 0: no clusters at all
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.free_clusters(), total);
    // Truncating a read-only handle is refused.
    ASSERT_EQ(f_open(&v.fs, &f, "/t", FA_READ), FR_OK);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    f_close(&f);
}

TEST(FatFile, RemovedOrRenamedWhileOpen) {
    // Without an open-file table a file can be removed while open. Closing it then must
    // not write its size and cluster into the slot of whatever entry took that place.
    Vol v;
    ASSERT_EQ(v.put("/a", pattern(100, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/a", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT n;
    auto more = pattern(5000, 2);
    // The file has grown to 5100 bytes in the FIL, while its directory entry still awaits the
    // update that closing would make.
    ASSERT_EQ(f_write(&f, more.data(), (UINT)more.size(), &n), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/a"), FR_OK);
    auto b = pattern(700, 3);
    ASSERT_EQ(v.put("/b", b), FR_OK); // takes the first free slot: a's old one
    // Closing has to notice that the entry in its old slot is no longer its own. Writing there
    // would give "/b" the size and first cluster of the removed file.
    EXPECT_EQ(f_close(&f), FR_NO_FILE);
    std::vector<uint8_t> back;
    ASSERT_EQ(v.get("/b", &back), FR_OK);
    EXPECT_EQ(back, b);
    // Renamed while open: the old entry is gone, the new one keeps what was synced.
    ASSERT_EQ(f_open(&v.fs, &f, "/b", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // Ten bytes are appended at 700 but not synced before the rename, so the entry that moves to
    // "/c" still says 700 bytes and the file reads back as b.
    ASSERT_EQ(f_write(&f, more.data(), 10, &n), FR_OK);
    ASSERT_EQ(f_rename(&v.fs, "/b", "/c"), FR_OK);
    EXPECT_EQ(f_close(&f), FR_NO_FILE);
    ASSERT_EQ(v.get("/c", &back), FR_OK);
    EXPECT_EQ(back, b);
}

TEST(FatFile, FastSeekMap) {
    Vol v;
    // Interleave two files so that their chains are fragmented.
    FIL a, b;
    ASSERT_EQ(f_open(&v.fs, &a, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto data = pattern(30 * 512, 5);
    UINT n;
    // In each round "/a" takes one cluster and "/b" the next, so no two clusters of "/a" are
    // adjacent.
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(f_write(&a, data.data() + i * 512, 512, &n), FR_OK);
        ASSERT_EQ(f_write(&b, "x", 1, &n), FR_OK);
        ASSERT_EQ(f_sync(&b), FR_OK);
        // Moves "/b" to the end of its current cluster, so that the single byte of the next round
        // needs a new one.
        ASSERT_EQ(f_lseek(&b, 512 * (i + 1)), FR_OK); // one cluster per step
    }
    f_close(&a);
    f_close(&b);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/a", FA_READ), FR_OK);
    // Element 0 tells f_lseek how many DWORDs the table has. When that is too few, f_lseek puts
    // the needed number there instead, so a two-element table is enough to ask for the size.
    DWORD small[2] = {2, 0};
    f.cltbl = small;
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    DWORD need = small[0];
    // One DWORD for the size, one for the end mark and two for each fragment: 2 + 60 = 62.
    EXPECT_EQ(need, 2u + 2u * 30); // 30 fragments of one cluster
    std::vector<DWORD> tbl(need);
    tbl[0] = need;
    f.cltbl = tbl.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    std::mt19937 rng(1);
    for (int i = 0; i < 200; i++) {
        // The + 1 lets the position reach the end of the file at 15360, where a read gives 0
        // bytes.
        FSIZE_t pos = rng() % (data.size() + 1);
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        uint8_t buf[700];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        // Near the end the read is cut short: from position 15000 only 360 of the 700 bytes are
        // left.
        ASSERT_EQ(br, std::min<size_t>(sizeof buf, data.size() - pos));
        ASSERT_TRUE(std::equal(buf, buf + br, data.begin() + (long)pos)) << "at " << pos;
    }
    // With the map in use the chain is not extended or walked, so a target of 1 GiB simply ends at
    // the file size.
    ASSERT_EQ(f_lseek(&f, 1u << 30), FR_OK); // fast-seek mode clamps to the size
    EXPECT_EQ(f_tell(&f), data.size());
    f_close(&f);
}

TEST(FatNames, InvalidNamesAreRefused) {
    Vol v;
    // Besides the reserved characters: " " and "..." have nothing left once trailing spaces and
    // dots are dropped, "\x01" and "\x7f" are control characters, and "\xff\xfe" and "\xc3" are
    // not valid UTF-8.
    const char *bad[] = {"a*b", "a?b", "a:b", "a<b", "a>b", "a|b", "a\"b", " ", "...", "a\x01",
                         "\xff\xfe", "\xc3", "bad\x7f"};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        FIL f;
        std::string path = std::string("/") + name;
        EXPECT_EQ(f_open(&v.fs, &f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
        EXPECT_EQ(f_mkdir(&v.fs, path.c_str()), FR_INVALID_NAME);
    }
    // A refused name must leave no entry behind, not even a part of a long one.
    EXPECT_EQ(v.list("/"), std::vector<std::string>{});
    // 255 characters is the longest name; also with characters of several bytes.
    std::string n255(255, 'x');
    std::string n256(256, 'x');
    ASSERT_EQ(v.put(("/" + n255).c_str(), {1}), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, ("/" + n256).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    std::string wide;
    // Each character is three bytes in UTF-8 but one unit in UTF-16. The name is 765 bytes long
    // and still within the limit, which counts UTF-16 units.
    for (int i = 0; i < 255; i++) wide += "\xe2\x82\xac"; // euro sign
    ASSERT_EQ(v.put(("/" + wide).c_str(), {2}), FR_OK);
    auto names = v.list("/");
    // Strings compare as unsigned bytes, so 'x' (0x78) sorts before 0xE2.
    EXPECT_EQ(names, (std::vector<std::string>{n255, wide}));
}

TEST(FatNames, LongNamesCaseAndShortNames) {
    Vol v;
    struct Case {
        const char *created;
        const char *altname; // the short name made for it
        bool has_lfn;        // a long-name entry is needed
    };
    const Case cases[] = {
        {"CODE.PY", "CODE.PY", false},
        {"code.py", "CODE.PY", false},       // lower case kept in the case flags
        {"Makefile", "MAKEFILE", true},      // mixed case needs a long name
        {"settings.toml", "SETTIN~1.TOM", true},
        {"settings.tomb", "SETTIN~2.TOM", true},
        {".Trashes", "TRASHE~1", true},
        {"a b.txt", "AB~1.TXT", true},
        {"x+y=z[1].c", "X_Y_Z_~1.C", true},
        {"Ärger.txt", "_RGER~1.TXT", true},
        {"emoji \xf0\x9f\x98\x80.txt", "EMOJI_~1.TXT", true},
        {"many.dots.in.name", "MANYDO~1.NAM", true},
    };
    // Counts the occupied slots of the root, which starts at sector 4. A slot is 32 bytes; a first
    // byte of 0 ends the directory and 0xE5 marks a removed entry. Long-name slots are counted
    // too, which is what the checks below rely on.
    auto used_entries = [&]() {
        const uint8_t *root = v.disk.data.data() + 4 * 512;
        int used = 0;
        for (int i = 0; i < 512 && root[i * 32]; i++) used += root[i * 32] != 0xE5;
        return used;
    };
    // Counts UTF-16 units in a UTF-8 string: continuation bytes (10xxxxxx) are skipped, and a lead
    // byte from 0xF0 on counts as two, since such characters need a surrogate pair. The emoji
    // counts 2, "Ä" counts 1.
    auto utf16_len = [](const char *s) {
        size_t n = 0;
        for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
            if ((*p & 0xC0) != 0x80) n += (*p >= 0xF0) ? 2 : 1;
        }
        return n;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.created);
        int before = used_entries();
        ASSERT_EQ(v.put((std::string("/") + c.created).c_str(), {7}), FR_OK);
        // A long-name entry holds 13 UTF-16 units, rounded up: "settings.toml" with 13 needs one,
        // "many.dots.in.name" with 17 needs two. The short entry adds one more in either case.
        size_t lfn_entries = c.has_lfn ? (utf16_len(c.created) + 12) / 13 : 0;
        EXPECT_EQ(used_entries() - before, (int)(1 + lfn_entries));
        FILINFO fno;
        ASSERT_EQ(f_stat(&v.fs, c.created, &fno), FR_OK);
        EXPECT_STREQ(fno.fname, c.created);
        EXPECT_STREQ(fno.altname, c.altname);
        // Keep settings.toml: the next similar name gets the next number.
        if (std::string(c.created) != "settings.toml") {
            ASSERT_EQ(f_unlink(&v.fs, c.created), FR_OK);
        }
        // Removing a file must clear its long-name slots along with the short one. The kept
        // "settings.toml" holds two, one of each kind.
        EXPECT_EQ(used_entries() - before, std::string(c.created) == "settings.toml" ? 2 : 0);
    }
    // Matching ignores case, in long names beyond ASCII too, and short names work as
    // aliases.
    ASSERT_EQ(v.put("/ReadMe.Txt", {1}), FR_OK);
    ASSERT_EQ(v.put("/Ärger Über Straße.txt", {2}), FR_OK);
    ASSERT_EQ(v.put("/A long file name.txt", {3}), FR_OK);
    const char *aliases[][2] = {
        {"README.TXT", "ReadMe.Txt"},
        {"readme.txt", "ReadMe.Txt"},
        {"ärger über straße.TXT", "Ärger Über Straße.txt"},
        {"ALONGF~1.TXT", "A long file name.txt"},
        {"a LONG file NAME.txt", "A long file name.txt"},
    };
    for (auto &a : aliases) {
        SCOPED_TRACE(a[0]);
        FILINFO fno;
        ASSERT_EQ(f_stat(&v.fs, a[0], &fno), FR_OK);
        EXPECT_STREQ(fno.fname, a[1]);
    }
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, "/readme.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
}

TEST(FatNames, ManySimilarLongNamesGetDistinctShortNames) {
    // Each file takes three root entries, two for the long name and one for the short, so 150
    // files use 450 of the 512.
    Vol v(4000);
    for (int i = 0; i < 150; i++) {
        std::string name = "/longfilename_" + std::to_string(i) + ".txt";
        ASSERT_EQ(v.put(name.c_str(), {(uint8_t)i}), FR_OK) << name;
    }
    std::vector<std::string> alts;
    FF_DIR d;
    FILINFO fno;
    ASSERT_EQ(f_opendir(&v.fs, &d, "/"), FR_OK);
    while (f_readdir(&d, &fno) == FR_OK && fno.fname[0]) alts.push_back(fno.altname);
    f_closedir(&d);
    ASSERT_EQ(alts.size(), 150u);
    std::sort(alts.begin(), alts.end());
    // On a sorted list std::unique returns the end only if no two neighbours are equal, so this
    // holds when no short name occurs twice.
    EXPECT_EQ(std::unique(alts.begin(), alts.end()), alts.end());
    // Samples files 0, 37, 74, 111 and 148. The single byte in each is its own number, so a long
    // name leading to another file's data would show.
    for (int i = 0; i < 150; i += 37) {
        std::string name = "/longfilename_" + std::to_string(i) + ".txt";
        std::vector<uint8_t> back;
        ASSERT_EQ(v.get(name.c_str(), &back), FR_OK);
        EXPECT_EQ(back, std::vector<uint8_t>{(uint8_t)i});
    }
}

TEST(FatDirs, MakeRemoveAndList) {
    Vol v;
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    // A path without a leading slash starts from the current directory, which is the root after
    // mounting.
    ASSERT_EQ(f_mkdir(&v.fs, "lib/sub"), FR_OK);
    ASSERT_EQ(v.put("/lib/sub/x.py", {1}), FR_OK);
    EXPECT_EQ(f_mkdir(&v.fs, "/lib"), FR_EXIST);
    EXPECT_EQ(f_mkdir(&v.fs, "/nope/sub"), FR_NO_PATH);
    EXPECT_EQ(v.list("/lib"), std::vector<std::string>{"sub"}); // no dot entries
    EXPECT_EQ(f_unlink(&v.fs, "/lib"), FR_DENIED);              // not empty
    EXPECT_EQ(f_unlink(&v.fs, "/lib/sub/.."), FR_INVALID_NAME);
    EXPECT_EQ(f_unlink(&v.fs, "/"), FR_INVALID_NAME);
    EXPECT_EQ(f_unlink(&v.fs, "/lib/missing"), FR_NO_FILE);
    ASSERT_EQ(f_chdir(&v.fs, "/lib/sub"), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "x.py"), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/lib/sub"), FR_DENIED); // the current directory
    // Leaving "sub" comes first, because the current directory cannot be removed.
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "sub"), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, "/"), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "lib"), FR_OK);
    EXPECT_EQ(v.list("/"), std::vector<std::string>{});
    // Back to the count of a fresh volume: the clusters of the file and of both directories have
    // been freed.
    EXPECT_EQ(v.free_clusters(), 972u);
    // Opening a file as a directory.
    ASSERT_EQ(v.put("/f", {1}), FR_OK);
    FF_DIR d;
    EXPECT_EQ(f_opendir(&v.fs, &d, "/f"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&v.fs, &d, "/missing"), FR_NO_PATH);
    // The failed f_opendir above leaves d invalid, and f_readdir has to refuse it before doing
    // anything else.
    EXPECT_EQ(f_readdir(&d, nullptr), FR_INVALID_OBJECT);
}

TEST(FatDirs, DirectoriesGrowBeyondOneCluster) {
    Vol v;
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    std::vector<std::string> want;
    // A cluster holds 512 / 32 = 16 entries. 60 files with 3 entries each plus the two dot entries
    // make 182, so the directory grows to 12 clusters, and some names straddle two of them.
    for (int i = 0; i < 60; i++) { // long names: 3 entries each, many clusters
        std::string n = "entry number " + std::to_string(i);
        ASSERT_EQ(v.put(("/d/" + n).c_str(), {(uint8_t)i}), FR_OK);
        want.push_back(n);
    }
    // Text order puts "entry number 10" before "entry number 2", just as list() sorts.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(v.list("/d"), want);
    // The fixed-size root fills up: 512 entries.
    int made = 0;
    for (int i = 0; i < 600; i++) {
        std::string n = "/R" + std::to_string(i);
        // These names fit a short entry and the files are empty, so each takes one root slot and
        // no cluster. The slots are then what runs out.
        FRESULT r = v.put(n.c_str(), {});
        if (r == FR_DENIED) break;
        ASSERT_EQ(r, FR_OK);
        made++;
    }
    // Below 600, so the loop ended through FR_DENIED and not by its own limit.
    EXPECT_EQ(made, 511); // one root entry is /d
}

TEST(FatDirs, ChdirAndGetcwd) {
    Vol v;
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/Long Directory Name"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/Long Directory Name/c"), FR_OK);
    struct Case {
        const char *to;
        FRESULT result;
        const char *cwd;
    };
    // Each row starts from the directory the row before it left, so the order matters. A failed
    // change, as with "missing", must leave the current directory as it was.
    const Case cases[] = {
        {"/a", FR_OK, "/a"},
        {"long directory name", FR_OK, "/a/Long Directory Name"},
        {"c", FR_OK, "/a/Long Directory Name/c"},
        {"..", FR_OK, "/a/Long Directory Name"},
        {"../..", FR_OK, "/"},
        {"..", FR_OK, "/"},          // above the root stays at the root
        {"./a/./", FR_OK, "/a"},
        {"missing", FR_NO_PATH, "/a"},
        {"/a/Long Directory Name/c/", FR_OK, "/a/Long Directory Name/c"},
        {"/", FR_OK, "/"},
    };
    ASSERT_EQ(v.put("/a/file", {1}), FR_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(f_chdir(&v.fs, c.to), c.result);
        char cwd[128];
        ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
        // The path comes back with the stored spelling, even where the directory was entered in
        // lower case.
        EXPECT_STREQ(cwd, c.cwd);
    }
    EXPECT_EQ(f_chdir(&v.fs, "/a/file"), FR_NO_PATH);
    ASSERT_EQ(f_chdir(&v.fs, "/a/Long Directory Name/c"), FR_OK);
    char tiny[10];
    // The path has 24 characters and cannot fit in 10 bytes; the call reports that instead of
    // giving a shortened path.
    EXPECT_EQ(f_getcwd(&v.fs, tiny, sizeof tiny), FR_NOT_ENOUGH_CORE);
    // Relative paths resolve against the current directory.
    ASSERT_EQ(v.put("rel.txt", {4}), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(v.get("/a/Long Directory Name/c/rel.txt", &back), FR_OK);
    // From c, two steps up lead past "Long Directory Name" to "/a", where "file" holds the byte 1.
    ASSERT_EQ(v.get("../../file", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>{1});
}

TEST(FatDirs, Rename) {
    Vol v;
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/b"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/c"), FR_OK);
    ASSERT_EQ(v.put("/a/b/f.txt", {1, 2, 3}), FR_OK);
    ASSERT_EQ(v.put("/g.txt", {9}), FR_OK);
    struct Case {
        const char *from, *to;
        FRESULT result;
    };
    // The failing rows come first and must change nothing, since the later ones build on the same
    // files. "/G.TXT" exists only once the row before it has run.
    const Case cases[] = {
        {"/g.txt", "/a/b/f.txt", FR_EXIST},
        {"/missing", "/x", FR_NO_FILE},
        {"/g.txt", "/missing/x", FR_NO_PATH},
        {"/a", "/a/b/inside", FR_INVALID_NAME}, // into its own subtree
        {"/a", "/a/b", FR_EXIST},
        {"/a/b/..", "/z", FR_INVALID_NAME},
        {"/g.txt", "/G.TXT", FR_OK},             // only the case changes
        {"/G.TXT", "/c/A much longer name.txt", FR_OK},
        {"/a/b", "/c/b moved", FR_OK},           // a directory to another parent
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(f_rename(&v.fs, c.from, c.to), c.result);
    }
    EXPECT_EQ(v.list("/"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(v.list("/c"), (std::vector<std::string>{"A much longer name.txt", "b moved"}));
    std::vector<uint8_t> back;
    ASSERT_EQ(v.get("/c/b moved/f.txt", &back), FR_OK);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
    // The moved directory's ".." leads to its new parent.
    ASSERT_EQ(f_chdir(&v.fs, "/c/b moved/.."), FR_OK);
    char cwd[64];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/c");
    ASSERT_EQ(v.get("A much longer name.txt", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>{9});
}

TEST(FatVolume, LabelInRootEntryAndBootSector) {
    for (uint32_t sectors : {1008u, 140000u}) {
        Vol v(sectors, sectors > 100000 ? FM_FAT32 | FM_SFD : FM_ANY | FM_SFD);
        ASSERT_EQ(v.mount_result, FR_OK);
        // The label field starts at byte 71 in a FAT32 boot sector and at byte 43 in the others,
        // because the FAT32 fields come before it.
        const size_t lab = v.fs.fs_type == FS_FAT32 ? 71 : 43;
        char label[34];
        DWORD vsn = 0;
        ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FR_OK);
        EXPECT_STREQ(label, "");
        EXPECT_EQ(vsn, 0x12345678u);
        ASSERT_EQ(f_setlabel(&v.fs, "Brindle"), FR_OK); // stored in upper case
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "BRINDLE");
        // The boot sector's label is a fixed 11-byte field filled up with spaces, while f_getlabel
        // returns it without them.
        EXPECT_EQ(std::string((const char *)&v.disk.data[lab], 11), "BRINDLE    ");
        if (v.fs.fs_type == FS_FAT32) {
            // FAT32 keeps a backup boot sector in sector 6, and the label must be changed there
            // too.
            EXPECT_EQ(std::string((const char *)&v.disk.data[6 * 512 + lab], 11), "BRINDLE    ");
        }
        ASSERT_EQ(f_setlabel(&v.fs, "MY DISK"), FR_OK); // replaced, not added
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "MY DISK");
        EXPECT_EQ(v.list("/"), std::vector<std::string>{}); // the label is not a file
        for (const char *bad : {"TOO LONG LABEL", "A.B", "A*", "a/b", " LEAD"}) {
            EXPECT_EQ(f_setlabel(&v.fs, bad), FR_INVALID_NAME) << bad;
        }
        ASSERT_EQ(f_setlabel(&v.fs, ""), FR_OK); // removes it
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "");
        // With no label set, the boot sector goes back to the filler text that a fresh format
        // writes.
        EXPECT_EQ(std::string((const char *)&v.disk.data[lab], 11), "NO NAME    ");
    }
}

TEST(FatVolume, UtimeAndTimestamps) {
    Vol v;
    ASSERT_EQ(v.put("/t.py", {1}), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&v.fs, "/t.py", &fno), FR_OK);
    // A FAT date holds the years since 1980 from bit 9, the month from bit 5 and the day below
    // that: 36 means 2016.
    EXPECT_EQ(fno.fdate, (36 << 9) | (9 << 5) | 1); // 2016-09-01 from the device's clock
    // A FAT time holds the hour from bit 11, the minute from bit 5 and the seconds in steps of
    // two: 17 means 34 s, so this is 16:43:34.
    EXPECT_EQ(fno.ftime, (16 << 11) | (43 << 5) | 17);
    FILINFO t = {};
    t.fdate = (44 << 9) | (2 << 5) | 29; // 2024-02-29
    // The 29 stands for 58 seconds, so this is 23:59:58.
    t.ftime = (23 << 11) | (59 << 5) | 29;
    ASSERT_EQ(f_utime(&v.fs, "/t.py", &t), FR_OK);
    ASSERT_EQ(f_stat(&v.fs, "/t.py", &fno), FR_OK);
    EXPECT_EQ(fno.fdate, t.fdate);
    EXPECT_EQ(fno.ftime, t.ftime);
    EXPECT_EQ(f_utime(&v.fs, "/missing", &t), FR_NO_FILE);
    EXPECT_EQ(f_stat(&v.fs, "/", &fno), FR_INVALID_NAME); // the root has no entry
}

TEST(FatVolume, WriteProtectionRefusesEveryChange) {
    Vol v;
    ASSERT_EQ(v.put("/keep.txt", {1, 2}), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    v.disk.protect = true;
    // A copy of the whole disk. The result codes alone would not show a call that changed a sector
    // before it was refused.
    auto snapshot = v.disk.data;
    FIL f;
    FILINFO t = {};
    EXPECT_EQ(f_open(&v.fs, &f, "/new", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&v.fs, &f, "/keep.txt", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/e"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "/keep.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(&v.fs, "/keep.txt", "/x"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_utime(&v.fs, "/keep.txt", &t), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkfs(&v.fs, FM_ANY | FM_SFD, 0, nullptr, 0), FR_WRITE_PROTECTED);
    EXPECT_EQ(v.disk.data, snapshot);
    // Reading goes on.
    std::vector<uint8_t> back;
    // The refused f_mkfs above must also have left the mounted volume usable, since this read goes
    // through the same FATFS.
    EXPECT_EQ(v.get("/keep.txt", &back), FR_OK);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2}));
    v.disk.protect = false;
    EXPECT_EQ(f_mkdir(&v.fs, "/e"), FR_OK);
    // A device that refuses a write itself: the write-protected result, not a disk error.
    FIL w;
    ASSERT_EQ(f_open(&v.fs, &w, "/keep.txt", FA_WRITE), FR_OK);
    UINT n;
    // Two whole sectors, which go to the device within f_write itself. A few bytes would stay in
    // the file's buffer, and the refusal would only come up later.
    std::vector<uint8_t> block(1024, 1);
    v.disk.refuse_writes = true;
    EXPECT_EQ(f_write(&w, block.data(), (UINT)block.size(), &n), FR_WRITE_PROTECTED);
    // The file remembers the failure, so closing reports it again.
    EXPECT_EQ(f_close(&w), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/f"), FR_WRITE_PROTECTED);
    v.disk.refuse_writes = false;
}

TEST(FatVolume, DiskErrorsAreReportedAndSticky) {
    Vol v;
    ASSERT_EQ(v.put("/a", pattern(3000, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // fail_after is the number of disk calls that still succeed: 0 makes the next one fail, and -1
    // turns failing off.
    v.disk.fail_after = 0;
    auto data = pattern(5000, 2);
    UINT n;
    EXPECT_EQ(f_write(&f, data.data(), (UINT)data.size(), &n), FR_DISK_ERR);
    EXPECT_EQ(f_write(&f, data.data(), 1, &n), FR_DISK_ERR); // the file stays failed
    EXPECT_EQ(f_error(&f), FR_DISK_ERR);
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    std::vector<uint8_t> back;
    EXPECT_EQ(v.get("/a", &back), FR_DISK_ERR);
    v.disk.fail_after = -1;
    // The error sticks to the open file and not to the volume: once the disk works again, a new
    // open succeeds without another mount.
    EXPECT_EQ(v.get("/a", &back), FR_OK);
    EXPECT_EQ(back, pattern(3000, 1));
    // Each operation fails at each possible disk call without harm to the process.
    for (int k = 0; k < 40; k++) {
        // Raising k by one moves the failure to the next disk call of the sequence. The results
        // are not checked, as they depend on k and on what earlier rounds left behind, such as an
        // existing "/dd".
        v.disk.fail_after = k;
        f_mkdir(&v.fs, "/dd");
        v.put("/dd/x with long name", pattern(2000, 3));
        f_rename(&v.fs, "/dd/x with long name", "/y");
        f_unlink(&v.fs, "/y");
        v.disk.fail_after = -1;
    }
    // Whatever the interrupted calls left half done, the volume must still be recognised.
    EXPECT_EQ(f_mount(&v.fs), FR_OK);
}

TEST(FatVolume, RemountInvalidatesOpenObjects) {
    Vol v;
    ASSERT_EQ(v.put("/a", {1}), FR_OK);
    FIL f;
    FF_DIR d;
    ASSERT_EQ(f_open(&v.fs, &f, "/a", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&v.fs, &d, "/"), FR_OK);
    // Mounting again drops what the old objects were based on. The structures f and d themselves
    // are untouched, so their next use has to detect this.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    char c;
    UINT n;
    FILINFO fno;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fno), FR_INVALID_OBJECT);
    ASSERT_EQ(f_umount(&v.fs), FR_OK);
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    // A call on an unmounted volume mounts it again.
    EXPECT_EQ(f_stat(&v.fs, "/a", &fno), FR_OK);
    v.disk.not_ready = true;
    EXPECT_EQ(f_mount(&v.fs), FR_NOT_READY);
}

TEST(FatVolume, DamagedBootSectorsAreNoFileSystem) {
    // Overwrites bytes of a good boot sector from offset at on; one field is wrong and the rest
    // stays valid.
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Fields of two bytes are low byte first. {1, 2} is 513 root entries, 30 sectors are fewer
    // than the 36 before the data area, 0x03F1 = 1009 is one more than the disk has, and a
    // one-sector FAT holds 341 entries where 974 are needed.
    const Case cases[] = {
        {"sector size 1024", 11, {0x00, 0x04}},
        {"sector size 0", 11, {0, 0}},
        {"cluster size 3", 13, {3}},
        {"cluster size 0", 13, {0}},
        {"no reserved sectors", 14, {0, 0}},
        {"no FATs", 16, {0}},
        {"three FATs", 16, {3}},
        {"root entries not whole sectors", 17, {1, 2}},
        {"no root entries", 17, {0, 0}},
        {"no sectors", 19, {0, 0}},
        {"fewer sectors than the system area", 19, {30, 0}},
        {"larger than the disk", 19, {0xF1, 0x03}},
        {"FAT too small", 22, {1, 0}},
        {"no FAT size", 22, {0, 0}},
        {"exFAT", 0, {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '}},
        {"no jump and no signature", 0, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vol v;
        // This case needs a second change, because bytes is written to one place only and the
        // signature is at the end of the sector.
        if (std::string(c.what) == "no jump and no signature") v.disk.data[510] = 0;
        std::copy(c.bytes.begin(), c.bytes.end(), v.disk.data.begin() + (long)c.at);
        EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);
        FIL f;
        // Opening a file on an unmounted volume tries to mount it, so it must come to the same
        // result.
        EXPECT_EQ(f_open(&v.fs, &f, "/x", FA_READ), FR_NO_FILESYSTEM);
    }
    // A FAT32 volume whose root cluster lies outside the volume.
    Vol v32(140000, FM_FAT32 | FM_SFD);
    // The root's cluster number is at bytes 44 to 47. With three bytes set to 0xFF it is about
    // 16.7 million, far above the number of clusters on this disk.
    v32.disk.data[44] = 0xFF;
    v32.disk.data[45] = 0xFF;
    v32.disk.data[46] = 0xFF;
    EXPECT_EQ(f_mount(&v32.fs), FR_NO_FILESYSTEM);
}

TEST(FatVolume, BrokenChainsEndInErrorsNotLoops) {
    Vol v;
    ASSERT_EQ(v.put("/loop.bin", pattern(3000, 1)), FR_OK); // clusters 2..7
    ASSERT_EQ(f_mkdir(&v.fs, "/dir"), FR_OK);                // cluster 8
    // Sets one 12-bit FAT entry on the disk. Entry cl starts at byte cl * 1.5 and shares a byte
    // with its neighbour, whose four bits are kept: entry 4 is byte 6 and the low half of byte 7,
    // entry 5 the high half of byte 7 and byte 8. val must fit in 12 bits.
    auto set_fat12 = [&](DWORD cl, DWORD val) {
        uint8_t *fat = v.disk.data.data() + 512;
        UINT bc = cl + cl / 2;
        if (cl & 1) {
            fat[bc] = (uint8_t)((fat[bc] & 0x0F) | (val << 4));
            fat[bc + 1] = (uint8_t)(val >> 4);
        } else {
            fat[bc] = (uint8_t)val;
            fat[bc + 1] = (uint8_t)((fat[bc + 1] & 0xF0) | ((val >> 8) & 0x0F));
        }
    };
    set_fat12(4, 2); // 2 -> 3 -> 4 -> 2 ...
    set_fat12(8, 8); // the directory's cluster points to itself
    // The disk was changed directly, so the volume is mounted again to drop any sector held in
    // memory. The same goes for the later changes.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    std::vector<uint8_t> back;
    // 3000 bytes need six clusters, so the walk is 2, 3, 4, 2, 3, 4 and then ends. The data is not
    // compared, as half of it comes from the wrong clusters.
    EXPECT_EQ(v.get("/loop.bin", &back), FR_OK); // the size bounds the walk...
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/loop.bin", FA_READ), FR_OK);
    DWORD tbl[64] = {64};
    f.cltbl = tbl;
    // Building the map follows the chain to its end mark and not to the file size, so it needs its
    // own limit on a loop.
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_INT_ERR); // ...and a map walk stops
    f_close(&f);
    // A size far beyond the volume over the looped chain: reading and seeking stop
    // at the volume's cluster count instead of going round for 4 GiB.
    uint8_t *entry = v.disk.data.data() + 4 * 512; // first root entry: loop.bin
    // Makes sure this is the entry of "/loop.bin" before its size field is changed.
    ASSERT_EQ(std::string((const char *)entry, 11), "LOOP    BIN");
    entry[28] = entry[29] = entry[30] = entry[31] = 0xFF;
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.get("/loop.bin", &back, 65536), FR_INT_ERR);
    ASSERT_EQ(f_open(&v.fs, &f, "/loop.bin", FA_READ), FR_OK);
    EXPECT_EQ(f_lseek(&f, 0xFFFFFFF0u), FR_INT_ERR);
    f_close(&f);
    // 3000 = 0x0BB8, stored low byte first as B8 0B in the size field at bytes 28 to 31.
    entry[28] = 3000 & 0xFF;
    entry[29] = 3000 >> 8;
    entry[30] = entry[31] = 0;
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    // Listing the self-linked directory ends (at the directory size limit).
    std::vector<std::string> names = v.list("/dir");
    EXPECT_EQ(names, std::vector<std::string>{});
    // A chain running into a free entry: reads beyond it fail.
    set_fat12(4, 0);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    // 2 -> 3 -> 4 covers 1536 bytes of the 3000. Entry 4 now says free, which is no valid
    // successor, so the read stops with an error.
    EXPECT_EQ(v.get("/loop.bin", &back), FR_INT_ERR);
    // Removing the looped file frees what it can and leaves a usable volume.
    set_fat12(4, 2);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/loop.bin"), FR_OK);
    ASSERT_EQ(v.put("/after", pattern(1000, 2)), FR_OK);
    ASSERT_EQ(v.get("/after", &back), FR_OK);
    EXPECT_EQ(back, pattern(1000, 2));
}

TEST(FatVolume, TwoThreadsShareOneVolume) {
    Vol v(8000);
    ASSERT_EQ(v.mount_result, FR_OK);
    std::atomic<int> failures{0};
    // Each thread has its own file names and its own FIL and FF_DIR objects, so only the volume is
    // shared. Failures are counted in an atomic and checked after both threads have ended.
    auto worker = [&](int id) {
        for (int round = 0; round < 30; round++) {
            // Five names are used again over 30 rounds, so files are truncated and refilled while
            // the other thread allocates clusters.
            std::string name = "/t" + std::to_string(id) + "_" + std::to_string(round % 5);
            auto data = pattern(3000 + round * 100, (uint32_t)(id * 1000 + round));
            if (v.put(name.c_str(), data, 700) != FR_OK) failures++;
            std::vector<uint8_t> back;
            if (v.get(name.c_str(), &back, 333) != FR_OK || back != data) failures++;
            FF_DIR d;
            FILINFO fno;
            if (f_opendir(&v.fs, &d, "/") != FR_OK) failures++;
            // The entries are not checked, because the other thread may be adding some. The loop
            // has only to run to its end.
            while (f_readdir(&d, &fno) == FR_OK && fno.fname[0]) {
            }
            f_closedir(&d);
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    // Both threads are joined before v and failures go out of scope, as the worker refers to them.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Two threads with five names each.
    EXPECT_EQ(v.list("/").size(), 10u);
}

TEST(FatVolume, WindowUpdateWaitsForTheVolumeLock) {
    Vol v;
    FILINFO fno;
    // Looking up a name that does not exist still reads the root, which leaves sector 4 in the
    // volume's window.
    ASSERT_EQ(f_stat(&v.fs, "/x", &fno), FR_NO_FILE); // the root's first sector is loaded
    ASSERT_EQ(v.fs.winsect, 4u);
    std::vector<uint8_t> sect(512, 0x5A);
    std::atomic<bool> done{false};
    ff_lock(&v.fs);
    ff_lock(&v.fs); // recursive for its owner
    std::thread other([&] {
        ff_window_update(&v.fs, 4, sect.data(), 1);
        done = true;
    });
    // Gives the other thread time to reach the lock. If it starts late the checks below still
    // hold, so a slow machine cannot make them fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // The root is empty, so the first byte of its sector is 0 until the update puts 0x5A there.
    EXPECT_EQ(v.fs.win[0], 0);
    ff_unlock(&v.fs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load()); // still held once
    ff_unlock(&v.fs);
    // After the join, done and the window can be read without racing the other thread.
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(v.fs.win[0], 0x5A);
}

TEST(FatVolume, WindowTakesSectorsWrittenBehindItsBack) {
    Vol v;
    ASSERT_EQ(v.put("/a", {1}), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&v.fs, "/a", &fno), FR_OK); // the root's first sector is in the window
    ASSERT_EQ(v.fs.winsect, 4u);
    // Another writer replaces the root directory's first sector on the device: the
    // entry of "/a" is renamed to "B".
    std::vector<uint8_t> sect(v.disk.data.begin() + 4 * 512, v.disk.data.begin() + 5 * 512);
    sect[0] = 'B';
    std::vector<uint8_t> two(1024, 0);
    // two stands for sectors 3 and 4; the changed root sector is its second half.
    std::copy(sect.begin(), sect.end(), two.begin() + 512);
    // The device gets the new sector as well, so window and disk agree, as they would after a real
    // write.
    std::copy(sect.begin(), sect.end(), v.disk.data.begin() + 4 * 512);
    // The window holds sector 4, the second of the two given, so its data must be taken from
    // offset (4 - 3) * 512 and not from the start.
    ff_window_update(&v.fs, 3, two.data(), 2); // sectors 3 and 4
    EXPECT_EQ(v.fs.win[0], 'B');
    EXPECT_EQ(f_stat(&v.fs, "/a", &fno), FR_NO_FILE);
    EXPECT_EQ(f_stat(&v.fs, "/b", &fno), FR_OK);
    // The first half of two is zeros, so a window wrongly updated here would begin with 0 instead
    // of 'B'.
    ff_window_update(&v.fs, 5, two.data(), 1); // not the window's sector: no change
    EXPECT_EQ(v.fs.win[0], 'B');
}
