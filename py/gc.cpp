// The garbage-collected heap.
//
// Each area is an allocation table (2 bits per 16-byte block: free, head, tail, marked
// head), a finaliser table and a scan table (1 bit per block), and the pool of blocks.
// Collection is conservative mark-and-sweep: any word that points exactly at the head of
// an allocation keeps it alive.
#include "py/gc.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "hostos/hostos.h"
#include "py/misc.h"
#include "py/vlstate.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

namespace {

constexpr size_t BYTES_PER_BLOCK = VL_GC_BLOCK_BYTES;
constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BLOCKS_PER_FTB = 8;
constexpr size_t BLOCKS_PER_CTB = 8;
constexpr size_t WORDS_PER_BLOCK = BYTES_PER_BLOCK / sizeof(void *);

// Under AddressSanitizer, free blocks are poisoned: code that keeps using an object the
// collector freed (a pointer it could not see) is reported at once. The marking functions
// never read free blocks; the stack scan is exempt from the checks anyway.
#if defined(__SANITIZE_ADDRESS__)
inline void poison(void *p, size_t n) {
    ASAN_POISON_MEMORY_REGION(p, n);
}
inline void unpoison(void *p, size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(p, n);
}
#else
inline void poison(void *, size_t) {}
inline void unpoison(void *, size_t) {}
#endif

enum : uint8_t {
    AT_FREE = 0,
    AT_HEAD = 1,
    AT_TAIL = 2,
    AT_MARK = 3,
};

gc_roots_hook_t g_board_roots = nullptr;
gc_finaliser_hook_t g_finaliser = nullptr;
bool g_stress = VL_GC_STRESS_DEFAULT != 0;
// Set while gc_collect() drives a collection, so that the end phase can mark again from
// the roots when a finaliser ran.
bool g_full_collection = false;

inline uint8_t atb_get(const vl_state_mem_area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> ((block % BLOCKS_PER_ATB) * 2)) & 3;
}
inline void atb_set(vl_state_mem_area_t *a, size_t block, uint8_t state) {
    uint8_t &byte = a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    const unsigned shift = unsigned((block % BLOCKS_PER_ATB) * 2);
    byte = uint8_t((byte & ~(3u << shift)) | (unsigned(state) << shift));
}
inline bool ftb_get(const vl_state_mem_area_t *a, size_t block) {
    return (a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}
inline void ftb_set(vl_state_mem_area_t *a, size_t block) {
    a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] |= uint8_t(1u << (block % BLOCKS_PER_FTB));
}
inline void ftb_clear(vl_state_mem_area_t *a, size_t block) {
    a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] &= uint8_t(~(1u << (block % BLOCKS_PER_FTB)));
}
inline bool ctb_get(const vl_state_mem_area_t *a, size_t block) {
    return (a->gc_collect_table_start[block / BLOCKS_PER_CTB] >> (block % BLOCKS_PER_CTB)) & 1;
}
inline void ctb_set(vl_state_mem_area_t *a, size_t block) {
    a->gc_collect_table_start[block / BLOCKS_PER_CTB] |= uint8_t(1u << (block % BLOCKS_PER_CTB));
}
inline void ctb_clear(vl_state_mem_area_t *a, size_t block) {
    a->gc_collect_table_start[block / BLOCKS_PER_CTB] &= uint8_t(~(1u << (block % BLOCKS_PER_CTB)));
}

