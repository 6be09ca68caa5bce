// The FAT layer's directories: entries, long names, path resolution and the calls on
// names (open/read directories, stat, unlink, rename, mkdir, chdir, getcwd, utime,
// chmod, labels).
#include "lib/fat/ff_internal.h"

namespace ff {

namespace {

// Positions of the 13 UTF-16 units in a long-name entry.
constexpr BYTE kLfnOfs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// Set in fn[NSFLAG] by dir_register while it tests numbered names. It stops dir_find from matching
// lfnbuf, which at that moment holds the long name about to be stored rather than the name being
// searched for.
constexpr BYTE NS_NOLFN = 0x40; // dir_find: compare short names only

// Both slash and backslash separate path segments, so neither can ever be part of a name that
// create_name builds.
bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// Checksum that ties long-name entries to their short entry: the running sum is rotated right by
// one bit, then the next name byte is added, modulo 256. For example a sum of 0x01 rotates to 0x80
// before the addition. The 11 bytes must be the final stored form, so dir_register computes it
// only after the short name is settled.
BYTE sum_sfn(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + dir[i]);
    return sum;
}

// Length of a name in lfnbuf. The bound keeps the index at or below FF_MAX_LFN, the last element
// of the buffer, so a buffer without a terminator gives 256 and no read goes past its end.
UINT wlen(const WCHAR *s) {
    UINT n = 0;
    while (n <= FF_MAX_LFN && s[n]) n++;
    return n;
}

// Collects the part of a long name held by one entry into lfnbuf (null: only checks the
// entry's form).
bool pick_lfn(WCHAR *lfnbuf, const BYTE *dir) {
    // Long-name entries carry zero in the cluster and type fields; anything else is not a
    // long-name piece this code understands, and the caller then drops the whole name.
    if (ld16(dir + LDIR_FstClusLO) != 0 || dir[LDIR_Type] != 0) return false;
    // Pieces are numbered from 1, so piece 2 fills units 13 to 25. Number 20 is the highest
    // accepted: it starts at unit 247, and the check on i inside the loop stops it from running
    // past unit 255.
    UINT ord = dir[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) return false;
    UINT i = (ord - 1) * 13;
    // Starts non-zero so that the first unit is taken as text. Once a zero terminator has been
    // read, wc stays 0 and the remaining slots must all be 0xFFFF padding.
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(dir + kLfnOfs[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            if (lfnbuf) lfnbuf[i] = uc;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A name that fills its last piece exactly, such as one of 13 units, is stored without a
    // terminator, so it is added here. Without it lfnbuf would run on into units left by an
    // earlier name.
    if ((dir[LDIR_Ord] & LLEF) && wc != 0) {
        if (i >= FF_MAX_LFN + 1) return false;
        if (lfnbuf) lfnbuf[i] = 0;
    }
    return true;
}

// Compares the part of a long name held by one entry with the name in lfnbuf.
bool cmp_lfn(const WCHAR *lfnbuf, const BYTE *dir) {
    if (ld16(dir + LDIR_FstClusLO) != 0 || dir[LDIR_Type] != 0) return false;
    UINT ord = dir[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) return false;
    UINT i = (ord - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(dir + kLfnOfs[s]);
        if (wc != 0) {
            // Comparison ignores case by upper-casing both sides. The terminator takes part as
            // well: a piece that ends where the wanted name goes on, or the reverse, differs at
            // that unit.
            if (i >= FF_MAX_LFN + 1 || wtoupper(uc) != wtoupper(lfnbuf[i])) return false;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The last piece was full and had no terminator of its own, so the wanted name must end at
    // exactly this point. Otherwise a stored 13-unit name would match any longer name that begins
    // with it.
    if ((dir[LDIR_Ord] & LLEF) && wc != 0 && i <= FF_MAX_LFN && lfnbuf[i] != 0) return false;
    return true;
}

// Fills one long-name entry with piece `ord` of lfn. The other fields of the 32-byte entry are all
// covered by the writes here, so the slot need not be cleared first. The caller must mark the
// window as changed.
void put_lfn(const WCHAR *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st16(dir + LDIR_FstClusLO, 0);
    UINT i = (ord - 1u) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        // After the terminator has been copied, wc turns to 0xFFFF and reading from lfn stops, so
        // the rest of the slots become padding. A 14-unit name puts one character, a zero and
        // eleven 0xFFFF units in its second piece.
        if (wc != 0xFFFF) wc = lfn[i++];
        st16(dir + kLfnOfs[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
    // The piece is the last one if it was padded, or if it is full and the name ends right after
    // it. The second test is what flags a name whose length is a multiple of 13.
    if (wc == 0xFFFF || lfn[i] == 0) ord |= LLEF;
    dir[LDIR_Ord] = ord;
}

// The short name of an entry as UTF-16 (case flags applied when `with_case`).
UINT sfn_to_wide(const BYTE *dir, WCHAR *out, bool with_case) {
    // At most 8 body units, a dot, 3 extension units and a terminator are written, so `out` needs
    // room for 13.
    UINT n = 0;
    BYTE nt = with_case ? dir[DIR_NTres] : 0;
    UINT body = 8;
    while (body > 0 && dir[body - 1] == ' ') body--;
    for (UINT i = 0; i < body; i++) {
        BYTE c = dir[i];
        // A name whose real first byte equals the deleted mark DDEM is stored with RDDEM in its
        // place, since it would otherwise read as a deleted entry. This turns it back; create_name
        // and f_setlabel do the opposite.
        if (i == 0 && c == RDDEM) c = DDEM;
        WCHAR w = oem2uni(c);
        if ((nt & NT_BODY) && w >= 'A' && w <= 'Z') w = (WCHAR)(w + 0x20);
        out[n++] = w;
    }
    UINT ext = 3;
    while (ext > 0 && dir[8 + ext - 1] == ' ') ext--;
    if (ext) {
        out[n++] = '.';
        for (UINT i = 0; i < ext; i++) {
            WCHAR w = oem2uni(dir[8 + i]);
            if ((nt & NT_EXT) && w >= 'A' && w <= 'Z') w = (WCHAR)(w + 0x20);
            out[n++] = w;
        }
    }
    out[n] = 0;
    return n;
}

// Compares through Unicode instead of bytes, ignoring case. This finds short entries with
// characters above 0x7F, which create_name can only turn into '_' in fn, so that a byte comparison
// would miss them.
bool sfn_matches_name(const BYTE *dir, const WCHAR *name) {
    WCHAR tmp[13];
    UINT n = sfn_to_wide(dir, tmp, false);
    for (UINT i = 0; i < n; i++) {
        if (wtoupper(tmp[i]) != wtoupper(name[i])) return false;
    }
    return name[n] == 0;
}

// Testing the first byte is enough for names made here, because create_name drops leading dots
// when it builds a short name. Callers that must not hide a foreign entry also check that it has
// no long name.
bool is_dot_entry(const BYTE *dir) {
    return dir[0] == '.';
}

// Reads the next entry from the current position (skipping deleted entries and, unless
// `vol`, volume labels; with `vol` only labels). Collects its long name into lfnbuf and
// sets blk_ofs (0xFFFFFFFF when it has none).
FRESULT dir_read(FF_DIR *dp, bool vol) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // `ord` is the number of the long-name piece expected next, counting down because the last
    // piece comes first on disk. It reaches 0 when the name is complete; 0xFF means no usable
    // sequence is running.
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE *dir = dir_ptr(dp);
        BYTE c = dir[DIR_Name];
        // A zero first byte marks the end of the used entries, so nothing after it is looked at.
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_Attr] & 0x3F;
        if (c == DDEM || (a != AM_LFN && ((a & ~AM_ARC) == AM_VOL) != vol)) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (!vol) {
                // The piece with the LLEF flag opens a new sequence and fixes its checksum and
                // piece count, even if an earlier sequence was left unfinished. Its position is
                // kept so that load_lfn and dir_remove can come back to the start of the name.
                if (c & LLEF) {
                    sum = dir[LDIR_Chksum];
                    c &= (BYTE)~LLEF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == dir[LDIR_Chksum] && pick_lfn(fs->lfnbuf, dir))
                          ? (BYTE)(ord - 1)
                          : (BYTE)0xFF;
            }
        } else {
            // The long name counts only if all its pieces were seen (ord is 0) and its checksum
            // fits this short entry. Otherwise it is an orphan, perhaps left by a system that
            // knows only short names, and the entry is treated as having a short name alone.
            if (ord != 0 || sum != sum_sfn(dir)) dp->blk_ofs = 0xFFFFFFFF;
            res = FR_OK;
            break;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    // Any failure, including the end, clears the sector. Later calls then skip the loop and report
    // FR_NO_FILE at once until the directory is rewound with dir_sdi.
    if (res != FR_OK) dp->sect = 0;
    return res;
}

// Finds the entry named by lfnbuf / fn in the directory dp->obj.sclust.
FRESULT dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    bool sfn_only = dp->fn[NSFLAG] & NS_NOLFN;
    // When the short name lost characters it may equal that of a different file: "longfilename"
    // and "longfiles" both reduce to LONGFILE. A match on fn is therefore trusted only if nothing
    // was lost.
    bool sfn_exact = !(dp->fn[NSFLAG] & NS_LOSS);
    BYTE ord = 0xFF, sum = 0xFF;
    bool match = false;
    DWORD blk = 0xFFFFFFFF;
    for (;;) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        const BYTE *dir = dir_ptr(dp);
        BYTE c = dir[DIR_Name];
        if (c == 0) return FR_NO_FILE;
        BYTE a = dir[DIR_Attr] & 0x3F;
        if (c == DDEM || (a != AM_LFN && (a & AM_VOL))) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_Chksum];
                c &= (BYTE)~LLEF;
                ord = c;
                blk = dp->dptr;
                match = !sfn_only;
            }
            // The piece is checked for form without storing it, because lfnbuf holds the name
            // being searched for and must survive the whole scan.
            if (c == ord && sum == dir[LDIR_Chksum] && pick_lfn(nullptr, dir)) {
                if (match && !cmp_lfn(fs->lfnbuf, dir)) match = false;
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            bool has_lfn = ord == 0 && sum == sum_sfn(dir);
            // Set for every short entry passed, so whichever test succeeds below, blk_ofs
            // describes the matched entry. On FR_OK the window still holds that entry, and callers
            // read it through dir_ptr without loading it again.
            dp->blk_ofs = has_lfn ? blk : 0xFFFFFFFF;
            if (has_lfn && match) return FR_OK;
            // This also finds a file with a long name by its short alias, for example LONGFI~1.
            if ((sfn_exact || sfn_only) && memcmp(dir, dp->fn, 11) == 0) return FR_OK;
            // An entry without a long name may still match what was typed once its bytes are
            // converted to Unicode. Entries with a valid long name are left out, since that name
            // has already been compared.
            if (!sfn_only && !has_lfn && sfn_matches_name(dir, fs->lfnbuf)) return FR_OK;
            ord = 0xFF;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) return res;
    }
}

// Puts the characters of one range of the long name into the short name.
void put_sfn_part(const WCHAR *src, UINT from, UINT to, BYTE *dst, UINT max, BYTE *ncase,
                  bool *loss) {
    UINT n = 0;
    for (UINT i = from; i < to; i++) {
        WCHAR w = src[i];
        // Spaces and inner dots cannot be kept in the short form. They are dropped and count as a
        // loss, which later forces a numbered short name and a long name beside it.
        if (w == ' ' || w == '.') {
            *loss = true;
            continue;
        }
        if (n >= max) {
            *loss = true;
            break;
        }
        BYTE b;
        // The test for 0x80 comes first so that strchr sees only ASCII. These characters are
        // allowed in long names but not in the short names made here.
        if (w >= 0x80 || strchr("+,;=[]", (int)w)) {
            b = '_';
            *loss = true;
        } else if (w >= 'a' && w <= 'z') {
            b = (BYTE)(w - 0x20);
            *ncase |= 2;
        } else {
            // Bit 0 records an upper-case letter and bit 1 a lower-case one. A value of 3 means
            // mixed case, which the two case flags of a short entry cannot express.
            if (w >= 'A' && w <= 'Z') *ncase |= 1;
            b = (BYTE)w;
        }
        dst[n++] = b;
    }
}

// Parses one segment of a path into lfnbuf and fn.
FRESULT create_name(FF_DIR *dp, const char **path) {
    FATFS *fs = dp->obj.fs;
    WCHAR *lfn = fs->lfnbuf;
    const char *p = *path;
    UINT di = 0;
    for (;;) {
        if (*p == 0 || is_sep(*p)) break;
        DWORD c = utf8_decode(&p);
        if (c == 0xFFFFFFFF) return FR_INVALID_NAME;
        // Slash and backslash are not in the list because they have already ended the segment.
        // Codes from 0x80 up must not reach strchr, hence the inner range test.
        if (c < 0x20 || (c < 0x80 && strchr("\"*:<>?|\x7F", (int)c))) return FR_INVALID_NAME;
        if (c >= 0x10000) {
            // The limit of 255 units leaves the last element of lfnbuf for the terminator. A code
            // above 0xFFFF takes two units: U+1F600 becomes 0xF600 after the subtraction and is
            // stored as 0xD83D, 0xDE00.
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            c -= 0x10000;
            lfn[di++] = (WCHAR)(0xD800 | (c >> 10));
            lfn[di++] = (WCHAR)(0xDC00 | (c & 0x3FF));
        } else {
            if (di + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[di++] = (WCHAR)c;
        }
    }
    while (is_sep(*p)) p++;
    *path = p;
    // Separators after the segment have been skipped already, so in "dir/" the segment "dir"
    // counts as the last one.
    BYTE cf = (*p == 0) ? NS_LAST : 0;

    memset(dp->fn, ' ', 11);
    // Dot names must be recognised before trailing dots are stripped, which would leave them
    // empty. They are kept as literal dots in fn so that dir_find matches the real dot entries of
    // a subdirectory.
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        for (UINT i = 0; i < di; i++) dp->fn[i] = '.';
        dp->fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
    // Trailing spaces and dots have been removed, so "name." and "name" mean the same file. A
    // segment made only of them, such as "...", ends up empty and is refused.
    lfn[di] = 0;
    if (di == 0) return FR_INVALID_NAME;

    // The short name: body and extension from the last dot.
    UINT ext_pos = di;
    for (UINT k = di; k > 0; k--) {
        if (lfn[k - 1] == '.') {
            ext_pos = k - 1;
            break;
        }
    }
    bool loss = false;
    BYTE bcase = 0, ecase = 0;
    UINT start = 0;
    while (start < di && (lfn[start] == ' ' || lfn[start] == '.')) {
        start++;
        loss = true;
    }
    // For ".txt", start is 1 and the last dot is at 0, so the whole of "txt" becomes the body TXT.
    // For ".a.txt" the last dot is at 2, which gives body A and extension TXT.
    if (ext_pos < start) ext_pos = di; // only leading dots: no extension
    put_sfn_part(lfn, start, ext_pos, dp->fn, 8, &bcase, &loss);
    if (ext_pos < di) put_sfn_part(lfn, ext_pos + 1, di, dp->fn + 8, 3, &ecase, &loss);
    if (dp->fn[0] == ' ') {
        // Nothing usable in the body (".txt"): the extension's letters make the body.
        put_sfn_part(lfn, start, di, dp->fn, 8, &bcase, &loss);
        memset(dp->fn + 8, ' ', 3);
        loss = true;
    }
    if (dp->fn[0] == DDEM) dp->fn[0] = RDDEM;
    if (loss) {
        cf |= NS_LOSS | NS_LFN;
    } else {
        // Without loss a long name is needed only for mixed case within one part. "readme.txt"
        // fits one entry with both case flags set, "README.txt" needs only the extension flag, and
        // "ReadMe.txt" needs a long name.
        if (bcase == 3 || ecase == 3) cf |= NS_LFN;
        if (bcase == 2) cf |= NS_BODY;
        if (ecase == 2) cf |= NS_EXT;
    }
    dp->fn[NSFLAG] = cf;
    return FR_OK;
}

// A numbered short name for the long name in lfn: "BODY~N" for the first few, then a
// hash of the long name so that many similar names do not run out of numbers.
void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq) {
    memcpy(dst, src, 11);
    char tail[12];
    UINT tl = 0;
    char digits[8];
    UINT nd = 0;
    UINT body_keep;
    // Up to four tries keep as much of the body as possible: LONGFILE with seq 1 gets the tail
    // "~1", keeps six characters and becomes LONGFI~1.
    if (seq <= 4) {
        UINT v = seq;
        do {
            digits[nd++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        tail[tl++] = '~';
        while (nd) tail[tl++] = digits[--nd];
        body_keep = 8 - tl;
    } else {
        DWORD h = 0x811C9DC5u;
        for (UINT i = 0; lfn[i] && i < FF_MAX_LFN; i++) h = (h ^ lfn[i]) * 0x01000193u;
        // Mixing in seq makes each further try give a different hash, so dir_register does not
        // test one name again and again. The low 16 bits become four hex digits.
        h ^= seq * 0x9E3779B1u;
        h ^= h >> 16;
        for (UINT i = 0; i < 4; i++) {
            UINT d = (h >> ((3 - i) * 4)) & 0xF;
            tail[tl++] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
        }
        tail[tl++] = '~';
        tail[tl++] = (char)('1' + (seq / 65536) % 9);
        // Two characters of the body, four hex digits, '~' and one digit fill the eight places
        // exactly.
        body_keep = 2;
    }
    // A body shorter than body_keep ends at its first space, so the tail follows the text
    // directly: "A" with seq 1 becomes A~1, padded with spaces.
    UINT j = 0;
    while (j < body_keep && dst[j] != ' ') j++;
    for (UINT i = 0; i < tl && j < 8; i++) dst[j++] = (BYTE)tail[i];
    while (j < 8) dst[j++] = ' ';
}

// Finds n free consecutive entries; dp ends at the last of them.
FRESULT dir_alloc(FF_DIR *dp, UINT n) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT cnt = 0;
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE c = dir_ptr(dp)[DIR_Name];
        // Deleted entries and those from the end mark on both count as free. The run may go on
        // into clusters that dir_next adds, since dir_clear has zeroed them.
        if (c == DDEM || c == 0) {
            if (++cnt == n) return FR_OK;
        } else {
            // A used entry breaks the run, because the pieces of a long name and their short entry
            // must lie next to each other.
            cnt = 0;
        }
        res = dir_next(dp, true);
    }
    // Only a directory that cannot grow gives FR_NO_FILE here: the fixed FAT12/16 root when full,
    // or one at the MAX_DIR limit. Callers see that as a refusal, not as a missing name.
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// The root is written as cluster 0 inside this code and in ".." entries, although on FAT32 it has
// a real cluster. Mapping both forms to 0 lets start clusters be compared directly and lets upward
// walks stop at 0.
DWORD dot_clust(const FATFS *fs, DWORD cl) {
    return (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
}

// The start cluster of the directory whose entry dp points at (dot entries may say 0 for
// the root; any other directory must have a cluster).
FRESULT entry_dir_clust(FF_DIR *dp, DWORD *out) {
    FATFS *fs = dp->obj.fs;
    const BYTE *dir = dir_ptr(dp);
    DWORD cl = dot_clust(fs, ld_clust(fs, dir));
    if (cl == 0 && !is_dot_entry(dir)) return FR_INT_ERR;
    if (cl != 0 && (cl < 2 || cl >= fs->n_fatent)) return FR_INT_ERR;
    *out = cl;
    return FR_OK;
}

// Loads the long name of the current entry (from blk_ofs) into lfnbuf.
FRESULT load_lfn(FF_DIR *dp) {
    if (dp->blk_ofs == 0xFFFFFFFF) return FR_OK;
    FATFS *fs = dp->obj.fs;
    // f_stat needs this walk because after follow_path lfnbuf holds the name as the caller typed
    // it, while the stored name may differ in case or the match may have been on the short alias.
    DWORD here = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK && dp->dptr < here) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        if (!pick_lfn(fs->lfnbuf, dir_ptr(dp))) {
            // A malformed piece makes fill_info fall back to the short name instead of showing a
            // partly loaded one.
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
    }
    if (res == FR_OK) res = dir_sdi(dp, here);
    // The walk moved both the position and the window, so both are put back on the short entry,
    // which fill_info reads next.
    if (res == FR_OK) res = move_window(fs, dp->sect);
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Is directory `ancestor` (a start cluster) on the way from `dcl` up to the root?
FRESULT dir_is_within(FATFS *fs, DWORD dcl, DWORD ancestor, bool *within) {
    *within = false;
    FF_DIR dj;
    dj.obj.fs = fs;
    // Climbs by the ".." entries until the root, which is 0. Moving /a into /a/b starts at b, and
    // its ".." leads to a, which equals the ancestor. The depth limit ends the walk if damaged
    // entries form a loop.
    for (UINT depth = 0; dcl != 0; depth++) {
        if (dcl == ancestor) {
            *within = true;
            return FR_OK;
        }
        if (depth > FF_MAX_DEPTH * 4) return FR_INT_ERR;
        dj.obj.sclust = dcl;
        // The second entry of a subdirectory is its "..", so no search is needed.
        FRESULT res = dir_sdi(&dj, SZDIRE);
        if (res == FR_OK) res = move_window(fs, dj.sect);
        if (res != FR_OK) return res;
        const BYTE *dir = dir_ptr(&dj);
        if (dir[0] != '.' || dir[1] != '.') return FR_INT_ERR;
        dcl = dot_clust(fs, ld_clust(fs, dir));
    }
    return FR_OK;
}

FRESULT set_label_entry(FATFS *fs, const BYTE *label, bool remove);

} // namespace

// Start cluster stored in an entry. The high half is used only on FAT32; on FAT12/16 those two
// bytes are not part of the cluster number and are ignored.
DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld16(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) cl |= (DWORD)ld16(dir + DIR_FstClusHI) << 16;
    return cl;
}

// Counterpart of ld_clust; on FAT12/16 the high half is left as it is. The caller sets wflag.
void st_clust(const FATFS *fs, BYTE *dir, DWORD cl) {
    st16(dir + DIR_FstClusLO, (WORD)cl);
    if (fs->fs_type == FS_FAT32) st16(dir + DIR_FstClusHI, (WORD)(cl >> 16));
}

// Moves dp to byte offset `ofs` by following the cluster chain from the start, so the cost grows
// with the offset. It does not load the window. With 8 sectors per cluster, offset 4640 lies in
// the second cluster at 544, that is sector 1 of it, byte 32. The offset must be a multiple of the
// entry size and below MAX_DIR.
FRESULT dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR || ofs % SZDIRE) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) clst = (DWORD)fs->dirbase;
    LBA_t sect;
    // Only the FAT12/16 root still has cluster 0 here. It is a fixed run of sectors with no chain,
    // limited by n_rootdir, and dp->clust stays 0 so that dir_next knows it too.
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        DWORD csz = (DWORD)fs->csize * FF_SS;
        while (ofs >= csz) {
            clst = get_fat(fs, clst);
            if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= csz;
        }
        sect = clst2sect(fs, clst);
        if (sect == 0) return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect = sect + ofs / FF_SS;
    dp->dofs = ofs % FF_SS;
    return FR_OK;
}

