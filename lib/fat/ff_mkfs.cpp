// Formatting: FAT12/16 with one reserved sector, one FAT and 512 root entries, or FAT32
// with 32 reserved sectors, FSInfo and a backup boot sector; the cluster size follows
// the volume size unless given.
#include "lib/fat/ff_internal.h"

using namespace ff;

namespace {

// The root directory region takes 512 * 32 / 512 = 32 sectors on FAT12/16. load_volume accepts
// only entry counts that fill whole sectors, so a new value has to be a multiple of 16.
constexpr UINT kRootEntries = 512;
constexpr BYTE kFats = 1;

// Automatic cluster size in sectors.
UINT auto_cluster(LBA_t sz_vol, bool fat32) {
    // FAT12/16: 1 sector below 2 MiB, doubling at 8, 32, 128, 512 MiB and 1 GiB.
    // FAT32: 1 sector below 64 MiB, doubling at each power of two up to 2 GiB.
    static const DWORD fat_steps[] = {4096, 16384, 65536, 262144, 1048576, 2097152};
    // Both tables must keep exactly six ascending entries, because the loop below has a fixed
    // bound of 6 and stops at the first step the volume doesn't reach.
    static const DWORD fat32_steps[] = {0x20000, 0x40000, 0x80000, 0x100000, 0x200000,
                                        0x400000};
    const DWORD *steps = fat32 ? fat32_steps : fat_steps;
    UINT pau = 1;
    // A volume of 100000 sectors passes 4096, 16384 and 65536 but not 262144, so FAT12/16 gets 1
    // << 3 = 8 sectors per cluster. The largest result is 64.
    for (UINT i = 0; i < 6 && sz_vol >= steps[i]; i++) pau <<= 1;
    return pau;
}

FRESULT write_sector(FATFS *fs, const BYTE *buf, LBA_t sect) {
    DRESULT r = fs->ops->write(fs->drv, buf, sect, 1);
    return disk_fr(r);
}

// Clears buf first and leaves it zeroed, so a caller must have written out whatever it held. A
// count of 0 writes nothing and succeeds.
FRESULT zero_sectors(FATFS *fs, BYTE *buf, LBA_t sect, LBA_t n) {
    memset(buf, 0, FF_SS);
    for (LBA_t i = 0; i < n; i++) {
        FRESULT res = write_sector(fs, buf, sect + i);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// Works in three stages: find the sector range, settle a layout, then write it. Nothing is written
// until the layout has passed its checks, so a refusal up to that point leaves the medium as it
// was. Expects the lock to be held, and buf to hold one sector; buf may be fs->win.
FRESULT mkfs_locked(FATFS *fs, BYTE opt, DWORD au, BYTE *buf) {
    DSTATUS st = fs->ops->initialize(fs->drv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;

    DWORD sz_blk = 1;
    // The block size is only an alignment hint, so a failed query or a value that is not a power
    // of two up to 32768 falls back to 1, which means no alignment. The mask arithmetic further
    // down needs a power of two.
    if (fs->ops->ioctl(fs->drv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || sz_blk == 0 ||
        sz_blk > 32768 || (sz_blk & (sz_blk - 1))) {
        sz_blk = 1;
    }
    WORD ss = 0;
    if (fs->ops->ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != 0 && ss != FF_SS) {
        return FR_DISK_ERR;
    }

    // Where the volume goes.
    LBA_t b_vol, sz_vol;
    BYTE ipart = fs->part;
    if (ipart > 4) return FR_INVALID_DRIVE;
    // A partition must already exist in the table in sector 0, since its start and size are taken
    // from there. Part 0 uses the whole device from sector 0.
    if (ipart != 0) {
        if (fs->ops->read(fs->drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld16(buf + BS_55AA) != 0xAA55) return FR_MKFS_ABORTED;
        const BYTE *pte = buf + MBR_Table + (ipart - 1) * SZ_PTE;
        if (pte[PTE_System] == 0) return FR_MKFS_ABORTED;
        b_vol = ld32(pte + PTE_StLba);
        sz_vol = ld32(pte + PTE_SizLba);
        if (b_vol == 0) return FR_MKFS_ABORTED;
    } else {
        DWORD n = 0;
        if (fs->ops->ioctl(fs->drv, GET_SECTOR_COUNT, &n) != RES_OK) return FR_DISK_ERR;
        b_vol = 0;
        sz_vol = n;
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;
    // The boot record holds the total sector count in at most 32 bits.
    if (sz_vol > 0xFFFFFFFF) return FR_MKFS_ABORTED;

    BYTE types = opt & FM_ANY;
    if (types == 0) types = FM_ANY;
    types &= FM_FAT | FM_FAT32; // exFAT is not made by this version
    if (types == 0) return FR_MKFS_ABORTED;
    if (au != 0 && (au < FF_SS || au > 0x10000 || (au & (au - 1)))) return FR_INVALID_PARAMETER;
    UINT given = au / FF_SS;

    BYTE fsty = (types & FM_FAT) ? FS_FAT16 : FS_FAT32; // FAT12 is decided by the size
    UINT pau = given;
    DWORD sz_rsv, sz_fat, sz_dir, n_clst;
    LBA_t b_fat, b_data;
    // A second pass happens only when FAT12/16 can't hold the volume and FAT32 is permitted; the
    // cluster size is then chosen anew from the FAT32 table.
    for (;;) {
        if (given == 0) pau = auto_cluster(sz_vol, fsty == FS_FAT32);
        if (!given && fsty != FS_FAT32) {
            // Grow the clusters until the count fits FAT16.
            while (pau < 128 && sz_vol / pau >= MAX_FAT16) pau <<= 1;
        }
        bool again = false;
        // Each pass lays the volume out for one cluster size. A continue retries with pau halved
        // or doubled, and sz_rsv and sz_fat are computed from scratch, so no earlier alignment gap
        // is carried over.
        for (;;) {
            n_clst = (DWORD)(sz_vol / pau);
            if (fsty == FS_FAT32) {
                // Uses the cluster count of the whole volume, before the system area is taken off,
                // so the FAT comes out slightly larger than needed, not smaller. The 8 bytes are
                // for the two reserved entries.
                sz_fat = (n_clst * 4 + 8 + FF_SS - 1) / FF_SS;
                sz_rsv = 32;
                sz_dir = 0;
            } else {
                sz_rsv = 1;
                sz_dir = kRootEntries * SZDIRE / FF_SS;
                // Size the FAT for the cluster count it will have: a few rounds from
                // the first estimate; FAT16 sizing is kept once a round needs it.
                bool fat16 = false;
                // With 8192 sectors and 2 per cluster, the estimate of 4096 clusters calls for
                // FAT16 and 17 FAT sectors. That leaves (8192 - 50) / 2 = 4071 clusters, and the
                // next round settles at 16 sectors. Since fat16 sticks, the sizing can't flip back
                // and forth around the limit of 4085.
                for (int round = 0; round < 4; round++) {
                    fat16 = fat16 || n_clst >= MAX_FAT12;
                    DWORD n = fat16 ? n_clst * 2 + 4 : (n_clst * 3 + 1) / 2 + 3;
                    sz_fat = (n + FF_SS - 1) / FF_SS;
                    LBA_t sys = (LBA_t)sz_rsv + (LBA_t)sz_fat * kFats + sz_dir;
                    if (sys >= sz_vol) break;
                    n_clst = (DWORD)((sz_vol - sys) / pau);
                }
            }
            b_fat = b_vol + sz_rsv;
            b_data = b_fat + (LBA_t)sz_fat * kFats + sz_dir;
            // Align the data area to the erase block.
            LBA_t gap = ((b_data + sz_blk - 1) & ~(LBA_t)(sz_blk - 1)) - b_data;
            if (fsty == FS_FAT32) {
                // FAT32 absorbs the gap in the reserved area, moving the FAT up. The gap is below
                // 32768, so 32 plus the gap still fits the 16-bit reserved count.
                sz_rsv += (DWORD)gap;
                b_fat += gap;
            } else {
                // FAT12/16 keeps one reserved sector and lengthens the FAT instead. If the data
                // would start at sector 49 with a block of 32, the gap is 15 and a 16-sector FAT
                // becomes 31 sectors.
                sz_fat += (DWORD)gap / kFats;
            }
            b_data = b_fat + (LBA_t)sz_fat * kFats + sz_dir;
            // Requires room for at least 16 clusters. This also keeps the subtraction below from
            // wrapping.
            if (sz_vol < b_data + (LBA_t)pau * 16 - b_vol) return FR_MKFS_ABORTED;
            // The count is taken again because the alignment gap may have cost some clusters; the
            // type decision and FSInfo use this final value.
            n_clst = (DWORD)((sz_vol - sz_rsv - (LBA_t)sz_fat * kFats - sz_dir) / pau);
            if (fsty == FS_FAT32) {
                if (n_clst < MAX_FAT16) {
                    // Too few clusters for FAT32: smaller clusters, else refuse.
                    if (!given && pau > 1) {
                        pau >>= 1;
                        continue;
                    }
                    return FR_MKFS_ABORTED;
                }
                if (n_clst > MAX_FAT32 - 2) {
                    if (!given && pau < 128) {
                        pau <<= 1;
                        continue;
                    }
                    return FR_MKFS_ABORTED;
                }
            } else {
                if (n_clst >= MAX_FAT16) {
                    if (!given && pau < 128) {
                        pau <<= 1;
                        continue;
                    }
                    if (types & FM_FAT32) {
                        fsty = FS_FAT32;
                        again = true;
                        break;
                    }
                    return FR_MKFS_ABORTED;
                }
                // The final count decides the type, by the same limits load_volume applies when
                // mounting. The 4071 clusters from the example above become FAT12, even though
                // their FAT was sized with 16-bit entries.
                fsty = n_clst >= MAX_FAT12 ? FS_FAT16 : FS_FAT12;
                // The FAT was sized for the estimate; a FAT12/16 switch needs a redo.
                DWORD need = fsty == FS_FAT16 ? (n_clst + 2) * 2 : ((n_clst + 2) * 3 + 1) / 2;
                if ((DWORD)sz_fat * FF_SS < need) return FR_MKFS_ABORTED;
            }
            break;
        }
        if (!again) break;
    }

    // Boot sector.
    DWORD vsn = fs->ops->volid ? fs->ops->volid(fs->drv) : get_fattime(fs);
    memset(buf, 0, FF_SS);
    // Fills two adjacent fields at once: three jump bytes at offset 0 and the eight-byte OEM name
    // at offset 3.
    memcpy(buf + BS_JmpBoot, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st16(buf + BPB_BytsPerSec, FF_SS);
    buf[BPB_SecPerClus] = (BYTE)pau;
    st16(buf + BPB_RsvdSecCnt, (WORD)sz_rsv);
    buf[BPB_NumFATs] = kFats;
    st16(buf + BPB_RootEntCnt, (WORD)(fsty == FS_FAT32 ? 0 : kRootEntries));
    // Only one of the two total fields is set and the other stays zero. load_volume reads the
    // 32-bit field when the 16-bit one is zero.
    if (sz_vol < 0x10000) st16(buf + BPB_TotSec16, (WORD)sz_vol);
    else st32(buf + BPB_TotSec32, (DWORD)sz_vol);
    buf[BPB_Media] = 0xF8;
    st16(buf + BPB_SecPerTrk, 63);
    st16(buf + BPB_NumHeads, 255);
    st32(buf + BPB_HiddSec, (DWORD)b_vol);
    if (fsty == FS_FAT32) {
        // The 16-bit FAT size stays zero here, and that is how load_volume recognises a FAT32
        // record.
        st32(buf + BPB_FATSz32, sz_fat);
        st32(buf + BPB_RootClus32, 2);
        st16(buf + BPB_FSInfo32, 1);
        st16(buf + BPB_BkBootSec32, 6);
        buf[BS_DrvNum32] = 0x80;
        buf[BS_BootSig32] = 0x29;
        st32(buf + BS_VolID32, vsn);
        // 11 label bytes followed by 8 type bytes, which are adjacent fields. The FAT12/16 branch
        // does the same at its own offset.
        memcpy(buf + BS_VolLab32, "NO NAME    " "FAT32   ", 19);
    } else {
        st16(buf + BPB_FATSz16, (WORD)sz_fat);
        buf[BS_DrvNum] = 0x80;
        buf[BS_BootSig] = 0x29;
        st32(buf + BS_VolID, vsn);
        memcpy(buf + BS_VolLab, fsty == FS_FAT12 ? "NO NAME    " "FAT12   "
                                                 : "NO NAME    " "FAT16   ", 19);
    }
    st16(buf + BS_55AA, 0xAA55);
    FRESULT res = write_sector(fs, buf, b_vol);
    if (res != FR_OK) return res;
    if (fsty == FS_FAT32) {
        // buf still holds the boot sector, so the backup is identical. It has to be written before
        // buf is cleared for FSInfo.
        res = write_sector(fs, buf, b_vol + 6);
        if (res != FR_OK) return res;
        // FSInfo and its backup.
        memset(buf, 0, FF_SS);
        st32(buf + FSI_LeadSig, 0x41615252);
        st32(buf + FSI_StrucSig, 0x61417272);
        // The root directory occupies cluster 2, so one cluster fewer is free. With 2 as the hint,
        // create_chain begins its search at cluster 3.
        st32(buf + FSI_Free_Count, n_clst - 1);
        st32(buf + FSI_Nxt_Free, 2);
        st16(buf + BS_55AA, 0xAA55);
        res = write_sector(fs, buf, b_vol + 7);
        if (res == FR_OK) res = write_sector(fs, buf, b_vol + 1);
        if (res != FR_OK) return res;
    }

    // FATs.
    for (UINT i = 0; i < kFats; i++) {
        LBA_t sect = b_fat + (LBA_t)i * sz_fat;
        memset(buf, 0, FF_SS);
        if (fsty == FS_FAT32) {
            // Entries 0 and 1 belong to no cluster; the low byte of entry 0 repeats the media byte
            // 0xF8. The FAT12 value packs both into three bytes, F8 FF FF.
            st32(buf + 0, 0x0FFFFFF8);
            st32(buf + 4, 0x0FFFFFFF);
            st32(buf + 8, 0x0FFFFFFF); // the root directory's cluster
        } else if (fsty == FS_FAT16) {
            st32(buf + 0, 0xFFFFFFF8);
        } else {
            st32(buf + 0, 0x00FFFFF8);
        }
        res = write_sector(fs, buf, sect);
        if (res == FR_OK) res = zero_sectors(fs, buf, sect + 1, sz_fat - 1);
        if (res != FR_OK) return res;
    }
    // Root directory.
    res = zero_sectors(fs, buf, b_data - sz_dir, fsty == FS_FAT32 ? pau : sz_dir);
    if (res != FR_OK) return res;

    if (ipart != 0) {
        // The partition's type follows the new volume (a device that ignores writes to
        // its partition table is fine).
        BYTE sys = fsty == FS_FAT12 ? 0x01 : fsty == FS_FAT16 ? (sz_vol < 0x10000 ? 0x04 : 0x06)
                                                              : 0x0C;
        // Sector 0 is read again because buf has since been overwritten, and only the type byte
        // changes, so the rest of the table is kept.
        if (fs->ops->read(fs->drv, buf, 0, 1) == RES_OK) {
            BYTE *pte = buf + MBR_Table + (ipart - 1) * SZ_PTE;
            if (pte[PTE_System] != sys) {
                pte[PTE_System] = sys;
                fs->ops->write(fs->drv, buf, 0, 1);
            }
        }
    }
    if (fs->ops->ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

} // namespace

// Formats under the lock and leaves the volume unmounted, whether or not it succeeds. The next
// mount gives fs a new id, so objects opened on the old volume fail validate.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (fs->ops == nullptr) return FR_NOT_ENABLED;
    lock(fs);
    fs->fs_type = 0; // the old volume is gone
    // A pending window is dropped, not flushed, so that a sector of the old volume can't be
    // written over the new one.
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    BYTE *buf = (work != nullptr && len >= FF_SS) ? (BYTE *)work : fs->win;
    FRESULT res = mkfs_locked(fs, opt, au, buf);
    // Without a large enough work buffer the window served as scratch space, so it must not pass
    // for a cached sector.
    fs->winsect = NO_SECTOR;
    unlock(fs);
    return res;
}