inline size_t area_blocks(const vl_state_mem_area_t *a) {
    return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

// An allocation table byte whose four blocks are all tails.
constexpr uint8_t ATB_ALL_TAILS = 0xaa;

// The number of blocks of the allocation whose head is `block`: its tails are counted a
// table byte at a time where a whole byte is tails.
inline size_t alloc_length(const vl_state_mem_area_t *a, size_t block) {
    const size_t n_area = area_blocks(a);
    const uint8_t *atb = a->gc_alloc_table_start;
    size_t b = block + 1;
    while (b < n_area) {
        if ((b % BLOCKS_PER_ATB) == 0 && b + BLOCKS_PER_ATB <= n_area && atb[b / BLOCKS_PER_ATB] == ATB_ALL_TAILS) {
            b += BLOCKS_PER_ATB;
            continue;
        }
        if (atb_get(a, b) != AT_TAIL) {
            break;
        }
        b++;
    }
    return b - block;
}

// Marks the free blocks first..last (inclusive) as tails, whole table bytes at once.
inline void set_tails(vl_state_mem_area_t *a, size_t first, size_t last) {
    size_t b = first;
    while (b <= last && (b % BLOCKS_PER_ATB) != 0) {
        atb_set(a, b++, AT_TAIL);
    }
    if (b + BLOCKS_PER_ATB - 1 <= last) {
        const size_t bytes = (last + 1 - b) / BLOCKS_PER_ATB;
        memset(a->gc_alloc_table_start + b / BLOCKS_PER_ATB, ATB_ALL_TAILS, bytes);
        b += bytes * BLOCKS_PER_ATB;
    }
    while (b <= last) {
        atb_set(a, b++, AT_TAIL);
    }
}

// The sweep of one allocation table byte, for each byte value and whether the blocks
// before it are the tails of a freed allocation: bits 0-7 the new byte, bit 8 whether
// tails of a freed allocation run on past it, bits 9-11 one more than the highest block
// still in use in it (0 for none), bit 12 whether it holds a marked head, bits 13-16 the
// heads it frees.
struct SweepTable {
    uint32_t e[512];
    constexpr SweepTable() : e() {
        for (unsigned in = 0; in < 512; in++) {
            unsigned byte = in & 0xff;
            bool free_tail = (in >> 8) != 0;
            unsigned out = 0, highest = 0, any = 0, freed = 0;
            for (unsigned k = 0; k < BLOCKS_PER_ATB; k++) {
                switch ((byte >> (2 * k)) & 3) {
                    case AT_HEAD:
                        freed |= 1u << k;
                        free_tail = true;
                        break;
                    case AT_TAIL:
                        if (!free_tail) {
                            out |= unsigned(AT_TAIL) << (2 * k);
                            highest = k + 1;
                        }
                        break;
                    case AT_MARK:
                        out |= unsigned(AT_HEAD) << (2 * k);
                        free_tail = false;
                        highest = k + 1;
                        any = 1;
                        break;
                    default:
                        free_tail = false;
                        break;
                }
            }
            e[in] = out | (unsigned(free_tail) << 8) | (highest << 9) | (any << 12) | (freed << 13);
        }
    }
};
constexpr SweepTable g_sweep_table;

// For each allocation table byte: the number of free blocks at its low end (blocks come
// in order from bit 0) and at its high end.
struct FreeRunTable {
    uint8_t low[256];
    uint8_t high[256];
    constexpr FreeRunTable() : low(), high() {
        for (unsigned byte = 0; byte < 256; byte++) {
            unsigned l = 0, h = 0;
            while (l < BLOCKS_PER_ATB && ((byte >> (2 * l)) & 3) == AT_FREE) {
                l++;
            }
            while (h < BLOCKS_PER_ATB && ((byte >> (2 * (BLOCKS_PER_ATB - 1 - h))) & 3) == AT_FREE) {
                h++;
            }
            low[byte] = uint8_t(l);
            high[byte] = uint8_t(h);
        }
    }
};
constexpr FreeRunTable g_free_run_table;
inline size_t block_of(const vl_state_mem_area_t *a, const void *ptr) {
    return size_t(static_cast<const uint8_t *>(ptr) - a->gc_pool_start) / BYTES_PER_BLOCK;
}
inline void *ptr_of(const vl_state_mem_area_t *a, size_t block) {
    return a->gc_pool_start + block * BYTES_PER_BLOCK;
}

vl_state_mem_area_t *first_area() {
    return &VL_STATE_MEM(area);
}

vl_state_mem_area_t *area_of(const void *ptr) {
    if ((uintptr_t(ptr) & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (ptr >= static_cast<const void *>(a->gc_pool_start) && ptr < static_cast<const void *>(a->gc_pool_end)) {
            return a;
        }
    }
    return nullptr;
}

[[noreturn]] void gc_internal_error(const char *what) {
    // A broken heap cannot be repaired: stop, as the board's assertion handler does.
    hostos::printk("heap: %s\n", what);
    abort();
}

// ---- Multi-block search hints (the first VL_GC_HINTED_AREAS areas) ---------------------

// The area's position in the list when it has hints, else VL_GC_HINTED_AREAS.
size_t hint_slot(const vl_state_mem_area_t *area) {
    size_t k = 0;
    for (const vl_state_mem_area_t *a = first_area(); a != nullptr && k < VL_GC_HINTED_AREAS; a = a->next, k++) {
        if (a == area) {
            return k;
        }
    }
    return VL_GC_HINTED_AREAS;
}

void reset_run_hints() {
    for (size_t k = 0; k < VL_GC_HINTED_AREAS; k++) {
        for (size_t i = 0; i < VL_GC_RUN_HINT_MAX - 1; i++) {
            VL_STATE_MEM(gc_run_hint)[k][i] = 0;
        }
        for (size_t i = 0; i < VL_GC_BIG_HINTS; i++) {
            VL_STATE_MEM(gc_big_hint_blocks)[k][i] = 0;
            VL_STATE_MEM(gc_big_hint)[k][i] = 0;
        }
    }
}

// Blocks starting at `first` became free in area `a`. A run of n or more free blocks that
// now holds them starts at first - n or later: one starting earlier was a run of n or
// more before the free, which the hint already allowed for.
void lower_run_hints(const vl_state_mem_area_t *a, size_t first) {
    const size_t k = hint_slot(a);
    if (k == VL_GC_HINTED_AREAS) {
        return;
    }
    size_t *h = VL_STATE_MEM(gc_run_hint)[k];
    for (size_t c = 2; c <= VL_GC_RUN_HINT_MAX; c++) {
        const size_t low = first >= c ? first - c : 0;
        if (h[c - 2] > low) {
            h[c - 2] = low;
        }
    }
    for (size_t i = 0; i < VL_GC_BIG_HINTS; i++) {
        const size_t n = VL_STATE_MEM(gc_big_hint_blocks)[k][i];
        const size_t low = first >= n ? first - n : 0;
        if (VL_STATE_MEM(gc_big_hint)[k][i] > low) {
            VL_STATE_MEM(gc_big_hint)[k][i] = low;
        }
    }
}

// Where a search for n_blocks (2 or more) in hinted area k may start.
size_t run_hint_for(size_t k, size_t n_blocks) {
    const size_t *h = VL_STATE_MEM(gc_run_hint)[k];
    if (n_blocks <= VL_GC_RUN_HINT_MAX) {
        return h[n_blocks - 2];
    }
    size_t from = h[VL_GC_RUN_HINT_MAX - 2];
    const size_t i = n_blocks % VL_GC_BIG_HINTS;
    if (VL_STATE_MEM(gc_big_hint_blocks)[k][i] == n_blocks && VL_STATE_MEM(gc_big_hint)[k][i] > from) {
        from = VL_STATE_MEM(gc_big_hint)[k][i];
    }
    return from;
}

// A search for n_blocks in hinted area k that started where the hints allow found no run
// of n_blocks or more before block `pos` (the end of the run it found, plus one, or the
// area's end).
void raise_run_hints(size_t k, size_t n_blocks, size_t pos) {
    size_t *h = VL_STATE_MEM(gc_run_hint)[k];
    size_t *big_blocks = VL_STATE_MEM(gc_big_hint_blocks)[k];
    size_t *big = VL_STATE_MEM(gc_big_hint)[k];
    for (size_t c = n_blocks; c <= VL_GC_RUN_HINT_MAX; c++) {
        if (h[c - 2] < pos) {
            h[c - 2] = pos;
        }
    }
    for (size_t i = 0; i < VL_GC_BIG_HINTS; i++) {
        if (big_blocks[i] >= n_blocks && big[i] < pos) {
            big[i] = pos;
        }
    }
    if (n_blocks > VL_GC_RUN_HINT_MAX) {
        const size_t i = n_blocks % VL_GC_BIG_HINTS;
        if (big_blocks[i] != n_blocks) {
            big_blocks[i] = n_blocks;
            big[i] = pos;
        }
    }
}

void setup_area(vl_state_mem_area_t *area, void *start, void *end) {
    uint8_t *s = static_cast<uint8_t *>(start);
    uint8_t *e = reinterpret_cast<uint8_t *>(uintptr_t(end) & ~uintptr_t(BYTES_PER_BLOCK - 1));
    size_t total = e > s ? size_t(e - s) : 0;
    size_t A = total > 0 ? ((total - 1) * 8) / (8 + 4 + 4 + BYTES_PER_BLOCK * BLOCKS_PER_ATB * 8) : 0;
    auto tables = [](size_t a) { return (a + 1) + 2 * ((a * BLOCKS_PER_ATB + 7) / 8); };
    while (A > 0 && tables(A) + A * BLOCKS_PER_ATB * BYTES_PER_BLOCK > total) {
        A--;
    }
    area->gc_alloc_table_byte_len = A;
    area->gc_alloc_table_start = s;
    const size_t ftb_len = (A * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    area->gc_finaliser_table_start = s + A + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_end = e;
    area->gc_pool_start = e - A * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    memset(s, 0, tables(A));
    poison(area->gc_pool_start, size_t(area->gc_pool_end - area->gc_pool_start));
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    area->next = nullptr;
}

// ---- Marking ---------------------------------------------------------------------------

void mark_subtree(vl_state_mem_area_t *area, size_t block);

// Marks the allocation ptr heads, if it is one, and everything reachable from it.
VL_NO_SANITIZE_ADDRESS inline void mark_if_head(void *ptr) {
    vl_state_mem_area_t *a = area_of(ptr);
    if (a == nullptr) {
        return;
    }
    const size_t block = block_of(a, ptr);
    if (atb_get(a, block) != AT_HEAD) {
        return;
    }
    atb_set(a, block, AT_MARK);
    if (ctb_get(a, block)) {
        mark_subtree(a, block);
    }
}

VL_NO_SANITIZE_ADDRESS void mark_subtree(vl_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    vl_state_mem_t &mem = vl_state_ctx.mem;
    for (;;) {
        // The allocation's length.
        if (ctb_get(area, block)) {
            const size_t n = alloc_length(area, block);
            void **words = static_cast<void **>(ptr_of(area, block));
            const size_t n_words = n * WORDS_PER_BLOCK;
            for (size_t i = 0; i < n_words; i++) {
                void *p = words[i];
                vl_state_mem_area_t *a = area_of(p);
                if (a == nullptr) {
                    continue;
                }
                const size_t b = block_of(a, p);
                if (atb_get(a, b) != AT_HEAD) {
                    continue;
                }
                atb_set(a, b, AT_MARK);
                if (!ctb_get(a, b)) {
                    continue; // nothing to scan inside
                }
                if (sp < VL_GC_STACK_SIZE) {
                    mem.gc_block_stack[sp] = b;
                    mem.gc_area_stack[sp] = a;
                    sp++;
                } else {
                    mem.gc_stack_overflow = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = mem.gc_block_stack[sp];
        area = mem.gc_area_stack[sp];
    }
}

void rescan_overflow() {
    while (VL_STATE_MEM(gc_stack_overflow)) {
        VL_STATE_MEM(gc_stack_overflow) = 0;
        for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
            const size_t n = area_blocks(a);
            for (size_t b = 0; b < n; b++) {
                if (atb_get(a, b) == AT_MARK && ctb_get(a, b)) {
                    mark_subtree(a, b);
                }
            }
        }
    }
}

VL_NO_SANITIZE_ADDRESS void collect_words(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        mark_if_head(ptrs[i]);
    }
}

void collect_interpreter_roots() {
    collect_words(vl_state_root_start(), vl_state_root_word_count());
    // The interned-string chunk being filled may not be referenced by a pool yet.
    collect_words(reinterpret_cast<void **>(&VL_STATE_VM(qstr_last_chunk)), 1);
    uint8_t *ps = VL_STATE_THREAD(pystack_start);
    uint8_t *pc = VL_STATE_THREAD(pystack_cur);
    if (ps != nullptr && pc > ps) {
        collect_words(reinterpret_cast<void **>(ps), size_t(pc - ps) / sizeof(void *));
    }
}

// Runs the finalisers of unreachable blocks. Returns the number that ran.
size_t run_finalisers() {
    size_t ran = 0;
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        const size_t n = area_blocks(a);
        if (n == 0) {
            continue;
        }
        const size_t last = a->gc_last_used_block < n ? a->gc_last_used_block : n - 1;
        const uint8_t *ftb = a->gc_finaliser_table_start;
        const size_t last_byte = last / BLOCKS_PER_FTB;
        for (size_t i = 0; i <= last_byte; i++) {
            // Most blocks have no finaliser: whole words of the table are passed at once.
            if ((i % 4) == 0 && i + 3 <= last_byte) {
                uint32_t w;
                memcpy(&w, ftb + i, sizeof w);
                if (w == 0) {
                    i += 3;
                    continue;
                }
            }
            for (size_t b = i * BLOCKS_PER_FTB; b <= last && b < (i + 1) * BLOCKS_PER_FTB; b++) {
                // The byte is read again for every block: a finaliser may free blocks.
                if (!ftb_get(a, b) || atb_get(a, b) != AT_HEAD) {
                    continue;
                }
                ftb_clear(a, b);
                void *obj = ptr_of(a, b);
                if (*static_cast<void **>(obj) != nullptr && g_finaliser != nullptr) {
                    g_finaliser(obj);
                    ran++;
                }
            }
        }
    }
    return ran;
}

void sweep() {
    vl_state_mem_area_t *prev = nullptr;
    vl_state_mem_area_t *a = first_area();
    while (a != nullptr) {
        vl_state_mem_area_t *next = a->next;
        const size_t n = area_blocks(a);
        const size_t last = a->gc_last_used_block < n ? a->gc_last_used_block : (n ? n - 1 : 0);
        size_t highest = 0;
        bool any = false;
        bool free_tail = false;
        // Table bytes whose blocks all lie within the swept range go through the table;
        // whole words that are free, or all tails, at once.
        uint8_t *atb = a->gc_alloc_table_start;
        uint8_t *ftb = a->gc_finaliser_table_start;
        const size_t full_bytes = n > 0 ? (last + 1) / BLOCKS_PER_ATB : 0;
        for (size_t i = 0; i < full_bytes; i++) {
            if ((i % 4) == 0 && i + 4 <= full_bytes) {
                uint32_t w;
                memcpy(&w, atb + i, sizeof w);
                if (w == 0) {
                    free_tail = false;
                    i += 3;
                    continue;
                }
                if (w == 0xaaaaaaaau) {
                    if (free_tail) {
                        memset(atb + i, 0, sizeof w);
                        poison(ptr_of(a, i * BLOCKS_PER_ATB), 4 * BLOCKS_PER_ATB * BYTES_PER_BLOCK);
                    } else {
                        highest = (i + 4) * BLOCKS_PER_ATB - 1;
                    }
                    i += 3;
                    continue;
                }
            }
            const uint8_t before = atb[i];
            const uint32_t e = g_sweep_table.e[(unsigned(free_tail) << 8) | before];
            atb[i] = uint8_t(e);
#if defined(__SANITIZE_ADDRESS__)
            for (size_t k = 0; k < BLOCKS_PER_ATB; k++) {
                if (((before >> (2 * k)) & 3) != AT_FREE && ((e >> (2 * k)) & 3) == AT_FREE) {
                    poison(ptr_of(a, i * BLOCKS_PER_ATB + k), BYTES_PER_BLOCK);
                }
            }
#endif
            free_tail = (e >> 8) & 1;
            if (const uint32_t h = (e >> 9) & 7) {
                highest = i * BLOCKS_PER_ATB + h - 1;
            }
            any = any || ((e >> 12) & 1);
            if (const uint32_t freed = e >> 13) {
                // Blocks 4i..4i+3 are bits (i % 2) * 4 .. + 3 of finaliser byte i / 2.
                ftb[i / 2] &= uint8_t(~(freed << ((i % 2) * BLOCKS_PER_ATB)));
            }
        }
        for (size_t b = full_bytes * BLOCKS_PER_ATB; n > 0 && b <= last; b++) {
            switch (atb_get(a, b)) {
                case AT_HEAD:
                    atb_set(a, b, AT_FREE);
                    ftb_clear(a, b);
                    poison(ptr_of(a, b), BYTES_PER_BLOCK);
                    free_tail = true;
                    break;
                case AT_TAIL:
                    if (free_tail) {
                        atb_set(a, b, AT_FREE);
                        poison(ptr_of(a, b), BYTES_PER_BLOCK);
                    } else {
                        highest = b;
                    }
                    break;
                case AT_MARK:
                    atb_set(a, b, AT_HEAD);
                    free_tail = false;
                    highest = b;
                    any = true;
                    break;
                default:
                    free_tail = false;
                    break;
            }
        }
        // Tails of a kept allocation may extend past the old last-used mark only if the
        // mark was wrong; it never is, since allocation raises it.
        a->gc_last_used_block = highest;
        if (!any && a != first_area()) {
            // An empty further area goes back to the outer heap.
            prev->next = next;
            unpoison(a, size_t(a->gc_pool_end - reinterpret_cast<uint8_t *>(a)));
            port_free(a);
            a = next;
            continue;
        }
        prev = a;
        a = next;
    }
    for (vl_state_mem_area_t *x = first_area(); x != nullptr; x = x->next) {
        x->gc_last_free_atb_index = 0;
    }
    reset_run_hints();
    VL_STATE_MEM(gc_last_free_area) = first_area();
}

size_t total_blocks() {
    size_t n = 0;
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        n += area_blocks(a);
    }
    return n;
}

// Searches area `a` for n_blocks consecutive free blocks from block `from`: the first fit.
// Whole table words that are entirely free or entirely used are taken at once. Returns
// the last block of the run, or SIZE_MAX.
size_t scan_area(const vl_state_mem_area_t *a, size_t n_blocks, size_t from) {
    const uint8_t *atb = a->gc_alloc_table_start;
    const size_t total = area_blocks(a);
    constexpr size_t WORD_BLOCKS = 4 * BLOCKS_PER_ATB;
    size_t run = 0;
    size_t b = from;
    while (b < total) {
        if ((b % WORD_BLOCKS) == 0 && b + WORD_BLOCKS <= total) {
            uint32_t w;
            memcpy(&w, atb + b / BLOCKS_PER_ATB, sizeof(w));
            if (w == 0) {
                if (run + WORD_BLOCKS >= n_blocks) {
                    return b + (n_blocks - run) - 1;
                }
                run += WORD_BLOCKS;
                b += WORD_BLOCKS;
                continue;
            }
            if (((w | (w >> 1)) & 0x55555555u) == 0x55555555u) {
                run = 0;
                b += WORD_BLOCKS;
                continue;
            }
        }
        if ((b % BLOCKS_PER_ATB) == 0 && b + BLOCKS_PER_ATB <= total) {
            // A whole table byte: the free blocks at its low end continue the run; when a
            // block in it is used, a run of three or more can only go on from the free
            // blocks at its high end (two used blocks leave at most two free between).
            const uint8_t byte = atb[b / BLOCKS_PER_ATB];
            const unsigned low = g_free_run_table.low[byte];
            if (run + low >= n_blocks) {
                return b + (n_blocks - run) - 1;
            }
            if (low == BLOCKS_PER_ATB) {
                run += BLOCKS_PER_ATB;
                b += BLOCKS_PER_ATB;
                continue;
            }
            if (n_blocks >= 3) {
                run = g_free_run_table.high[byte];
                if (run >= n_blocks) {
                    // Three free blocks after a used first one, for a request of three.
                    return b + BLOCKS_PER_ATB - run + n_blocks - 1;
                }
                b += BLOCKS_PER_ATB;
                continue;
            }
        }
        if (atb_get(a, b) == AT_FREE) {
            if (++run == n_blocks) {
                return b;
            }
        } else {
            run = 0;
        }
        b++;
    }
    return SIZE_MAX;
}

// Searches the areas for n_blocks consecutive free blocks. Returns the area and sets
// *start, or null. The result is the first fit from the one-block hint; the run hints
// only skip ground where no fit can start.
vl_state_mem_area_t *find_free(size_t n_blocks, size_t *start) {
    vl_state_mem_area_t *a = VL_STATE_MEM(gc_last_free_area);
    size_t k = n_blocks >= 2 ? hint_slot(a) : VL_GC_HINTED_AREAS;
    for (; a != nullptr; a = a->next, k += k < VL_GC_HINTED_AREAS) {
        const bool hinted = n_blocks >= 2 && k < VL_GC_HINTED_AREAS;
        size_t from = a->gc_last_free_atb_index * BLOCKS_PER_ATB;
        if (hinted) {
            const size_t h = run_hint_for(k, n_blocks);
            if (h > from) {
                from = h;
            }
        }
        const size_t end = scan_area(a, n_blocks, from);
        if (end != SIZE_MAX) {
            *start = end - n_blocks + 1;
            if (n_blocks == 1) {
                VL_STATE_MEM(gc_last_free_area) = a;
                a->gc_last_free_atb_index = (end + 1) / BLOCKS_PER_ATB;
            } else if (hinted) {
                // No run of n_blocks or more starts before the end of this one (it is
                // about to be used), so none of a larger size either.
                raise_run_hints(k, n_blocks, end + 1);
            }
            return a;
        }
        if (n_blocks == 1) {
            a->gc_last_free_atb_index = a->gc_alloc_table_byte_len;
        } else if (hinted && from < area_blocks(a)) {
            // (A search that had nothing left to look at learnt nothing new: a hint lower
            // than it could be is still right.)
            raise_run_hints(k, n_blocks, area_blocks(a));
        }
    }
    return nullptr;
}

bool grow(size_t n_blocks) {
    const size_t needed = gc_compute_heap_size(n_blocks);
    const size_t max = gc_get_max_new_split();
    if (max < needed) {
        return false;
    }
    size_t size = gc_compute_heap_size(total_blocks());
    if (size < needed) {
        size = needed;
    }
    if (size > max) {
        size = max;
    }
    void *block = port_malloc(size, false);
    if (block == nullptr) {
        return false;
    }
    gc_add(block, static_cast<uint8_t *>(block) + size);
    return true;
}

} // namespace

void gc_init(void *start, void *end) {
    setup_area(first_area(), start, end);
    reset_run_hints();
    VL_STATE_MEM(gc_last_free_area) = first_area();
    VL_STATE_THREAD(gc_lock_depth) = 0;
    VL_STATE_MEM(gc_auto_collect_enabled) = 1;
    VL_STATE_MEM(gc_stack_overflow) = 0;
}

void gc_add(void *start, void *end) {
    auto *area = static_cast<vl_state_mem_area_t *>(start);
    setup_area(area, static_cast<uint8_t *>(start) + sizeof(vl_state_mem_area_t), end);
    vl_state_mem_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
}

void gc_deinit() {
    if (VL_STATE_MEM(gc_last_free_area) == nullptr) {
        return;
    }
    gc_sweep_all();
    // The memory goes back to its owner, who may write anywhere in it.
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        unpoison(a->gc_pool_start, size_t(a->gc_pool_end - a->gc_pool_start));
    }
    memset(first_area(), 0, sizeof(vl_state_mem_area_t));
    VL_STATE_MEM(gc_last_free_area) = nullptr;
}

