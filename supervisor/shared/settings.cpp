/*
 * Looks up one key at the top level of /settings.toml and returns its value as text, integer,
 * boolean, float or interpreter object. Every getter ends in lookup, which opens the file afresh,
 * scans it byte by byte through a Reader and puts the value's text into a Sink; the typed getters
 * then check whether it was quoted and parse it. Nothing is cached, so a change to the file shows
 * at the next call. Only the string and integer getters print errors on the console; the others
 * just return them.
 */
#include "supervisor/shared/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "supervisor/shared/filesystem.h"

namespace {

// While set, it is used instead of the internal drive; null goes back to the drive.
FATFS *g_test_volume = nullptr;

FATFS *settings_volume() {
    if (g_test_volume != nullptr) {
        return g_test_volume;
    }
    fs_user_mount_t *fs = filesystem_brindle();
    return fs == nullptr ? nullptr : &fs->fatfs;
}

// Where a value's text goes: a heap text buffer, or a fixed buffer that counts what does
// not fit (so that the caller can tell the value was too long).
struct Sink {
    vstr_t *vstr = nullptr;
    char *buf = nullptr;
    size_t cap = 0;
    // Counts every byte offered, stored or not, so len > cap reveals an overflow. With a vstr it
    // also serves as the index of the last byte, so the vstr must start out empty.
    size_t len = 0;

