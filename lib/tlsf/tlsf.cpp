// Two-level segregated fit. Free blocks are kept in lists indexed by a first level
// (power of two of the size) and a second level (32 linear subdivisions of it); two
// bitmaps find the smallest non-empty list able to hold a request in constant time.
//
// Block layout: each block starts with the address of its physical predecessor (valid
// only while that predecessor is free, and stored in the predecessor's last word) and its
// payload size with two flags. Free blocks keep their list links in the payload.
#include "lib/tlsf/tlsf.h"

#include <cstring>

namespace tlsf {
namespace {

// Hands out memory from up to four caller-supplied pools, each a run of adjacent blocks closed by
// a zero-size sentinel. An allocation takes a block from the first list that fits, returns the
// unused tail to the lists and marks the rest used; a release merges the block with free
// neighbours and lists the result. Lists and bitmaps live in the Heap record, sizes and flags in
// the blocks themselves. A block's list follows from its current size, so a free block must leave
// its list before that size changes. There is no locking, so callers have to serialise access to a
// heap.
constexpr size_t kWord = sizeof(size_t);
constexpr unsigned kAlignLog2 = kWord == 8 ? 3 : 2;
constexpr size_t kAlign = size_t(1) << kAlignLog2;
constexpr unsigned kSlLog2 = 5;
constexpr unsigned kSlCount = 1u << kSlLog2;
// Sizes below this power of two are too small for 32 aligned subdivisions, so they share row 0.
// With 8-byte words the shift is 8, giving 23 rows; the last holds sizes from 2^29 to just under
// 2^30.
constexpr unsigned kFlShift = kSlLog2 + kAlignLog2;
constexpr unsigned kFlMax = 30;
constexpr unsigned kFlCount = kFlMax - kFlShift + 1;
constexpr size_t kSmallBlock = size_t(1) << kFlShift;
constexpr size_t kMaxPools = 4;

// Sizes are multiples of at least 4, which leaves the two lowest bits of the size word for these
// flags.
constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kFlagMask = kFreeBit | kPrevFreeBit;

struct Block {
    Block *prev_phys;
    size_t size_flags;
    Block *next_free;
    Block *prev_free;

    size_t size() const { return size_flags & ~kFlagMask; }
    // Keeps both flags; the size must be aligned or it would spill into them.
    void set_size(size_t s) { size_flags = s | (size_flags & kFlagMask); }
    bool is_last() const { return size() == 0; }
    bool is_free() const { return (size_flags & kFreeBit) != 0; }
    void set_free() { size_flags |= kFreeBit; }
    void set_used() { size_flags &= ~kFreeBit; }
    bool is_prev_free() const { return (size_flags & kPrevFreeBit) != 0; }
    void set_prev_free() { size_flags |= kPrevFreeBit; }
    void set_prev_used() { size_flags &= ~kPrevFreeBit; }
};

constexpr size_t kPayloadOffset = offsetof(Block, next_free);
// Only the size word costs space, because prev_phys overlaps the last payload word of the block
// before.
constexpr size_t kBlockOverhead = kWord;
// A free payload must hold two list links and the word that its successor reads as prev_phys: 24
// bytes with 8-byte words.
constexpr size_t kBlockSizeMin = sizeof(Block) - sizeof(Block *);
constexpr size_t kBlockSizeMax = size_t(1) << kFlMax;

static_assert(kPayloadOffset == 2 * kWord, "payload follows the two header words");
static_assert(kSmallBlock / kSlCount == kAlign, "small classes are one alignment unit wide");

// Index of the highest set bit, so 1000 gives 9. The builtin is undefined for zero; callers pass
// at least kSmallBlock.
unsigned fls(size_t x) {
    return unsigned(sizeof(unsigned long) * 8 - 1 - __builtin_clzl((unsigned long)x));
}
unsigned ffs32(uint32_t x) {
    return unsigned(__builtin_ctz(x));
}

// The mask arithmetic here and in align_down needs a to be a power of two.
size_t align_up(size_t x, size_t a) {
    return (x + (a - 1)) & ~(a - 1);
}
size_t align_down(size_t x, size_t a) {
    return x - (x & (a - 1));
}

char *payload(const Block *b) {
    return reinterpret_cast<char *>(const_cast<Block *>(b)) + kPayloadOffset;
}
Block *from_payload(const void *p) {
    return reinterpret_cast<Block *>(const_cast<char *>(static_cast<const char *>(p)) - kPayloadOffset);
}
// The next header starts one word before this payload ends. On the zero-size sentinel the result
// would point back into the sentinel, so walks must stop there.
Block *next_phys(const Block *b) {
    return reinterpret_cast<Block *>(payload(b) + b->size() - kBlockOverhead);
}
// Writes into the last payload word of b, so call it only while that word holds no user data.
Block *link_next(Block *b) {
    Block *n = next_phys(b);
    n->prev_phys = b;
    return n;
}

} // namespace

class Heap {
public:
    // Ends each list in place of a null pointer, so unlinking and pushing can write to both
    // neighbours without testing them.
    Block null_block;
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[kFlCount];
    Block *blocks[kFlCount][kSlCount];
    size_t max_size;
    size_t pool_count;
    char *pools[kMaxPools];
};

namespace {

// With 8-byte words, 1000 has its top bit at 9: 1000 >> 4 is 62, the XOR strips the leading bit to
// give sl 30, and fl is 9 - 7 = 2.
void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < kSmallBlock) {
        *fl = 0;
        *sl = unsigned(size / (kSmallBlock / kSlCount));
    } else {
        unsigned f = fls(size);
        *sl = unsigned(size >> (f - kSlLog2)) ^ kSlCount;
        *fl = f - (kFlShift - 1);
    }
}