void gc_lock() {
    VL_STATE_THREAD(gc_lock_depth) += 2;
}

void gc_unlock() {
    VL_STATE_THREAD(gc_lock_depth) -= 2;
}

bool gc_is_locked() {
    return VL_STATE_THREAD(gc_lock_depth) != 0;
}

bool gc_alloc_possible() {
    return VL_STATE_MEM(gc_last_free_area) != nullptr;
}

void gc_set_stress(bool on) {
    g_stress = on;
}

bool gc_stress() {
    return g_stress;
}

void gc_set_auto_collect(bool enabled) {
    VL_STATE_MEM(gc_auto_collect_enabled) = enabled ? 1 : 0;
}

bool gc_auto_collect_enabled() {
    return VL_STATE_MEM(gc_auto_collect_enabled) != 0;
}

void gc_set_board_roots_hook(gc_roots_hook_t hook) {
    g_board_roots = hook;
}

void gc_set_finaliser_hook(gc_finaliser_hook_t hook) {
    g_finaliser = hook;
}

size_t gc_get_max_new_split() {
    return port_heap_get_largest_free_size();
}

size_t gc_compute_heap_size(size_t n_blocks) {
    const size_t m = (n_blocks + 3) & ~size_t(3);
    // The area record, then the tables and pool for m blocks, with slack for alignment.
    const size_t bytes = BYTES_PER_BLOCK * m + sizeof(vl_state_mem_area_t) + 32 + (m + 3) / 4 + 2 * ((m + 7) / 8);
    return bytes & ~(BYTES_PER_BLOCK - 1);
}