// Advances dp by one entry. At the end it clears dp->sect and gives FR_NO_FILE, or with `stretch`
// adds a zeroed cluster and goes on. A new sector is not loaded, so callers must use move_window
// before reading the entry. Reading or extending the chain can also change what the window holds,
// so pointers from dir_ptr must not be kept across this call.
FRESULT dir_next(FF_DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (ofs >= MAX_DIR) dp->sect = 0;
    if (dp->sect == 0) return FR_NO_FILE;
    // Work is needed only when the next entry starts a new sector; inside a sector just the
    // offsets change.
    if (ofs % FF_SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if (((ofs / FF_SS) & (fs->csize - 1u)) == 0) {
            DWORD clst = get_fat(fs, dp->clust);
            if (clst <= 1) return FR_INT_ERR;
            // Must come before the end-of-chain test below, as 0xFFFFFFFF is also above n_fatent
            // and a read error would pass for the end of the directory.
            if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(fs, dp->clust);
                // create_chain reports through its result: 0 when no cluster is free, 1 for a
                // damaged chain and 0xFFFFFFFF for a device error.
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
                FRESULT res = dir_clear(fs, clst);
                if (res != FR_OK) return res;
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
            if (dp->sect == 0) return FR_INT_ERR;
        }
    }
    dp->dptr = ofs;
    dp->dofs = ofs % FF_SS;
    return FR_OK;
}

