// The FAT layer's volume level: the lock, the sector window, FAT entries and cluster
// chains, mounting (with validation of everything the boot sector claims), free space,
// the volume label and the shared-window update.
#include "lib/fat/ff_internal.h"

#include <atomic>

namespace ff {

namespace {
// The address of this variable identifies the thread: each live thread has its own copy, and the
// address is not zero, which leaves 0 to mean no owner.
thread_local char t_thread_tag;
uintptr_t thread_tag() {
    return (uintptr_t)&t_thread_tag;
}
// Shared by every volume, so a remount gets a fresh id, repeating only after the 16-bit counter
// wraps.
std::atomic<uint16_t> g_mount_generation{0};
} // namespace

// ---- Lock ------------------------------------------------------------------------------

void lock(FATFS *fs) {
    // A recursive lock. A thread that already owns it just counts one level deeper, which lets a
    // public call run inside an ff_lock section.
    uintptr_t me = thread_tag();
    std::atomic_ref<uintptr_t> owner(fs->lock.owner);
    // Relaxed order is enough, since only this thread stores its own tag: another thread may see a
    // stale owner, but it can't see its own tag by mistake.
    if (owner.load(std::memory_order_relaxed) == me) {
        fs->lock.depth++;
        return;
    }
    std::atomic_ref<uint32_t> state(fs->lock.state);
    for (;;) {
        uint32_t expected = 0;
        if (state.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
            break;
        }
        // Sleeps only while the state is still 1. If the lock was released in between, or the weak
        // exchange failed without cause, this returns and the loop tries again.
        state.wait(1, std::memory_order_relaxed);
    }
    owner.store(me, std::memory_order_relaxed);
    fs->lock.depth = 1;
}

void unlock(FATFS *fs) {
    if (--fs->lock.depth != 0) return;
    // The owner is cleared before the state is released. Done afterwards, it could wipe out the
    // tag of the thread that took the lock next.
    std::atomic_ref<uintptr_t>(fs->lock.owner).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t> state(fs->lock.state);
    // The release pairs with the acquire in lock, so the next holder sees the changes made to the
    // volume under the lock.
    state.store(0, std::memory_order_release);
    state.notify_one();
}

// ---- Disk and window -------------------------------------------------------------------

DWORD get_fattime(FATFS *fs) {
    if (fs->ops && fs->ops->fattime) return fs->ops->fattime(fs->drv);
    return (DWORD)((0u << 25) | (1u << 21) | (1u << 16)); // 1980-01-01 00:00:00
}

FRESULT disk_fr(DRESULT r) {
    if (r == RES_OK) return FR_OK;
    if (r == RES_WRPRT) return FR_WRITE_PROTECTED;
    if (r == RES_NOTRDY) return FR_NOT_READY;
    return FR_DISK_ERR;
}

// Writes the window back if it is dirty, and does nothing otherwise. This is where the second FAT
// is kept equal to the first, so FAT changes must go through the window and not straight to the
// device.
FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) return FR_OK;
    LBA_t sect = fs->winsect;
    DRESULT r = fs->ops->write(fs->drv, fs->win, sect, 1);
    if (r != RES_OK) return disk_fr(r);
    fs->wflag = 0;
    // A FAT sector goes to the second FAT too.
    if (fs->n_fats == 2 && sect >= fs->fatbase && sect - fs->fatbase < fs->fsize) {
        r = fs->ops->write(fs->drv, fs->win, sect + fs->fsize, 1);
        if (r != RES_OK) return disk_fr(r);
    }
    return FR_OK;
}