size_t gc_area_count() {
    size_t n = 0;
    if (!gc_alloc_possible()) {
        return 0;
    }
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    const size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (n_blocks == 0 || n_bytes > SIZE_MAX - BYTES_PER_BLOCK) {
        return nullptr;
    }
    if (VL_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (VL_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !VL_STATE_MEM(gc_auto_collect_enabled);
    bool added = false;
    if (g_stress && !collected) {
        gc_collect();
        collected = true;
    }
    vl_state_mem_area_t *area;
    size_t start = 0;
    for (;;) {
        area = find_free(n_blocks, &start);
        if (area != nullptr) {
            break;
        }
        if (!collected) {
            gc_collect();
            collected = true;
            continue;
        }
        if (added || !grow(n_blocks)) {
            return nullptr;
        }
        added = true;
    }
    const size_t end = start + n_blocks - 1;
    if (area->gc_last_used_block < end) {
        area->gc_last_used_block = end;
    }
    atb_set(area, start, AT_HEAD);
    set_tails(area, start + 1, end);
    void *ptr = ptr_of(area, start);
    unpoison(ptr, n_blocks * BYTES_PER_BLOCK);
    memset(ptr, 0, n_blocks * BYTES_PER_BLOCK);
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        ftb_set(area, start);
    }
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_SCAN) {
        ctb_clear(area, start);
    } else {
        ctb_set(area, start);
    }
    return ptr;
}