    void add_byte(uint8_t b) {
        if (vstr != nullptr) {
            vstr_add_byte(vstr, b);
        } else if (len < cap) {
            buf[len] = char(b);
        }
        len++;
    }
    // Encodes a code point as UTF-8 in 1 to 4 bytes: U+00E9 becomes C3 A9, since 0xE9 >> 6 is 3
    // and 0xE9 & 0x3f is 0x29. The caller has already refused values above 0x10ffff, so four bytes
    // are enough.
    void add_char(uint32_t c) {
        uint8_t enc[4];
        size_t n;
        if (c < 0x80) {
            enc[0] = uint8_t(c);
            n = 1;
        } else if (c < 0x800) {
            enc[0] = uint8_t(0xc0 | (c >> 6));
            enc[1] = uint8_t(0x80 | (c & 0x3f));
            n = 2;
        } else if (c < 0x10000) {
            enc[0] = uint8_t(0xe0 | (c >> 12));
            enc[1] = uint8_t(0x80 | ((c >> 6) & 0x3f));
            enc[2] = uint8_t(0x80 | (c & 0x3f));
            n = 3;
        } else {
            enc[0] = uint8_t(0xf0 | (c >> 18));
            enc[1] = uint8_t(0x80 | ((c >> 12) & 0x3f));
            enc[2] = uint8_t(0x80 | ((c >> 6) & 0x3f));
            enc[3] = uint8_t(0x80 | (c & 0x3f));
            n = 4;
        }
        for (size_t i = 0; i < n; i++) {
            add_byte(enc[i]);
        }
    }
    // Drops trailing bytes (only ever those just added, so they were stored or counted).
    void trim_trailing_blanks() {
        for (;;) {
            // In a fixed buffer only the first cap bytes exist: with cap 16 and len 20 the last
            // byte was never stored, and reading buf[19] would run past the end.
            size_t stored = vstr != nullptr ? vstr->len : (len < cap ? len : cap);
            if (len == 0 || len > stored) {
                return; // overflowed: the length is what matters
            }
            const char c = vstr != nullptr ? vstr->buf[len - 1] : buf[len - 1];
            // The CR is included so that a file with CR LF line ends leaves no CR on an unquoted
            // value.
            if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            len--;
            if (vstr != nullptr) {
                vstr->len--;
            }
        }
    }
};

// Reads the file one byte at a time; end of file and errors read as 0.
struct Reader {
    FIL fp;
    // The error check ends the scan after a failed read, where the position may never reach the
    // file size.
    bool eof() { return f_tell(&fp) >= f_size(&fp) || f_error(&fp) != 0; }
    uint8_t get() {
        uint8_t c = 0;
        UINT n = 0;
        if (f_read(&fp, &c, 1, &n) != FR_OK || n != 1) {
            return 0;
        }
        return c;
    }
};

// A line feed is not a blank, since it ends the entry; a CR is, so CR LF files need no special
// case.
bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Starts just after the opening quote and decodes escapes into `out`. On an error the bytes
// decoded so far stay there, so callers must go by the result and not by the text.
settings_err_t read_quoted(Reader &r, Sink &out) {
    for (;;) {
        uint8_t c = r.get();
        if (c == 0 || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE; // no closing quote on the line
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            out.add_byte(c);
            continue;
        }
        c = r.get();
        switch (c) {
            case 0:
            case '\n':
                return SETTINGS_ERR_BAD_VALUE;
            case 'b': out.add_byte(0x08); break;
            case 'f': out.add_byte(0x0c); break;
            case 'n': out.add_byte(0x0a); break;
            case 'r': out.add_byte(0x0d); break;
            case 't': out.add_byte(0x09); break;
            case 'v': out.add_byte(0x0b); break;
            case 'u':
            case 'U': {
                // Exactly 4 or 8 digits are required. Eight digits fill the 32 bits of cp without
                // losing any, so the range check below sees the true value. End of file reads as
                // 0, which is no hex digit, and so fails here too.
                const int digits = c == 'u' ? 4 : 8;
                uint32_t cp = 0;
                for (int i = 0; i < digits; i++) {
                    const int d = hex_digit(r.get());
                    if (d < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    cp = cp << 4 | uint32_t(d);
                }
                if (cp > 0x10ffff) {
                    return SETTINGS_ERR_UNICODE;
                }
                out.add_char(cp);
                break;
            }
            default:
                out.add_byte(c);
                break;
        }
    }
    // Only blanks, then the end of the line or a comment.
    for (;;) {
        uint8_t c = r.get();
        if (c == 0 || c == '\n' || c == '#') {
            return SETTINGS_OK;
        }
        if (!is_blank(c)) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
}

// The first entry with the key decides, even when its value is malformed; later duplicates are not
// looked at. `quoted` is set before anything can fail, so callers may read it after any result.
settings_err_t lookup(const char *key, Sink &out, bool *quoted) {
    *quoted = false;
    FATFS *fs = settings_volume();
    if (fs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    Reader r;
    if (f_open(fs, &r.fp, "/settings.toml", FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    const size_t key_len = strlen(key);
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    while (!r.eof()) {
        uint8_t c = r.get();
        while (c != '\n' && is_blank(c)) {
            c = r.get();
        }
        if (c == '[' || c == 0) {
            break; // a table header ends the top level
        }
        // Match the key.
        size_t i = 0;
        // Compares while reading, because the Reader cannot step back; c is then the first byte
        // not matched.
        while (i < key_len && c == uint8_t(key[i])) {
            c = r.get();
            i++;
        }
        if (i == key_len) {
            while (c != '\n' && is_blank(c)) {
                c = r.get();
            }
        }
        // Requiring '=' rejects longer names: a search for ABC in "ABCD=1" matches three bytes,
        // then meets 'D'. The skip starts from the current c, so a line feed already read does not
        // cost the following line.
        if (i != key_len || c != '=') {
            while (c != '\n' && c != 0) {
                c = r.get();
            }
            continue;
        }
        // The value.
        c = r.get();
        while (c != '\n' && is_blank(c)) {
            c = r.get();
        }
        if (c == '\n' || c == 0) {
            result = SETTINGS_ERR_BAD_VALUE;
        } else if (c == '"') {
            *quoted = true;
            result = read_quoted(r, out);
        } else {
            // An unquoted value runs to a comment or the line's end; the blanks before either are
            // trimmed afterwards.
            while (c != '\n' && c != 0 && c != '#') {
                out.add_byte(c);
                c = r.get();
            }
            out.trim_trailing_blanks();
            result = SETTINGS_OK;
        }
        break;
    }
    // Every way out of the loop comes through here, so the opened file is closed on errors as
    // well.
    f_close(&r.fp);
    return result;
}

void report(const char *key, settings_err_t err) {
    // A missing file or key prints nothing, so asking for an optional setting stays quiet. A value
    // too long for its buffer ends up as "Internal error" below.
    if (err == SETTINGS_OK || err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return;
    }
    vl_cprintf(&vl_plat_print, VL_ERROR_TEXT("An error occurred while retrieving '%s':\n"), key);
    if (err == SETTINGS_ERR_UNICODE) {
        vl_cprintf(&vl_plat_print, VL_ERROR_TEXT("Invalid unicode escape"));
    } else if (err == SETTINGS_ERR_BAD_VALUE) {
        vl_cprintf(&vl_plat_print, VL_ERROR_TEXT("Invalid format"));
    } else {
        vl_cprintf(&vl_plat_print, VL_ERROR_TEXT("Internal error"));
    }
    vl_printf(&vl_plat_print, "\n");
}

// A signed integer in automatic base (decimal, 0x hexadecimal, leading-zero octal) with
// nothing but spaces after it.
bool parse_int(const char *text, int32_t *value) {
    char *end = nullptr;
    // strtol sets errno only on failure, so an old value must be cleared first. The explicit
    // limits are still needed where long has 64 bits. "0x1F" gives 31, "010" gives 8, and "12ab"
    // is refused; `value` is written only on success.
    errno = 0;
    const long v = strtol(text, &end, 0);
    if (end == text) {
        return false;
    }
    while (*end == ' ') {
        end++;
    }
    if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *value = int32_t(v);
    return true;
}

// Quotes make a value a string, so "5" in quotes is a bad value for the number and boolean
// getters.
settings_err_t get_unquoted(const char *key, char *buf, size_t len) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, len, &quoted);
    if (err == SETTINGS_OK && quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return err;
}

} // namespace

void settings_set_volume_for_tests(FATFS *fs) {
    g_test_volume = fs;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    Sink out;
    out.vstr = vstr;
    return lookup(key, out, quoted);
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

// `len` includes the terminator: a 16-byte buffer takes 15 bytes of text, and 16 give
// SETTINGS_ERR_LENGTH with the first 15 kept. Unless `len` is 0, the buffer is terminated on
// errors too, and is empty when the key was not found.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted) {
    Sink out;
    out.buf = buf;
    out.cap = len;
    settings_err_t err = lookup(key, out, quoted);
    if (err == SETTINGS_OK) {
        if (out.len + 1 > len) {
            if (len > 0) {
                buf[len - 1] = '\0';
            }
            return SETTINGS_ERR_LENGTH;
        }
        buf[out.len] = '\0';
    } else if (len > 0) {
        buf[out.len < len ? out.len : len - 1] = '\0';
    }
    return err;
}

settings_err_t settings_get_str(const char *key, char *buf, size_t len) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, len, &quoted);
    // An unquoted value is refused, though its text has already been written to buf.
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, err);
    return err;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    // Room for the longest decimal int32_t, "-2147483648", which takes 11 characters and the
    // terminator.
    char buf[16];
    settings_err_t err = get_unquoted(key, buf, sizeof buf);
    if (err == SETTINGS_OK && !parse_int(buf, value)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, err);
    return err;
}

// Prints nothing on failure, since settings_get_obj uses it to probe values that may well be
// numbers. Only the exact lower-case words match.
settings_err_t settings_get_bool(const char *key, bool *value) {
    char buf[16];
    settings_err_t err = get_unquoted(key, buf, sizeof buf);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (strcmp(buf, "true") == 0) {
        *value = true;
    } else if (strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

settings_err_t settings_get_float(const char *key, vl_float_t *value) {
    char buf[48];
    settings_err_t err = get_unquoted(key, buf, sizeof buf);
    if (err != SETTINGS_OK) {
        return err;
    }
    const char *s = buf;
    bool negative = false;
    // The sign is taken off first so that "-inf" and "+nan" match the words below; it is applied
    // again at the end.
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    vl_float_t f;
    if (strcmp(s, "inf") == 0) {
        f = INFINITY;
    } else if (strcmp(s, "nan") == 0) {
        f = NAN;
    } else {
        const size_t len = strlen(s);
        const char *end = vl_parse_float_internal(s, len, &f);
        // The parser must have consumed the whole text, so "1.5x" is refused rather than read as
        // 1.5.
        if (end == nullptr || end == s || end != s + len) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    *value = negative ? -f : f;
    return SETTINGS_OK;
}

settings_err_t settings_get_obj(const char *key, vl_obj_t *value) {
    char buf[256];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof buf, &quoted);
    if (err != SETTINGS_OK) {
        // Only a quoted string may be this long; an unquoted value that overflows 256 bytes
        // returns the length error. The file is read again from the start, and that second result
        // is what counts.
        if (err == SETTINGS_ERR_LENGTH && quoted) {
            // Longer than the stack buffer: collect it on the heap.
            vstr_t vstr;
            vstr_init(&vstr, 300);
            err = settings_get_vstr(key, &vstr, &quoted);
            if (err == SETTINGS_OK) {
                *value = vl_obj_new_str(vstr.buf, vstr.len);
            }
            vstr_clear(&vstr);
        }
        return err;
    }
    if (quoted) {
        *value = vl_obj_new_str(buf, strlen(buf));
        return SETTINGS_OK;
    }
    // The order of attempts sets the type: integers come before floats so that 5 stays an integer,
    // while 3000000000 does not fit an int32_t and falls through to float. Each attempt reads the
    // file again.
    bool b;
    if (settings_get_bool(key, &b) == SETTINGS_OK) {
        *value = b ? vl_const_true : vl_const_false;
        return SETTINGS_OK;
    }
    char ibuf[16];
    int32_t i;
    // Goes round settings_get_int, which would print an error for each float that passes through
    // here.
    if (get_unquoted(key, ibuf, sizeof ibuf) == SETTINGS_OK && parse_int(ibuf, &i)) {
        *value = vl_obj_new_int(i);
        return SETTINGS_OK;
    }
    vl_float_t f;
    if (settings_get_float(key, &f) == SETTINGS_OK) {
        *value = vl_obj_new_float(f);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}
