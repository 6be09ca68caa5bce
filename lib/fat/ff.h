// The FAT file-system layer: FAT12, FAT16 and FAT32 volumes on 512-byte-sector block
// devices, with long file names (UTF-8 at the interface, UTF-16 on disk), a per-volume
// current directory, 64-bit sizes and positions, fast-seek cluster maps and formatting.
//
// Every call takes the volume's FATFS explicitly; there is no global volume table. Each
// volume is bound to a block device through a FatDiskOps record and an opaque `drv`
// word that is handed back to every disk call. The layer is plain C++: it allocates
// nothing, never raises, and reports failures as FRESULT codes.
//
// A FATFS, FIL or FF_DIR is a plain record: it may be zero-filled memory (for example a
// field of an object on the interpreter's heap) and needs no constructor or destructor.
//
// Threads: each public call holds the volume's lock for its whole run, so the
// interpreter and another thread (the USB mass-storage stand-in) may use one volume
// concurrently. The lock is recursive for the owning thread. Lock order: the volume lock
// is taken before any lock inside the block device, never after it.
//
// exFAT is not handled yet: a volume whose boot sector says exFAT mounts as
// FR_NO_FILESYSTEM. The volume type lives in `fs_type` and the directory-entry layer is
// confined to a few functions, so that exFAT can be added there.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using QWORD = uint64_t;
using UINT = unsigned int;
using WCHAR = uint16_t;
using FSIZE_t = uint64_t; // file sizes and positions
using LBA_t = uint64_t;   // sector numbers

// ---- Result codes ----------------------------------------------------------------------
enum FRESULT : int {
    FR_OK = 0,                // succeeded
    FR_DISK_ERR = 1,          // a hard error in the block device
    FR_INT_ERR = 2,           // inconsistent volume structure (broken chain, bad entry)
    FR_NOT_READY = 3,         // the device cannot be initialised
    FR_NO_FILE = 4,           // the file does not exist
    FR_NO_PATH = 5,           // a directory on the path does not exist
    FR_INVALID_NAME = 6,      // the path name is not valid
    FR_DENIED = 7,            // access refused (directory full, read-only, not empty...)
    FR_EXIST = 8,             // the object already exists
    FR_INVALID_OBJECT = 9,    // the file or directory object is not valid (closed, stale)
    FR_WRITE_PROTECTED = 10,  // the device is write-protected
    FR_INVALID_DRIVE = 11,    // no volume record
    FR_NOT_ENABLED = 12,      // the volume has no work area
    FR_NO_FILESYSTEM = 13,    // no valid FAT volume found
    FR_MKFS_ABORTED = 14,     // format refused: the size does not fit the asked types
    FR_TIMEOUT = 15,          // could not get the volume in time
    FR_LOCKED = 16,           // refused by the file-sharing policy
    FR_NOT_ENOUGH_CORE = 17,  // a buffer given to the call is too small
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
};

// ---- Block-device interface ------------------------------------------------------------
using DSTATUS = BYTE;
inline constexpr DSTATUS STA_NOINIT = 0x01;  // not initialised
inline constexpr DSTATUS STA_NODISK = 0x02;  // no medium
inline constexpr DSTATUS STA_PROTECT = 0x04; // write-protected

enum DRESULT : int {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
};

// ioctl commands.
inline constexpr BYTE CTRL_SYNC = 0;        // finish pending writes
inline constexpr BYTE GET_SECTOR_COUNT = 1; // *(DWORD *)buf = number of sectors
inline constexpr BYTE GET_SECTOR_SIZE = 2;  // *(WORD *)buf = bytes per sector
inline constexpr BYTE GET_BLOCK_SIZE = 3;   // *(DWORD *)buf = erase block in sectors
inline constexpr BYTE CTRL_TRIM = 4;        // sectors no longer used (optional)

// The block device of a volume. `drv` is the FATFS's drv word. status and initialize
// return STA_ bits. `fattime` gives the current time as a FAT timestamp (date << 16 |
// time) and `volid` a volume serial number for formatting; both may be null (then
// 1980-01-01 00:00:00 and a number made from the time are used).
struct FatDiskOps {
    DSTATUS (*status)(void *drv);
    DSTATUS (*initialize)(void *drv);
    DRESULT (*read)(void *drv, BYTE *buf, LBA_t sector, UINT count);
    DRESULT (*write)(void *drv, const BYTE *buf, LBA_t sector, UINT count);
    DRESULT (*ioctl)(void *drv, BYTE cmd, void *buf);
    DWORD (*fattime)(void *drv);
    DWORD (*volid)(void *drv);
};