// Zeroes a whole cluster so that its entries read as free and as the end of the directory. The
// window serves as the zero buffer, so its pending changes are written first. Afterwards it stands
// for the cluster's first sector, which f_mkdir uses to place the dot entries without a read.
FRESULT dir_clear(FATFS *fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    memset(fs->win, 0, FF_SS);
    fs->winsect = sect;
    for (UINT n = 0; n < fs->csize; n++) {
        DRESULT r = fs->ops->write(fs->drv, fs->win, sect + n, 1);
        if (r != RES_OK) return disk_fr(r);
    }
    return FR_OK;
}

// Resolves a path to an entry. On FR_OK dp points at the entry, the window holds it, and
// obj.sclust is the directory containing it; with NS_NONAME obj.sclust is the directory itself.
// FR_NO_FILE means only the last segment is missing, and then fn, lfnbuf and obj.sclust are ready
// for dir_register. A missing earlier segment gives FR_NO_PATH.
FRESULT follow_path(FF_DIR *dp, const char *path) {
    FATFS *fs = dp->obj.fs;
    if (is_sep(*path)) {
        while (is_sep(*path)) path++;
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->obj.attr = AM_DIR;
    dp->blk_ofs = 0xFFFFFFFF;
    dp->depth = 0;
    // An empty path means the current directory, and a path of separators alone means the root.
    // Neither has an entry to point at, hence NS_NONAME.
    if (*path == 0) {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) return res;
        // Saved before the search so that the decisions below use the flags create_name set for
        // this segment.
        BYTE ns = dp->fn[NSFLAG];
        res = dir_find(dp);
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NS_DOT) {
                    // "." or ".." in the root, which has no dot entries: stay there.
                    if (!(ns & NS_LAST)) continue;
                    dp->fn[NSFLAG] = NS_NONAME;
                    return dir_sdi(dp, 0);
                }
                if (!(ns & NS_LAST)) res = FR_NO_PATH;
            }
            return res;
        }
        if (ns & NS_LAST) return FR_OK;
        const BYTE *dir = dir_ptr(dp);
        if (!(dir[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        DWORD cl;
        res = entry_dir_clust(dp, &cl);
        if (res != FR_OK) return res;
        dp->obj.sclust = cl;
        dp->depth++;
    }
}

// Creates the entry for the name that follow_path left in fn and lfnbuf, in directory obj.sclust.
// Only name and case flags are filled in. On success the window holds the new entry, and the
// caller adds attributes, cluster and times, then calls sync_fs. Nothing may overwrite lfnbuf
// between follow_path and this call.
FRESULT dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
    UINT len = wlen(fs->lfnbuf);
    BYTE sn[12];
    memcpy(sn, dp->fn, 12);
    FRESULT res;
    // A shortened name needs a number that no other entry uses. Each candidate is built from the
    // saved copy, since fn itself is overwritten, and FR_NO_FILE from dir_find means the candidate
    // is free. After 999 taken candidates the call is refused.
    if (sn[NSFLAG] & NS_LOSS) {
        UINT n;
        for (n = 1; n < 1000; n++) {
            gen_numname(dp->fn, sn, fs->lfnbuf, n);
            dp->fn[NSFLAG] = NS_NOLFN;
            res = dir_find(dp);
            if (res != FR_OK) break;
        }
        if (n == 1000) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
    }
    dp->fn[NSFLAG] = sn[NSFLAG];
    // Thirteen units per piece, rounded up, plus the short entry: 13 units need 2 entries and 14
    // need 3.
    UINT nent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, nent);
    if (res != FR_OK) return res;
    if (nent > 1) {
        UINT n = nent - 1;
        // dir_alloc stopped at the last slot, so this steps back to the first. Pieces are written
        // from the highest number down to 1, and the final dir_next leaves dp on the slot for the
        // short entry.
        res = dir_sdi(dp, dp->dptr - n * SZDIRE);
        BYTE sum = sum_sfn(dp->fn);
        while (res == FR_OK) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            put_lfn(fs->lfnbuf, dir_ptr(dp), (BYTE)n, sum);
            fs->wflag = 1;
            res = dir_next(dp, false);
            if (--n == 0) break;
        }
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE *dir = dir_ptr(dp);
    memset(dir, 0, SZDIRE);
    memcpy(dir + DIR_Name, dp->fn, 11);
    // With a long name the exact case is stored there, so the case flags are needed only without
    // one.
    if (!(sn[NSFLAG] & NS_LFN)) dir[DIR_NTres] = sn[NSFLAG] & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    dp->blk_ofs = nent > 1 ? dp->dptr - (nent - 1) * SZDIRE : 0xFFFFFFFF;
    return FR_OK;
}