// There is a single window for FAT, directory and FSInfo sectors, so a call for another sector
// replaces the contents under any pointer into fs->win. A dirty sector is written first, and if
// that fails the window stays where it is.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (fs->ops->read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // A failed read may have changed part of the buffer, so it must not count as a copy of
        // either sector.
        fs->winsect = NO_SECTOR;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // Tests for exactly 1. Volumes without a usable FSInfo sector carry 0x80, which set_free turns
    // into 0x81, so they skip this block.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        LBA_t sect = fs->volbase + fs->fsi_sect;
        res = move_window(fs, sect);
        if (res != FR_OK) return res;
        BYTE *w = fs->win;
        // The signatures are checked again before the sector is changed, so a sector that is no
        // longer FSInfo isn't overwritten.
        if (ld32(w + FSI_LeadSig) == 0x41615252 && ld32(w + FSI_StrucSig) == 0x61417272) {
            st32(w + FSI_Free_Count, fs->free_clst);
            st32(w + FSI_Nxt_Free, fs->last_clst);
            fs->wflag = 1;
            res = sync_window(fs);
            if (res != FR_OK) return res;
        }
        fs->fsi_flag = 0;
    }
    // Comes last, so that it covers the window and FSInfo writes made above.
    if (fs->ops->ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

LBA_t clst2sect(const FATFS *fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 0;
    // Data clusters are numbered from 2. With csize 4 and database 100, cluster 5 starts at 100 +
    // 4 * 3 = 112.
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

void set_free(FATFS *fs, DWORD delta, bool add) {
    // A count above the number of clusters stands for unknown, and adjusting it would make it look
    // real. f_getfree replaces it with a full count.
    if (fs->free_clst > fs->n_fatent - 2) return; // unknown
    if (add) {
        fs->free_clst += delta;
        if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
    } else {
        // Taking away more than was counted shows the count was wrong, so it becomes unknown
        // instead of wrapping to a large number.
        fs->free_clst = fs->free_clst >= delta ? fs->free_clst - delta : 0xFFFFFFFF;
    }
    fs->fsi_flag |= 1;
}

// ---- FAT entries -----------------------------------------------------------------------

DWORD get_fat(FATFS *fs, DWORD clst) {
    // Also catches the end-of-chain marks, which lie at or above n_fatent. Callers following a
    // chain must therefore test for the end before asking for the next link.
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // Entries are 12 bits, so entry n starts at byte n * 1.5. Cluster 341 starts at byte 511,
        // the last of its sector, so its second byte needs another window move; the first byte is
        // copied out before that.
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) return 0xFFFFFFFF;
        UINT wc = fs->win[bc % FF_SS];
        bc++;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) return 0xFFFFFFFF;
        wc |= (UINT)fs->win[bc % FF_SS] << 8;
        // An odd cluster holds the upper 12 bits of the two bytes, an even one the lower 12.
        return (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) return 0xFFFFFFFF;
        return ld16(fs->win + clst * 2 % FF_SS);
    case FS_FAT32:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) return 0xFFFFFFFF;
        // FAT32 entries use 28 bits; the top four are reserved and are masked off, so they don't
        // disturb the comparisons with 0 and n_fatent.
        return ld32(fs->win + clst * 4 % FF_SS) & 0x0FFFFFFF;
    default:
        return 1;
    }
}

// Changes the entry in the window and marks it dirty; the device sees it when the window moves or
// is synced. val is cut to the entry width, so 0x0FFFFFFF serves as the end mark for each FAT
// type.
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) return res;
        BYTE *p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((BYTE)val << 4)) : (BYTE)val;
        // Must be set before the next move, or the first half would be lost when the entry crosses
        // a sector boundary.
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) return res;
        p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((BYTE)(val >> 8) & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (FF_SS / 2));
        if (res != FR_OK) return res;
        st16(fs->win + clst * 2 % FF_SS, (WORD)val);
        fs->wflag = 1;
        return FR_OK;
    case FS_FAT32: {
        res = move_window(fs, fs->fatbase + clst / (FF_SS / 4));
        if (res != FR_OK) return res;
        BYTE *p = fs->win + clst * 4 % FF_SS;
        // The reserved top four bits are carried over from the old entry.
        st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
        fs->wflag = 1;
        return FR_OK;
    }
    default:
        return FR_INT_ERR;
    }
}

// Cuts the chain at pclst first, so the part that is kept doesn't lead into freed clusters if a
// later step fails. An error midway leaves the rest of the chain allocated.
FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    if (pclst != 0) {
        res = put_fat(fs, pclst, 0x0FFFFFFF);
        if (res != FR_OK) return res;
    }
    DWORD steps = 0;
    do {
        // The link has to be read before the entry is cleared, as clearing it destroys the only
        // way onward.
        DWORD nxt = get_fat(fs, clst);
        if (nxt == 0) break; // already free: the chain ended badly, nothing more to free
        if (nxt == 1) return FR_INT_ERR;
        if (nxt == 0xFFFFFFFF) return FR_DISK_ERR;
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        set_free(fs, 1, true);
        clst = nxt;
        // Bounds the walk by the number of FAT entries, so a damaged FAT can't keep it running
        // forever.
        if (++steps > fs->n_fatent) return FR_INT_ERR;
    } while (clst < fs->n_fatent);
    // The loop ends normally when the next value is at or above n_fatent, which covers the end
    // marks of each FAT type.
    return FR_OK;
}

