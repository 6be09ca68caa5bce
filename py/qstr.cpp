// Interned strings: two constant pools built into the firmware, then run-time pools on
// the GC heap, newest first.
#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/vlstate.h"

namespace {

#include "genhdr/qstrdata.generated.h"

// The constant pools have the layout of qstr_pool_t with their text arrays inline.
template <size_t N>
struct const_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : (sizeof(size_t) * 8 - 1);
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[N];
};

static_assert(offsetof(const_pool_t<1>, qstrs) == offsetof(qstr_pool_t, qstrs));
static_assert(VL_QSTR_STATIC_POOL_ENTRIES == VL_QSTR_STATIC_POOL_LEN);
static_assert(VL_QSTR_SORTED_POOL_ENTRIES == VL_QSTR_CONST_POOL_LEN);
static_assert(VL_QSTR_number_of == VL_QSTR_FIRST_RUNTIME_ID);

const const_pool_t<VL_QSTR_STATIC_POOL_ENTRIES> vl_qstr_const_pool_static = {
    nullptr, 0, 0, VL_QSTR_STATIC_POOL_ENTRIES, VL_QSTR_STATIC_POOL_ENTRIES,
    vl_qstr_static_hashes, vl_qstr_static_lengths, {VL_QSTR_STATIC_TEXTS},
};

// The last built-in pool claims an alloc of 10 so that the first run-time pool holds 20.
const const_pool_t<VL_QSTR_SORTED_POOL_ENTRIES> vl_qstr_const_pool = {
    reinterpret_cast<const qstr_pool_t *>(&vl_qstr_const_pool_static), VL_QSTR_STATIC_POOL_ENTRIES, 1, 10,
    VL_QSTR_SORTED_POOL_ENTRIES, vl_qstr_sorted_hashes, vl_qstr_sorted_lengths, {VL_QSTR_SORTED_TEXTS},
};

const qstr_pool_t *builtin_last_pool() {
    return reinterpret_cast<const qstr_pool_t *>(&vl_qstr_const_pool);
}

// Compares the first `len` bytes of str with the NUL-terminated entry. Returns <= 0 when
// str sorts before or equal to the entry.
int compare_with_entry(const char *str, size_t len, const char *entry) {
    for (size_t i = 0; i < len; i++) {
        uint8_t a = uint8_t(str[i]);
        uint8_t b = uint8_t(entry[i]);
        if (b == 0) {
            return 1; // the entry is a proper prefix of str: str sorts after it
        }
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return entry[len] == 0 ? 0 : -1;
}

// The newest pool: before the first interpreter instance (and after its end) the built-in
// pools alone, so that built-in names can be read at any time.
const qstr_pool_t *newest_pool() {
    const qstr_pool_t *last = VL_STATE_VM(last_pool);
    return last != nullptr ? last : builtin_last_pool();
}

const qstr_pool_t *find_pool(qstr q, size_t *index) {
    // Built-in ids live in the two constant pools, whatever run-time pools came after.
    if (q < VL_QSTR_STATIC_POOL_ENTRIES) {
        *index = q;
        return reinterpret_cast<const qstr_pool_t *>(&vl_qstr_const_pool_static);
    }
    if (q < VL_QSTR_FIRST_RUNTIME_ID) {
        *index = q - VL_QSTR_STATIC_POOL_ENTRIES;
        return builtin_last_pool();
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (q >= pool->total_prev_len) {
            *index = q - pool->total_prev_len;
            if (*index < pool->len) {
                return pool;
            }
            break;
        }
    }
    // An id that was never issued: an internal error of the caller.
    vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("invalid interned string id"));
}

} // namespace

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++) {
        h = (h * 33) ^ data[i];
    }
    h &= 0xff;
    return h == 0 ? 1 : qstr_hash_t(h);
}

void qstr_init() {
    qstr_reset();
}

void qstr_reset() {
    VL_STATE_VM(last_pool) = builtin_last_pool();
    VL_STATE_VM(qstr_last_chunk) = nullptr;
    VL_STATE_VM(qstr_last_alloc) = 0;
    VL_STATE_VM(qstr_last_used) = 0;
}