// ---- Configuration ---------------------------------------------------------------------
inline constexpr UINT FF_SS = 512;           // bytes per sector (the only size handled)
inline constexpr UINT FF_MAX_LFN = 255;      // UTF-16 units in a long name
inline constexpr UINT FF_LFN_BUF = FF_MAX_LFN * 3; // UTF-8 bytes of a long name
inline constexpr UINT FF_SFN_BUF = 12;       // "NAME.EXT"
inline constexpr UINT FF_MAX_DEPTH = 64;     // directory levels followed upwards

// Volume types (fs_type).
inline constexpr BYTE FS_FAT12 = 1;
inline constexpr BYTE FS_FAT16 = 2;
inline constexpr BYTE FS_FAT32 = 3;
inline constexpr BYTE FS_EXFAT = 4; // reserved: not mounted by this version

// The volume lock: a recursive lock made of plain words (zero = free), so that a FATFS
// can live in zero-filled memory.
struct FatLock {
    uint32_t state;     // 0 free, 1 held
    uint32_t depth;     // nesting count of the owner
    uintptr_t owner;    // owning thread's tag, 0 when free
};

// The volume.
struct FATFS {
    BYTE fs_type;   // 0: not mounted, else FS_FAT12/16/32
    BYTE part;      // 0: volume at block 0 or in the first FAT partition; 1-4: that partition
    BYTE n_fats;    // number of FATs (1 or 2)
    BYTE wflag;     // the window holds changes not yet written
    BYTE fsi_flag;  // bit 0: FSInfo to be written; bit 7: FSInfo not used
    WORD id;        // mount generation, checked by file and directory objects
    WORD n_rootdir; // root directory entries (FAT12/16)
    WORD csize;     // sectors per cluster
    WORD ssize;     // bytes per sector (512)
    DWORD last_clst; // last allocated cluster (allocation hint)
    DWORD free_clst; // free clusters, or 0xFFFFFFFF when unknown
    DWORD cdir;      // start cluster of the current directory (0: root)
    DWORD n_fatent;  // number of FAT entries: clusters + 2
    DWORD fsize;     // sectors per FAT
    WORD fsi_sect;   // FSInfo sector within the volume (FAT32)
    WORD bk_sect;    // backup boot sector within the volume (FAT32; 0: none)
    LBA_t volbase;   // first sector of the volume
    LBA_t fatbase;   // first sector of the FAT
    LBA_t dirbase;   // root directory: first sector (FAT12/16) or cluster (FAT32)
    LBA_t database;  // first sector of cluster 2
    LBA_t bsect;     // boot sector (= volbase)
    LBA_t winsect;   // sector held in win (~0: none)
    void *drv;       // the block device's word, given back to every disk call
    const FatDiskOps *ops;
    FatLock lock;
    WCHAR lfnbuf[FF_MAX_LFN + 1]; // name work area (used under the lock)
    alignas(4) BYTE win[FF_SS];   // the sector window: directory and FAT sectors
};

// Object identity shared by files and directories.
struct FFOBJID {
    FATFS *fs;
    WORD id;         // fs->id when opened
    BYTE attr;
    BYTE stat;       // bit 1: chain is contiguous (not used on FAT)
    DWORD sclust;    // start cluster (0: none / root)
    FSIZE_t objsize; // size (files)
};

// Open file. FA_ flags below.
struct FIL {
    FFOBJID obj;
    BYTE flag;       // FA_READ/FA_WRITE plus internal bits
    BYTE err;        // sticky error (an FRESULT), 0 if none
    FSIZE_t fptr;    // position
    DWORD clust;     // cluster of fptr (start cluster when fptr is 0)
    LBA_t sect;      // sector held in buf (0: none)
    LBA_t dir_sect;  // sector of the file's directory entry
    UINT dir_ofs;    // byte offset of the entry in that sector
    DWORD dir_clust; // start cluster the entry holds (to recognise the entry at sync)
    BYTE dir_sfn[11]; // short name the entry holds
    DWORD *cltbl;    // fast-seek map, or null (caller-owned memory)
    alignas(4) BYTE buf[FF_SS]; // the file's sector buffer
};

// Open directory.
struct FF_DIR {
    FFOBJID obj;
    DWORD dptr;      // byte offset of the current entry in the directory
    DWORD clust;     // cluster of dptr (0: the FAT12/16 root)
    LBA_t sect;      // sector of dptr (0: end of directory)
    UINT dofs;       // byte offset of the current entry within the window
    BYTE fn[12];     // short name being looked up (11 bytes + status)
    DWORD blk_ofs;   // offset of the first entry of the current object's long name
    UINT depth;      // nesting of the directory (for bounded walks)
};