// Searches upward from a starting cluster, wraps once to 2, and takes the first free entry. When
// extending, the search starts after clst, which tends to keep a file contiguous.
DWORD create_chain(FATFS *fs, DWORD clst) {
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        // With no usable hint the search starts from 1, so cluster 2 is the first one tried.
        if (scl == 0 || scl >= fs->n_fatent) scl = 1;
    } else {
        DWORD cs = get_fat(fs, clst);
        // A cluster that is being extended must be in use, so an entry of 0 or 1 means the FAT and
        // the caller disagree.
        if (cs < 2) return 1;
        if (cs == 0xFFFFFFFF) return cs;
        if (cs < fs->n_fatent) return cs; // the chain goes on already
        scl = clst;
    }
    DWORD ncl = scl;
    for (;;) {
        ncl++;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            // True only when the search began at 1: every cluster has then been looked at and none
            // was free.
            if (ncl > scl) return 0;
        }
        DWORD cs = get_fat(fs, ncl);
        if (cs == 0) break;
        if (cs == 1 || cs == 0xFFFFFFFF) return cs;
        // Back at the start. This comes after the test for a free entry, so the starting cluster
        // itself can still be taken when it is free.
        if (ncl == scl) return 0;
    }
    // The new cluster gets its end mark before the old tail points to it. If the second step
    // fails, one cluster is lost, but the chain doesn't lead to a cluster marked free.
    FRESULT res = put_fat(fs, ncl, 0x0FFFFFFF);
    if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
    if (res != FR_OK) return res == FR_DISK_ERR ? 0xFFFFFFFF : 1;
    fs->last_clst = ncl;
    set_free(fs, 1, false);
    return ncl;
}

// ---- Mounting --------------------------------------------------------------------------

namespace {

enum class Boot { Fat, ExFat, OtherSigned, Unsigned, DiskError };

// Loads sector `sect` and says whether it is a FAT boot sector.
Boot check_boot(FATFS *fs, LBA_t sect) {
    // Discards the window, even a dirty one, so the sector comes from the device and not from a
    // stale copy. Pending data has to be written before a mount gets this far.
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    if (move_window(fs, sect) != FR_OK) return Boot::DiskError;
    const BYTE *w = fs->win;
    bool signed55 = ld16(w + BS_55AA) == 0xAA55;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x90 escape.
    if (memcmp(w + BS_JmpBoot, "\xEB\x76\x90" "EXFAT   ", 11) == 0) return Boot::ExFat;
    BYTE j = w[BS_JmpBoot];
    // A partition table sector can begin with a jump as well, so the opcode alone isn't enough and
    // the fields below must be plausible too. The 0xAA55 signature isn't required for a FAT
    // result.
    if (j == 0xEB || j == 0xE9 || j == 0xE8) {
        WORD bps = ld16(w + BPB_BytsPerSec);
        BYTE spc = w[BPB_SecPerClus];
        if (bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0 && spc != 0 &&
            (spc & (spc - 1)) == 0 && ld16(w + BPB_RsvdSecCnt) != 0 &&
            (w[BPB_NumFATs] == 1 || w[BPB_NumFATs] == 2)) {
            return Boot::Fat;
        }
    }
    return signed55 ? Boot::OtherSigned : Boot::Unsigned;
}

// Validates the boot sector in the window (at `bsect`) and fills in the volume.
FRESULT load_volume(FATFS *fs, LBA_t bsect, DWORD disk_sectors) {
    const BYTE *w = fs->win;
    if (ld16(w + BPB_BytsPerSec) != FF_SS) return FR_NO_FILESYSTEM;
    DWORD fasize = ld16(w + BPB_FATSz16);
    bool fat32_bpb = fasize == 0;
    if (fat32_bpb) fasize = ld32(w + BPB_FATSz32);
    BYTE nfats = w[BPB_NumFATs];
    WORD csize = w[BPB_SecPerClus];
    WORD nrsv = ld16(w + BPB_RsvdSecCnt);
    WORD nroot = ld16(w + BPB_RootEntCnt);
    DWORD tsect = ld16(w + BPB_TotSec16);
    if (tsect == 0) tsect = ld32(w + BPB_TotSec32);
    if (fasize == 0 || (nfats != 1 && nfats != 2) || csize == 0 || (csize & (csize - 1)) ||
        nrsv == 0 || nroot % (FF_SS / SZDIRE) != 0 || tsect == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Summed in 64 bits, since a 32-bit FAT size taken twice could overflow and slip past the
    // comparison below.
    QWORD sysect = (QWORD)nrsv + (QWORD)fasize * nfats + nroot / (FF_SS / SZDIRE);
    if (tsect <= sysect) return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tsect - sysect) / csize);
    if (nclst == 0) return FR_NO_FILESYSTEM;
    if (disk_sectors != 0 && bsect + tsect > disk_sectors) return FR_NO_FILESYSTEM;

