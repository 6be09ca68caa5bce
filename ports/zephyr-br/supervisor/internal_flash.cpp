// The drive's flash area as 512-byte blocks. Writes to erased blocks go straight to
// flash; writes into a page that holds data are gathered in a RAM copy of that page (or,
// when RAM is short, in the scratch page) and written back with one erase per flush.
#include <cstring>
#include <mutex>

#include "hostos/hostos.h"
#include "ports/zephyr-br/host/flash.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint32_t BLOCK = 512;
// The row's current data is held outside its place in flash: in the RAM copy, or in the scratch
// page when there is no RAM copy. Reads of the gathered page must then go there.
constexpr uint8_t ROW_LOADED = 1;
// The held row is newer than flash. One dirty row is enough to make a flush erase and rewrite the
// page; with none, a RAM-mode flush leaves flash alone and so costs no erase cycle.
constexpr uint8_t ROW_DIRTY = 2;
// The held row is entirely the erase value, so it needs no programming after a page erase.
constexpr uint8_t ROW_ERASED = 4;

// Recursive, so a thread that already holds it can enter another of the locked functions here
// without deadlocking itself.
std::recursive_mutex flash_lock;
const flash_area *filesystem_area = nullptr;
bool init_done = false;
// Null means scratch mode or no page gathered yet. When set, it holds one separately allocated
// 512-byte buffer per row, so no page-sized contiguous allocation is needed.
uint8_t **flash_cache_table = nullptr;
uint8_t *_row_flags = nullptr;
// Offset of the one page being gathered, or -1 for none. It is signed and 64 bits wide so that -1
// can't equal any 32-bit flash offset.
int64_t _current_page_address = -1;
uint32_t _scratch_page_address = 0;
uint32_t _blocks_per_page = 0;
uint32_t _page_size = 0;
uint32_t _page_mask = 0;
uint8_t _erase_value = 0xff;
uint32_t block_count = 0;

struct Locked {
    Locked() { flash_lock.lock(); }
    ~Locked() { flash_lock.unlock(); }
};

bool all_erased(const uint8_t *data, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        if (data[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

bool read_flash(uint32_t offset, uint8_t *dst, uint32_t len) {
    int r = flash_area_read(filesystem_area, offset, dst, len);
    if (r != 0) {
        hostos::printk("flash read failed: %d\n", r);
        hostos::printk("  address %x length %d\n", unsigned(offset), int(len));
        return false;
    }
    return true;
}

bool write_flash(uint32_t offset, const uint8_t *src, uint32_t len) {
    int r = flash_area_write(filesystem_area, offset, src, len);
    if (r != 0) {
        hostos::printk("flash write failed: %d\n", r);
        hostos::printk("  address %x length %d\n", unsigned(offset), int(len));
        return false;
    }
    return true;
}

bool erase_page(uint32_t offset) {
    int r = flash_area_erase(filesystem_area, offset, _page_size);
    if (r != 0) {
        hostos::printk("Erase of %d failed: %d\n", int(offset), r);
        return false;
    }
    return true;
}

// Tests the first 4 bytes before reading the whole block, so a block in use is usually rejected
// after one tiny read. A read failure counts as not erased, which sends the write through the
// page-gathering path.
bool block_is_erased_in_flash(uint32_t offset) {
    uint8_t buf[BLOCK];
    if (!read_flash(offset, buf, 4) || !all_erased(buf, 4)) {
        return false;
    }
    return read_flash(offset, buf, BLOCK) && all_erased(buf, BLOCK);
}

// Drops unwritten rows, so a caller that wants them kept must flush first. It also needs
// _row_flags to be allocated, because it clears them.
void free_cache() {
    if (flash_cache_table != nullptr) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            // Rows are allocated in order into a zeroed table, so the first null marks the end of
            // a partly built cache.
            if (flash_cache_table[i] == nullptr) {
                break;
            }
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
}

// Writes the gathered page back. In RAM mode with keep set, the page stays current and its rows
// stay loaded, so later reads and writes of it are still served from RAM.
void flush_keep_cache(bool keep) {
    if (_current_page_address < 0) {
        return;
    }
    const uint32_t page = uint32_t(_current_page_address);
    if (flash_cache_table != nullptr) {
        bool dirty = false;
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            dirty = dirty || (_row_flags[i] & ROW_DIRTY);
        }
        if (dirty) {
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                // The erase below wipes the whole page, so rows that were not written since
                // gathering began must be brought into RAM first. With 8 rows and only row 3
                // dirty, the other 7 are read here.
                if (!(_row_flags[i] & ROW_LOADED)) {
                    if (!read_flash(page + i * BLOCK, flash_cache_table[i], BLOCK)) {
                        return; // nothing erased: the flash still holds the old page
                    }
                    _row_flags[i] |= ROW_LOADED;
                    if (all_erased(flash_cache_table[i], BLOCK)) {
                        _row_flags[i] |= ROW_ERASED;
                    }
                }
            }
            if (!erase_page(page)) {
                // Programming over cells that kept their data would mix old and new bits:
                // the page stays as it was, the cache keeps the new data (still dirty)
                // and the next flush tries again.
                return;
            }
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                // Skips a clean row known to be blank, since the erase has already put it in its
                // final state. Other rows are still compared with the erase value before being
                // programmed.
                if (!(_row_flags[i] & ROW_ERASED) || (_row_flags[i] & ROW_DIRTY)) {
                    if (!all_erased(flash_cache_table[i], BLOCK)) {
                        write_flash(page + i * BLOCK, flash_cache_table[i], BLOCK);
                    }
                }
                // The flags are rebuilt from the data now held, with LOADED left set, so the next
                // flush does nothing unless a new write marks a row dirty.
                _row_flags[i] &= uint8_t(~(ROW_DIRTY | ROW_ERASED));
                if (all_erased(flash_cache_table[i], BLOCK)) {
                    _row_flags[i] |= ROW_ERASED;
                }
            }
        }
        if (!keep) {
            free_cache();
        }
        return;
    }
    // Scratch mode: the dirty rows are in the scratch page; copy the others there too,
    // then rewrite the page from the scratch page.
    bool copied = true;
    // One block on the stack is enough to move the page row by row, which matters because this
    // path runs when the heap could not supply a cache.
    uint8_t buf[BLOCK];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_DIRTY) && copied) {
            copied = read_flash(page + i * BLOCK, buf, BLOCK) && write_flash(_scratch_page_address + i * BLOCK, buf, BLOCK);
        }
        _row_flags[i] |= ROW_LOADED;
    }
    // The page is erased only after the scratch page holds all of its rows, because from the erase
    // until the rewrite the scratch page is their only copy.
    if (copied && erase_page(page)) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (read_flash(_scratch_page_address + i * BLOCK, buf, BLOCK) && !all_erased(buf, BLOCK)) {
                write_flash(page + i * BLOCK, buf, BLOCK);
            }
        }
    }
    // Keep the scratch page erased for the next use and forget the page: later writes to
    // it start over from flash instead of programming over written cells.
    erase_page(_scratch_page_address);
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
}

} // namespace

