// Character handling of the FAT layer: the OEM code page of short names (437), the
// upper-case rule used for case-insensitive name matching, and UTF-8 conversion.
#include "lib/fat/ff_internal.h"

namespace ff {

namespace {
// Code page 437, bytes 0x80-0xFF.
constexpr WCHAR kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
} // namespace

// Bytes below 0x80 are ASCII and map to themselves; the table covers the upper half, so 0x80 reads
// index 0.
WCHAR oem2uni(BYTE c) {
    return c < 0x80 ? (WCHAR)c : kCp437[c - 0x80];
}

// Searches the table backwards from value to byte, costing up to 128 comparisons for a character
// outside ASCII. Zero means not representable, but it is also the result for U+0000, so a caller
// has to handle the terminator itself.
BYTE uni2oem(WCHAR c) {
    if (c < 0x80) return (BYTE)c;
    for (UINT i = 0; i < 128; i++) {
        if (kCp437[i] == c) return (BYTE)(0x80 + i);
    }
    return 0;
}

// Maps one UTF-16 unit by ranges, without tables or locale. Both sides of a comparison have to
// pass through it. Units outside the ranges, surrogates included, come back unchanged, so
// characters beyond U+FFFF are compared exactly.
WCHAR wtoupper(WCHAR c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 0x20) : c;
    if (c < 0x100) {
        // The upper case of these two lies outside Latin-1, so the offset of 0x20 doesn't apply to
        // them.
        if (c == 0xB5) return 0x39C;
        if (c == 0xFF) return 0x178;
        // 0xF7 is the division sign, not a letter. 0xDF lies below the range and stays as it is,
        // having no single-unit upper case in this rule.
        if (c >= 0xE0 && c != 0xF7) return (WCHAR)(c - 0x20);
        return c;
    }
    // Latin Extended-A: pairs of upper (even or odd) and lower case letters.
    if (c >= 0x100 && c <= 0x137) return (WCHAR)(c & ~1);
    // In this block the capitals are odd, the reverse of the block before: 0x13A becomes 0x139,
    // and 0x139 stays. Clearing the low bit here would pair the wrong letters.
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : (WCHAR)(c - 1);
    if (c >= 0x14A && c <= 0x177) return (WCHAR)(c & ~1);
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : (WCHAR)(c - 1);
    if (c == 0x17F) return 'S';
    // Greek.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return (WCHAR)(c - 0x20);
    // Final sigma shares its capital with the ordinary sigma: 0x3C3 - 0x20 is 0x3A3 too, so both
    // forms match. The plain offset would have given 0x3A2, which is not a letter.
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return (WCHAR)(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    // 0x3CD becomes 0x38E and 0x3CE becomes 0x38F.
    if (c == 0x3CD || c == 0x3CE) return (WCHAR)(c - 0x3F);
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F) return (WCHAR)(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return (WCHAR)(c - 0x50);
    if (c >= 0x460 && c <= 0x481) return (WCHAR)(c & ~1);
    if (c >= 0x48A && c <= 0x4BF) return (WCHAR)(c & ~1);
    // Armenian.
    if (c >= 0x561 && c <= 0x586) return (WCHAR)(c - 0x30);
    // Latin Extended Additional.
    if (c >= 0x1E00 && c <= 0x1E95) return (WCHAR)(c & ~1);
    if (c >= 0x1EA0 && c <= 0x1EFF) return (WCHAR)(c & ~1);
    // Roman numerals, circled letters, full-width forms.
    if (c >= 0x2170 && c <= 0x217F) return (WCHAR)(c - 0x10);
    if (c >= 0x24D0 && c <= 0x24E9) return (WCHAR)(c - 0x1A);
    if (c >= 0xFF41 && c <= 0xFF5A) return (WCHAR)(c - 0x20);
    return c;
}

// The lead byte gives the sequence length and its first bits, then each continuation byte adds six
// more. E2 82 AC gives 2, then 0x82, then 0x20AC. *str moves only on success, so after an error it
// still points at the bad sequence. A terminator decodes as 0 and is stepped over, so the caller
// must stop there.
DWORD utf8_decode(const char **str) {
    const BYTE *p = (const BYTE *)*str;
    DWORD c = *p++;
    UINT extra;
    DWORD min;
    if (c < 0x80) {
        *str = (const char *)p;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        c &= 0x1F;
        // The smallest value that needs this length. It rejects overlong forms: C0 80 decodes to
        // 0, which is below 0x80.
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        c &= 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        c &= 0x07;
        min = 0x10000;
    } else {
        return 0xFFFFFFFF;
    }
    while (extra--) {
        BYTE b = *p;
        // A terminating NUL fails this test too, so a truncated sequence at the end of the text is
        // not read past its terminator.
        if ((b & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = (c << 6) | (b & 0x3F);
        p++;
    }
    if (c < min || c > 0x10FFFF) return 0xFFFFFFFF;
    *str = (const char *)p;
    return c;
}

// Checks the whole length before storing a byte, so on failure buf and *pos are unchanged. Adds no
// terminator, and doesn't check that c is a valid code point.
bool utf8_encode(DWORD c, char *buf, UINT *pos, UINT len) {
    UINT i = *pos;
    UINT need = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (i + need > len) return false;
    switch (need) {
    case 1:
        buf[i] = (char)c;
        break;
    case 2:
        buf[i] = (char)(0xC0 | (c >> 6));
        buf[i + 1] = (char)(0x80 | (c & 0x3F));
        break;
    case 3:
        buf[i] = (char)(0xE0 | (c >> 12));
        buf[i + 1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[i + 2] = (char)(0x80 | (c & 0x3F));
        break;
    default:
        buf[i] = (char)(0xF0 | (c >> 18));
        buf[i + 1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[i + 2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[i + 3] = (char)(0x80 | (c & 0x3F));
        break;
    }
    *pos = i + need;
    return true;
}

// Joins surrogate pairs and encodes each character in turn. len must be at least 1, because one
// byte is held back for the terminator. On failure dst becomes an empty string, not a cut-off
// name.
bool utf16_to_utf8(const WCHAR *src, UINT n, char *dst, UINT len) {
    UINT pos = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = src[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i++ skips the
            // low half just consumed.
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        }
        // A lone surrogate is written as its own 3-byte form, so the name read back
        // still opens the same entry.
        if (!utf8_encode(c, dst, &pos, len - 1)) {
            dst[0] = 0;
            return false;
        }
    }
    dst[pos] = 0;
    return true;
}

} // namespace ff