// Marks as deleted all entries from the start of the long name to the short entry. dp must stand
// on the short entry, with blk_ofs as dir_find or dir_read set it. The clusters are not freed, and
// the changes stay in the window until a later move or sync.
FRESULT dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = dp->blk_ofs == 0xFFFFFFFF ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        dir_ptr(dp)[DIR_Name] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Turns the current entry into a FILINFO. The window must hold the entry, and lfnbuf its stored
// long name whenever blk_ofs is set, as after dir_read or load_lfn. A name that does not convert
// into its field is left empty; for fname the short name, with its case flags applied, then takes
// its place.
void fill_info(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (dp->sect == 0) return;
    const BYTE *dir = dir_ptr(dp);
    WCHAR sfn[13];
    UINT n = sfn_to_wide(dir, sfn, false);
    if (!utf16_to_utf8(sfn, n, fno->altname, sizeof fno->altname)) fno->altname[0] = 0;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        if (!utf16_to_utf8(fs->lfnbuf, wlen(fs->lfnbuf), fno->fname, sizeof fno->fname)) {
            fno->fname[0] = 0;
        }
    }
    if (fno->fname[0] == 0) {
        n = sfn_to_wide(dir, sfn, true);
        if (!utf16_to_utf8(sfn, n, fno->fname, sizeof fno->fname)) fno->fname[0] = 0;
    }
    fno->fattrib = dir[DIR_Attr] & 0x3F;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(dir + DIR_FileSize);
    fno->ftime = ld16(dir + DIR_ModTime);
    fno->fdate = ld16(dir + DIR_ModDate);
}

