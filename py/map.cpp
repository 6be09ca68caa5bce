// Hash maps with open addressing and linear probing, ordered maps, fixed tables, and the
// key tables of sets.
//
// Keys may be objects whose hash and equality run Python code, and that code may change
// the very map being searched (add, remove, clear, grow). A lookup therefore never keeps
// a conclusion across such a call without checking it: after every comparison it checks
// that the table, its size and its entry count are unchanged and that the compared slot
// still holds the compared key, and otherwise starts the probe again. The slot an add
// writes is chosen in a final pass that runs no Python code. Growing fills a new table
// and installs it only when every key was placed, so a __hash__ that raises leaves the
// map as it was.
//
// Tags: a hash table of kTagMinAlloc slots or more (made only here) carries one tag byte
// per slot in an unscanned block that the table's extra last entry points to: TAG_EMPTY
// for an empty slot, TAG_TOMB for a tombstone, TAG_WILD for a key whose comparison may run
// Python code, and otherwise a byte folded from the key's hash. A lookup with an interned
// string, a small integer or an exact str searches the tags sixteen at a time and compares
// only the keys whose tag matches (equal keys of those kinds have equal hashes) and the
// wild ones, up to the first empty slot; an add takes the first empty or tombstone slot
// from the start, found the same way. It visits the slots of
// the same probe sequence and finds the same slot as a comparison of every key would:
// strings hash to one byte, so a table with many str keys holds long runs that a probe
// has to cross, and the tags let it cross them without touching the keys.
#include "py/map.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/gc.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(sizeof(hash_allocation_sizes) / sizeof(hash_allocation_sizes[0]) == 34);

inline bool slot_empty(vl_obj_t k) {
    return k == VL_OBJ_NULL;
}
inline bool slot_tombstone(vl_obj_t k) {
    return k == VL_OBJ_SENTINEL;
}
inline bool slot_filled(vl_obj_t k) {
    return k != VL_OBJ_NULL && k != VL_OBJ_SENTINEL;
}

inline size_t hash_to_index(vl_int_t hash, size_t alloc) {
    return size_t(vl_uint_t(hash)) % alloc;
}

// What a lookup must see unchanged after running Python code.
struct map_snapshot_t {
    const void *table;
    size_t alloc;
    size_t used;
};
inline map_snapshot_t snapshot(const vl_map_t *map) {
    return {map->table, map->alloc, map->used};
}
inline bool unchanged(const vl_map_t *map, const map_snapshot_t &s) {
    return map->table == s.table && map->alloc == s.alloc && map->used == s.used;
}

// Whether `k` (a stored key) matches `key`. Only the full comparison can run Python code.
// KEY_STR: the key is an interned string or a plain str object, compared with stored str
// keys by hash, length and bytes without the generic equality.
enum key_class_t { KEY_QSTR_HANDLE, KEY_STR, KEY_FULL };

// An interned string or an object of exactly the str type (a subclass may define __eq__).
inline bool is_plain_str(vl_obj_t o) {
    return vl_obj_is_qstr(o) || (vl_obj_is_obj(o) && vl_obj_to_ptr<vl_obj_base_t>(o)->type == &vl_type_str);
}

inline size_t plain_str_hash(vl_obj_t o) {
    return vl_obj_is_qstr(o) ? qstr_hash(vl_obj_qstr_value(o)) : vl_obj_to_ptr<vl_obj_str_t>(o)->hash;
}


// Two plain strs: equal hashes (when both are known), lengths and bytes.
inline bool plain_str_equal(vl_obj_t k, vl_obj_t key, size_t key_hash_value) {
    if (vl_obj_is_qstr(k) && vl_obj_is_qstr(key)) {
        return false; // distinct interned strings (identical handles were matched already)
    }
    const size_t hk = plain_str_hash(k);
    if (hk != 0 && key_hash_value != 0 && hk != key_hash_value) {
        return false;
    }
    size_t lk, lkey;
    const char *dk = vl_obj_str_get_data_no_check(k, &lk);
    const char *dkey = vl_obj_str_get_data_no_check(key, &lkey);
    return lk == lkey && vl_bytes_equal(dk, dkey, lk);
}

