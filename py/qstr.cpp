// Interned strings: two constant pools built into the firmware, then run-time pools on
// the GC heap, newest first.
#include "py/qstr.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Only the low 8 bits of h are kept, and they depend only on the low 8 bits of every
    // step, so the arithmetic may wrap at any width.
    uint32_t h = 5381;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        h = (h * 33) ^ data[i];
        h = (h * 33) ^ data[i + 1];
        h = (h * 33) ^ data[i + 2];
        h = (h * 33) ^ data[i + 3];
    }
    for (; i < len; i++) {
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


// The built-in pools indexed by hash and length (made at build time, into constant data):
// the ids of each bucket in one run, with their lengths beside them, so a lookup compares
// only the one or two built-in entries of its bucket instead of walking the first pool and
// bisecting the sorted one. Every text is in at most one pool, so the answer is the same.
constexpr size_t kBuckets = VL_QSTR_BUILTIN_BUCKETS;
static_assert(kBuckets == 1024, "bucket_of makes ten-bit buckets");
static_assert(sizeof(vl_qstr_builtin_bucket_start) / sizeof(vl_qstr_builtin_bucket_start[0]) == kBuckets + 1);
static_assert(sizeof(vl_qstr_builtin_bucket_ids) / sizeof(vl_qstr_builtin_bucket_ids[0]) == VL_QSTR_FIRST_RUNTIME_ID - 1);
static_assert(VL_QSTR_FIRST_RUNTIME_ID <= 0xffff, "the index holds 16-bit ids");
VL_ALWAYSINLINE size_t bucket_of(qstr_hash_t hash, size_t len) {
    return size_t(hash) | ((len & 3) << 8);
}

VL_ALWAYSINLINE const char *builtin_text(size_t q) {
    return q < VL_QSTR_STATIC_POOL_ENTRIES ? vl_qstr_const_pool_static.qstrs[q]
                                           : vl_qstr_const_pool.qstrs[q - VL_QSTR_STATIC_POOL_ENTRIES];
}

qstr find_in_builtin_pools(const char *str, size_t str_len, qstr_hash_t hash) {
    const size_t b = bucket_of(hash, str_len);
    for (size_t i = vl_qstr_builtin_bucket_start[b], end = vl_qstr_builtin_bucket_start[b + 1]; i < end; i++) {
        if (vl_qstr_builtin_bucket_lens[i] == str_len) {
            const size_t q = vl_qstr_builtin_bucket_ids[i];
            if (vl_bytes_equal(builtin_text(q), str, str_len)) {
                return qstr(q);
            }
        }
    }
    return VL_QSTRnull;
}

// A run-time pool: its hash bytes are searched sixteen at a time, and only entries with
// the same hash are compared further. A run-time pool's block holds its length bytes
// right after its hash bytes, and at least 20 of each, so a 16-byte load at any entry
// stays inside the block.
qstr find_in_runtime_pool(const qstr_pool_t *pool, const char *str, size_t str_len, qstr_hash_t hash) {
    const qstr_hash_t *const hashes = pool->hashes;
    const size_t n = pool->len;
#if defined(__SSE2__)
    const __m128i vh = _mm_set1_epi8(char(hash));
    for (size_t i = 0; i < n; i += 16) {
        unsigned bits =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hashes + i)), vh)));
        if (n - i < 16) {
            bits &= (1u << (n - i)) - 1;
        }
        while (bits != 0) {
            const size_t j = i + size_t(__builtin_ctz(bits));
            if (pool->lengths[j] == str_len && vl_bytes_equal(pool->qstrs[j], str, str_len)) {
                return qstr(pool->total_prev_len + j);
            }
            bits &= bits - 1;
        }
    }
#else
    for (size_t i = 0; i < n; i++) {
        if (hashes[i] == hash && pool->lengths[i] == str_len && vl_bytes_equal(pool->qstrs[i], str, str_len)) {
            return qstr(pool->total_prev_len + i);
        }
    }
#endif
    return VL_QSTRnull;
}

} // namespace

qstr qstr_find_strn_hashed(const char *str, size_t str_len, qstr_hash_t hash) {
    if (str_len == 0) {
        return VL_QSTR_;
    }
    if (str_len > VL_QSTR_MAX_LEN) {
        return VL_QSTRnull;
    }
    const qstr in_builtin = find_in_builtin_pools(str, str_len, hash);
    if (in_builtin != VL_QSTRnull) {
        return in_builtin;
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != builtin_last_pool(); pool = pool->prev) {
        const qstr q = find_in_runtime_pool(pool, str, str_len, hash);
        if (q != VL_QSTRnull) {
            return q;
        }
    }
    return VL_QSTRnull;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return VL_QSTR_;
    }
    if (str_len > VL_QSTR_MAX_LEN) {
        return VL_QSTRnull;
    }
    return qstr_find_strn_hashed(str, str_len, qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), str_len));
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

const uint8_t *qstr_data_hinted(qstr q, size_t *len, qstr_pool_hint_t *hint) {
    size_t i;
    const qstr_pool_t *pool = hint->pool;
    if (q >= VL_QSTR_FIRST_RUNTIME_ID && pool != nullptr && q >= pool->total_prev_len &&
        (i = q - pool->total_prev_len) < pool->len) {
        // The hinted pool holds it.
    } else {
        pool = find_pool(q, &i);
        if (q >= VL_QSTR_FIRST_RUNTIME_ID) {
            hint->pool = pool;
        }
    }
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