namespace {

// Finds the volume-label entry of the root (dp at it), or FR_NO_FILE.
FRESULT find_label(FATFS *fs, FF_DIR *dp) {
    dp->obj.fs = fs;
    dp->obj.sclust = 0;
    FRESULT res = dir_sdi(dp, 0);
    if (res == FR_OK) res = dir_read(dp, true);
    return res;
}

// Sets, replaces or deletes the label entry in the root. Deleting a label that does not exist
// succeeds. `label` is 11 bytes padded with spaces, with a leading DDEM already replaced. The
// caller does the sync.
FRESULT set_label_entry(FATFS *fs, const BYTE *label, bool remove) {
    FF_DIR dj;
    FRESULT res = find_label(fs, &dj);
    if (res == FR_OK) {
        BYTE *dir = dir_ptr(&dj);
        if (remove) {
            dir[DIR_Name] = DDEM;
        } else {
            memcpy(dir, label, 11);
            DWORD tm = get_fattime(fs);
            st16(dir + DIR_ModTime, (WORD)tm);
            st16(dir + DIR_ModDate, (WORD)(tm >> 16));
        }
        fs->wflag = 1;
        return FR_OK;
    }
    if (res != FR_NO_FILE) return res;
    if (remove) return FR_OK;
    dj.obj.sclust = 0;
    // The failed search has cleared the position, and dir_alloc starts again from the top of the
    // root.
    res = dir_alloc(&dj, 1);
    if (res != FR_OK) return res;
    res = move_window(fs, dj.sect);
    if (res != FR_OK) return res;
    BYTE *dir = dir_ptr(&dj);
    memset(dir, 0, SZDIRE);
    memcpy(dir, label, 11);
    dir[DIR_Attr] = AM_VOL;
    DWORD tm = get_fattime(fs);
    st16(dir + DIR_ModTime, (WORD)tm);
    st16(dir + DIR_ModDate, (WORD)(tm >> 16));
    fs->wflag = 1;
    return FR_OK;
}

// Writes the label into a boot sector (if it has the extended fields).
FRESULT put_boot_label(FATFS *fs, LBA_t sect, const BYTE *label) {
    FRESULT res = move_window(fs, sect);
    if (res != FR_OK) return res;
    BYTE *w = fs->win;
    UINT sig = fs->fs_type == FS_FAT32 ? BS_BootSig32 : BS_BootSig;
    UINT lab = fs->fs_type == FS_FAT32 ? BS_VolLab32 : BS_VolLab;
    // Without both signatures the label field may not exist, so the sector is left alone and the
    // call still succeeds.
    if (ld16(w + BS_55AA) != 0xAA55 || w[sig] != 0x29) return FR_OK;
    // An unchanged label does not mark the window, which spares a needless write to the boot
    // sector.
    if (memcmp(w + lab, label, 11) != 0) {
        memcpy(w + lab, label, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

} // namespace

} // namespace ff

using namespace ff;

// ---- Public calls ----------------------------------------------------------------------

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const char *path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    // Cleared first, so that after any failure the object is refused by the other directory calls.
    // It becomes usable only when fs and id are both set.
    dp->obj.fs = nullptr;
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, false);
    if (res == FR_OK) {
        dp->obj.fs = fs;
        res = follow_path(dp, path);
        // With NS_NONAME follow_path has already put the directory itself in obj.sclust. Otherwise
        // obj.sclust is the parent and must be replaced by the start cluster from the entry.
        if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
            if (!(dir_ptr(dp)[DIR_Attr] & AM_DIR)) {
                res = FR_NO_PATH;
            } else {
                DWORD cl;
                res = entry_dir_clust(dp, &cl);
                if (res == FR_OK) dp->obj.sclust = cl;
            }
        }
        if (res == FR_OK) {
            dp->obj.id = fs->id;
            res = dir_sdi(dp, 0);
        }
        if (res == FR_NO_FILE) res = FR_NO_PATH;
        if (res != FR_OK) dp->obj.fs = nullptr;
    }
    unlock(fs);
    return res;
}