inline bool keys_match(vl_obj_t k, vl_obj_t key, key_class_t cls, size_t key_hash_value) {
    if (k == key) {
        return true;
    }
    if (cls == KEY_QSTR_HANDLE) {
        return false;
    }
    if (cls == KEY_STR) {
        if (is_plain_str(k)) {
            return plain_str_equal(k, key, key_hash_value);
        }
        if (vl_obj_is_small_int(k)) {
            return false;
        }
    } else if (vl_obj_is_small_int(key)) {
        // Distinct small integers differ; a str never equals a number.
        if (vl_obj_is_small_int(k) || is_plain_str(k)) {
            return false;
        }
    }
    return vl_obj_equal(k, key);
}

// A comparison that cannot run Python code: both interned strings or small integers, a
// plain str against a plain str or a small integer, or identical handles.
inline bool compare_is_trivial(vl_obj_t k, vl_obj_t key, key_class_t cls) {
    if (cls == KEY_QSTR_HANDLE || k == key) {
        return true;
    }
    if (cls == KEY_STR) {
        return vl_obj_is_small_int(k) || is_plain_str(k);
    }
    const bool k_basic = vl_obj_is_qstr(k) || vl_obj_is_small_int(k);
    const bool key_basic = vl_obj_is_qstr(key) || vl_obj_is_small_int(key);
    if (k_basic && key_basic) {
        return true;
    }
    return vl_obj_is_small_int(key) && is_plain_str(k);
}

// Hash of a key for the map: the stored hash of an interned string, else the unary op
// HASH (which may raise or run Python code).
inline vl_int_t key_hash(vl_obj_t key) {
    if (vl_obj_is_qstr(key)) {
        return qstr_hash(vl_obj_qstr_value(key));
    }
    return vl_obj_hash(key);
}

// ---- Tags ------------------------------------------------------------------------------

constexpr size_t kTagMinAlloc = 59;
constexpr uint8_t TAG_EMPTY = 0;
constexpr uint8_t TAG_TOMB = 254;
constexpr uint8_t TAG_WILD = 255;

inline bool alloc_has_tags(size_t alloc) {
    return alloc >= kTagMinAlloc;
}

// The tag block has 16 bytes of slack, so that a 16-byte load at any slot stays inside it.
inline size_t tag_block_bytes(size_t alloc) {
    return vl_size_add(alloc, 16);
}

// Keys whose comparison with each other never runs Python code, and which are equal only
// when their hashes are.
inline bool is_simple_key(vl_obj_t k) {
    return vl_obj_is_small_int(k) || is_plain_str(k);
}

inline uint8_t tag_of_hash(vl_int_t hash) {
    uint32_t u = uint32_t(vl_uint_t(hash));
    u ^= u >> 16;
    u ^= u >> 8;
    uint8_t t = uint8_t(u);
    if (t == TAG_EMPTY || t >= TAG_TOMB) {
        t ^= 0x81; // 0x81, 0x7f, 0x7e
    }
    return t;
}

inline uint8_t stored_tag(vl_obj_t key, vl_int_t hash) {
    return is_simple_key(key) ? tag_of_hash(hash) : TAG_WILD;
}

// The first slot in [pos, limit) whose tag is `a`, `b` or `c`, or `limit` when none is.
inline size_t scan_tags(const uint8_t *tags, size_t pos, size_t limit, uint8_t a, uint8_t b, uint8_t c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(char(a));
    const __m128i vb = _mm_set1_epi8(char(b));
    const __m128i vc = _mm_set1_epi8(char(c));
    while (pos < limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + pos));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
        const unsigned bits = unsigned(_mm_movemask_epi8(hit));
        if (bits != 0) {
            const size_t j = pos + size_t(__builtin_ctz(bits));
            return j < limit ? j : limit;
        }
        pos += 16;
    }
    return limit;
#else
    for (; pos < limit; pos++) {
        const uint8_t g = tags[pos];
        if (g == a || g == b || g == c) {
            return pos;
        }
    }
    return limit;
#endif
}

