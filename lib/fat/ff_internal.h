// Internal helpers of the FAT layer shared by its source files.
#pragma once

#include "lib/fat/ff.h"

#include <cstring>

namespace ff {

// Little-endian field access.
inline WORD ld16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline void st16(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// Boot sector fields.
inline constexpr UINT BS_JmpBoot = 0;
inline constexpr UINT BS_OEMName = 3;
inline constexpr UINT BPB_BytsPerSec = 11;
inline constexpr UINT BPB_SecPerClus = 13;
inline constexpr UINT BPB_RsvdSecCnt = 14;
inline constexpr UINT BPB_NumFATs = 16;
inline constexpr UINT BPB_RootEntCnt = 17;
inline constexpr UINT BPB_TotSec16 = 19;
inline constexpr UINT BPB_Media = 21;
inline constexpr UINT BPB_FATSz16 = 22;
inline constexpr UINT BPB_SecPerTrk = 24;
inline constexpr UINT BPB_NumHeads = 26;
inline constexpr UINT BPB_HiddSec = 28;
inline constexpr UINT BPB_TotSec32 = 32;
inline constexpr UINT BS_DrvNum = 36;
inline constexpr UINT BS_BootSig = 38;
inline constexpr UINT BS_VolID = 39;
inline constexpr UINT BS_VolLab = 43;
inline constexpr UINT BS_FilSysType = 54;
inline constexpr UINT BPB_FATSz32 = 36;
inline constexpr UINT BPB_ExtFlags32 = 40;
inline constexpr UINT BPB_FSVer32 = 42;
inline constexpr UINT BPB_RootClus32 = 44;
inline constexpr UINT BPB_FSInfo32 = 48;
inline constexpr UINT BPB_BkBootSec32 = 50;
inline constexpr UINT BS_DrvNum32 = 64;
inline constexpr UINT BS_BootSig32 = 66;
inline constexpr UINT BS_VolID32 = 67;
inline constexpr UINT BS_VolLab32 = 71;
inline constexpr UINT BS_FilSysType32 = 82;
inline constexpr UINT BS_55AA = 510;

// FSInfo fields.
inline constexpr UINT FSI_LeadSig = 0;
inline constexpr UINT FSI_StrucSig = 484;
inline constexpr UINT FSI_Free_Count = 488;
inline constexpr UINT FSI_Nxt_Free = 492;
inline constexpr UINT FSI_TrailSig = 508;

// Partition table.
inline constexpr UINT MBR_Table = 446;
inline constexpr UINT SZ_PTE = 16;
inline constexpr UINT PTE_System = 4;
inline constexpr UINT PTE_StLba = 8;
inline constexpr UINT PTE_SizLba = 12;

// Directory entry fields.
inline constexpr UINT SZDIRE = 32;
inline constexpr UINT DIR_Name = 0;
inline constexpr UINT DIR_Attr = 11;
inline constexpr UINT DIR_NTres = 12;
inline constexpr UINT DIR_CrtTime10 = 13;
inline constexpr UINT DIR_CrtTime = 14;
inline constexpr UINT DIR_CrtDate = 16;
inline constexpr UINT DIR_LstAccDate = 18;
inline constexpr UINT DIR_FstClusHI = 20;
inline constexpr UINT DIR_ModTime = 22;
inline constexpr UINT DIR_ModDate = 24;
inline constexpr UINT DIR_FstClusLO = 26;
inline constexpr UINT DIR_FileSize = 28;
// Long-name entry fields.
inline constexpr UINT LDIR_Ord = 0;
inline constexpr UINT LDIR_Attr = 11;
inline constexpr UINT LDIR_Type = 12;
inline constexpr UINT LDIR_Chksum = 13;
inline constexpr UINT LDIR_FstClusLO = 26;
inline constexpr BYTE LLEF = 0x40; // last long entry flag
inline constexpr BYTE DDEM = 0xE5; // deleted entry mark
inline constexpr BYTE RDDEM = 0x05; // replacement for a first byte of 0xE5

// NT case flags (DIR_NTres).
inline constexpr BYTE NT_BODY = 0x08; // body in lower case
inline constexpr BYTE NT_EXT = 0x10;  // extension in lower case

// Name status (fn[11]).
inline constexpr BYTE NSFLAG = 11;
inline constexpr BYTE NS_LOSS = 0x01;  // lossy conversion: the short name is generated
inline constexpr BYTE NS_LFN = 0x02;   // a long name is needed
inline constexpr BYTE NS_LAST = 0x04;  // last segment of the path
inline constexpr BYTE NS_BODY = 0x08;  // body is lower case
inline constexpr BYTE NS_EXT = 0x10;   // extension is lower case
inline constexpr BYTE NS_DOT = 0x20;   // "." or ".."
inline constexpr BYTE NS_NONAME = 0x80; // empty segment: the directory itself

// Limits.
inline constexpr DWORD MAX_FAT12 = 0xFF5;     // clusters: FAT12 below 4085
inline constexpr DWORD MAX_FAT16 = 0xFFF5;    // FAT16 below 65525
inline constexpr DWORD MAX_FAT32 = 0x0FFFFFF5;
inline constexpr DWORD MAX_DIR = 0x200000;    // bytes in a directory (65536 entries)
inline constexpr FSIZE_t MAX_FILE = 0xFFFFFFFF;
inline constexpr LBA_t NO_SECTOR = ~(LBA_t)0;

// Internal file flags.
inline constexpr BYTE FA_MODIFIED = 0x40;
inline constexpr BYTE FA_DIRTY = 0x80;

// ---- Locking ---------------------------------------------------------------------------
void lock(FATFS *fs);
void unlock(FATFS *fs);

// ---- Unicode ---------------------------------------------------------------------------
// Upper case of one UTF-16 unit (the case-insensitive matching rule).
WCHAR wtoupper(WCHAR c);
// OEM (code page 437) byte to Unicode and back (0 when not representable).
WCHAR oem2uni(BYTE c);
BYTE uni2oem(WCHAR c);
// Decodes one character from UTF-8 text at *str (advancing it). Returns the code point,
// or 0xFFFFFFFF for an invalid sequence. Encoded surrogates are accepted as themselves.
DWORD utf8_decode(const char **str);
// Appends the UTF-8 form of code point `c` to buf[*pos] within `len` bytes; false if it
// does not fit.
bool utf8_encode(DWORD c, char *buf, UINT *pos, UINT len);
// Converts UTF-16 (n units) to NUL-terminated UTF-8; false if it does not fit.
bool utf16_to_utf8(const WCHAR *src, UINT n, char *dst, UINT len);

// ---- Volume internals (ff_volume.cpp) --------------------------------------------------
DWORD get_fattime(FATFS *fs);
FRESULT disk_fr(DRESULT r);
FRESULT sync_window(FATFS *fs);
FRESULT move_window(FATFS *fs, LBA_t sect);
FRESULT sync_fs(FATFS *fs);
LBA_t clst2sect(const FATFS *fs, DWORD clst); // 0 for an invalid cluster
// FAT entry: 0xFFFFFFFF on disk error, 1 on a bad cluster number, else the value.
DWORD get_fat(FATFS *fs, DWORD clst);
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val);
// Frees the chain from `clst`; `pclst` (if not 0) becomes its end-of-chain.
FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst);
// Appends a cluster after `clst` (0: starts a new chain). Returns the new cluster, 0 when
// the volume is full, 1 on an inconsistency, 0xFFFFFFFF on a disk error.
DWORD create_chain(FATFS *fs, DWORD clst);
// Makes sure the volume is mounted (mounting it if needed). `write`: the call will
// modify the volume (refused with FR_WRITE_PROTECTED if the device says so).
FRESULT mount_volume(FATFS *fs, bool write);
FRESULT validate(const FFOBJID *obj);
void set_free(FATFS *fs, DWORD delta, bool add);

// ---- Directory internals (ff_dir.cpp) --------------------------------------------------
DWORD ld_clust(const FATFS *fs, const BYTE *dir);
void st_clust(const FATFS *fs, BYTE *dir, DWORD cl);
FRESULT dir_sdi(FF_DIR *dp, DWORD ofs);
FRESULT dir_next(FF_DIR *dp, bool stretch);
inline BYTE *dir_ptr(FF_DIR *dp) { return dp->obj.fs->win + dp->dofs; }
// Resolves a path: on success dp is at the entry (or fn[NSFLAG] has NS_NONAME for the
// start directory itself).
FRESULT follow_path(FF_DIR *dp, const char *path);
FRESULT dir_register(FF_DIR *dp);
FRESULT dir_remove(FF_DIR *dp);
FRESULT dir_clear(FATFS *fs, DWORD clst);
void fill_info(FF_DIR *dp, FILINFO *fno);

} // namespace ff