// Sets up the page geometry once. If the area can't be opened or the row flags can't be allocated,
// filesystem_area stays null: the block count reads as 0 and block reads and writes return 1.
void supervisor_flash_init() {
    Locked guard;
    if (init_done) {
        return;
    }
    // Set before the open is tried, so a failed start is not repeated by later calls.
    init_done = true;
    int r = flash_area_open(FLASH_AREA_BRINDLE, &filesystem_area);
    if (r != 0) {
        hostos::printk("Unable to open BRINDLE flash area: %d\n", r);
        hostos::printk("no flash found for filesystem\n");
        filesystem_area = nullptr;
        return;
    }
    flash_pages_info info;
    if (flash_get_page_info_by_offs(filesystem_area->fa_off, &info) != 0) {
        info.size = BLOCK;
    }
    // At least one block per page, so _blocks_per_page can't be 0 and the row arithmetic holds.
    _page_size = info.size < BLOCK ? BLOCK : info.size;
    _blocks_per_page = _page_size / BLOCK;
    // Relies on the page size being a power of two. With 4096-byte pages, block 11 is at offset
    // 5632, which splits into page 4096 and row 1536 / 512 = 3.
    _page_mask = ~(_page_size - 1);
    _erase_value = flash_area_erased_val(filesystem_area);
    // The scratch page is the page holding the area's last block. For a 1 MiB area with 4096-byte
    // pages this is 1048064 rounded down to 1044480.
    _scratch_page_address = (filesystem_area->fa_size - BLOCK) & _page_mask;
    hostos::printk("  erase page size %d\n", int(_page_size));
    hostos::printk("  blocks per page %d\n", int(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        hostos::printk("Unable to allocate row flags (%d bytes)\n", int(_blocks_per_page));
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = -1;
    // Counts only the blocks in front of the scratch page, so the file system can't address it. In
    // the 1 MiB example that gives 2040 blocks rather than 2048.
    block_count = _scratch_page_address / BLOCK;
}

uint32_t supervisor_flash_get_block_size() {
    return BLOCK;
}

uint32_t supervisor_flash_get_block_count() {
    Locked guard;
    return filesystem_area == nullptr ? 0 : block_count;
}

// Returns 0 on success and 1 at the first block that fails; blocks before it have already been
// copied to dest.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    Locked guard;
    for (uint32_t n = 0; n < num_blocks; n++, block++, dest += BLOCK) {
        if (filesystem_area == nullptr || block >= block_count) {
            hostos::printk("error reading block %04d\n", int(block));
            return 1;
        }
        const uint32_t offset = block * BLOCK;
        const uint32_t row = (offset & ~_page_mask) / BLOCK;
        // A loaded row of the gathered page may be newer than flash, so flash must not be read for
        // it. A row that isn't loaded has had no write since gathering began, and flash is
        // current.
        if (_current_page_address == int64_t(offset & _page_mask) && (_row_flags[row] & ROW_LOADED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[row], BLOCK);
                continue;
            }
            // In scratch mode a row sits at the same position in the scratch page as in its own
            // page.
            if (read_flash(_scratch_page_address + row * BLOCK, dest, BLOCK)) {
                continue;
            }
        } else if (read_flash(offset, dest, BLOCK)) {
            continue;
        }
        hostos::printk("error reading block %04d\n", int(block));
        return 1;
    }
    return 0;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    Locked guard;
    for (uint32_t n = 0; n < num_blocks; n++, block++, src += BLOCK) {
        if (filesystem_area == nullptr || block >= block_count) {
            hostos::printk("error writing block %04d\n", int(block));
            return 1;
        }
        const uint32_t offset = block * BLOCK;
        const uint32_t page = offset & _page_mask;
        const uint32_t row = (offset & ~_page_mask) / BLOCK;
        // This test must come before the erased-block shortcut: a direct write into the gathered
        // page would bypass its held rows, and a later flush could overwrite it with older data.
        if (_current_page_address != int64_t(page)) {
            // A blank block in another page is programmed in place, with no erase, and the
            // gathered page stays as it is.
            if (block_is_erased_in_flash(offset)) {
                if (!write_flash(offset, src, BLOCK)) {
                    hostos::printk("error writing block %04d\n", int(block));
                    return 1;
                }
                continue;
            }
            if (_current_page_address >= 0) {
                supervisor_flash_flush();
            }
            // The table stays null after scratch-mode use, so the RAM cache is tried again
            // whenever another page is gathered, and the code returns to it once memory allows.
            if (flash_cache_table == nullptr) {
                flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
                if (flash_cache_table == nullptr) {
                    hostos::printk("Unable to allocate ram cache table\n");
                    erase_page(_scratch_page_address);
                } else {
                    // Zeroing lets free_cache find where a partly completed allocation stopped.
                    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
                    for (uint32_t i = 0; i < _blocks_per_page; i++) {
                        flash_cache_table[i] = static_cast<uint8_t *>(port_malloc(BLOCK, false));
                        if (flash_cache_table[i] == nullptr) {
                            hostos::printk("Unable to allocate ram cache pages\n");
                            // This also sets the table pointer to null, which selects scratch mode
                            // below; the loop must end here because it indexes that table.
                            free_cache();
                            erase_page(_scratch_page_address);
                            break;
                        }
                    }
                }
            }
            _current_page_address = page;
            // Gathering starts with nothing loaded. Untouched rows are fetched only at flush time,
            // so a page that gets all its rows rewritten needs no reads.
            memset(_row_flags, 0, _blocks_per_page);
        }
        // A write replaces the whole block, so the row counts as loaded without reading flash, and
        // plain assignment drops an ERASED mark that described the old contents.
        _row_flags[row] = ROW_LOADED | ROW_DIRTY;
        if (flash_cache_table != nullptr) {
            memcpy(flash_cache_table[row], src, BLOCK);
        } else if (!write_flash(_scratch_page_address + row * BLOCK, src, BLOCK)) {
            hostos::printk("error writing block %04d\n", int(block));
            return 1;
        }
    }
    return 0;
}

void port_internal_flash_flush() {
    Locked guard;
    flush_keep_cache(true);
}

// Writes back and then returns the cache's RAM. If a row can't be read or the page can't be
// erased, the flush stops early and the cache stays allocated with its dirty rows.
void supervisor_flash_release_cache() {
    Locked guard;
    flush_keep_cache(false);
}

bool supervisor_flash_has_ram_cache() {
    Locked guard;
    return flash_cache_table != nullptr;
}

// Puts the module back to its state before init without flushing, so gathered writes are discarded
// and the next init opens the area again.
void supervisor_flash_reset_for_tests() {
    Locked guard;
    if (_row_flags != nullptr) {
        // Must run before _row_flags is freed, since it clears that array.
        free_cache();
        port_free(_row_flags);
        _row_flags = nullptr;
    }
    if (filesystem_area != nullptr) {
        flash_area_close(filesystem_area);
    }
    filesystem_area = nullptr;
    init_done = false;
    block_count = 0;
}