// The first free slot (empty, or with `tomb_too` a tombstone) from `start` on, wrapping
// once; `alloc` when there is none.
inline size_t scan_free_circular(const uint8_t *tags, size_t start, size_t alloc, bool tomb_too) {
    const uint8_t b = tomb_too ? TAG_TOMB : TAG_EMPTY;
    size_t j = scan_tags(tags, start, alloc, TAG_EMPTY, b, b);
    if (j == alloc && start != 0) {
        j = scan_tags(tags, 0, start, TAG_EMPTY, b, b);
        if (j == start) {
            j = alloc;
        }
    }
    return j;
}

// The tag of a slot whose key was just made empty or a tombstone.
inline uint8_t free_tag(vl_obj_t k) {
    return k == VL_OBJ_NULL ? TAG_EMPTY : TAG_TOMB;
}

// A map's tags, or null (small, ordered and fixed maps have none).
inline uint8_t *map_tags(const vl_map_t *map) {
    if (map->is_fixed || map->is_ordered || !alloc_has_tags(map->alloc)) {
        return nullptr;
    }
    return reinterpret_cast<uint8_t *>(map->table[map->alloc].key);
}

inline uint8_t *set_tags(const vl_set_t *set) {
    if (!alloc_has_tags(set->alloc)) {
        return nullptr;
    }
    return reinterpret_cast<uint8_t *>(set->table[set->alloc]);
}

// A zeroed hash table of `alloc` slots, with its tags when it is large enough.
vl_map_elem_t *new_map_table(size_t alloc) {
    if (!alloc_has_tags(alloc)) {
        return m_new0(vl_map_elem_t, alloc);
    }
    vl_map_elem_t *table = m_new0(vl_map_elem_t, vl_size_add(alloc, 1));
    uint8_t *tags = m_new_data(uint8_t, tag_block_bytes(alloc)); // zeroed, like every block
    table[alloc].key = reinterpret_cast<vl_obj_t>(tags);
    return table;
}

void free_map_table(vl_map_elem_t *table, size_t alloc) {
    if (alloc_has_tags(alloc)) {
        m_free(reinterpret_cast<void *>(table[alloc].key));
    }
    m_del(vl_map_elem_t, table, alloc);
}

vl_obj_t *new_set_table(size_t alloc) {
    if (!alloc_has_tags(alloc)) {
        return m_new0(vl_obj_t, alloc);
    }
    vl_obj_t *table = m_new0(vl_obj_t, vl_size_add(alloc, 1));
    uint8_t *tags = m_new_data(uint8_t, tag_block_bytes(alloc));
    table[alloc] = reinterpret_cast<vl_obj_t>(tags);
    return table;
}

void free_set_table(vl_obj_t *table, size_t alloc) {
    if (alloc_has_tags(alloc)) {
        m_free(reinterpret_cast<void *>(table[alloc]));
    }
    m_del(vl_obj_t, table, alloc);
}

} // namespace

size_t vl_map_get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t s : hash_allocation_sizes) {
        if (s >= x) {
            return s;
        }
    }
    // Beyond the list: grow by half, odd.
    return vl_size_add(x, x / 2) | 1;
}

namespace {

// Frees the table of a map that is not fixed: an ordered table never has tags (maps are
// made unordered, and a table is made ordered only while it has no slots or before its
// first entry, when its tags are all free and simply no longer used).
void free_table_of(vl_map_t *map) {
    if (map->is_ordered) {
        m_del(vl_map_elem_t, map->table, map->alloc);
    } else {
        free_map_table(map->table, map->alloc);
    }
}

} // namespace