void gc_free(void *ptr) {
    if (ptr == nullptr || VL_STATE_THREAD(gc_lock_depth) >= 2) {
        return;
    }
    vl_state_mem_area_t *a = area_of(ptr);
    if (a == nullptr) {
        gc_internal_error("gc_free of a pointer outside the heap");
    }
    size_t b = block_of(a, ptr);
    const uint8_t state = atb_get(a, b);
    if (state != AT_HEAD && !(state == AT_MARK && (VL_STATE_THREAD(gc_lock_depth) & 1))) {
        gc_internal_error("gc_free of a block that is not an allocation's head");
    }
    ftb_clear(a, b);
    if (VL_STATE_MEM(gc_last_free_area) != a) {
        VL_STATE_MEM(gc_last_free_area) = first_area();
    }
    if (b / BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = b / BLOCKS_PER_ATB;
    }
    const size_t head = b;
    const size_t len = alloc_length(a, head);
    atb_set(a, head, AT_FREE);
    size_t t = head + 1;
    const size_t end = head + len;
    while (t < end && (t % BLOCKS_PER_ATB) != 0) {
        atb_set(a, t++, AT_FREE);
    }
    if (t + BLOCKS_PER_ATB <= end) {
        const size_t bytes = (end - t) / BLOCKS_PER_ATB;
        memset(a->gc_alloc_table_start + t / BLOCKS_PER_ATB, 0, bytes);
        t += bytes * BLOCKS_PER_ATB;
    }
    while (t < end) {
        atb_set(a, t++, AT_FREE);
    }
    poison(ptr, len * BYTES_PER_BLOCK);
    lower_run_hints(a, head);
}

