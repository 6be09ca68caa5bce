// The FAT layer against the host's FAT tools: our format equals mkfs.fat's, fsck.fat
// accepts what we write, volumes made by mkfs.fat and mcopy read back through the layer,
// and mtools read what we write. Also the drive inside the flash image file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/fat/ff.h"
#include "ports/zephyr-br/host/flash.h"
#include "tests/fat/ramdisk.h"
#include "tests/fat/tooldisk.h"

using namespace fattest;

namespace {

// Exchanges FAT volumes between the layer and the host's mkfs.fat, fsck.fat and mtools, and checks
// that both sides agree on layout, names and contents. The fixture gives a test its own temporary
// directory, or skips it when a tool is missing. Expected contents travel as a map from absolute
// path to bytes, with "<dir>" standing for a directory; helpers write such a map through the layer
// or into a host directory, and the results are compared with it. A volume is bound first, then
// formatted if needed, then mounted before files are touched.
struct Tools : testing::Test {
    std::string dir;
    void SetUp() override {
        for (const char *t : {"mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "mlabel"}) {
            // GTEST_SKIP returns from SetUp at once, so dir stays empty and the test body does not
            // run.
            if (find_tool(t).empty()) GTEST_SKIP() << t << " is not installed";
        }
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // TearDown also runs after a skip, when there is no directory to remove.
        if (!dir.empty()) run("rm -rf " + quote(dir));
    }
    std::string tool(const char *name) { return find_tool(name); }
    // Creates a zero-filled image by extending an empty file: 1008 sectors give 516096 bytes. An
    // older file of the same name is emptied first, so nothing of it remains.
    std::string make_image(const std::string &name, uint64_t sectors) {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT, since ASSERT macros return without a value and do not compile
        // in a function that returns a string.
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(ftruncate(fileno(f), (off_t)(sectors * 512)), 0);
        fclose(f);
        return path;
    }
};

// A tree of files with the kinds of names the drive sees.
std::map<std::string, std::string> sample_tree(uint32_t seed) {
    // The standard fixes the mt19937 sequence, so a seed gives the same tree on any host. All
    // blobs draw from this one generator, so adding or moving an entry changes the contents of
    // those after it.
    std::mt19937 rng(seed);
    auto blob = [&](size_t n) {
        std::string s(n, 0);
        for (auto &c : s) c = (char)('a' + rng() % 26);
        return s;
    };
    std::map<std::string, std::string> t;
    t["/code.py"] = "print(\"Hello World!\")\n";
    t["/settings.toml"] = "";
    t["/A Long File Name.txt"] = blob(3000);
    // The marker is ordinary map content, so a real file holding exactly these five characters
    // would be taken for a directory.
    t["/lib"] = "<dir>";
    t["/lib/sub dir"] = "<dir>";
    t["/lib/sub dir/Deep File With Long Name.py"] = blob(700);
    t["/lib/neopixel.py"] = blob(5000);
    t["/lib/UPPER.PY"] = blob(10);
    t["/Ärger Über Straße.txt"] = blob(100);
    t["/big.bin"] = blob(70000);
    t["/many"] = "<dir>";
    // Sizes run from 0 to 1499 bytes. Each name needs two long-name entries and one short one, 96
    // bytes, so the 40 files take 3840 bytes of directory and make it grow past one cluster when
    // clusters are small.
    for (int i = 0; i < 40; i++) t["/many/file number " + std::to_string(i) + ".dat"] = blob(rng() % 1500);
    return t;
}

// Writes a tree into a volume through the layer.
void put_tree(FATFS *fs, const std::map<std::string, std::string> &tree) {
    // The map is sorted and a path sorts before its own extensions, so "/lib" is created before
    // "/lib/sub dir". A failing ASSERT leaves this function only; the calling test continues.
    for (auto &[path, content] : tree) {
        if (content == "<dir>") {
            ASSERT_EQ(f_mkdir(fs, path.c_str()), FR_OK) << path;
            continue;
        }
        FIL f;
        ASSERT_EQ(f_open(fs, &f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
        UINT bw;
        ASSERT_EQ(f_write(&f, content.data(), (UINT)content.size(), &bw), FR_OK);
        // FatFs reports a full volume as FR_OK with a short count, so the result code alone would
        // not reveal it.
        ASSERT_EQ(bw, content.size());
        ASSERT_EQ(f_close(&f), FR_OK);
    }
}

// Writes a tree into a host directory (for mcopy).
void put_host_tree(const std::string &root, const std::map<std::string, std::string> &tree) {
    for (auto &[path, content] : tree) {
        std::string p = root + path;
        if (content == "<dir>") {
            // mkdir makes one level only: root must exist already, and parents come first thanks
            // to the map's order.
            ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
        } else {
            ASSERT_TRUE(write_file(p, std::vector<uint8_t>(content.begin(), content.end()))) << p;
        }
    }
}

} // namespace

TEST_F(Tools, InternalDriveFormatEqualsMkfsFat) {
    std::string ref = make_image("ref.img", 1008);
    // One FAT, one sector per cluster and 512 root entries of 32 bytes give 1 boot sector, 3 FAT
    // sectors and 32 root sectors. That leaves 1008 - 36 = 972 clusters, the number expected from
    // fsck.fat below.
    ASSERT_EQ(run(tool("mkfs.fat") + " -F12 -s1 -f1 -r512 " + quote(ref)).status, 0);
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(read_file(ref, &theirs));
    RamDisk disk(1008);
    FATFS fs;
    f_bind(&fs, &kRamDiskOps, &disk, 0);
    // FM_SFD leaves out a partition table, so the boot sector is sector 0 as in the reference and
    // the offsets can be compared directly.
    ASSERT_EQ(f_mkfs(&fs, FM_ANY | FM_SFD, 0, nullptr, 0), FR_OK);
    const auto &ours = disk.data;
    // The BPB fields that make the layout (sector size to FAT size, sector count).
    for (size_t i = 11; i < 24; i++) EXPECT_EQ(ours[i], theirs[i]) << "boot sector byte " << i;
    // Bytes 24 to 31, disk geometry and hidden sectors, are left out of the comparison, as are the
    // serial number and label between 39 and 53.
    for (size_t i = 32; i < 36; i++) EXPECT_EQ(ours[i], theirs[i]) << "boot sector byte " << i;
    EXPECT_EQ(ours[38], theirs[38]);
    EXPECT_EQ(0, memcmp(ours.data() + 54, theirs.data() + 54, 8)); // "FAT12   "
    // FAT and root directory: identical sectors 1 to 35.
    EXPECT_TRUE(std::equal(ours.begin() + 512, ours.begin() + 36 * 512, theirs.begin() + 512));
    std::string img = dir + "/ours.img";
    ASSERT_TRUE(write_file(img, ours));
    RunResult r = run(tool("fsck.fat") + " -n -v " + quote(img));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("972 data clusters"), std::string::npos) << r.out;
}

TEST_F(Tools, FormatsOfManySizesAreAccepted) {
    // Sizes at the edges of the cluster-size steps and of the FAT12/FAT16 boundary.
    struct Case {
        uint32_t sectors;
        BYTE opt;
    };
    // 65535 is the largest count that fits the boot record's 16-bit sector field; 65536 needs the
    // 32-bit one. The FAT32 cases start at 66600, a little above the 65525 clusters at which FAT32
    // normally begins.
    const Case cases[] = {
        {128, FM_ANY},    {129, FM_ANY},    {1008, FM_ANY},   {4095, FM_ANY},
        {4096, FM_ANY},   {8191, FM_ANY},   {8300, FM_ANY},   {16383, FM_ANY},
        {16384, FM_ANY},  {16500, FM_ANY},  {65535, FM_ANY},  {65536, FM_ANY},
        {262144, FM_ANY}, {66600, FM_FAT32}, {140000, FM_FAT32}, {300000, FM_FAT32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        RamDisk disk(c.sectors);
        FATFS fs;
        f_bind(&fs, &kRamDiskOps, &disk, 0);
        ASSERT_EQ(f_mkfs(&fs, c.opt | FM_SFD, 0, nullptr, 0), FR_OK);
        ASSERT_EQ(f_mount(&fs), FR_OK);
        // 20000 bytes span 40 sectors, so with small clusters the file needs a real chain in the
        // FAT.
        put_tree(&fs, {{"/dir", "<dir>"}, {"/dir/Some File.txt", std::string(20000, 'z')}});
        std::string img = dir + "/size.img";
        // The name is reused, and write_file truncates, so the 66600-sector image keeps no tail of
        // the 262144-sector one before it.
        ASSERT_TRUE(write_file(img, disk.data));
        RunResult r = run(tool("fsck.fat") + " -n " + quote(img));
        EXPECT_EQ(r.status, 0) << r.out;
        r = run(tool("mtype") + " -i " + quote(img) + " '::/dir/Some File.txt'");
        EXPECT_EQ(r.out, std::string(20000, 'z'));
    }
}

TEST_F(Tools, ReadsVolumesMadeByMkfsFatAndMcopy) {
    struct Case {
        const char *args;
        uint64_t sectors;
        BYTE type;
    };
    // The cluster count has to suit the type: 8192 sectors in fours give at most 2048 clusters,
    // below FAT16's usual minimum of 4085, while 81920 in sixteens give at most 5120, just above
    // it. 540000 in eights give at most 67500, enough for FAT32.
    const Case cases[] = {
        {"-F12 -s1", 2048, FS_FAT12},
        {"-F12 -s4 -f2", 8192, FS_FAT12},
        {"-F16 -s1", 16384, FS_FAT16},
        {"-F16 -s16 -f2", 81920, FS_FAT16},
        {"-F32 -s1", 81920, FS_FAT32},
        {"-F32 -s8 -f2", 540000, FS_FAT32},
    };
    auto tree = sample_tree(1);
    std::string src = dir + "/src";
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    put_host_tree(src, tree);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string img = make_image("m.img", c.sectors);
        ASSERT_EQ(run(tool("mkfs.fat") + " " + c.args + " " + quote(img)).status, 0);
        // The shell expands * inside src, so the entries land in the volume's root instead of
        // under a src directory.
        RunResult r = run("cd " + quote(src) + " && " + tool("mcopy") + " -s -i " + quote(img) +
                          " * ::/");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(run(tool("mlabel") + " -i " + quote(img) + " ::MTOOLSLAB").status, 0);
        FileDisk disk(img);
        FATFS fs;
        f_bind(&fs, &kFileDiskOps, &disk, 0);
        ASSERT_EQ(f_mount(&fs), FR_OK);
        EXPECT_EQ(fs.fs_type, c.type);
        std::map<std::string, std::string> got;
        FRESULT err = FR_OK;
        ASSERT_TRUE(walk(&fs, "/", &got, &err)) << err;
        // Map equality catches missing and extra entries as well as wrong contents, so walk has to
        // report directories with the same "<dir>" marker.
        EXPECT_EQ(got, tree);
        char label[34];
        ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "MTOOLSLAB");
        // The free count agrees with what the tools say is in use.
        DWORD nfree;
        ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
        // FAT entries 0 and 1 stand for no cluster, so n_fatent - 2 is the cluster total; the
        // copied tree must have taken some of it.
        EXPECT_LT(nfree, fs.n_fatent - 2);
        // Then we change the volume and fsck.fat still accepts it.
        ASSERT_EQ(f_unlink(&fs, "/big.bin"), FR_OK);
        // Moving a directory to another parent also means its ".." entry has to point to the new
        // parent, which fsck.fat can then check.
        ASSERT_EQ(f_rename(&fs, "/lib/sub dir", "/moved dir"), FR_OK);
        put_tree(&fs, {{"/new file from brindle.txt", "new"}});
        ASSERT_EQ(f_setlabel(&fs, "CHANGED"), FR_OK);
        // The disk object is still alive here, so this check depends on the layer's writes having
        // reached the image file already.
        r = run(tool("fsck.fat") + " -n " + quote(img));
        EXPECT_EQ(r.status, 0) << r.out;
        r = run(tool("mtype") + " -i " + quote(img) + " '::/moved dir/Deep File With Long Name.py'");
        // The move changes the path but not the bytes, so the expected text is still found under
        // the old key.
        EXPECT_EQ(r.out, tree["/lib/sub dir/Deep File With Long Name.py"]);
        unlink(img.c_str());
    }
}

TEST_F(Tools, Fat32WithFewClusters) {
    // mkfs.fat makes FAT32 volumes below the usual cluster count when asked; the boot
    // record says FAT32, and that is what the volume is.
    std::string img = make_image("small32.img", 61440);
    ASSERT_EQ(run(tool("mkfs.fat") + " -F32 -s1 " + quote(img)).status, 0);
    auto tree = sample_tree(7);
    {
        FileDisk disk(img);
        FATFS fs;
        f_bind(&fs, &kFileDiskOps, &disk, 0);
        ASSERT_EQ(f_mount(&fs), FR_OK);
        EXPECT_EQ(fs.fs_type, FS_FAT32);
        // At one sector per cluster, 61440 sectors can never give 65525 clusters, so choosing the
        // type by cluster count alone would not yield FAT32.
        EXPECT_LT(fs.n_fatent - 2, 65525u);
        put_tree(&fs, tree);
        // Mounting again makes the walk start from the boot record in the image, not from the
        // state left by writing.
        ASSERT_EQ(f_mount(&fs), FR_OK);
        std::map<std::string, std::string> got;
        FRESULT err = FR_OK;
        ASSERT_TRUE(walk(&fs, "/", &got, &err)) << err;
        EXPECT_EQ(got, tree);
    }
    RunResult r = run(tool("fsck.fat") + " -n " + quote(img));
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Tools, MtoolsAndFsckReadWhatWeWrite) {
    struct Case {
        uint64_t sectors;
        BYTE opt;
        BYTE type;
    };
    const Case cases[] = {
        {1008, FM_ANY | FM_SFD, FS_FAT12},
        {20000, FM_ANY | FM_SFD, FS_FAT16},
        {140000, FM_FAT32 | FM_SFD, FS_FAT32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        std::string img = make_image("w.img", c.sectors);
        // The sector count doubles as the seed, so each FAT type gets different file contents.
        auto tree = sample_tree((uint32_t)c.sectors);
        {
            FileDisk disk(img);
            FATFS fs;
            f_bind(&fs, &kFileDiskOps, &disk, 0);
            ASSERT_EQ(f_mkfs(&fs, c.opt, 0, nullptr, 0), FR_OK);
            ASSERT_EQ(f_mount(&fs), FR_OK);
            ASSERT_EQ(fs.fs_type, c.type);
            ASSERT_EQ(f_setlabel(&fs, "BRINDLE"), FR_OK);
            put_tree(&fs, tree);
            // Some churn: removals, truncation, renames, an extension by seeking.
            ASSERT_EQ(f_unlink(&fs, "/many/file number 3.dat"), FR_OK);
            ASSERT_EQ(f_rename(&fs, "/many/file number 4.dat", "/lib/renamed.dat"), FR_OK);
            FIL f;
            // Opened without a create flag, so the 70000 bytes stay until the truncate cuts at the
            // current position. With one-sector clusters the chain shrinks from 137 clusters to 2.
            ASSERT_EQ(f_open(&fs, &f, "/big.bin", FA_WRITE | FA_READ), FR_OK);
            ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
            ASSERT_EQ(f_truncate(&f), FR_OK);
            ASSERT_EQ(f_close(&f), FR_OK);
            ASSERT_EQ(f_open(&fs, &f, "/code.py", FA_WRITE), FR_OK);
            // Seeking past the end of a file open for writing extends it, here from 22 bytes to
            // 2000 with no f_write. The expected tree is padded with zeros, so the gap has to read
            // as zeros.
            ASSERT_EQ(f_lseek(&f, 2000), FR_OK);
            ASSERT_EQ(f_close(&f), FR_OK);
        }
        tree.erase("/many/file number 3.dat");
        // The copy must precede the erase, because operator[] on an erased key would create an
        // empty entry.
        tree["/lib/renamed.dat"] = tree["/many/file number 4.dat"];
        tree.erase("/many/file number 4.dat");
        tree["/big.bin"].resize(1000);
        tree["/code.py"].resize(2000, '\0');

        RunResult r = run(tool("fsck.fat") + " -n -v " + quote(img));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("differences"), std::string::npos) << r.out;
        r = run(tool("mlabel") + " -s -i " + quote(img) + " ::");
        EXPECT_NE(r.out.find("Volume label is BRINDLE"), std::string::npos) << r.out;
        // Recursive bare output gives one full path per line, with a slash after directories:
        // "::/lib/sub dir/" becomes "/lib/sub dir" below, the form of the tree's keys.
        r = run(tool("mdir") + " -/ -b -i " + quote(img) + " ::");
        ASSERT_EQ(r.status, 0) << r.out;
        std::set<std::string> listed, want;
        size_t at = 0;
        while (at < r.out.size()) {
            size_t nl = r.out.find('\n', at);
            // A last line without a newline ends at the end of the output; at then passes the size
            // and the loop stops.
            if (nl == std::string::npos) nl = r.out.size();
            std::string line = r.out.substr(at, nl - at);
            if (line.rfind("::", 0) == 0) {
                line = line.substr(2);
                if (!line.empty() && line.back() == '/') line.pop_back();
                listed.insert(line);
            }
            at = nl + 1;
        }
        for (auto &kv : tree) want.insert(kv.first);
        // This compares names only; contents are sampled in the loop that follows, which includes
        // the truncated, extended and renamed files.
        EXPECT_EQ(listed, want);
        for (const char *p : {"/code.py", "/A Long File Name.txt", "/Ärger Über Straße.txt",
                              "/lib/sub dir/Deep File With Long Name.py", "/lib/renamed.dat",
                              "/big.bin"}) {
            r = run(tool("mtype") + " -i " + quote(img) + " " + quote(std::string("::") + p));
            // Each p must be a key of tree, since operator[] would answer an unknown one with an
            // empty string.
            EXPECT_EQ(r.out, tree[p]) << p;
        }
        unlink(img.c_str());
    }
}

namespace {
// The drive area of the flash as 512-byte blocks: each block write rewrites its page
// (read, erase, program), as the simplest correct use of NOR flash.
struct FlashBlocks {
    // Must be filled in by flash_area_open before the layer calls read or write.
    const flash_area *fa = nullptr;
    static DSTATUS status(void *) { return 0; }
    static DRESULT read(void *drv, BYTE *buf, LBA_t sector, UINT n) {
        auto *d = static_cast<FlashBlocks *>(drv);
        // The limit has to match the sector count that ioctl reports.
        if (sector + n > 1008) return RES_PARERR;
        return flash_area_read(d->fa, (uint32_t)sector * 512, buf, n * 512) == 0 ? RES_OK : RES_ERROR;
    }
    static DRESULT write(void *drv, const BYTE *buf, LBA_t sector, UINT n) {
        auto *d = static_cast<FlashBlocks *>(drv);
        if (sector + n > 1008) return RES_PARERR;
        for (UINT i = 0; i < n; i++) {
            uint32_t off = (uint32_t)(sector + i) * 512;
            // The mask works only for a page size that is a power of two. With 4096-byte pages,
            // sector 9 lies at offset 4608, so page is 4096 and the block goes 512 bytes into the
            // buffer.
            uint32_t page = off & ~(FLASH_PAGE_SIZE - 1);
            std::vector<uint8_t> p(FLASH_PAGE_SIZE);
            // The whole page is read first because the erase also wipes the neighbouring blocks,
            // which must be written back.
            if (flash_area_read(d->fa, page, p.data(), p.size()) != 0) return RES_ERROR;
            memcpy(p.data() + (off - page), buf + i * 512, 512);
            // Programming NOR flash can only clear bits, so the erase to all ones has to come
            // before the write.
            if (flash_area_erase(d->fa, page, FLASH_PAGE_SIZE) != 0) return RES_ERROR;
            if (flash_area_write(d->fa, page, p.data(), p.size()) != 0) return RES_ERROR;
        }
        return RES_OK;
    }
    static DRESULT ioctl(void *, BYTE cmd, void *buf) {
        // Nothing is held back: write has programmed the page before it returns.
        if (cmd == CTRL_SYNC) return RES_OK;
        if (cmd == GET_SECTOR_COUNT) {
            *static_cast<DWORD *>(buf) = 1008;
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
// Status serves as initialize too, as there is nothing to set up. The time and volume ID callbacks
// are null, so the layer has to format and create files without them.
const FatDiskOps kFlashOps = {FlashBlocks::status, FlashBlocks::status, FlashBlocks::read,
                              FlashBlocks::write,  FlashBlocks::ioctl,  nullptr, nullptr};
} // namespace

TEST_F(Tools, DriveInTheFlashImageIsSeenByMtools) {
    // Clears what an earlier user of the global flash state left behind; the reset at the end is
    // not reached when an ASSERT fails.
    hostflash::reset_for_tests();
    std::string img = dir + "/flash.bin";
    ASSERT_TRUE(hostflash::open(img.c_str()));
    hostflash::set_strict(true);
    FlashBlocks blocks;
    ASSERT_EQ(flash_area_open(FLASH_AREA_BRINDLE, &blocks.fa), 0);
    FATFS fs;
    f_bind(&fs, &kFlashOps, &blocks, 0);
    ASSERT_EQ(f_mkfs(&fs, FM_ANY | FM_SFD, 0, nullptr, 0), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(f_setlabel(&fs, "BRINDLE"), FR_OK);
    put_tree(&fs, {{"/code.py", "print(\"Hello World!\")\n"}, {"/lib", "<dir>"}});
    // Taken after the format and all file writes, so it covers every erase and program made
    // through FlashBlocks.
    EXPECT_EQ(hostflash::violations(), 0u);
    // The flash is closed before the tools and read_file open the same image file.
    hostflash::close();
    // In mtools, @@ after the image name gives the byte offset where the volume starts, here that
    // of the drive area.
    std::string at = quote(img) + "@@" + std::to_string(FLASH_DRIVE_OFFSET);
    RunResult r = run(tool("mdir") + " -i " + at + " ::");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Volume in drive : is BRINDLE"), std::string::npos) << r.out;
    // mdir pads the short name to eight columns and shows a space for the dot: four blanks of
    // padding and one separator.
    EXPECT_NE(r.out.find("code     py"), std::string::npos) << r.out;
    r = run(tool("mtype") + " -i " + at + " ::code.py");
    EXPECT_EQ(r.out, "print(\"Hello World!\")\n");
    // The NVM area in front of the drive is untouched (erased).
    std::vector<uint8_t> raw;
    ASSERT_TRUE(read_file(img, &raw));
    // The end of the range is exclusive, so it stops right before the drive's first byte.
    EXPECT_TRUE(std::all_of(raw.begin() + FLASH_NVM_OFFSET, raw.begin() + FLASH_DRIVE_OFFSET,
                            [](uint8_t b) { return b == 0xFF; }));
    hostflash::reset_for_tests();
}

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // The result is nonzero when a test fails; tests skipped for a missing tool do not make it so.
    return RUN_ALL_TESTS();
}