// Holds no resources to free: it only clears the volume pointer, so that later calls with this
// object give FR_INVALID_OBJECT.
FRESULT f_closedir(FF_DIR *dp) {
    if (dp == nullptr || dp->obj.fs == nullptr) return FR_INVALID_OBJECT;
    FATFS *fs = dp->obj.fs;
    lock(fs);
    FRESULT res = validate(&dp->obj);
    if (res == FR_OK) dp->obj.fs = nullptr;
    unlock(fs);
    return res;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    if (dp == nullptr || dp->obj.fs == nullptr) return FR_INVALID_OBJECT;
    FATFS *fs = dp->obj.fs;
    lock(fs);
    FRESULT res = validate(&dp->obj);
    if (res == FR_OK) {
        if (fno == nullptr) {
            res = dir_sdi(dp, 0);
        } else {
            for (;;) {
                res = dir_read(dp, false);
                if (res == FR_NO_FILE) {
                    fno->fname[0] = 0;
                    fno->altname[0] = 0;
                    res = FR_OK;
                    break;
                }
                if (res != FR_OK) break;
                bool dot = is_dot_entry(dir_ptr(dp)) && dp->blk_ofs == 0xFFFFFFFF;
                // Must run before dir_next, which may need the window for a FAT sector and so lose
                // the entry.
                if (!dot) fill_info(dp, fno);
                res = dir_next(dp, false);
                // This entry was the last, but it is valid and must still be returned. The end is
                // remembered in dp->sect and reported by the next call as an empty name.
                if (res == FR_NO_FILE) {
                    dp->sect = 0;
                    res = FR_OK;
                }
                if (res != FR_OK || !dot) break;
            }
        }
    }
    unlock(fs);
    return res;
}

// With a null fno this only tests whether the path exists. The root and the empty path have no
// entry, so they give FR_INVALID_NAME.
FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, false);
    if (res == FR_OK) {
        FF_DIR dj;
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK) {
            if (dj.fn[NSFLAG] & NS_NONAME) {
                res = FR_INVALID_NAME;
            } else if (fno) {
                res = load_lfn(&dj);
                if (res == FR_OK) fill_info(&dj, fno);
            }
        }
    }
    unlock(fs);
    return res;
}

// Read-only objects, the current directory and non-empty directories are refused with FR_DENIED. A
// directory above the current one is refused as well, since it cannot be empty.
FRESULT f_unlink(FATFS *fs, const char *path) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, true);
    FF_DIR dj;
    dj.obj.fs = fs;
    if (res == FR_OK) res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    DWORD dclst = 0;
    if (res == FR_OK) {
        const BYTE *dir = dir_ptr(&dj);
        BYTE attr = dir[DIR_Attr];
        dclst = ld_clust(fs, dir);
        if (attr & AM_RDO) {
            res = FR_DENIED;
        } else if (attr & AM_DIR) {
            if (dclst < 2 || dclst >= fs->n_fatent) {
                res = FR_INT_ERR;
            } else if (dclst == fs->cdir) {
                res = FR_DENIED;
            } else {
                FF_DIR sub;
                sub.obj.fs = fs;
                sub.obj.sclust = dclst;
                res = dir_sdi(&sub, 0);
                // Dot entries are passed over and any other entry stops the removal. Reaching the
                // end, FR_NO_FILE, is the good outcome. The scan moves the window, but dir_remove
                // reloads the sector from dj.
                while (res == FR_OK) {
                    res = dir_read(&sub, false);
                    if (res != FR_OK) break;
                    if (!is_dot_entry(dir_ptr(&sub)) || sub.blk_ofs != 0xFFFFFFFF) {
                        res = FR_DENIED; // not empty
                        break;
                    }
                    res = dir_next(&sub, false);
                }
                if (res == FR_NO_FILE) res = FR_OK;
            }
        } else if (dclst != 0 && (dclst < 2 || dclst >= fs->n_fatent)) {
            res = FR_INT_ERR;
        }
    }
    // The entry goes before the chain. If freeing fails halfway, some clusters are lost, but no
    // entry points at clusters that may be given to another file.
    if (res == FR_OK) res = dir_remove(&dj);
    if (res == FR_OK && dclst != 0) res = remove_chain(fs, dclst, 0);
    if (res == FR_OK) res = sync_fs(fs);
    unlock(fs);
    return res;
}