    BYTE type;
    if (fat32_bpb) {
        // A FAT32 boot record: the type follows the record (as other systems do), not
        // the cluster count alone.
        if (nroot != 0 || ld16(w + BPB_FSVer32) != 0 || nclst > MAX_FAT32 - 2) {
            return FR_NO_FILESYSTEM;
        }
        type = FS_FAT32;
    } else if (nclst < MAX_FAT12) {
        type = FS_FAT12;
    } else if (nclst < MAX_FAT16) {
        type = FS_FAT16;
    } else {
        return FR_NO_FILESYSTEM;
    }
    if (type != FS_FAT32 && nroot == 0) return FR_NO_FILESYSTEM;
    // Cluster numbers start at 2, so n_fatent is one past the last valid number. With at most 4084
    // clusters on FAT12 it is 4086 at most, below the end marks from 0xFF8 = 4088.
    DWORD nfatent = nclst + 2;
    QWORD need = type == FS_FAT12 ? ((QWORD)nfatent * 3 + 1) / 2
               : type == FS_FAT16 ? (QWORD)nfatent * 2
                                  : (QWORD)nfatent * 4;
    // The FAT must be long enough for the highest cluster; otherwise the entries of the last
    // clusters would be looked up in sectors beyond it.
    if ((QWORD)fasize * FF_SS < need) return FR_NO_FILESYSTEM;

    fs->n_fats = nfats;
    fs->csize = csize;
    fs->ssize = FF_SS;
    fs->n_rootdir = nroot;
    fs->fsize = fasize;
    fs->n_fatent = nfatent;
    fs->volbase = bsect;
    fs->bsect = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + sysect;
    fs->fsi_sect = 0;
    fs->bk_sect = 0;
    if (type == FS_FAT32) {
        DWORD root = ld32(w + BPB_RootClus32);
        if (root < 2 || root >= nfatent) return FR_NO_FILESYSTEM;
        // On FAT32 dirbase is a cluster number, while on FAT12/16 it is the sector where the fixed
        // root region starts. Code using it must check fs_type first.
        fs->dirbase = root;
        WORD fsi = ld16(w + BPB_FSInfo32);
        WORD bk = ld16(w + BPB_BkBootSec32);
        if (bk != 0 && bk < nrsv && bk != fsi) fs->bk_sect = bk;
        // Zero means no FSInfo sector. One outside the reserved area is ignored, because sync_fs
        // would later write into the FAT or the data.
        fs->fsi_sect = (fsi != 0 && fsi < nrsv) ? fsi : 0;
    } else {
        fs->dirbase = fs->fatbase + (LBA_t)fasize * nfats;
    }
    fs->fs_type = type;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    // Starts as disabled and turns to 0 once the signatures match, which lets set_free and sync_fs
    // keep the sector up to date.
    fs->fsi_flag = 0x80;
    if (type == FS_FAT32 && fs->fsi_sect != 0 &&
        move_window(fs, bsect + fs->fsi_sect) == FR_OK) {
        const BYTE *f = fs->win;
        if (ld32(f + FSI_LeadSig) == 0x41615252 && ld32(f + FSI_StrucSig) == 0x61417272 &&
            ld16(f + BS_55AA) == 0xAA55) {
            fs->fsi_flag = 0;
            DWORD fc = ld32(f + FSI_Free_Count);
            DWORD nf = ld32(f + FSI_Nxt_Free);
            // Values out of range are dropped, including 0xFFFFFFFF for unknown, and the defaults
            // set above remain.
            if (fc <= nclst) fs->free_clst = fc;
            if (nf >= 2 && nf < nfatent) fs->last_clst = nf;
        }
    }
    fs->cdir = 0;
    uint16_t id;
    do {
        // Zero is skipped when the counter wraps, so an object with a zeroed id doesn't match a
        // mounted volume.
        id = (uint16_t)(g_mount_generation.fetch_add(1, std::memory_order_relaxed) + 1);
    } while (id == 0);
    fs->id = id;
    return FR_OK;
}