void vl_map_init(vl_map_t *map, size_t n) {
    if (n == 0) {
        map->alloc = 0;
        map->table = nullptr;
    } else {
        map->table = new_map_table(n);
        map->alloc = n;
    }
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void vl_map_init_fixed_table(vl_map_t *map, size_t n, const void *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->rom_table = static_cast<const vl_rom_map_elem_t *>(table);
}

vl_map_t *vl_map_new(size_t n) {
    vl_map_t *map = m_new(vl_map_t, 1);
    vl_map_init(map, n);
    return map;
}

void vl_map_deinit(vl_map_t *map) {
    if (!map->is_fixed && map->table != nullptr) {
        free_table_of(map);
    }
    map->alloc = 0;
    map->used = 0;
}

void vl_map_free(vl_map_t *map) {
    vl_map_deinit(map);
    m_del(vl_map_t, map, 1);
}

void vl_map_clear(vl_map_t *map) {
    if (!map->is_fixed && map->table != nullptr) {
        free_table_of(map);
    }
    map->alloc = 0;
    map->used = 0;
    map->table = nullptr;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

void vl_map_copy(vl_map_t *dst, const vl_map_t *src) {
    vl_map_elem_t *table = nullptr;
    if (src->alloc != 0) {
        if (src->is_ordered) {
            table = m_new(vl_map_elem_t, src->alloc);
        } else {
            table = new_map_table(src->alloc);
        }
        // Read the source after the allocations.
        memcpy(table, src->table, vl_size_mul(sizeof(vl_map_elem_t), src->alloc));
        const uint8_t *src_tags = map_tags(src);
        if (src_tags != nullptr) {
            memcpy(reinterpret_cast<uint8_t *>(table[src->alloc].key), src_tags, src->alloc);
        } else if (!src->is_ordered && alloc_has_tags(src->alloc)) {
            // A fixed hash table (a snapshot) has no tags in use: the copy's are made from
            // its keys (the hashes of simple keys run no Python code).
            uint8_t *tags = reinterpret_cast<uint8_t *>(table[src->alloc].key);
            for (size_t i = 0; i < src->alloc; i++) {
                const vl_obj_t k = table[i].key;
                tags[i] = !slot_filled(k) ? free_tag(k) : is_simple_key(k) ? tag_of_hash(key_hash(k)) : TAG_WILD;
            }
        }
    }
    dst->table = table;
    dst->alloc = src->alloc;
    dst->used = src->used;
    dst->all_keys_are_qstrs = src->all_keys_are_qstrs;
    dst->is_ordered = src->is_ordered;
    dst->is_fixed = 0;
}

vl_map_elem_t *vl_map_iter_next(const vl_map_t *map, size_t *cur) {
    size_t limit = map->is_ordered ? size_t(map->used) : map->alloc;
    for (size_t i = *cur; i < limit; i++) {
        if (slot_filled(map->table[i].key)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = limit;
    return nullptr;
}

// ---- Growth ----------------------------------------------------------------------------

namespace {

// Places every live entry of `map` into a new table of `new_alloc` slots. Keys already
// in a map are distinct, so placing needs their hashes only, never a comparison. The new
// table replaces the old one only when every entry was placed with the map unchanged:
// when a __hash__ raises, the exception propagates and the map still holds its old table
// (the half-filled new one is garbage). Returns false when Python code changed the map
// meanwhile (nothing is installed; the caller looks again).
bool map_rehash_to(vl_map_t *map, size_t new_alloc) {
    vl_map_elem_t *new_table = new_map_table(new_alloc);
    uint8_t *new_tags = alloc_has_tags(new_alloc) ? reinterpret_cast<uint8_t *>(new_table[new_alloc].key) : nullptr;
    map_snapshot_t before = snapshot(map);
    vl_map_elem_t *old_table = map->table;
    size_t old_alloc = map->alloc;
    size_t placed = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; i++) {
        vl_obj_t key = old_table[i].key;
        if (!slot_filled(key)) {
            continue;
        }
        vl_obj_t value = old_table[i].value;
        vl_int_t hash = key_hash(key);
        if (!unchanged(map, before)) {
            return false;
        }
        size_t pos = hash_to_index(hash, new_alloc);
        if (new_tags != nullptr) {
            // The new table is never full while keys are placed.
            pos = scan_free_circular(new_tags, pos, new_alloc, false);
            new_tags[pos] = stored_tag(key, hash);
        } else {
            while (!slot_empty(new_table[pos].key)) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
        }
        new_table[pos].key = key;
        new_table[pos].value = value;
        placed++;
        if (!vl_obj_is_qstr(key)) {
            all_qstrs = false;
        }
    }
    map->table = new_table;
    map->alloc = new_alloc;
    map->used = placed;
    map->all_keys_are_qstrs = all_qstrs;
    if (old_table != nullptr) {
        free_map_table(old_table, old_alloc);
    }
    return true;
}

} // namespace

void vl_map_rehash(vl_map_t *map) {
    // A map changed by Python code in the middle is grown again from its new state.
    while (!map_rehash_to(map, vl_map_get_hash_alloc_greater_or_equal_to(map->alloc + 1))) {
    }
}

// ---- Lookup ----------------------------------------------------------------------------

namespace {

// ---- Index of large fixed tables ------------------------------------------------------
//
// A fixed table (a native module's globals, the builtins, a native type's locals) never
// changes its keys, so for the larger ones an interned-string lookup bisects a sorted list
// of (id, position) pairs built on first use instead of scanning the table. The answer is
// the same: the first position holding the key. The index lives outside the heap.

constexpr size_t kFixedIndexMinLen = 16;
constexpr size_t kFixedIndexSlots = 256; // open addressing by table address
constexpr size_t kFixedIndexMaxTables = kFixedIndexSlots * 3 / 4;
constexpr size_t kFixedIndexPairs = 16384;

struct fixed_index_t {
    const vl_map_elem_t *table; // null: a free slot
    size_t len;
    size_t start; // first pair; SIZE_MAX: the table has keys that are not interned strings
};
fixed_index_t g_fixed_index[kFixedIndexSlots];
size_t g_fixed_index_count = 0;
uint32_t g_fixed_pairs[kFixedIndexPairs]; // (id << 16) | position
size_t g_fixed_pairs_used = 0;

const fixed_index_t *fixed_index_for(const vl_map_t *map) {
    size_t slot = (uintptr_t(map->table) / sizeof(vl_map_elem_t)) % kFixedIndexSlots;
    while (g_fixed_index[slot].table != nullptr) {
        if (g_fixed_index[slot].table == map->table && g_fixed_index[slot].len == map->used) {
            return &g_fixed_index[slot];
        }
        slot = (slot + 1) % kFixedIndexSlots;
    }
    if (g_fixed_index_count == kFixedIndexMaxTables || map->used > 0xffff) {
        return nullptr;
    }
    // Only tables that live for ever: a fixed copy on the heap (a __dict__ snapshot) may be
    // freed and its address reused for other keys.
    if (gc_nbytes(map->table) != 0) {
        return nullptr;
    }
    fixed_index_t *ix = &g_fixed_index[slot];
    ix->table = map->table;
    ix->len = map->used;
    g_fixed_index_count++;
    if (g_fixed_pairs_used + map->used > kFixedIndexPairs) {
        ix->start = SIZE_MAX; // no room: remembered, and scanned as before
        return ix;
    }
    ix->start = g_fixed_pairs_used;
    for (size_t i = 0; i < map->used; i++) {
        const vl_obj_t k = map->table[i].key;
        if (!vl_obj_is_qstr(k)) {
            ix->start = SIZE_MAX;
            return ix;
        }
        g_fixed_pairs[g_fixed_pairs_used + i] = (uint32_t(vl_obj_qstr_value(k)) << 16) | uint32_t(i);
    }
    uint32_t *first = g_fixed_pairs + g_fixed_pairs_used;
    std::sort(first, first + map->used);
    g_fixed_pairs_used += map->used;
    return ix;
}

// The slot of `q` in a fixed table through its index; null when absent.
vl_map_elem_t *fixed_index_lookup(vl_map_t *map, const fixed_index_t *ix, qstr q) {
    const uint32_t *first = g_fixed_pairs + ix->start;
    const uint32_t *last = first + ix->len;
    const uint32_t *it = std::lower_bound(first, last, uint32_t(q) << 16);
    if (it == last || (*it >> 16) != q) {
        return nullptr;
    }
    return &map->table[*it & 0xffff];
}

vl_map_elem_t *ordered_lookup(vl_map_t *map, vl_obj_t key, key_class_t cls, vl_map_lookup_kind_t kind) {
    if (map->is_fixed && cls == KEY_QSTR_HANDLE && map->used >= kFixedIndexMinLen) {
        const fixed_index_t *ix = fixed_index_for(map);
        if (ix != nullptr && ix->start != SIZE_MAX) {
            return fixed_index_lookup(map, ix, vl_obj_qstr_value(key));
        }
    }
restart:
    map_snapshot_t snap = snapshot(map);
    for (size_t i = 0; i < map->used; i++) {
        vl_obj_t k = map->table[i].key;
        bool trivial = compare_is_trivial(k, key, cls);
        bool match = keys_match(k, key, cls, 0);
        if (!trivial && (!unchanged(map, snap) || map->table[i].key != k)) {
            goto restart;
        }
        if (!match) {
            continue;
        }
        vl_map_elem_t *slot = &map->table[i];
        if (kind & VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
            vl_obj_t value = slot->value;
            size_t used = map->used - 1;
            memmove(slot, slot + 1, (used - i) * sizeof(vl_map_elem_t));
            map->used = used;
            // Park the removed value just past the new end.
            slot = &map->table[used];
            slot->key = VL_OBJ_NULL;
            slot->value = value;
        }
        return slot;
    }
    if (!(kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = vl_size_add(map->alloc, 4);
        vl_map_elem_t *table = m_renew(vl_map_elem_t, map->table, map->alloc, new_alloc);
        memset(table + map->alloc, 0, 4 * sizeof(vl_map_elem_t));
        map->table = table;
        map->alloc = new_alloc;
    }
    vl_map_elem_t *slot = &map->table[map->used];
    map->used = map->used + 1;
    slot->key = key;
    slot->value = VL_OBJ_NULL;
    if (!vl_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

// Removes the entry in `pos` by the tombstone rule.
void hash_remove_at(vl_map_t *map, size_t pos) {
    map->used = map->used - 1;
    size_t next = pos + 1 == map->alloc ? 0 : pos + 1;
    map->table[pos].key = slot_empty(map->table[next].key) ? VL_OBJ_NULL : VL_OBJ_SENTINEL;
    if (uint8_t *tags = map_tags(map)) {
        tags[pos] = free_tag(map->table[pos].key);
    }
}

} // namespace

vl_map_elem_t *vl_map_lookup(vl_map_t *map, vl_obj_t key, vl_map_lookup_kind_t kind) {
    if (map->is_fixed && kind != VL_MAP_LOOKUP) {
        // Dict-level code prevents this with vl_ensure_not_fixed.
        return nullptr;
    }

    key_class_t cls = KEY_FULL;
    if (map->all_keys_are_qstrs) {
        if (vl_obj_is_qstr(key)) {
            cls = KEY_QSTR_HANDLE;
        } else if (!vl_obj_is_type(key, &vl_type_str) && !(kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            // No key of another kind can be present.
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, key, cls, kind);
    }

    if (map->alloc == 0) {
        if (!(kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return nullptr;
        }
        vl_map_rehash(map);
    }

    // The hash first: computing it may run Python code that changes the map.
    vl_int_t hash = key_hash(key);
    if (cls == KEY_FULL && is_plain_str(key)) {
        cls = KEY_STR;
    }

    const bool simple = is_simple_key(key);
    const uint8_t tag = tag_of_hash(hash);

    for (;;) {
    restart:
        map_snapshot_t snap = snapshot(map);
        size_t alloc = map->alloc;
        if (alloc == 0) {
            if (!(kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
                return nullptr;
            }
            vl_map_rehash(map);
            continue;
        }
        uint8_t *tags = map_tags(map);
        size_t start = hash_to_index(hash, alloc);
        if (tags != nullptr && simple) {
            // The slots whose tag can match and wild ones, in probe order, up to an empty one.
            size_t pos = start;
            size_t limit = alloc;
            bool wrapped = start == 0;
            for (;;) {
                size_t j = scan_tags(tags, pos, limit, tag, TAG_EMPTY, TAG_WILD);
                if (j == limit) {
                    if (wrapped) {
                        break; // a full circle
                    }
                    wrapped = true;
                    pos = 0;
                    limit = start;
                    continue;
                }
                vl_obj_t k = map->table[j].key;
                if (tags[j] == TAG_EMPTY) {
                    break;
                }
                bool trivial = compare_is_trivial(k, key, cls);
                bool match = keys_match(k, key, cls, size_t(hash));
                if (!trivial && (!unchanged(map, snap) || map->table[j].key != k)) {
                    goto restart;
                }
                if (match) {
                    if (kind & VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        hash_remove_at(map, j);
                    }
                    return &map->table[j];
                }
                pos = j + 1;
            }
        } else {
            size_t pos = start;
            for (;;) {
                vl_obj_t k = map->table[pos].key;
                if (slot_empty(k)) {
                    break;
                }
                if (slot_filled(k)) {
                    bool trivial = compare_is_trivial(k, key, cls);
                    bool match = keys_match(k, key, cls, size_t(hash));
                    if (!trivial && (!unchanged(map, snap) || map->table[pos].key != k)) {
                        goto restart;
                    }
                    if (match) {
                        if (kind & VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
                            hash_remove_at(map, pos);
                        }
                        return &map->table[pos];
                    }
                }
                pos = pos + 1 == alloc ? 0 : pos + 1;
                if (pos == start) {
                    break;
                }
            }
        }

        if (!(kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return nullptr;
        }

        // Not found: choose the slot with no Python code running, from the current table:
        // the first empty slot or tombstone from the start.
        tags = map_tags(map);
        size_t target = SIZE_MAX;
        if (tags != nullptr) {
            const size_t j = scan_free_circular(tags, start, alloc, true);
            if (j != alloc) {
                target = j;
            }
        } else {
            size_t pos = start;
            for (;;) {
                vl_obj_t k = map->table[pos].key;
                if (slot_tombstone(k) || slot_empty(k)) {
                    target = pos;
                    break;
                }
                pos = pos + 1 == alloc ? 0 : pos + 1;
                if (pos == start) {
                    break;
                }
            }
        }
        if (target == SIZE_MAX) {
            // Full, without a tombstone: grow, then probe again.
            vl_map_rehash(map);
            continue;
        }
        vl_map_elem_t *slot = &map->table[target];
        slot->key = key;
        slot->value = VL_OBJ_NULL;
        if (tags != nullptr) {
            tags[target] = stored_tag(key, hash);
        }
        map->used = map->used + 1;
        if (!vl_obj_is_qstr(key)) {
            map->all_keys_are_qstrs = 0;
        }
        return slot;
    }
}

void vl_map_tombstone_slot(vl_map_t *map, vl_map_elem_t *elem) {
    const size_t pos = size_t(elem - map->table);
    elem->key = VL_OBJ_SENTINEL;
    elem->value = VL_OBJ_NULL;
    map->used = map->used - 1;
    if (uint8_t *tags = map_tags(map)) {
        tags[pos] = TAG_TOMB;
    }
}

// ---- Sets ------------------------------------------------------------------------------

void vl_set_init(vl_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : new_set_table(n);
}

void vl_set_copy(vl_set_t *dst, const vl_set_t *src) {
    vl_obj_t *table = nullptr;
    if (src->alloc != 0) {
        table = new_set_table(src->alloc);
        // Read the source after the allocation.
        memcpy(table, src->table, vl_size_mul(sizeof(vl_obj_t), src->alloc));
        if (const uint8_t *src_tags = set_tags(src)) {
            memcpy(reinterpret_cast<uint8_t *>(table[src->alloc]), src_tags, src->alloc);
        }
    }
    dst->table = table;
    dst->alloc = src->alloc;
    dst->used = src->used;
}

namespace {

bool set_rehash_to(vl_set_t *set, size_t new_alloc) {
    vl_obj_t *new_table = new_set_table(new_alloc);
    uint8_t *new_tags = alloc_has_tags(new_alloc) ? reinterpret_cast<uint8_t *>(new_table[new_alloc]) : nullptr;
    vl_obj_t *old_table = set->table;
    size_t old_alloc = set->alloc;
    size_t old_used = set->used;
    size_t placed = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        vl_obj_t key = old_table[i];
        if (!slot_filled(key)) {
            continue;
        }
        vl_int_t hash = key_hash(key);
        if (set->table != old_table || set->alloc != old_alloc || set->used != old_used) {
            return false;
        }
        size_t pos = hash_to_index(hash, new_alloc);
        if (new_tags != nullptr) {
            pos = scan_free_circular(new_tags, pos, new_alloc, false);
            new_tags[pos] = stored_tag(key, hash);
        } else {
            while (!slot_empty(new_table[pos])) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
        }
        new_table[pos] = key;
        placed++;
    }
    set->table = new_table;
    set->alloc = new_alloc;
    set->used = placed;
    if (old_table != nullptr) {
        free_set_table(old_table, old_alloc);
    }
    return true;
}

void set_remove_at(vl_set_t *set, size_t pos) {
    set->used--;
    size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
    set->table[pos] = slot_empty(set->table[next]) ? VL_OBJ_NULL : VL_OBJ_SENTINEL;
    if (uint8_t *tags = set_tags(set)) {
        tags[pos] = free_tag(set->table[pos]);
    }
}

} // namespace

void vl_set_rehash(vl_set_t *set) {
    while (!set_rehash_to(set, vl_map_get_hash_alloc_greater_or_equal_to(set->alloc + 1))) {
    }
}

vl_obj_t vl_set_lookup(vl_set_t *set, vl_obj_t key, vl_map_lookup_kind_t kind) {
    bool add = kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    if (set->alloc == 0) {
        if (!add) {
            return VL_OBJ_NULL;
        }
        vl_set_rehash(set);
    }
    vl_int_t hash = key_hash(key);
    const key_class_t cls = is_plain_str(key) ? KEY_STR : KEY_FULL;
    const bool simple = is_simple_key(key);
    const uint8_t tag = tag_of_hash(hash);
    for (;;) {
    restart:
        vl_obj_t *table = set->table;
        size_t alloc = set->alloc;
        size_t used = set->used;
        if (alloc == 0) {
            // Emptied by Python code meanwhile.
            if (!add) {
                return VL_OBJ_NULL;
            }
            vl_set_rehash(set);
            continue;
        }
        uint8_t *tags = set_tags(set);
        size_t start = hash_to_index(hash, alloc);
        if (tags != nullptr && simple) {
            size_t pos = start;
            size_t limit = alloc;
            bool wrapped = start == 0;
            for (;;) {
                size_t j = scan_tags(tags, pos, limit, tag, TAG_EMPTY, TAG_WILD);
                if (j == limit) {
                    if (wrapped) {
                        break;
                    }
                    wrapped = true;
                    pos = 0;
                    limit = start;
                    continue;
                }
                vl_obj_t k = set->table[j];
                if (tags[j] == TAG_EMPTY) {
                    break;
                }
                bool trivial = compare_is_trivial(k, key, cls);
                bool match = keys_match(k, key, cls, size_t(hash));
                if (!trivial && (set->table != table || set->alloc != alloc || set->used != used ||
                                 set->table[j] != k)) {
                    goto restart;
                }
                if (match) {
                    if (kind & VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        set_remove_at(set, j);
                    }
                    return k;
                }
                pos = j + 1;
            }
        } else {
            size_t pos = start;
            for (;;) {
                vl_obj_t k = set->table[pos];
                if (slot_empty(k)) {
                    break;
                }
                if (slot_filled(k)) {
                    bool trivial = compare_is_trivial(k, key, cls);
                    bool match = keys_match(k, key, cls, size_t(hash));
                    if (!trivial && (set->table != table || set->alloc != alloc || set->used != used ||
                                     set->table[pos] != k)) {
                        goto restart;
                    }
                    if (match) {
                        if (kind & VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
                            set_remove_at(set, pos);
                        }
                        return k;
                    }
                }
                pos = pos + 1 == alloc ? 0 : pos + 1;
                if (pos == start) {
                    break;
                }
            }
        }
        if (!add) {
            return VL_OBJ_NULL;
        }
        tags = set_tags(set);
        size_t target = SIZE_MAX;
        if (tags != nullptr) {
            const size_t j = scan_free_circular(tags, start, alloc, true);
            if (j != alloc) {
                target = j;
            }
        } else {
            size_t pos = start;
            for (;;) {
                vl_obj_t k = set->table[pos];
                if (!slot_filled(k)) {
                    target = pos;
                    break;
                }
                pos = pos + 1 == alloc ? 0 : pos + 1;
                if (pos == start) {
                    break;
                }
            }
        }
        if (target == SIZE_MAX) {
            vl_set_rehash(set);
            continue;
        }
        set->table[target] = key;
        if (tags != nullptr) {
            tags[target] = stored_tag(key, hash);
        }
        set->used++;
        return key;
    }
}

vl_obj_t vl_set_remove_first(vl_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        vl_obj_t k = set->table[pos];
        if (slot_filled(k)) {
            set_remove_at(set, pos);
            return k;
        }
    }
    return VL_OBJ_NULL;
}

void vl_set_clear(vl_set_t *set) {
    if (set->table != nullptr) {
        free_set_table(set->table, set->alloc);
    }
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