// Rounds up to the next class boundary so that any block in the class found is big enough. 1000
// becomes 1015 and maps to (2, 31), which starts at 1008; its own class starts at 992 and might
// hold a block too small.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= kSmallBlock) {
        size += (size_t(1) << (fls(size) - kSlLog2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

// Inverse of mapping_insert: (2, 30) gives 512 + 30 * 16 = 992.
size_t class_min(unsigned fl, unsigned sl) {
    if (fl == 0) {
        return size_t(sl) * (kSmallBlock / kSlCount);
    }
    unsigned f = fl + kFlShift - 1;
    return (size_t(1) << f) + (size_t(sl) << (f - kSlLog2));
}

// Tries the lists at or above *sl in the same row, then the lowest non-empty higher row. On
// success fl and sl name the list actually used, which remove_free needs.
Block *search_suitable(Heap *h, unsigned *fl, unsigned *sl) {
    uint32_t sl_map = h->sl_bitmap[*fl] & (~0u << *sl);
    if (sl_map == 0) {
        // The test avoids a shift by 32, which is undefined for a 32-bit value.
        uint32_t fl_map = *fl + 1 < 32 ? h->fl_bitmap & (~0u << (*fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        *fl = ffs32(fl_map);
        sl_map = h->sl_bitmap[*fl];
    }
    *sl = ffs32(sl_map);
    return h->blocks[*fl][*sl];
}

// fl and sl must be the list b is on; otherwise its head and bitmap bits would go stale.
void remove_free(Heap *h, Block *b, unsigned fl, unsigned sl) {
    Block *prev = b->prev_free;
    Block *next = b->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    if (h->blocks[fl][sl] == b) {
        h->blocks[fl][sl] = next;
        if (next == &h->null_block) {
            h->sl_bitmap[fl] &= ~(1u << sl);
            if (h->sl_bitmap[fl] == 0) {
                h->fl_bitmap &= ~(1u << fl);
            }
        }
    }
}

// Pushes at the head, so the block freed last is reused first within its class.
void insert_free(Heap *h, Block *b, unsigned fl, unsigned sl) {
    Block *cur = h->blocks[fl][sl];
    b->next_free = cur;
    b->prev_free = &h->null_block;
    cur->prev_free = b;
    h->blocks[fl][sl] = b;
    h->fl_bitmap |= 1u << fl;
    h->sl_bitmap[fl] |= 1u << sl;
}

void block_remove(Heap *h, Block *b) {
    unsigned fl, sl;
    mapping_insert(b->size(), &fl, &sl);
    remove_free(h, b, fl, sl);
}

void block_insert(Heap *h, Block *b) {
    unsigned fl, sl;
    mapping_insert(b->size(), &fl, &sl);
    insert_free(h, b, fl, sl);
}

// Both records of the state change together: the block's own flag, and the flag plus back link its
// successor uses for merging.
void mark_as_free(Block *b) {
    Block *n = link_next(b);
    n->set_prev_free();
    b->set_free();
}

void mark_as_used(Block *b) {
    Block *n = next_phys(b);
    n->set_prev_used();
    b->set_used();
}

// The remainder needs a size word and a minimum payload, which together equal sizeof(Block).
bool can_split(const Block *b, size_t size) {
    return b->size() >= sizeof(Block) + size;
}

// Splitting 256 at 64 leaves 256 - (64 + 8) = 184 bytes with 8-byte words. The remainder is marked
// free but not listed; the caller does that.
Block *split(Block *b, size_t size) {
    Block *rem = reinterpret_cast<Block *>(payload(b) + size - kBlockOverhead);
    const size_t rem_size = b->size() - (size + kBlockOverhead);
    rem->size_flags = rem_size;
    b->set_size(size);
    mark_as_free(rem);
    return rem;
}

// The absorbed block's size word becomes payload too, hence the added overhead.
Block *absorb(Block *prev, Block *b) {
    prev->set_size(prev->size() + b->size() + kBlockOverhead);
    link_next(prev);
    return prev;
}

// prev_phys may be read only when the flag is set; otherwise that word is user data of the block
// before.
Block *merge_prev(Heap *h, Block *b) {
    if (b->is_prev_free()) {
        Block *prev = b->prev_phys;
        block_remove(h, prev);
        b = absorb(prev, b);
    }
    return b;
}

// The sentinel is marked used, so merging stops at the pool's end.
Block *merge_next(Heap *h, Block *b) {
    Block *n = next_phys(b);
    if (n->is_free()) {
        block_remove(h, n);
        b = absorb(b, n);
    }
    return b;
}

// b is still free here, so the remainder gets a back link and the previous-free flag; mark_as_used
// in malloc clears that flag later.
void trim_free(Heap *h, Block *b, size_t size) {
    if (can_split(b, size)) {
        Block *rem = split(b, size);
        link_next(b);
        rem->set_prev_free();
        block_insert(h, rem);
    }
}

// b stays in use, so the remainder may have a free block only after it and merges forward before
// being listed.
void trim_used(Heap *h, Block *b, size_t size) {
    if (can_split(b, size)) {
        Block *rem = split(b, size);
        rem->set_prev_used();
        rem = merge_next(h, rem);
        block_insert(h, rem);
    }
}

// 0 means the request cannot be met.
size_t adjust_request(const Heap *h, size_t size) {
    // Tested before rounding, so align_up cannot wrap. A zero-byte request passes and gets a
    // minimum block.
    if (size > kBlockSizeMax || size > h->max_size) {
        return 0;
    }
    size_t a = align_up(size, kAlign);
    return a < kBlockSizeMin ? kBlockSizeMin : a;
}

Block *locate_free(Heap *h, size_t size) {
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    // Rounding up can leave the table: 2^30 maps to row 23 when only rows 0 to 22 exist.
    if (fl >= kFlCount) {
        return nullptr;
    }
    Block *b = search_suitable(h, &fl, &sl);
    if (b == nullptr || b == &h->null_block) {
        return nullptr;
    }
    remove_free(h, b, fl, sl);
    return b;
}

} // namespace

size_t alloc_overhead() {
    return kBlockOverhead;
}

size_t pool_overhead() {
    return 2 * kBlockOverhead;
}

size_t control_size() {
    return align_up(sizeof(Heap), kAlign);
}

bool add_pool(Heap *h, void *mem, size_t bytes) {
    if (h->pool_count == kMaxPools || (uintptr_t(mem) & (kAlign - 1)) != 0 || bytes < pool_overhead()) {
        return false;
    }
    // The overhead is two words: the first block's size word at the start and the sentinel's at
    // the end.
    const size_t pool_bytes = align_down(bytes - pool_overhead(), kAlign);
    if (pool_bytes < kBlockSizeMin || pool_bytes > kBlockSizeMax) {
        return false;
    }
    // The first block's predecessor word lies before the pool and is never used.
    Block *b = reinterpret_cast<Block *>(static_cast<char *>(mem) - kBlockOverhead);
    b->size_flags = pool_bytes;
    b->set_free();
    b->set_prev_used();
    block_insert(h, b);
    Block *sentinel = link_next(b);
    sentinel->size_flags = 0;
    sentinel->set_used();
    sentinel->set_prev_free();
    h->pools[h->pool_count++] = static_cast<char *>(mem);
    return true;
}

Heap *create_with_pool(void *mem, size_t bytes, size_t max_size) {
    if ((uintptr_t(mem) & (kAlign - 1)) != 0 || bytes < control_size() + pool_overhead() + kBlockSizeMin) {
        return nullptr;
    }
    Heap *h = static_cast<Heap *>(mem);
    // The lists must be empty before add_pool inserts the first block.
    h->null_block.next_free = &h->null_block;
    h->null_block.prev_free = &h->null_block;
    h->fl_bitmap = 0;
    for (unsigned i = 0; i < kFlCount; i++) {
        h->sl_bitmap[i] = 0;
        for (unsigned j = 0; j < kSlCount; j++) {
            h->blocks[i][j] = &h->null_block;
        }
    }
    h->max_size = max_size;
    h->pool_count = 0;
    if (!add_pool(h, static_cast<char *>(mem) + control_size(), bytes - control_size())) {
        return nullptr;
    }
    return h;
}

void *malloc(Heap *h, size_t size) {
    const size_t adjusted = adjust_request(h, size);
    if (adjusted == 0) {
        return nullptr;
    }
    Block *b = locate_free(h, adjusted);
    if (b == nullptr) {
        return nullptr;
    }
    // Trimming comes first because it marks the remainder's predecessor as free, which
    // mark_as_used then corrects.
    trim_free(h, b, adjusted);
    mark_as_used(b);
    return payload(b);
}

void free(Heap *h, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    Block *b = from_payload(ptr);
    mark_as_free(b);
    b = merge_prev(h, b);
    b = merge_next(h, b);
    block_insert(h, b);
}

// On failure the old block stays valid and unchanged. Growth into a free successor or shrinking
// keeps the pointer.
void *realloc(Heap *h, void *ptr, size_t size) {
    if (ptr == nullptr) {
        return malloc(h, size);
    }
    if (size == 0) {
        free(h, ptr);
        return nullptr;
    }
    Block *b = from_payload(ptr);
    Block *n = next_phys(b);
    const size_t cur = b->size();
    const size_t combined = cur + n->size() + kBlockOverhead;
    const size_t adjusted = adjust_request(h, size);
    if (adjusted == 0) {
        return nullptr;
    }
    if (adjusted > cur && (!n->is_free() || adjusted > combined)) {
        void *p = malloc(h, size);
        if (p != nullptr) {
            memcpy(p, ptr, cur < size ? cur : size);
            free(h, ptr);
        }
        return p;
    }
    if (adjusted > cur) {
        // The block after the absorbed one still has its previous-free flag set; mark_as_used
        // clears it before the surplus is trimmed.
        merge_next(h, b);
        mark_as_used(b);
    }
    trim_used(h, b, adjusted);
    return ptr;
}

size_t block_size(const void *ptr) {
    return ptr == nullptr ? 0 : from_payload(ptr)->size();
}

// Visits every block, so unlike allocation its cost grows with the number of blocks.
size_t largest_free_block(const Heap *h) {
    size_t best = 0;
    for (size_t i = 0; i < h->pool_count; i++) {
        const Block *b = reinterpret_cast<const Block *>(h->pools[i] - kBlockOverhead);
        for (; !b->is_last(); b = next_phys(b)) {
            if (b->is_free() && b->size() > best) {
                best = b->size();
            }
        }
    }
    return best;
}

// Rounds down to the class start, since a larger request would search the class above: a lone
// 1000-byte block serves 992 but not 1000.
size_t largest_request_for_block(size_t block_bytes) {
    if (block_bytes < kBlockSizeMin) {
        return 0;
    }
    unsigned fl, sl;
    mapping_insert(block_bytes, &fl, &sl);
    return class_min(fl, sl);
}

// Carries the previous block's state along to compare with each stored flag, including the
// sentinel's.
bool check(const Heap *h) {
    for (size_t i = 0; i < h->pool_count; i++) {
        const Block *b = reinterpret_cast<const Block *>(h->pools[i] - kBlockOverhead);
        bool prev_free = false;
        for (;;) {
            if (b->is_prev_free() != prev_free) {
                return false;
            }
            if (b->is_last()) {
                break;
            }
            if (b->is_free()) {
                if (prev_free) {
                    return false; // two free neighbours should have merged
                }
                const Block *n = next_phys(b);
                if (n->prev_phys != b) {
                    return false;
                }
                unsigned fl, sl;
                mapping_insert(b->size(), &fl, &sl);
                if ((h->sl_bitmap[fl] & (1u << sl)) == 0) {
                    return false;
                }
                bool listed = false;
                for (const Block *f = h->blocks[fl][sl]; f != &h->null_block; f = f->next_free) {
                    if (f == b) {
                        listed = true;
                        break;
                    }
                }
                if (!listed) {
                    return false;
                }
            }
            if ((b->size() & (kAlign - 1)) != 0 || b->size() < kBlockSizeMin) {
                return false;
            }
            prev_free = b->is_free();
            b = next_phys(b);
        }
    }
    return true;
}

// Byte totals count payload only, without size words or sentinels.
Stats stats(const Heap *h) {
    Stats s;
    for (size_t i = 0; i < h->pool_count; i++) {
        const Block *b = reinterpret_cast<const Block *>(h->pools[i] - kBlockOverhead);
        for (; !b->is_last(); b = next_phys(b)) {
            if (b->is_free()) {
                s.free_blocks++;
                s.free_bytes += b->size();
            } else {
                s.used_blocks++;
                s.used_bytes += b->size();
            }
        }
    }
    return s;
}

} // namespace tlsf
