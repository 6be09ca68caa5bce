// The FAT layer's files: open, read, write, seek (with fast-seek maps), truncate, sync,
// close.
#include "lib/fat/ff_internal.h"

namespace ff {
namespace {

// Acts once, when f_open seeks to the end of the file. The bit is not kept in the file's flags, so
// later writes go wherever the pointer stands.
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODE_MASK = FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS |
                              FA_OPEN_ALWAYS | FA_SEEKEND;

const BYTE kZeros[FF_SS] = {};

// Stores the error in the file as well as returning it. The read, write, seek, sync and truncate
// paths check err first and hand the same code back, so a file that failed midway stays unusable
// until it is opened again. The macro returns from the function that uses it.
#define ABORT(fp, r)                                                                       \
    do {                                                                                   \
        (fp)->err = (BYTE)(r);                                                             \
        return (r);                                                                        \
    } while (0)

// The cluster holding file offset `ofs`, from the fast-seek map (0: beyond the map).
DWORD clmt_clust(const FIL *fp, FSIZE_t ofs) {
    // The first entry holds the table's length. Pairs follow, each a run length and the run's
    // first cluster, and a zero length ends the list. With the table 6, 5, 10, 3, 40, 0, cluster
    // index 6 skips the run of 5, leaves 1, and gives 40 + 1 = 41.
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = (DWORD)(ofs / FF_SS / fp->obj.fs->csize);
    for (;;) {
        DWORD ncl = *tbl++;
        if (ncl == 0) return 0;
        if (cl < ncl) break;
        cl -= ncl;
        tbl++;
    }
    return cl + *tbl;
}

// Writes the file's one-sector buffer to disk if it holds unsaved bytes. Call it before the buffer
// is given to another sector, or those bytes are lost. The dirty mark is cleared only after the
// write succeeds.
FRESULT flush_buf(FIL *fp) {
    if (fp->flag & FA_DIRTY) {
        FATFS *fs = fp->obj.fs;
        DRESULT r = fs->ops->write(fs->drv, fp->buf, fp->sect, 1);
        if (r != RES_OK) return disk_fr(r);
        fp->flag &= (BYTE)~FA_DIRTY;
    }
    return FR_OK;
}

// Copies up to btr bytes from the file pointer on. Whole sectors go straight to the caller's
// memory, while partial ones pass through the file's buffer. Reading at or past the end gives
// FR_OK with a short or zero count, so *br is what marks the end of the file.
FRESULT do_read(FIL *fp, BYTE *buff, UINT btr, UINT *br) {
    FATFS *fs = fp->obj.fs;
    *br = 0;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FSIZE_t remain = fp->obj.objsize > fp->fptr ? fp->obj.objsize - fp->fptr : 0;
    if (btr > remain) btr = (UINT)remain;
    while (btr > 0) {
        UINT rcnt;
        if (fp->fptr % FF_SS == 0) {
            // Sector index within the cluster. The mask works only because csize is a power of
            // two.
            UINT csect = (UINT)(fp->fptr / FF_SS & (fs->csize - 1u));
            if (csect == 0) {
                // A file cannot hold more clusters than the volume has (a longer walk
                // is a loop in a damaged chain).
                if (fp->fptr / ((DWORD)fs->csize * FF_SS) >= fs->n_fatent - 2) ABORT(fp, FR_INT_ERR);
                DWORD clst;
                // At offset 0 the chain starts afresh. Later on, fp->clust is still the cluster of
                // the byte before the pointer, so the next link is the one needed.
                if (fp->fptr == 0) clst = fp->obj.sclust;
                else if (fp->cltbl) clst = clmt_clust(fp, fp->fptr);
                else clst = get_fat(fs, fp->clust);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                if (clst < 2 || clst >= fs->n_fatent) ABORT(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) ABORT(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / FF_SS;
            if (cc > 0) {
                // A direct transfer stops at the cluster's end, since the next cluster may lie
                // elsewhere. With 8 sectors per cluster, csect 6 and 5 sectors wanted, this reads
                // 2 and the loop finds the next cluster for the rest.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (fs->ops->read(fs->drv, buff, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
                // The disk copy is stale where the buffer holds unsaved bytes, so the buffer is
                // laid over that sector of the result. The subtraction is unsigned: a buffered
                // sector before sect wraps to a huge value and fails the same test.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    memcpy(buff + (size_t)(fp->sect - sect) * FF_SS, fp->buf, FF_SS);
                }
                rcnt = FF_SS * cc;
                buff += rcnt;
                fp->fptr += rcnt;
                *br += rcnt;
                btr -= rcnt;
                continue;
            }
            // The buffer is reused if it already holds this sector. Otherwise its unsaved bytes
            // must go out before the read overwrites them.
            if (fp->sect != sect) {
                FRESULT res = flush_buf(fp);
                if (res != FR_OK) ABORT(fp, res);
                if (fs->ops->read(fs->drv, fp->buf, sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        // Copies at most to the end of the buffered sector. With 512-byte sectors, a pointer at
        // 500 and 100 bytes wanted, the first pass copies 12 and the next one 88.
        rcnt = FF_SS - (UINT)(fp->fptr % FF_SS);
        if (rcnt > btr) rcnt = btr;
        memcpy(buff, fp->buf + fp->fptr % FF_SS, rcnt);
        buff += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

// Writes btw bytes at the file pointer, growing the chain and the size as needed. A full volume or
// the size limit ends the loop with FR_OK and a short *bw, so callers must compare the count as
// well as the result.
FRESULT do_write(FIL *fp, const BYTE *buff, UINT btw, UINT *bw) {
    FATFS *fs = fp->obj.fs;
    *bw = 0;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= MAX_FILE) return FR_OK;
    if ((FSIZE_t)btw > MAX_FILE - fp->fptr) btw = (UINT)(MAX_FILE - fp->fptr);
    while (btw > 0) {
        UINT wcnt;
        if (fp->fptr % FF_SS == 0) {
            UINT csect = (UINT)(fp->fptr / FF_SS & (fs->csize - 1u));
            if (csect == 0) {
                if (fp->fptr / ((DWORD)fs->csize * FF_SS) >= fs->n_fatent - 2) break; // full
                DWORD clst;
                if (fp->fptr == 0) {
                    // An empty file has no cluster yet, so the first write starts a chain. Its
                    // start is kept in sclust below and reaches the directory entry in do_sync.
                    clst = fp->obj.sclust;
                    if (clst == 0) clst = create_chain(fs, 0);
                } else if (fp->cltbl) {
                    // The map does not grow. Past its last run the lookup gives 0, which is
                    // handled below like a full volume, so a file with a map cannot be extended
                    // beyond its mapped clusters.
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = create_chain(fs, fp->clust);
                }
                if (clst == 0) break; // the volume is full
                if (clst == 1) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                if (clst >= fs->n_fatent) ABORT(fp, FR_INT_ERR);
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            }
            // From here on the buffer may be refilled or given to another sector, so its unsaved
            // bytes go out first.
            FRESULT res = flush_buf(fp);
            if (res != FR_OK) ABORT(fp, res);
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) ABORT(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / FF_SS;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                DRESULT r = fs->ops->write(fs->drv, buff, sect, cc);
                if (r != RES_OK) ABORT(fp, disk_fr(r));
                // The direct write may have covered the buffered sector. The buffer takes the new
                // bytes too, because a later read of that sector would use it without going to the
                // disk.
                if (fp->sect - sect < cc) {
                    memcpy(fp->buf, buff + (size_t)(fp->sect - sect) * FF_SS, FF_SS);
                    fp->flag &= (BYTE)~FA_DIRTY;
                }
                wcnt = FF_SS * cc;
                buff += wcnt;
                fp->fptr += wcnt;
                *bw += wcnt;
                btw -= wcnt;
                if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            // A sector that already holds file data must be loaded before part of it is replaced,
            // or the bytes around the new ones would be lost. One that starts at or past the end
            // of the file is not read.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (fs->ops->read(fs->drv, fp->buf, sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        wcnt = FF_SS - (UINT)(fp->fptr % FF_SS);
        if (wcnt > btw) wcnt = btw;
        memcpy(fp->buf + fp->fptr % FF_SS, buff, wcnt);
        // The bytes are only in the buffer so far and reach the disk at a later flush. FA_MODIFIED
        // is separate: it tells do_sync that the directory entry is due for an update.
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        buff += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
    }
    return FR_OK;
}

// Fills the caller's table for clmt_clust; its first entry must hold the table's capacity on
// entry. The chain 10, 11, 12, 40, 41 gives the table 6, 3, 10, 2, 40, 0.
FRESULT build_linkmap(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    DWORD tlen = *tbl++;
    // Two entries are needed even for an empty file: the length and the closing zero.
    DWORD ulen = 2;
    DWORD cl = fp->obj.sclust;
    DWORD steps = 0;
    if (cl != 0) {
        do {
            DWORD tcl = cl, ncl = 0, pcl;
            ulen += 2;
            do {
                pcl = cl;
                ncl++;
                cl = get_fat(fs, cl);
                if (cl <= 1) return FR_INT_ERR;
                if (cl == 0xFFFFFFFF) return FR_DISK_ERR;
                if (++steps > fs->n_fatent) return FR_INT_ERR; // a loop in the chain
            } while (cl == pcl + 1);
            // Counting goes on after the table is full, so that the needed length is known at the
            // end.
            if (ulen <= tlen) {
                *tbl++ = ncl;
                *tbl++ = tcl;
            }
        } while (cl < fs->n_fatent);
    }
    *fp->cltbl = ulen;
    // The first entry now tells the caller how long the table must be. No closing zero is stored
    // in this case, so the map cannot be walked.
    if (ulen > tlen) return FR_NOT_ENOUGH_CORE;
    *tbl = 0;
    return FR_OK;
}

// Moves the file pointer. Afterwards fp->clust is the cluster of the byte before the pointer,
// which do_read, do_write and f_truncate rely on, and a pointer inside a sector has that sector in
// the buffer.
FRESULT do_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->obj.fs;
    if (fp->err) return (FRESULT)fp->err;
    if (fp->cltbl) {
        if (ofs == CREATE_LINKMAP) return build_linkmap(fp);
        // With a map the seek stops at the file's end, even for a writable file.
        if (ofs > fp->obj.objsize) ofs = fp->obj.objsize;
        fp->fptr = ofs;
        if (ofs > 0) {
            // Uses ofs - 1 so that a pointer exactly on a cluster boundary keeps the cluster
            // before it; the next read or write then steps forward.
            fp->clust = clmt_clust(fp, ofs - 1);
            LBA_t dsc = clst2sect(fs, fp->clust);
            if (dsc == 0) ABORT(fp, FR_INT_ERR);
            dsc += (DWORD)((ofs - 1) / FF_SS) & (fs->csize - 1u);
            // On a sector boundary nothing is loaded, as do_read and do_write pick the sector
            // themselves.
            if (fp->fptr % FF_SS && dsc != fp->sect) {
                FRESULT res = flush_buf(fp);
                if (res != FR_OK) ABORT(fp, res);
                if (fs->ops->read(fs->drv, fp->buf, dsc, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                fp->sect = dsc;
            }
        }
        return FR_OK;
    }
    if (ofs == CREATE_LINKMAP) return FR_INVALID_PARAMETER;
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    if (ofs > MAX_FILE) ofs = MAX_FILE;
    FSIZE_t target = ofs;
    if (ofs > fp->obj.objsize) ofs = fp->obj.objsize; // go to the end, then extend
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD bcs = (DWORD)fs->csize * FF_SS;
        DWORD clst;
        // If the target lies in the current cluster or a later one, the walk starts here rather
        // than at the head of the chain. With 4096-byte clusters, going from 10000 to 9000 sets
        // fptr to 8192 and leaves ofs at 808, with no link to follow.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            fp->clust = clst;
        }
        if (clst < 2 || clst >= fs->n_fatent) ABORT(fp, FR_INT_ERR);
        DWORD steps = (DWORD)(fp->fptr / bcs);
        // Strictly greater, so a target on a cluster boundary ends in the cluster before it, as in
        // the mapped case.
        while (ofs > bcs) {
            if (++steps >= fs->n_fatent - 2) ABORT(fp, FR_INT_ERR); // a loop in the chain
            ofs -= bcs;
            fp->fptr += bcs;
            clst = get_fat(fs, clst);
            if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
            if (clst < 2 || clst >= fs->n_fatent) ABORT(fp, FR_INT_ERR);
            fp->clust = clst;
        }
        fp->fptr += ofs;
        if (ofs % FF_SS) {
            nsect = clst2sect(fs, clst);
            if (nsect == 0) ABORT(fp, FR_INT_ERR);
            nsect += (DWORD)(ofs / FF_SS);
        }
    }
    if (fp->fptr % FF_SS && nsect != fp->sect) {
        FRESULT res = flush_buf(fp);
        if (res != FR_OK) ABORT(fp, res);
        if (fs->ops->read(fs->drv, fp->buf, nsect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
        fp->sect = nsect;
    }
    // Extending: the new part reads as zeros (not as whatever the clusters held), and
    // the extension stops where the volume is full.
    while (fp->fptr < target) {
        FSIZE_t left = target - fp->fptr;
        UINT n = left > FF_SS ? FF_SS : (UINT)left;
        UINT bw;
        FRESULT res = do_write(fp, kZeros, n, &bw);
        if (res != FR_OK) return res;
        // A full volume leaves the pointer short of the target with FR_OK, so the caller has to
        // look at fptr to notice.
        if (bw < n) break;
    }
    return FR_OK;
}

// Brings the directory entry up to date with the open file. The file's data is flushed first, so
// that the entry is not updated if that write fails.
FRESULT do_sync(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    FRESULT res = flush_buf(fp);
    if (res != FR_OK) return res;
    res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) return res;
    BYTE *dir = fs->win + fp->dir_ofs;
    // The entry must still be this file's: a file removed or renamed while open has
    // lost its entry, and the slot may hold another file's entry by now.
    if (memcmp(dir, fp->dir_sfn, 11) != 0 || ld_clust(fs, dir) != fp->dir_clust ||
        (dir[DIR_Attr] & (AM_DIR | AM_VOL)) || (dir[DIR_Attr] & 0x3F) == AM_LFN) {
        // With the mark cleared, a later sync does not report the lost entry again.
        fp->flag &= (BYTE)~FA_MODIFIED;
        return FR_NO_FILE;
    }
    DWORD tm = get_fattime(fs);
    dir[DIR_Attr] |= AM_ARC;
    st_clust(fs, dir, fp->obj.sclust);
    // Must follow the entry, or the next sync would take this file's own entry for another's.
    fp->dir_clust = fp->obj.sclust;
    st32(dir + DIR_FileSize, (DWORD)fp->obj.objsize);
    st32(dir + DIR_ModTime, tm);
    st16(dir + DIR_LstAccDate, (WORD)(tm >> 16));
    fs->wflag = 1;
    res = sync_fs(fs);
    fp->flag &= (BYTE)~FA_MODIFIED;
    return res;
}

// Locks the file's volume and checks the file; returns the volume or null.
FRESULT enter(FIL *fp, FATFS **pfs) {
    *pfs = nullptr;
    if (fp == nullptr || fp->obj.fs == nullptr) return FR_INVALID_OBJECT;
    FATFS *fs = fp->obj.fs;
    lock(fs);
    FRESULT res = validate(&fp->obj);
    // On failure the lock is released here. On success it stays held, and the caller must unlock
    // the volume on every path out.
    if (res != FR_OK) {
        unlock(fs);
        return res;
    }
    *pfs = fs;
    return FR_OK;
}

} // namespace
} // namespace ff

using namespace ff;

FRESULT f_open(FATFS *fs, FIL *fp, const char *path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    // Cleared before anything can fail, so a file whose open failed is refused by enter.
    fp->obj.fs = nullptr;
    if (fs == nullptr) return FR_INVALID_DRIVE;
    if (path == nullptr) return FR_INVALID_NAME;
    mode &= FA_MODE_MASK;
    lock(fs);
    FRESULT res = mount_volume(fs, (mode & ~FA_READ) != 0);
    FF_DIR dj;
    dj.obj.fs = fs;
    if (res == FR_OK) {
        res = follow_path(&dj, path);
        if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    }
    // A missing file is not yet an error, because the creating modes can add it.
    if (res == FR_OK || res == FR_NO_FILE) {
        if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
            if (res != FR_OK) {
                res = dir_register(&dj);
                // A new entry then goes through the same set-up as an overwritten one.
                // FA_OPEN_ALWAYS alone leaves an existing file's contents as they are.
                mode |= FA_CREATE_ALWAYS;
            } else {
                BYTE a = dir_ptr(&dj)[DIR_Attr];
                if (a & AM_DIR) res = FR_DENIED;
                else if (a & AM_RDO) res = FR_DENIED;
                else if (mode & FA_CREATE_NEW) res = FR_EXIST;
            }
            if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
                BYTE *dir = dir_ptr(&dj);
                DWORD tm = get_fattime(fs);
                st32(dir + DIR_CrtTime, tm);
                st32(dir + DIR_ModTime, tm);
                st16(dir + DIR_LstAccDate, (WORD)(tm >> 16));
                dir[DIR_Attr] = AM_ARC;
                // The old chain's start has to be read before the entry is cleared, or its
                // clusters could not be freed.
                DWORD cl = ld_clust(fs, dir);
                st_clust(fs, dir, 0);
                st32(dir + DIR_FileSize, 0);
                fs->wflag = 1;
                if (cl != 0) {
                    // Freeing the chain can move the shared sector window. The entry's sector is
                    // brought back afterwards, because the code below reads the entry and takes
                    // its location from winsect.
                    LBA_t dw = fs->winsect;
                    if (cl < 2 || cl >= fs->n_fatent) {
                        res = FR_INT_ERR;
                    } else {
                        res = remove_chain(fs, cl, 0);
                        if (res == FR_OK) {
                            fs->last_clst = cl - 1;
                            res = move_window(fs, dw);
                        }
                    }
                }
            }
        } else if (res == FR_OK) {
            BYTE a = dir_ptr(&dj)[DIR_Attr];
            if (a & AM_DIR) res = FR_NO_FILE;
            else if ((mode & FA_WRITE) && (a & AM_RDO)) res = FR_DENIED;
        }
    }
    if (res == FR_OK) {
        const BYTE *dir = dir_ptr(&dj);
        // The entry's place, short name and first cluster are remembered so that do_sync can find
        // it and tell whether it is still this file's.
        fp->dir_sect = fs->winsect;
        fp->dir_ofs = dj.dofs;
        fp->obj.sclust = ld_clust(fs, dir);
        fp->dir_clust = fp->obj.sclust;
        memcpy(fp->dir_sfn, dir, 11);
        fp->obj.objsize = ld32(dir + DIR_FileSize);
        fp->obj.attr = dir[DIR_Attr];
        fp->obj.stat = 0;
        if (fp->obj.sclust != 0 && (fp->obj.sclust < 2 || fp->obj.sclust >= fs->n_fatent)) {
            res = FR_INT_ERR;
        } else if (fp->obj.sclust == 0 && fp->obj.objsize != 0) {
            res = FR_INT_ERR; // data without clusters
        }
    }
    if (res == FR_OK) {
        fp->obj.fs = fs;
        fp->obj.id = fs->id;
        fp->flag = mode & (FA_READ | FA_WRITE);
        // A created or emptied file counts as modified even if nothing is written to it.
        if (mode & FA_CREATE_ALWAYS) fp->flag |= FA_MODIFIED;
        fp->err = 0;
        fp->fptr = 0;
        fp->clust = fp->obj.sclust;
        // Zero stands for no sector: clst2sect gives it only for a bad cluster, so the first
        // access loads the buffer.
        fp->sect = 0;
        fp->cltbl = nullptr;
        memset(fp->buf, 0, sizeof fp->buf);
        if ((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
            res = do_lseek(fp, fp->obj.objsize);
            if (res != FR_OK) fp->obj.fs = nullptr;
        }
    }
    unlock(fs);
    return res;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    UINT dummy;
    if (br == nullptr) br = &dummy;
    *br = 0;
    FATFS *fs;
    FRESULT res = enter(fp, &fs);
    if (res != FR_OK) return res;
    res = do_read(fp, (BYTE *)buff, btr, br);
    unlock(fs);
    return res;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    UINT dummy;
    if (bw == nullptr) bw = &dummy;
    *bw = 0;
    FATFS *fs;
    FRESULT res = enter(fp, &fs);
    if (res != FR_OK) return res;
    res = do_write(fp, (const BYTE *)buff, btw, bw);
    unlock(fs);
    return res;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs;
    FRESULT res = enter(fp, &fs);
    if (res != FR_OK) return res;
    res = do_lseek(fp, ofs);
    unlock(fs);
    return res;
}

// Cuts the file at the current pointer; at or past the end it changes nothing. The directory entry
// keeps the old size until the next sync or close.
FRESULT f_truncate(FIL *fp) {
    FATFS *fs;
    FRESULT res = enter(fp, &fs);
    if (res != FR_OK) return res;
    if (fp->err) {
        res = (FRESULT)fp->err;
    } else if (!(fp->flag & FA_WRITE)) {
        res = FR_DENIED;
    } else if (fp->fptr < fp->obj.objsize) {
        if (fp->fptr == 0) {
            if (fp->obj.sclust != 0) res = remove_chain(fs, fp->obj.sclust, 0);
            fp->obj.sclust = 0;
        } else {
            // fp->clust holds the last byte kept, so only the clusters after it are freed. With
            // 4096-byte clusters and a pointer at 4096, the first cluster stays. A link at or
            // above n_fatent means that it was already the last.
            DWORD ncl = get_fat(fs, fp->clust);
            if (ncl == 0xFFFFFFFF) res = FR_DISK_ERR;
            else if (ncl < 2) res = FR_INT_ERR;
            else if (ncl < fs->n_fatent) res = remove_chain(fs, ncl, fp->clust);
        }
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
        if (res == FR_OK) res = flush_buf(fp);
        if (res != FR_OK) fp->err = (BYTE)res;
    }
    unlock(fs);
    return res;
}

FRESULT f_sync(FIL *fp) {
    FATFS *fs;
    FRESULT res = enter(fp, &fs);
    if (res != FR_OK) return res;
    res = do_sync(fp);
    unlock(fs);
    return res;
}

// Syncs a writable file and then detaches it from the volume. The result still matters, since it
// may report that the last data or the entry was not saved, but the file cannot be closed a second
// time: enter refuses it.
FRESULT f_close(FIL *fp) {
    FATFS *fs;
    FRESULT res = enter(fp, &fs);
    if (res != FR_OK) return res;
    if (fp->flag & FA_WRITE) res = do_sync(fp);
    // A file whose entry is gone or whose volume failed is still closed.
    fp->obj.fs = nullptr;
    unlock(fs);
    return res;
}
