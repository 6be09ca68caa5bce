// The settings file: the TOML subset, the typed getters and their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "extmod/vfs_fat.h"
#include "heap_fixture.h"
#include "ports/zephyr-br/host/flash.h"
#include "py/misc.h"
#include "py/objint.h"
#include "supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

namespace {

// Writes a settings file to a FAT drive on emulated flash and reads it back through the settings
// getters. Each test constructs the fixture first, which resets the flash layers and mounts the
// file system, then calls write, then the getters. The getters report failure by an error code and
// fill a target supplied by the caller, so the tests check both the code and what became of the
// target.
struct SettingsFixture {
    HeapFixture heap;
    // The host flash is reset before the supervisor layer above it, and both before the file
    // system is initialised on them. The heap is a member, so it already exists when this body
    // runs.
    SettingsFixture() {
        hostflash::reset_for_tests();
        supervisor_flash_reset_for_tests();
        EXPECT_TRUE(filesystem_init(true, false));
    }
    ~SettingsFixture() { supervisor_flash_reset_for_tests(); }
    void write(const std::string &text) {
        FIL fp;
        // FA_CREATE_ALWAYS truncates an existing file, so a second write in one test replaces the
        // whole text.
        ASSERT_EQ(f_open(&filesystem_brindle()->fatfs, &fp, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT n = 0;
        ASSERT_EQ(f_write(&fp, text.data(), UINT(text.size()), &n), FR_OK);
        // The close writes out buffered data and the directory entry, so it has to come before a
        // getter opens the file.
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
};

struct Lookup {
    settings_err_t err;
    std::string value;
    bool quoted;
};

// The buffer has room for 63 bytes and a terminator. On an error the value is returned empty, so
// no partial text reaches the comparison.
Lookup get(const char *key) {
    char buf[64];
    Lookup r;
    r.err = settings_get_buf_terminated(key, buf, sizeof buf, &r.quoted);
    r.value = r.err == SETTINGS_OK ? std::string(buf) : std::string();
    return r;
}

TEST(Settings, TheTomlSubset) {
    SettingsFixture f;
    // Backslashes are doubled for C++, so the file holds \t as two characters and the parser has
    // to turn them into a tab.
    f.write("# board settings\n"
            "FOO = \"a\\tb\"\n"
            "NUM = 12  # note\n"
            "  TIGHT=1\n"
            "FOOBAR = 1\n"
            "ESC = \"\\u00e9 \\\"q\\\" \\\\ \\x\"\n"
            "BIGU = \"\\U0001F40D\"\n"
            "BADU = \"\\U00110000\"\n"
            "SHORTU = \"\\u00g9\"\n"
            "TRAILING = \"x\" y\n"
            "OPEN = \"no end\n"
            "EMPTY =\n"
            "INNER = a b\t c  \r\n"
            "[section]\n"
            "AFTER = 1\n");
    // FOOB must not match the longer key FOOBAR. An unknown escape such as \x yields the bare
    // letter. U+110000 is one past the last code point and gives a Unicode error, while a non-hex
    // digit is merely a bad value. The unclosed string in OPEN does not hide INNER on the next
    // line, but a section header ends the search, so AFTER is not found.
    struct Case {
        const char *key;
        settings_err_t err;
        const char *value;
        bool quoted;
    } cases[] = {
        {"FOO", SETTINGS_OK, "a\tb", true},
        {"NUM", SETTINGS_OK, "12", false},
        {"TIGHT", SETTINGS_OK, "1", false},
        {"FOOBAR", SETTINGS_OK, "1", false},
        {"FOOB", SETTINGS_ERR_NOT_FOUND, "", false},
        {"ESC", SETTINGS_OK, "\xc3\xa9 \"q\" \\ x", true},
        {"BIGU", SETTINGS_OK, "\xf0\x9f\x90\x8d", true},
        {"BADU", SETTINGS_ERR_UNICODE, "", true},
        {"SHORTU", SETTINGS_ERR_BAD_VALUE, "", true},
        {"TRAILING", SETTINGS_ERR_BAD_VALUE, "", true},
        {"OPEN", SETTINGS_ERR_BAD_VALUE, "", true},
        {"EMPTY", SETTINGS_ERR_BAD_VALUE, "", false},
        {"INNER", SETTINGS_OK, "a b\t c", false},
        {"AFTER", SETTINGS_ERR_NOT_FOUND, "", false},
        {"MISSING", SETTINGS_ERR_NOT_FOUND, "", false},
    };
    for (const Case &c : cases) {
        Lookup r = get(c.key);
        EXPECT_EQ(r.err, c.err) << c.key;
        EXPECT_EQ(r.value, c.value) << c.key;
        // The quoted flag is compared only for successful lookups.
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(r.quoted, c.quoted) << c.key;
        }
    }
}

TEST(Settings, TheLastLineNeedsNoLineFeed) {
    SettingsFixture f;
    // The end of the file has to end a value after a closing quote and, in the second text, after
    // a bare number.
    f.write("A = 1\nLAST = \"end\"");
    EXPECT_EQ(get("LAST").value, "end");
    f.write("A = 1\nLAST = 42");
    EXPECT_EQ(get("LAST").value, "42");
}

TEST(Settings, BuffersThatAreTooSmall) {
    SettingsFixture f;
    f.write("SSID = \"" + std::string(40, 's') + "\"\n");
    // 32 characters and a terminator, against a value of 40. The next buffer, with 41 bytes, is
    // the smallest that fits.
    char buf[33];
    EXPECT_EQ(settings_get_str("SSID", buf, sizeof buf), SETTINGS_ERR_LENGTH);
    EXPECT_EQ(std::string(buf), std::string(32, 's')) << "the first bytes are still there, terminated";
    char exact[41];
    EXPECT_EQ(settings_get_str("SSID", exact, sizeof exact), SETTINGS_OK);
    vstr_t v;
    // Starts far below the 40 bytes needed, so the getter has to enlarge it. The length it reports
    // excludes any terminator.
    vstr_init(&v, 4);
    bool quoted;
    EXPECT_EQ(settings_get_vstr("SSID", &v, &quoted), SETTINGS_OK) << "a heap buffer grows";
    EXPECT_EQ(v.len, 40u);
    vstr_clear(&v);
}

TEST(Settings, TypedGetters) {
    SettingsFixture f;
    f.write("PORT = 8080\nHEX = 0x10\nOCT = 010\nNEG = -5\nQ = \"7\"\nJUNK = 12abc\n"
            "T = true\nF = false\nQT = \"true\"\nX = 1.5e3\nNI = -inf\nN = nan\nBADF = 1.5x\n");
    int32_t i = -1;
    EXPECT_EQ(settings_get_int("PORT", &i), SETTINGS_OK);
    EXPECT_EQ(i, 8080);
    // The prefix chooses the base as in C: 0x10 is 16, and the leading zero makes 010 octal, so 8.
    EXPECT_EQ(settings_get_int("HEX", &i), SETTINGS_OK);
    EXPECT_EQ(i, 16);
    EXPECT_EQ(settings_get_int("OCT", &i), SETTINGS_OK);
    EXPECT_EQ(i, 8);
    EXPECT_EQ(settings_get_int("NEG", &i), SETTINGS_OK);
    EXPECT_EQ(i, -5);
    // A marker that no entry in the file equals, so a write by either failing call below would
    // show.
    i = 99;
    EXPECT_EQ(settings_get_int("Q", &i), SETTINGS_ERR_BAD_VALUE) << "quoted is not an integer";
    EXPECT_EQ(settings_get_int("JUNK", &i), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(i, 99) << "written only on success";
    EXPECT_EQ(settings_get_int("NONE", &i), SETTINGS_ERR_NOT_FOUND);
    bool b = false;
    EXPECT_EQ(settings_get_bool("T", &b), SETTINGS_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(settings_get_bool("QT", &b), SETTINGS_ERR_BAD_VALUE);

    // kind is a label that selects the check below. Quoted text stays a string even when it reads
    // true, while bare text becomes a boolean, an integer or a float.
    struct ObjCase {
        const char *key;
        const char *kind;
    } objs[] = {{"T", "True"}, {"QT", "str"}, {"HEX", "16"}, {"X", "1500.0"}, {"NI", "-inf"}, {"N", "nan"}};
    for (const ObjCase &c : objs) {
        vl_obj_t o = 0;
        ASSERT_EQ(settings_get_obj(c.key, &o), SETTINGS_OK) << c.key;
        std::string kind = c.kind;
        if (kind == "True") {
            EXPECT_EQ(o, vl_const_true);
        } else if (kind == "str") {
            EXPECT_TRUE(vl_obj_is_str(o));
        } else if (kind == "16") {
            EXPECT_EQ(o, vl_obj_new_int(16));
        } else if (kind == "1500.0") {
            ASSERT_TRUE(vl_obj_is_float(o));
            EXPECT_EQ(vl_obj_float_value(o), 1500.0f);
        } else if (kind == "-inf") {
            ASSERT_TRUE(vl_obj_is_float(o));
            EXPECT_TRUE(std::isinf(vl_obj_float_value(o)) && vl_obj_float_value(o) < 0);
        } else {
            ASSERT_TRUE(vl_obj_is_float(o));
            // NaN is unequal even to itself, so it can only be recognised by isnan.
            EXPECT_TRUE(std::isnan(vl_obj_float_value(o)));
        }
    }
    vl_obj_t o;
    EXPECT_EQ(settings_get_obj("BADF", &o), SETTINGS_ERR_BAD_VALUE);
}

TEST(Settings, NoDriveOrNoFile) {
    SettingsFixture f;
    // Nothing was written before this, so the test relies on filesystem_init having put a settings
    // file on the drive. With the file gone the error is about opening, not about a key that was
    // not found.
    ASSERT_EQ(f_unlink(&filesystem_brindle()->fatfs, "/settings.toml"), FR_OK);
    EXPECT_EQ(get("ANY").err, SETTINGS_ERR_OPEN);
}

} // namespace

// Wrapping would turn 2147483648 into INT32_MIN, -2147483649 into INT32_MAX and 0xffffffff into
// -1, so the hexadecimal form gets no unsigned reading either. BIG has 15 digits, which just fit a
// 16-byte buffer with the terminator, so it fails by range and not by length.
TEST(Settings, IntegersOutsideThe32BitRangeAreBadValuesNotWrapped) {
    SettingsFixture f;
    f.write("MAX = 2147483647\nMIN = -2147483648\nOVER = 2147483648\nUNDER = -2147483649\n"
            "HEXMAX = 0x7fffffff\nHEXOVER = 0x80000000\nALLONES = 0xffffffff\nBIG = 999999999999999\n"
            "HUGE = 99999999999999999999\n");
    struct Case {
        const char *key;
        settings_err_t err;
        int32_t value;
    } cases[] = {
        {"MAX", SETTINGS_OK, INT32_MAX},          {"MIN", SETTINGS_OK, INT32_MIN},
        {"OVER", SETTINGS_ERR_BAD_VALUE, 7},      {"UNDER", SETTINGS_ERR_BAD_VALUE, 7},
        {"HEXMAX", SETTINGS_OK, INT32_MAX},       {"HEXOVER", SETTINGS_ERR_BAD_VALUE, 7},
        {"ALLONES", SETTINGS_ERR_BAD_VALUE, 7},   {"BIG", SETTINGS_ERR_BAD_VALUE, 7},
        // More text than the 16-byte buffer holds: a length error, still no number.
        {"HUGE", SETTINGS_ERR_LENGTH, 7},
    };
    for (const Case &c : cases) {
        // Set afresh for each key to a value that none of the entries holds, so an unwanted write
        // cannot go unnoticed.
        int32_t v = 7;
        EXPECT_EQ(settings_get_int(c.key, &v), c.err) << c.key;
        EXPECT_EQ(v, c.value) << c.key << ": a bad value leaves the target unchanged";
    }
}