size_t gc_nbytes(const void *ptr) {
    vl_state_mem_area_t *a = area_of(ptr);
    if (a == nullptr) {
        return 0;
    }
    size_t b = block_of(a, ptr);
    const uint8_t state = atb_get(a, b);
    if (state != AT_HEAD && state != AT_MARK) {
        return 0;
    }
    return alloc_length(a, b) * BYTES_PER_BLOCK;
}

bool gc_ptr_on_heap(const void *ptr) {
    if (!gc_alloc_possible()) {
        return false;
    }
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (ptr >= static_cast<const void *>(a->gc_pool_start) && ptr < static_cast<const void *>(a->gc_pool_end)) {
            return true;
        }
    }
    return false;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (VL_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    vl_state_mem_area_t *a = area_of(ptr);
    if (a == nullptr || atb_get(a, block_of(a, ptr)) != AT_HEAD) {
        gc_internal_error("gc_realloc of a block that is not an allocation's head");
    }
    if (n_bytes > SIZE_MAX - BYTES_PER_BLOCK) {
        return nullptr;
    }
    const size_t block = block_of(a, ptr);
    const size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    const size_t n_area = area_blocks(a);
    const size_t n = alloc_length(a, block);
    if (new_blocks == n) {
        return ptr;
    }
    if (new_blocks < n) {
        for (size_t b = block + new_blocks; b < block + n; b++) {
            atb_set(a, b, AT_FREE);
        }
        poison(static_cast<uint8_t *>(ptr) + new_blocks * BYTES_PER_BLOCK, (n - new_blocks) * BYTES_PER_BLOCK);
        if (VL_STATE_MEM(gc_last_free_area) != a) {
            VL_STATE_MEM(gc_last_free_area) = first_area();
        }
        const size_t atb_index = (block + new_blocks) / BLOCKS_PER_ATB;
        if (atb_index < a->gc_last_free_atb_index) {
            a->gc_last_free_atb_index = atb_index;
        }
        lower_run_hints(a, block + new_blocks);
        return ptr;
    }
    // Are enough free blocks directly after it?
    size_t free_after = 0;
    while (n + free_after < new_blocks && block + n + free_after < n_area &&
           atb_get(a, block + n + free_after) == AT_FREE) {
        free_after++;
    }
    if (n + free_after >= new_blocks) {
        set_tails(a, block + n, block + new_blocks - 1);
        if (a->gc_last_used_block < block + new_blocks - 1) {
            a->gc_last_used_block = block + new_blocks - 1;
        }
        unpoison(static_cast<uint8_t *>(ptr) + n * BYTES_PER_BLOCK, (new_blocks - n) * BYTES_PER_BLOCK);
        memset(static_cast<uint8_t *>(ptr) + n * BYTES_PER_BLOCK, 0, (new_blocks - n) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (ftb_get(a, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!ctb_get(a, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_SCAN;
    }
    // The old block stays reachable through `ptr` (on this frame) during a collection.
    void *fresh = gc_alloc(n_bytes, flags);
    if (fresh == nullptr) {
        return nullptr;
    }
    memcpy(fresh, ptr, n * BYTES_PER_BLOCK);
    gc_free(ptr);
    return fresh;
}

// ---- Collection ------------------------------------------------------------------------

void gc_collect_start() {
    if (VL_STATE_THREAD(gc_lock_depth) & 1) {
        gc_internal_error("a collection started while one runs");
    }
    VL_STATE_THREAD(gc_lock_depth) |= 1;
    VL_STATE_MEM(gc_stack_overflow) = 0;
    collect_interpreter_roots();
}

void gc_collect_root(void **ptrs, size_t len) {
    collect_words(ptrs, len);
}

void gc_collect_ptr(void *ptr) {
    mark_if_head(ptr);
}

namespace {
// Spills the callee-saved registers into a buffer on this frame and scans from there to
// the top of the main thread's stack.
VL_NOINLINE VL_NO_SANITIZE_ADDRESS void scan_stack_from(void **sp) {
    char *top = VL_STATE_THREAD(stack_top);
    if (top == nullptr) {
        return;
    }
    void **end = reinterpret_cast<void **>(top);
    if (sp < end) {
        collect_words(sp, size_t(end - sp));
    }
}

// The roots again, for the second mark after finalisers ran.
void mark_all_roots_again() {
    collect_interpreter_roots();
    gc_helper_collect_regs_and_stack();
    if (g_board_roots != nullptr) {
        g_board_roots();
    }
}
} // namespace

VL_NOINLINE VL_NO_SANITIZE_ADDRESS void gc_helper_collect_regs_and_stack() {
    // The callee-saved registers, the stack pointer and a scratch register, stored in a
    // buffer on this frame; the scan runs from the buffer to the top of the stack, so it
    // sees them and every caller's frame.
    void *regs[10] = {};
    __builtin_unwind_init();
#if defined(__x86_64__)
    asm volatile("movq %%rbx, 0(%0)\n\tmovq %%rbp, 8(%0)\n\tmovq %%r12, 16(%0)\n\t"
                 "movq %%r13, 24(%0)\n\tmovq %%r14, 32(%0)\n\tmovq %%r15, 40(%0)\n\t"
                 "movq %%rsp, 48(%0)"
                 :
                 : "r"(regs)
                 : "memory");
#elif defined(__i386__)
    asm volatile("movl %%ebx, 0(%0)\n\tmovl %%esi, 4(%0)\n\tmovl %%edi, 8(%0)\n\t"
                 "movl %%ebp, 12(%0)\n\tmovl %%esp, 16(%0)"
                 :
                 : "r"(regs)
                 : "memory");
#endif
    scan_stack_from(regs);
}

void gc_collect_end() {
    rescan_overflow();
    if (run_finalisers() > 0 && g_full_collection) {
        // A finaliser may have stored an unreachable object somewhere reachable: mark
        // again before anything is freed.
        mark_all_roots_again();
        rescan_overflow();
    }
    sweep();
    VL_STATE_THREAD(gc_lock_depth) &= uint16_t(~1u);
}

void gc_sweep_all() {
    if (VL_STATE_THREAD(gc_lock_depth) & 1) {
        return;
    }
    VL_STATE_THREAD(gc_lock_depth) |= 1;
    run_finalisers();
    sweep();
    VL_STATE_THREAD(gc_lock_depth) &= uint16_t(~1u);
}

void gc_collect() {
    if (!gc_alloc_possible() || (VL_STATE_THREAD(gc_lock_depth) & 1)) {
        // No heap, or a collection is already running (a finaliser asked for one).
        return;
    }
    g_full_collection = true;
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    if (g_board_roots != nullptr) {
        g_board_roots();
    }
    gc_collect_end();
    g_full_collection = false;
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof *info);
    if (!gc_alloc_possible()) {
        info->max_new_split = gc_get_max_new_split();
        return;
    }
    size_t used = 0;
    size_t free_blocks = 0;
    for (vl_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        const size_t n = area_blocks(a);
        info->total += n * BYTES_PER_BLOCK;
        size_t run_free = 0;
        size_t len = 0;
        auto finish_alloc = [&]() {
            if (len == 1) info->num_1block++;
            else if (len == 2) info->num_2block++;
            if (len > info->max_block) info->max_block = len;
            len = 0;
        };
        for (size_t b = 0; b < n; b++) {
            const uint8_t s = atb_get(a, b);
            if (s == AT_FREE) {
                finish_alloc();
                free_blocks++;
                run_free++;
                if (run_free > info->max_free) info->max_free = run_free;
                continue;
            }
            run_free = 0;
            used++;
            if (s == AT_TAIL) {
                len++;
            } else {
                finish_alloc();
                len = 1;
            }
        }
        finish_alloc();
    }
    info->used = used * BYTES_PER_BLOCK;
    info->free = free_blocks * BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}
