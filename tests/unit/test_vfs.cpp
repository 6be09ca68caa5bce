// The virtual file system over the internal drive: path lookup with several mounts,
// absolute paths, the result-to-errno table, the import stat, the lexer's file reader,
// the web workflow's file operations, and power cuts through the drive's page cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "ports/zephyr-br/host/flash.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/reader.h"
#include "shared-module/os/__init__.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/workflow_files.h"
#include "test_vm_support.h"

namespace {

// An interpreter instance with a fresh internal drive mounted at "/".
struct VfsTest : ::testing::Test {
    // Built in SetUp rather than as a plain member, so that the flash is reset first and TearDown
    // can choose when the interpreter's heap goes away.
    VmFixture *vm = nullptr;
    void SetUp() override {
        port_init();
        // The flash contents and the cache over them are reset before filesystem_init builds the
        // drive on them; the other order would wipe the new drive.
        hostflash::reset_for_tests();
        supervisor_flash_reset_for_tests();
        vm = new VmFixture(64 * 1024, 8 * 1024);
        ASSERT_TRUE(filesystem_init(true, false));
        VL_STATE_VM(cwd_path) = VL_OBJ_NULL;
    }
    void TearDown() override {
        // These roots can point at mount records and strings in the interpreter's heap, so they
        // are cleared before the heap is deleted. The flash cache is released after that, and the
        // flash state is reset last.
        VL_STATE_VM(vfs_mount_table) = nullptr;
        VL_STATE_VM(vfs_cur) = nullptr;
        VL_STATE_VM(cwd_path) = VL_OBJ_NULL;
        delete vm;
        supervisor_flash_release_cache();
        supervisor_flash_reset_for_tests();
    }
    FATFS *fat() {
        return &filesystem_brindle()->fatfs;
    }
    // Writes through FatFs directly, past the mount table and the volume lock. An existing file is
    // replaced. A failed ASSERT leaves only this helper, so the calling test goes on.
    void write_file(const char *path, const std::string &text) {
        FIL fp;
        ASSERT_EQ(f_open(fat(), &fp, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
        UINT n;
        ASSERT_EQ(f_write(&fp, text.data(), UINT(text.size()), &n), FR_OK);
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
    bool exists(const char *path) {
        FILINFO fno;
        return f_stat(fat(), path, &fno) == FR_OK;
    }
};

vl_obj_t str(const char *s) {
    return vl_obj_new_str(s, strlen(s));
}

std::string text_of(vl_obj_t o) {
    size_t len;
    const char *d = vl_obj_str_get_data(o, &len);
    return std::string(d, len);
}

// A heap mount record for `obj` at `path` (the table's head).
void add_mount(const char *path, vl_obj_t obj) {
    vl_vfs_mount_t *rec = m_new_obj(vl_vfs_mount_t);
    // The pointer is stored, not copied, so the path must outlive the record; the tests pass
    // literals.
    rec->str = path;
    rec->len = strlen(path);
    rec->obj = obj;
    rec->next = VL_STATE_VM(vfs_mount_table);
    VL_STATE_VM(vfs_mount_table) = rec;
}

TEST_F(VfsTest, PathLookupMatchesWholeComponentsNewestMountFirst) {
    vl_vfs_mount_t *drive = filesystem_brindle_mount();
    // Mounts at /sd and /sd2 in front of the drive; the objects only need to differ.
    add_mount("/sd", vl_obj_new_small_int(1));
    vl_vfs_mount_t *sd = VL_STATE_VM(vfs_mount_table);
    add_mount("/sd2", vl_obj_new_small_int(2));
    vl_vfs_mount_t *sd2 = VL_STATE_VM(vfs_mount_table);
    VL_STATE_VM(vfs_cur) = nullptr;
    // Each case gives the expected mount and the path left for it. /sd2 starts with the text of
    // /sd but has its own mount, and only a slash or the end of the path closes a match. What is
    // left after the mount path starts with a slash, so /sd alone gives /.
    struct Case {
        const char *path;
        vl_vfs_mount_t *mount;
        const char *out;
    } cases[] = {
        {"/", VL_VFS_ROOT, "/"},
        {"/sd", sd, "/"},
        {"/sd/", sd, "/"},
        {"/sd/a/b", sd, "/a/b"},
        {"/sd2", sd2, "/"},
        {"/sd2/x", sd2, "/x"},
        {"/sdx", drive, "/sdx"},     // a prefix that is not a whole component
        {"/s", drive, "/s"},
        {"/lib/a.py", drive, "/lib/a.py"},
        {"sd/a", sd, "/a"},          // no current mount: relative paths count as absolute
        {"", VL_VFS_ROOT, ""},
    };
    for (const Case &c : cases) {
        const char *out = nullptr;
        EXPECT_EQ(vl_vfs_lookup_path(c.path, &out), c.mount) << c.path;
        EXPECT_STREQ(out, c.out) << c.path;
    }
    // With a current mount a relative path goes to it unchanged.
    VL_STATE_VM(vfs_cur) = sd;
    const char *out;
    EXPECT_EQ(vl_vfs_lookup_path("a/b", &out), sd);
    EXPECT_STREQ(out, "a/b");
    // Without the root mount, other paths match nothing.
    VL_STATE_VM(vfs_mount_table) = sd2;
    // The list becomes sd2, then sd, then its end, which takes the drive out.
    sd->next = nullptr;
    sd2->next = sd;
    VL_STATE_VM(vfs_cur) = nullptr;
    EXPECT_EQ(vl_vfs_lookup_path("/lib", &out), VL_VFS_NONE);
    EXPECT_EQ(vl_vfs_lookup_path("/sd/x", &out), sd);
    // filesystem_for_path: none, or not a VfsFat, gives no volume.
    EXPECT_EQ(filesystem_for_path("/lib", &out), nullptr);
    // The object mounted at /sd is the small integer 1, so the lookup succeeds but no volume can
    // come from it.
    EXPECT_EQ(filesystem_for_path("/sd/x", &out), nullptr);
    EXPECT_EQ(filesystem_for_path("/", &out), filesystem_brindle()) << "the root itself is the drive";
}

TEST_F(VfsTest, FilesystemForPathCutsTheMountPathOff) {
    const char *out;
    EXPECT_EQ(filesystem_for_path("/lib/x.py", &out), filesystem_brindle());
    EXPECT_STREQ(out, "/lib/x.py");
    // The drive's object mounted again at /other: the path under it.
    add_mount("/other", vl_obj_from_ptr(filesystem_brindle()));
    // Two mounts now share one volume; the lookup must pick /other by its path, not the drive's
    // root mount, or the prefix would stay in out.
    EXPECT_EQ(filesystem_for_path("/other/sub/f", &out), filesystem_brindle());
    EXPECT_STREQ(out, "/sub/f");
    EXPECT_TRUE(filesystem_native_fatfs(filesystem_brindle()));
    EXPECT_FALSE(filesystem_native_fatfs(nullptr));
}

TEST_F(VfsTest, AbsolutePathsNormaliseOnlyWithDotDot) {
    // The path is first joined to the directory, and its components are resolved only if one of
    // them is "..". From /d, ./../e/./f is joined as /d/./../e/./f; the single dots drop out, ".."
    // removes d, and /e/f remains.
    struct Case {
        const char *cwd;
        const char *path;
        const char *abs;
    } cases[] = {
        {nullptr, "a", "/a"},
        {"/", "a/../b", "/b"},
        {"/", "./x", "/./x"},            // no ".." component: kept as built
        {"/d", "x", "/d/x"},
        {"/d/", "x", "/d/x"},
        {"/d", "..", "/"},
        {"/d", "../../..", "/"},          // above the root stays at the root
        {"/d", "./../e/./f", "/e/f"},
        {"/d", "a//../b", "/d/a/b"},      // the empty component is one; ".." drops it
        {"/x", "/abs/../y", "/y"},
        {"/x", "..a/b", "/x/..a/b"},     // "..a" is a name
        {"/x", "a/..", "/x"},
    };
    for (const Case &c : cases) {
        VL_STATE_VM(cwd_path) = c.cwd != nullptr ? str(c.cwd) : VL_OBJ_NULL;
        EXPECT_EQ(text_of(common_hal_os_path_abspath(str(c.path))), c.abs) << c.cwd << " + " << c.path;
    }
}

TEST_F(VfsTest, ChdirChangesTheDirectoryOnlyWhenItSucceeds) {
    ASSERT_EQ(f_mkdir(fat(), "/d"), FR_OK);
    common_hal_os_chdir("d");
    EXPECT_EQ(text_of(common_hal_os_getcwd()), "/d");
    // The raised error is errno 2, no such entry, and the directory read back below must still be
    // /d: a failed change may not leave the new value stored.
    vl_obj_t e = catch_raise([] { common_hal_os_chdir("missing"); });
    ASSERT_NE(e, VL_OBJ_NULL);
    EXPECT_EQ(exc_text(e), "OSError: 2");
    EXPECT_EQ(text_of(common_hal_os_getcwd()), "/d");
    common_hal_os_chdir("../../..");
    EXPECT_EQ(text_of(common_hal_os_getcwd()), "/");
    // The volume's own directory followed too: relative FatFs paths resolve there.
    common_hal_os_chdir("/d");
    write_file("/d/in.txt", "x");
    EXPECT_EQ(vl_vfs_import_stat("in.txt"), VL_IMPORT_STAT_FILE);
}

TEST_F(VfsTest, ResultCodesMapToTheBoardsErrnoValues) {
    // The index is the FatFs result code. Codes 4 and 5, no file and no path, share errno 2; 8,
    // already there, gives 17; and 10, write protected, gives 30.
    const int expected[] = {0, 5, 5, 16, 2, 2, 22, 13, 17, 22, 30, 19, 19, 19, 5, 5, 5, 12, 24, 22};
    for (int r = 0; r < 20; r++) {
        EXPECT_EQ(vl_fresult_to_errno(r), expected[r]) << r;
    }
    EXPECT_EQ(vl_fresult_to_errno(20), 5) << "an unknown code is an I/O error";
    EXPECT_EQ(vl_fresult_to_errno(-1), 5);
}

TEST_F(VfsTest, ImportStatTellsFilesDirectoriesAndMissing) {
    // The fresh drive already holds /lib and /code.py; this adds only m.py. The root counts as
    // missing in an import stat.
    write_file("/lib/m.py", "x = 1\n");
    struct Case {
        const char *path;
        vl_import_stat_t r;
    } cases[] = {
        {"/lib", VL_IMPORT_STAT_DIR}, {"/lib/m.py", VL_IMPORT_STAT_FILE}, {"/code.py", VL_IMPORT_STAT_FILE},
        {"/lib/n.py", VL_IMPORT_STAT_NO_EXIST}, {"/", VL_IMPORT_STAT_NO_EXIST}, {"/nodir/m.py", VL_IMPORT_STAT_NO_EXIST},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_vfs_import_stat(c.path), c.r) << c.path;
    }
}

TEST_F(VfsTest, TheFileReaderServesEveryByteAcrossFillBoundaries) {
    // Sizes around the 25-byte fill: empty, one short fill, exactly one fill, one more byte,
    // several fills.
    for (size_t size : {0u, 1u, 24u, 25u, 26u, 50u, 51u, 1000u}) {
        std::string text;
        for (size_t i = 0; i < size; i++) {
            text.push_back(char('a' + i % 26));
        }
        write_file("/r.txt", text);
        std::string got;
        vl_obj_t e = catch_raise([&] {
            vl_reader_t reader;
            vl_reader_new_file(&reader, qstr_from_str("/r.txt"));
            EXPECT_EQ(static_cast<vl_reader_vfs_t *>(reader.data)->bufsize, 25u);
            for (;;) {
                // The result stays in its wide type until it has been compared with the end
                // marker; cut to a char first, a data byte could be taken for it.
                uintptr_t b = reader.readbyte(reader.data);
                if (b == VL_READER_EOF) {
                    break;
                }
                got.push_back(char(b));
            }
            // With 25, 50 or 1000 bytes the end falls exactly on a fill boundary, so it is found
            // by a fill that brings nothing. Asking once more must not restart the reading.
            EXPECT_EQ(reader.readbyte(reader.data), VL_READER_EOF) << "end of input stays";
            reader.close(reader.data);
        });
        EXPECT_EQ(e, VL_OBJ_NULL);
        EXPECT_EQ(got, text) << size;
    }
    vl_obj_t e = catch_raise([] {
        vl_reader_t reader;
        vl_reader_new_file(&reader, qstr_from_str("/nope.py"));
    });
    ASSERT_NE(e, VL_OBJ_NULL);
    EXPECT_TRUE(vl_obj_exception_match(e, &vl_type_OSError));
}

TEST_F(VfsTest, TheLexerReadsASourceFile) {
    write_file("/m.py", "x = 12\n");
    vl_obj_t e = catch_raise([] {
        vl_lexer_t *lex = vl_lexer_new_from_file(qstr_from_str("/m.py"));
        EXPECT_STREQ(qstr_str(lex->source_name), "/m.py");
        EXPECT_EQ(lex->tok_kind, VL_TOKEN_NAME);
        // The lexer holds its first token, x, as soon as it is built. The two steps pass = and
        // arrive at 12.
        vl_lexer_to_next(lex);
        vl_lexer_to_next(lex);
        EXPECT_EQ(lex->tok_kind, VL_TOKEN_INTEGER);
        EXPECT_EQ(std::string(lex->vstr.buf, lex->vstr.len), "12");
        vl_lexer_free(lex);
    });
    EXPECT_EQ(e, VL_OBJ_NULL);
}

TEST_F(VfsTest, FatTimesConvertBothWays) {
    // A FAT date packs the years since 1980 from bit 9, the month from bit 5 and the day below; a
    // time packs hours from bit 11, minutes from bit 5 and seconds halved. So 2016 is 36 and 34
    // seconds are 17. Odd seconds cannot be kept, so the cases use even ones for the way back.
    struct Case {
        int64_t secs;
        uint16_t fdate, ftime;
    } cases[] = {
        {315532800, (0 << 9) | (1 << 5) | 1, 0},                        // 1980-01-01 00:00:00
        {946684800, (20 << 9) | (1 << 5) | 1, 0},                       // 2000-01-01
        {1472748214, (36 << 9) | (9 << 5) | 1, (16 << 11) | (43 << 5) | 17}, // 2016-09-01 16:43:34
        {951782400, (20 << 9) | (2 << 5) | 29, 0},                      // 2000-02-29 (leap day)
    };
    for (const Case &c : cases) {
        uint16_t d, t;
        vl_vfs_fat_seconds_to_time(c.secs, &d, &t);
        EXPECT_EQ(d, c.fdate) << c.secs;
        EXPECT_EQ(t, c.ftime) << c.secs;
        EXPECT_EQ(vl_vfs_fat_time_to_seconds(c.fdate, c.ftime), uint32_t(c.secs));
    }
    uint16_t d, t;
    vl_vfs_fat_seconds_to_time(0, &d, &t);
    EXPECT_EQ(d, (0 << 9) | (1 << 5) | 1) << "before 1980: the first FAT date";
    vl_vfs_fat_seconds_to_time(int64_t(1) << 40, &d, &t);
    EXPECT_EQ(d >> 9, 127) << "after 2107: the last FAT year";
}

TEST_F(VfsTest, WorkflowMkdirMakesParentsAndReportsExisting) {
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/a"), FR_OK);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/a"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/x/y"), FR_NO_PATH) << "no parents without the parents form";
    // The timestamp given is the directory's.
    const DWORD stamp = (DWORD(44) << 25) | (DWORD(3) << 21) | (DWORD(4) << 16) | (5 << 11) | (6 << 5) | 7;
    EXPECT_EQ(supervisor_workflow_mkdir_parents(stamp, "/p/q/r"), FR_OK);
    // Both parents made on the way must carry the stamp too, not only the last directory. The two
    // 16-bit fields are joined with the date above the time, as in the stamp.
    for (const char *p : {"/p", "/p/q", "/p/q/r"}) {
        FILINFO fno;
        ASSERT_EQ(f_stat(fat(), p, &fno), FR_OK) << p;
        EXPECT_TRUE(fno.fattrib & AM_DIR);
        EXPECT_EQ((DWORD(fno.fdate) << 16) | fno.ftime, stamp) << p;
    }
    EXPECT_EQ(get_fattime(), 1226933617u) << "the override ends with the call";
    EXPECT_EQ(supervisor_workflow_mkdir_parents(0, "/p/q/r"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir_parents(0, "/p/q/s/"), FR_OK) << "a trailing slash";
    EXPECT_TRUE(exists("/p/q/s"));
    write_file("/file", "x");
    EXPECT_NE(supervisor_workflow_mkdir_parents(0, "/file/sub"), FR_OK) << "a file on the way stops it";
    // Not on a native volume: no path.
    VL_STATE_VM(vfs_mount_table) = nullptr;
    VL_STATE_VM(vfs_cur) = nullptr;
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/z"), FR_NO_PATH);
}

TEST_F(VfsTest, WorkflowMoveAndRecursiveDelete) {
    ASSERT_EQ(supervisor_workflow_mkdir_parents(0, "/t/a/b"), FR_OK);
    write_file("/t/a/f1", "1");
    write_file("/t/a/b/f2", "2");
    write_file("/t/top", "3");
    // Moving a directory below itself would cut the subtree off from the root, so it is refused,
    // and the next check confirms that the file is still in place.
    EXPECT_EQ(supervisor_workflow_move("/t/a", "/t/a/b/c"), FR_INVALID_NAME) << "into its own subtree";
    EXPECT_TRUE(exists("/t/a/b/f2"));
    EXPECT_EQ(supervisor_workflow_move("/t/top", "/t/a/top"), FR_OK);
    EXPECT_TRUE(exists("/t/a/top"));
    EXPECT_EQ(supervisor_workflow_move("/t/none", "/t/x"), FR_NO_FILE);
    // By now /t/a holds f1, top, and b with f2 inside. FatFs removes only empty directories, so
    // the contents must go before each directory.
    EXPECT_EQ(supervisor_workflow_delete_recursive("/t/a"), FR_OK);
    EXPECT_FALSE(exists("/t/a"));
    EXPECT_TRUE(exists("/t"));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/t/a"), FR_NO_FILE);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/"), FR_INVALID_NAME) << "the root is not deleted";
    write_file("/single", "s");
    EXPECT_EQ(supervisor_workflow_delete_recursive("/single"), FR_OK);
    EXPECT_FALSE(exists("/single"));
}

TEST_F(VfsTest, WorkflowOperationsWaitForTheVolumeLock) {
    fs_user_mount_t *fs = filesystem_brindle();
    ASSERT_TRUE(blockdev_lock(fs)) << "the USB host holds the volume";
    // The lock is released only after these calls return, so none of them may block; each reports
    // write protection and changes nothing, as the two lookups below confirm.
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/a"), FR_WRITE_PROTECTED);
    EXPECT_EQ(supervisor_workflow_mkdir_parents(0, "/a/b"), FR_WRITE_PROTECTED);
    EXPECT_EQ(supervisor_workflow_move("/code.py", "/c.py"), FR_WRITE_PROTECTED);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/code.py"), FR_WRITE_PROTECTED);
    EXPECT_FALSE(exists("/a"));
    EXPECT_TRUE(exists("/code.py"));
    blockdev_unlock(fs);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/a"), FR_OK);
    // The count and the device's lock flag are separate, and both must be back, or the USB host
    // could not take the volume again.
    EXPECT_EQ(fs->lock_count, 0);
    EXPECT_EQ(fs->blockdev.flags & VL_BLOCKDEV_FLAG_LOCKED, 0) << "released after the change";
}

TEST_F(VfsTest, DeepTreesAreDeletedWithoutRunningOutOfStack) {
    // The path grows by one level per round, /n0, /n0/n1 and on to twelve levels, each with a
    // file, so the deletion has to descend through all of them and empty each on the way up.
    // f_mkdir makes one level at a time, so parents come first.
    std::string path;
    for (int i = 0; i < 12; i++) {
        path += "/n" + std::to_string(i);
        ASSERT_EQ(f_mkdir(fat(), path.c_str()), FR_OK);
        write_file((path + "/f").c_str(), "x");
    }
    EXPECT_EQ(supervisor_workflow_delete_recursive("/n0"), FR_OK);
    EXPECT_FALSE(exists("/n0"));
}

} // namespace