namespace {

// The first constant pool is in a fixed order, not sorted: its entries are chained by hash
// (built on first use), so a lookup compares only entries with the same hash.
uint8_t static_chain_head[256]; // 1 + index of the first entry with that hash, or 0
uint8_t static_chain_next[VL_QSTR_STATIC_POOL_ENTRIES];
bool static_chains_ready = false;
static_assert(VL_QSTR_STATIC_POOL_ENTRIES < 255, "chain links are bytes");

void build_static_chains() {
    for (size_t i = VL_QSTR_STATIC_POOL_ENTRIES; i-- > 1;) {
        const qstr_hash_t h = vl_qstr_const_pool_static.hashes[i];
        static_chain_next[i] = static_chain_head[h];
        static_chain_head[h] = uint8_t(i + 1);
    }
    static_chains_ready = true;
}

qstr find_in_static_pool(const char *str, size_t str_len, qstr_hash_t hash) {
    if (!static_chains_ready) {
        build_static_chains();
    }
    for (unsigned link = static_chain_head[hash]; link != 0; link = static_chain_next[link - 1]) {
        const size_t i = link - 1;
        if (vl_qstr_const_pool_static.lengths[i] == str_len &&
            memcmp(vl_qstr_const_pool_static.qstrs[i], str, str_len) == 0) {
            return qstr(i);
        }
    }
    return VL_QSTRnull;
}

} // namespace

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return VL_QSTR_;
    }
    if (str_len > VL_QSTR_MAX_LEN) {
        return VL_QSTRnull;
    }
    const qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), str_len);
    // Every text is in at most one pool, so the order of the search does not change the
    // answer: the indexed first pool, then the others newest first.
    const qstr in_static = find_in_static_pool(str, str_len, hash);
    if (in_static != VL_QSTRnull) {
        return in_static;
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        if (pool == reinterpret_cast<const qstr_pool_t *>(&vl_qstr_const_pool_static)) {
            break; // searched above; it is the oldest pool
        }
        // Half-open bisection [lo, hi) over the sorted pool, then a short scan.
        size_t lo = 0;
        size_t hi = pool->len;
        if (pool->is_sorted) {
            while (hi - lo > 1) {
                size_t mid = lo + (hi - lo) / 2;
                if (compare_with_entry(str, str_len, pool->qstrs[mid]) < 0) {
                    hi = mid;
                } else {
                    lo = mid;
                }
            }
        }
        for (size_t i = lo; i < hi; i++) {
            if (pool->hashes[i] == hash && pool->lengths[i] == str_len &&
                memcmp(pool->qstrs[i], str, str_len) == 0) {
                return qstr(pool->total_prev_len + i);
            }
        }
    }
    return VL_QSTRnull;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != VL_QSTRnull) {
        return q;
    }
    if (len > VL_QSTR_MAX_LEN) {
        vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("name too long"));
    }
    const qstr_pool_t *last = VL_STATE_VM(last_pool);
    if (last->total_prev_len + last->len > VL_QSTR_MAX_ID) {
        // The next id would not fit the 16-bit id fields.
        vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("too many interned strings"));
    }

    // Room for the text and its NUL in a chunk.
    const size_t n = len + 1;
    char *chunk = VL_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && VL_STATE_VM(qstr_last_used) + n > VL_STATE_VM(qstr_last_alloc)) {
        const size_t grown = VL_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            VL_STATE_VM(qstr_last_alloc) = grown;
        } else {
            m_realloc_maybe(chunk, VL_STATE_VM(qstr_last_used), false);
            VL_STATE_VM(qstr_last_chunk) = nullptr;
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = n < 128 ? 128 : n;
        chunk = static_cast<char *>(m_malloc_maybe_without_collect(alloc));
        if (chunk == nullptr) {
            alloc = n;
            chunk = static_cast<char *>(m_malloc_maybe_without_collect(alloc));
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        VL_STATE_VM(qstr_last_chunk) = chunk;
        VL_STATE_VM(qstr_last_alloc) = alloc;
        VL_STATE_VM(qstr_last_used) = 0;
    }
    char *text = chunk + VL_STATE_VM(qstr_last_used);
    memcpy(text, str, len);
    text[len] = '\0';
    VL_STATE_VM(qstr_last_used) += n;
    const qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), len);

    qstr_pool_t *pool;
    last = VL_STATE_VM(last_pool);
    if (last->len >= last->alloc) {
        const size_t new_alloc = vl_size_mul(last->alloc, 2);
        const size_t bytes = vl_size_add(sizeof(qstr_pool_t),
                                         vl_size_mul(new_alloc, sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t)));
        pool = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
        if (pool == nullptr) {
            // The copied text is abandoned; the pool chain is unchanged.
            VL_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        pool->prev = last;
        pool->total_prev_len = last->total_prev_len + last->len;
        pool->is_sorted = 0;
        pool->alloc = new_alloc;
        pool->len = 0;
        pool->hashes = reinterpret_cast<qstr_hash_t *>(pool->qstrs + new_alloc);
        pool->lengths = reinterpret_cast<qstr_len_t *>(pool->hashes + new_alloc);
        VL_STATE_VM(last_pool) = pool;
    } else {
        pool = const_cast<qstr_pool_t *>(last);
    }
    const size_t at = pool->len;
    pool->hashes[at] = hash;
    pool->lengths[at] = qstr_len_t(len);
    pool->qstrs[at] = text;
    pool->len = at + 1;
    return qstr(pool->total_prev_len + at);
}

qstr_hash_t qstr_hash(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->lengths[i];
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->qstrs[i];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    *len = pool->lengths[i];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[i]);
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    for (const qstr_pool_t *pool = VL_STATE_VM(last_pool); pool != builtin_last_pool(); pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += gc_nbytes(pool);
    }
    *n_total_bytes += *n_str_data_bytes;
}