// Looks for a volume either at sector 0 or through the partition table, depending on fs->part.
// Part 0 accepts both layouts; 1 to 4 select one table entry and give no fallback.
FRESULT find_volume(FATFS *fs) {
    DWORD disk_sectors = 0;
    if (fs->ops->ioctl(fs->drv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) disk_sectors = 0;
    WORD ss = 0;
    if (fs->ops->ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != 0 && ss != FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    Boot b = check_boot(fs, 0);
    if (b == Boot::DiskError) return FR_DISK_ERR;
    DWORD starts[4];
    BYTE types[4];
    // The table is copied out now because check_boot loads other sectors into the same window.
    for (UINT i = 0; i < 4; i++) {
        const BYTE *pte = fs->win + MBR_Table + i * SZ_PTE;
        types[i] = pte[PTE_System];
        starts[i] = ld32(pte + PTE_StLba);
    }
    // A sector recognised as a boot record is not read as a partition table, although it ends with
    // the same signature.
    bool mbr = ld16(fs->win + BS_55AA) == 0xAA55 && b != Boot::Fat && b != Boot::ExFat;
    if (fs->part == 0) {
        if (b == Boot::Fat) return load_volume(fs, 0, disk_sectors);
        if (b == Boot::ExFat || !mbr) return FR_NO_FILESYSTEM;
        // The first entry, in table order, that holds a FAT boot sector wins. Other contents are
        // passed over, but a read error ends the search.
        for (UINT i = 0; i < 4; i++) {
            if (types[i] == 0 || starts[i] == 0) continue;
            if (disk_sectors != 0 && starts[i] >= disk_sectors) continue;
            Boot pb = check_boot(fs, starts[i]);
            if (pb == Boot::DiskError) return FR_DISK_ERR;
            if (pb == Boot::Fat) return load_volume(fs, starts[i], disk_sectors);
        }
        return FR_NO_FILESYSTEM;
    }
    if (fs->part > 4) return FR_INVALID_DRIVE;
    if (ld16(fs->win + BS_55AA) != 0xAA55) return FR_NO_FILESYSTEM;
    UINT i = fs->part - 1u;
    if (types[i] == 0 || starts[i] == 0) return FR_NO_FILESYSTEM;
    if (disk_sectors != 0 && starts[i] >= disk_sectors) return FR_NO_FILESYSTEM;
    Boot pb = check_boot(fs, starts[i]);
    if (pb == Boot::DiskError) return FR_DISK_ERR;
    if (pb != Boot::Fat) return FR_NO_FILESYSTEM;
    return load_volume(fs, starts[i], disk_sectors);
}

} // namespace

// Cheap when the volume is already mounted and the device is still initialised. Otherwise it
// starts over, and the new id makes objects opened earlier invalid. f_mount and f_getfree call it
// with the lock held, as it rewrites the window and the geometry.
FRESULT mount_volume(FATFS *fs, bool write) {
    if (fs->ops == nullptr) return FR_NOT_ENABLED;
    if (fs->fs_type != 0) {
        DSTATUS st = fs->ops->status(fs->drv);
        if (!(st & STA_NOINIT)) {
            if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    // Cleared first, so the early returns below leave the volume unmounted.
    fs->fs_type = 0;
    DSTATUS st = fs->ops->initialize(fs->drv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    FRESULT res = find_volume(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
        fs->winsect = NO_SECTOR;
        fs->wflag = 0;
    }
    return res;
}

FRESULT validate(const FFOBJID *obj) {
    if (obj == nullptr || obj->fs == nullptr) return FR_INVALID_OBJECT;
    FATFS *fs = obj->fs;
    // The id ties an object to one mount. After a remount it differs, so an object whose cluster
    // numbers belong to the old volume is refused.
    if (fs->fs_type == 0 || obj->id != fs->id || fs->ops == nullptr) return FR_INVALID_OBJECT;
    if (fs->ops->status(fs->drv) & STA_NOINIT) return FR_NOT_READY;
    return FR_OK;
}

} // namespace ff

using namespace ff;

// ---- Public volume calls ---------------------------------------------------------------

void ff_lock(FATFS *fs) {
    ff::lock(fs);
}
void ff_unlock(FATFS *fs) {
    ff::unlock(fs);
}

void f_bind(FATFS *fs, const FatDiskOps *ops, void *drv, BYTE part) {
    // Clears the lock as well, so no thread may be using fs at this point. No disk access happens;
    // the volume is mounted later.
    memset(fs, 0, sizeof(*fs));
    fs->ops = ops;
    fs->drv = drv;
    fs->part = part;
    fs->ssize = FF_SS;
    // Zero would be a real sector, and move_window(fs, 0) would then accept the empty window as
    // already loaded.
    fs->winsect = NO_SECTOR;
}

// Forces a fresh mount even if the volume is mounted already, so a changed medium is noticed and
// open objects become invalid.
FRESULT f_mount(FATFS *fs) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    lock(fs);
    if (fs->fs_type != 0) sync_window(fs); // keep what the window holds
    fs->fs_type = 0;                        // mount afresh
    FRESULT res = mount_volume(fs, false);
    unlock(fs);
    return res;
}

// The volume ends up unmounted even when the last write fails, and the result reports the failure.
FRESULT f_umount(FATFS *fs) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    lock(fs);
    FRESULT res = FR_OK;
    if (fs->fs_type != 0) res = sync_window(fs);
    fs->fs_type = 0;
    fs->winsect = NO_SECTOR;
    fs->wflag = 0;
    unlock(fs);
    return res;
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    if (fs == nullptr) return FR_INVALID_DRIVE;
    lock(fs);
    FRESULT res = mount_volume(fs, false);
    // The full count runs only when the number is unknown; otherwise the stored one, kept current
    // by set_free, is returned.
    if (res == FR_OK && fs->free_clst > fs->n_fatent - 2) {
        DWORD nfree = 0;
        if (fs->fs_type == FS_FAT12) {
            // FAT12 entries can straddle two sectors, so each one goes through get_fat. The other
            // types are counted sector by sector.
            for (DWORD c = 2; c < fs->n_fatent; c++) {
                DWORD v = get_fat(fs, c);
                if (v == 0xFFFFFFFF) {
                    res = FR_DISK_ERR;
                    break;
                }
                if (v == 0) nfree++;
            }
        } else {
            UINT per = fs->fs_type == FS_FAT16 ? FF_SS / 2 : FF_SS / 4;
            for (DWORD c = 0; c < fs->n_fatent && res == FR_OK; c += per) {
                res = move_window(fs, fs->fatbase + c / per);
                if (res != FR_OK) break;
                for (UINT i = 0; i < per && c + i < fs->n_fatent; i++) {
                    // The first two entries are reserved and stand for no cluster. The bound on c
                    // + i likewise leaves out unused entries at the end of the last FAT sector.
                    if (c + i < 2) continue;
                    DWORD v = fs->fs_type == FS_FAT16 ? ld16(fs->win + i * 2)
                                                      : ld32(fs->win + i * 4) & 0x0FFFFFFF;
                    if (v == 0) nfree++;
                }
            }
        }
        if (res == FR_OK) {
            fs->free_clst = nfree;
            fs->fsi_flag |= 1;
        }
    }
    if (res == FR_OK && nclst) *nclst = fs->free_clst;
    unlock(fs);
    return res;
}

// For code that has written sectors directly to the device: if the window holds one of them, its
// copy is replaced. With sector 100, count 8 and the window at 103, the data comes from 3 sectors
// into the buffer.
void ff_window_update(FATFS *fs, LBA_t sector, const BYTE *data, UINT count) {
    if (fs == nullptr || data == nullptr) return;
    lock(fs);
    if (fs->winsect != NO_SECTOR && fs->winsect >= sector && fs->winsect - sector < count) {
        memcpy(fs->win, data + (size_t)(fs->winsect - sector) * FF_SS, FF_SS);
        fs->wflag = 0; // the device holds exactly this now
    }
    unlock(fs);
}