FRESULT f_mkdir(FATFS *fs, const char *path) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, true);
    FF_DIR dj;
    dj.obj.fs = fs;
    if (res == FR_OK) {
        res = follow_path(&dj, path);
        if (res == FR_OK) res = FR_EXIST;
        if (res == FR_NO_FILE && (dj.fn[NSFLAG] & NS_DOT)) res = FR_INVALID_NAME;
    }
    if (res == FR_NO_FILE) {
        // The new directory gets its cluster and dot entries before its name appears in the
        // parent, so the name never leads to an unprepared cluster. If registering fails, the
        // cluster is freed again.
        DWORD dcl = create_chain(fs, 0);
        res = dcl == 0 ? FR_DENIED : dcl == 1 ? FR_INT_ERR : dcl == 0xFFFFFFFF ? FR_DISK_ERR : FR_OK;
        DWORD tm = get_fattime(fs);
        if (res == FR_OK) res = dir_clear(fs, dcl);
        if (res == FR_OK) {
            // "." and ".." in the first sector, which the window now holds.
            BYTE *d = fs->win;
            memset(d, ' ', 11);
            d[0] = '.';
            d[DIR_Attr] = AM_DIR;
            // One 32-bit write covers two fields, as the date follows the time directly: the low
            // half of the timestamp is the time and the high half the date.
            st32(d + DIR_ModTime, tm);
            st32(d + DIR_CrtTime, tm);
            st16(d + DIR_LstAccDate, (WORD)(tm >> 16));
            st_clust(fs, d, dcl);
            // ".." starts as a copy of "." with a second dot, then gets the parent's cluster,
            // which is stored as 0 when the parent is the root.
            memcpy(d + SZDIRE, d, SZDIRE);
            d[SZDIRE + 1] = '.';
            st_clust(fs, d + SZDIRE, dot_clust(fs, dj.obj.sclust));
            fs->wflag = 1;
            res = dir_register(&dj);
            if (res == FR_OK) {
                BYTE *dir = dir_ptr(&dj);
                st32(dir + DIR_ModTime, tm);
                st32(dir + DIR_CrtTime, tm);
                st16(dir + DIR_LstAccDate, (WORD)(tm >> 16));
                st_clust(fs, dir, dcl);
                dir[DIR_Attr] = AM_DIR;
                fs->wflag = 1;
                res = sync_fs(fs);
            } else {
                remove_chain(fs, dcl, 0);
            }
        }
    }
    unlock(fs);
    return res;
}

FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path_old == nullptr || path_new == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, true);
    FF_DIR djo, djn;
    djo.obj.fs = fs;
    if (res == FR_OK) res = follow_path(&djo, path_old);
    if (res == FR_OK && (djo.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    BYTE buf[SZDIRE] = {};
    if (res != FR_OK) {
        unlock(fs);
        return res;
    }
    {
        // Copied out because the window moves on during the next path search, while the
        // attributes, times, cluster and size are needed for the new entry.
        memcpy(buf, dir_ptr(&djo), SZDIRE);
        djn = djo;
        res = follow_path(&djn, path_new);
        if (res == FR_OK) {
            // FR_NO_FILE means from here on that the new name may be created. Finding the very
            // same entry counts as that too, which allows a change of case such as "readme" to
            // "ReadMe".
            res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE
                                                                               : FR_EXIST;
        }
        if (res == FR_NO_FILE && (djn.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    }
    bool is_dir = buf[DIR_Attr] & AM_DIR;
    DWORD moved = 0;
    if (res == FR_NO_FILE && is_dir) {
        moved = ld_clust(fs, buf);
        if (moved < 2 || moved >= fs->n_fatent) {
            res = FR_INT_ERR;
        } else if (djn.obj.sclust != djo.obj.sclust) {
            // A directory cannot move into its own subtree.
            bool within;
            FRESULT r = dir_is_within(fs, djn.obj.sclust, moved, &within);
            if (r != FR_OK) res = r;
            else if (within) res = FR_INVALID_NAME;
        }
    }
    if (res == FR_NO_FILE) {
        // The new entry is made before the old one is removed, so a failure in between leaves the
        // object with two names rather than none.
        res = dir_register(&djn);
        if (res == FR_OK) {
            BYTE *dir = dir_ptr(&djn);
            // Bytes 0 to 10 are the name, 11 the attributes and 12 the case flags. Copying starts
            // at 13 so that the new name keeps its own case flags; the attributes are set
            // separately.
            memcpy(dir + 13, buf + 13, SZDIRE - 13);
            dir[DIR_Attr] = buf[DIR_Attr];
            if (!is_dir) dir[DIR_Attr] |= AM_ARC;
            fs->wflag = 1;
            // A directory that changes parent must have its ".." point to the new one, or relative
            // paths, f_getcwd and dir_is_within would climb to the old parent.
            if (is_dir && djn.obj.sclust != djo.obj.sclust) {
                LBA_t sect = clst2sect(fs, moved);
                res = sect ? move_window(fs, sect) : FR_INT_ERR;
                if (res == FR_OK) {
                    BYTE *dd = fs->win + SZDIRE;
                    if (dd[0] == '.' && dd[1] == '.') {
                        st_clust(fs, dd, dot_clust(fs, djn.obj.sclust));
                        fs->wflag = 1;
                    }
                }
            }
        }
        if (res == FR_OK) res = dir_remove(&djo);
        if (res == FR_OK) res = sync_fs(fs);
    }
    unlock(fs);
    return res;
}

// The current directory is kept as a start cluster and not as text, so it stays valid when the
// directory or one above it is renamed. f_getcwd rebuilds the text from it.
FRESULT f_chdir(FATFS *fs, const char *path) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, false);
    if (res == FR_OK) {
        FF_DIR dj;
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK) {
            if (dj.fn[NSFLAG] & NS_NONAME) {
                fs->cdir = dj.obj.sclust;
            } else if (dir_ptr(&dj)[DIR_Attr] & AM_DIR) {
                DWORD cl;
                res = entry_dir_clust(&dj, &cl);
                if (res == FR_OK) fs->cdir = cl;
            } else {
                res = FR_NO_PATH;
            }
        }
        if (res == FR_NO_FILE) res = FR_NO_PATH;
    }
    unlock(fs);
    return res;
}