// Information about an entry.
struct FILINFO {
    FSIZE_t fsize;
    WORD fdate;      // bits 15-9 year since 1980, 8-5 month, 4-0 day
    WORD ftime;      // bits 15-11 hour, 10-5 minute, 4-0 second / 2
    BYTE fattrib;
    char altname[FF_SFN_BUF + 1]; // short name
    char fname[FF_LFN_BUF + 1];   // long name (UTF-8), or the short name
};

// Open modes.
inline constexpr BYTE FA_READ = 0x01;
inline constexpr BYTE FA_WRITE = 0x02;
inline constexpr BYTE FA_OPEN_EXISTING = 0x00;
inline constexpr BYTE FA_CREATE_NEW = 0x04;
inline constexpr BYTE FA_CREATE_ALWAYS = 0x08;
inline constexpr BYTE FA_OPEN_ALWAYS = 0x10;
inline constexpr BYTE FA_OPEN_APPEND = 0x30;

// Attributes.
inline constexpr BYTE AM_RDO = 0x01;
inline constexpr BYTE AM_HID = 0x02;
inline constexpr BYTE AM_SYS = 0x04;
inline constexpr BYTE AM_VOL = 0x08;
inline constexpr BYTE AM_LFN = 0x0F;
inline constexpr BYTE AM_DIR = 0x10;
inline constexpr BYTE AM_ARC = 0x20;

// Format options.
inline constexpr BYTE FM_FAT = 0x01;
inline constexpr BYTE FM_FAT32 = 0x02;
inline constexpr BYTE FM_EXFAT = 0x04;
inline constexpr BYTE FM_ANY = 0x07;
inline constexpr BYTE FM_SFD = 0x08;   // no partition table

// f_lseek offset that builds the fast-seek map.
inline constexpr FSIZE_t CREATE_LINKMAP = ~(FSIZE_t)0;

// ---- Volume ----------------------------------------------------------------------------
// Binds a volume record to its block device (clears the record, keeps `part`'s value).
void f_bind(FATFS *fs, const FatDiskOps *ops, void *drv, BYTE part);
// Initialises the device and mounts the volume. Calls that need a mounted volume retry
// the mount themselves, so a volume that gains a file system later becomes usable.
FRESULT f_mount(FATFS *fs);
// Forgets the volume (open files and directories become invalid).
FRESULT f_umount(FATFS *fs);
// Formats the volume. `opt`: FM_ types plus FM_SFD; `au`: bytes per cluster (0 =
// automatic); `work`/`len`: a work area of at least 512 bytes (null: the window is used).
// With part 0 the file system starts at block 0 (no partition table is written); with
// part 1-4 it fills that existing partition.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, char *label, DWORD *vsn); // label: at least 34 bytes
FRESULT f_setlabel(FATFS *fs, const char *label);

// ---- Files -----------------------------------------------------------------------------
FRESULT f_open(FATFS *fs, FIL *fp, const char *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
inline FSIZE_t f_size(const FIL *fp) { return fp->obj.objsize; }
inline bool f_eof(const FIL *fp) { return fp->fptr == fp->obj.objsize; }
inline BYTE f_error(const FIL *fp) { return fp->err; }

// ---- Directories and names -------------------------------------------------------------
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const char *path);
FRESULT f_closedir(FF_DIR *dp);
// Reads the next entry ("." and ".." are skipped); at the end fno->fname[0] is 0. A null
// fno rewinds.
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);
FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno);
// Removes a file or an empty directory.
FRESULT f_unlink(FATFS *fs, const char *path);
FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new);
FRESULT f_mkdir(FATFS *fs, const char *path);
FRESULT f_chdir(FATFS *fs, const char *path);
FRESULT f_getcwd(FATFS *fs, char *buff, UINT len);
// Sets the modification date and time from fno->fdate / fno->ftime.
FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno);
FRESULT f_chmod(FATFS *fs, const char *path, BYTE attr, BYTE mask);

// ---- Shared access ---------------------------------------------------------------------
// The volume lock, for callers that touch `win` themselves.
void ff_lock(FATFS *fs);
void ff_unlock(FATFS *fs);
// Another writer (the USB host) wrote `count` sectors at `sector` straight to the device:
// if the window holds one of them, it takes the new data (under the volume lock).
void ff_window_update(FATFS *fs, LBA_t sector, const BYTE *data, UINT count);