// Builds the path backwards from the end of buff, one level at a time, then moves it to the front.
// With len 16 and /a/bc, the terminator goes to 15, "/bc" to 12 and "/a" to 10, and 6 bytes are
// moved. On failure after the argument checks, buff is an empty string.
FRESULT f_getcwd(FATFS *fs, char *buff, UINT len) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (buff == nullptr || len < 2) return FR_NOT_ENOUGH_CORE;
    lock(fs);
    FRESULT res = mount_volume(fs, false);
    UINT i = len;
    if (res == FR_OK) {
        buff[--i] = 0;
        DWORD dcl = fs->cdir;
        FF_DIR dj;
        dj.obj.fs = fs;
        FILINFO fno;
        for (UINT depth = 0; dcl != 0 && res == FR_OK; depth++) {
            if (depth >= FF_MAX_DEPTH * 4) {
                res = FR_INT_ERR;
                break;
            }
            // The parent, from this directory's ".." entry.
            dj.obj.sclust = dcl;
            res = dir_sdi(&dj, SZDIRE);
            if (res == FR_OK) res = move_window(fs, dj.sect);
            if (res != FR_OK) break;
            const BYTE *dd = dir_ptr(&dj);
            if (dd[0] != '.' || dd[1] != '.') {
                res = FR_INT_ERR;
                break;
            }
            DWORD pcl = dot_clust(fs, ld_clust(fs, dd));
            // This directory's name in the parent.
            dj.obj.sclust = pcl;
            res = dir_sdi(&dj, 0);
            // A directory does not store its own name, so the parent is searched for the entry
            // with this start cluster. If there is none, the volume structure is broken, hence
            // FR_INT_ERR below.
            while (res == FR_OK) {
                res = dir_read(&dj, false);
                if (res != FR_OK) break;
                const BYTE *e = dir_ptr(&dj);
                if ((e[DIR_Attr] & AM_DIR) && !is_dot_entry(e) && ld_clust(fs, e) == dcl) break;
                res = dir_next(&dj, false);
            }
            if (res == FR_NO_FILE) res = FR_INT_ERR;
            if (res != FR_OK) break;
            fill_info(&dj, &fno);
            UINT n = (UINT)strlen(fno.fname);
            if (n == 0 || i < n + 2) {
                res = n == 0 ? FR_INT_ERR : FR_NOT_ENOUGH_CORE;
                break;
            }
            i -= n;
            memcpy(buff + i, fno.fname, n);
            buff[--i] = '/';
            dcl = pcl;
        }
        if (res == FR_OK) {
            // Nothing was added, so the current directory is the root. The check for len >= 2
            // guarantees room for the slash.
            if (i == len - 1) buff[--i] = '/';
            memmove(buff, buff + i, len - i);
        }
    }
    if (res != FR_OK) buff[0] = 0;
    unlock(fs);
    return res;
}

// Works on files and directories alike; the root and dot names are refused. The values are stored
// as given, so 2024-03-15 must arrive packed as (44 << 9) | (3 << 5) | 15, which is 0x586F.
FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr || fno == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, true);
    FF_DIR dj;
    dj.obj.fs = fs;
    if (res == FR_OK) res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res == FR_OK) {
        BYTE *dir = dir_ptr(&dj);
        st16(dir + DIR_ModTime, fno->ftime);
        st16(dir + DIR_ModDate, fno->fdate);
        fs->wflag = 1;
        res = sync_fs(fs);
    }
    unlock(fs);
    return res;
}

// Changes only the attributes selected by mask. With attr AM_RDO and mask AM_RDO | AM_ARC, an
// entry with 0x20 ends as 0x01.
FRESULT f_chmod(FATFS *fs, const char *path, BYTE attr, BYTE mask) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    lock(fs);
    FRESULT res = mount_volume(fs, true);
    FF_DIR dj;
    dj.obj.fs = fs;
    if (res == FR_OK) res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res == FR_OK) {
        // The directory and volume bits cannot be selected, since changing them would turn an
        // entry into another kind of object.
        mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
        BYTE *dir = dir_ptr(&dj);
        dir[DIR_Attr] = (BYTE)((attr & mask) | (dir[DIR_Attr] & ~mask));
        fs->wflag = 1;
        res = sync_fs(fs);
    }
    unlock(fs);
    return res;
}

// Either output may be null. A volume without a label entry gives an empty string and FR_OK; the
// label in the boot sector is not consulted.
FRESULT f_getlabel(FATFS *fs, char *label, DWORD *vsn) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    lock(fs);
    FRESULT res = mount_volume(fs, false);
    if (res == FR_OK && label) {
        label[0] = 0;
        FF_DIR dj;
        res = find_label(fs, &dj);
        if (res == FR_OK) {
            const BYTE *dir = dir_ptr(&dj);
            UINT n = 11;
            while (n > 0 && dir[n - 1] == ' ') n--;
            UINT pos = 0;
            for (UINT k = 0; k < n; k++) {
                BYTE c = dir[k];
                if (k == 0 && c == RDDEM) c = DDEM;
                // Eleven characters of up to three UTF-8 bytes make 33, and the terminator brings
                // the buffer to the 34 bytes asked of the caller.
                utf8_encode(oem2uni(c), label, &pos, 33);
            }
            label[pos] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) *vsn = ld32(fs->win + (fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID));
    }
    unlock(fs);
    return res;
}

// The label is converted and checked before the lock is taken, so a bad label never touches the
// volume. An empty label, or one of spaces only, removes the existing one.
FRESULT f_setlabel(FATFS *fs, const char *label) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (label == nullptr) return FR_INVALID_NAME;
    // The label in OEM upper case, at most 11 bytes.
    BYTE vn[11];
    memset(vn, ' ', 11);
    UINT n = 0;
    const char *p = label;
    while (*p) {
        DWORD c = utf8_decode(&p);
        if (c == 0xFFFFFFFF || c >= 0x10000) return FR_INVALID_NAME;
        WCHAR w = wtoupper((WCHAR)c);
        if (w < 0x20 || (w < 0x80 && strchr("\"*+,./:;<=>?[\\]|\x7F", (int)w))) {
            return FR_INVALID_NAME;
        }
        // A result of 0 means the character has no OEM form; the label is refused rather than
        // stored with a substitute.
        BYTE b = uni2oem(w);
        if (b == 0 || n >= 11) return FR_INVALID_NAME;
        vn[n++] = b;
    }
    while (n > 0 && vn[n - 1] == ' ') n--;
    if (n > 0 && vn[0] == ' ') return FR_INVALID_NAME;
    if (vn[0] == DDEM) vn[0] = RDDEM;

    lock(fs);
    FRESULT res = mount_volume(fs, true);
    if (res == FR_OK) res = set_label_entry(fs, vn, n == 0);
    if (res == FR_OK) {
        // The boot sector (and its FAT32 backup) carries the label too.
        const BYTE *boot_label = n == 0 ? (const BYTE *)"NO NAME    " : vn;
        res = put_boot_label(fs, fs->volbase, boot_label);
        if (res == FR_OK && fs->bk_sect != 0) {
            res = put_boot_label(fs, fs->volbase + fs->bk_sect, boot_label);
        }
    }
    if (res == FR_OK) res = sync_fs(fs);
    unlock(fs);
    return res;
}
