// Interned strings. Each distinct byte string (at most 255 bytes) is stored once and
// named by a 16-bit id. Ids 0-216 are the fixed first pool, 217-1208 the sorted built-in
// pool; ids from 1209 are made at run time in pools on the GC heap and forgotten when the
// interpreter instance ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

typedef uint16_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// VL_QSTR_<name> for every built-in entry (generated from py/qstrnames.txt).
#include "genhdr/qstrdefs.generated.h"

inline constexpr size_t VL_QSTR_STATIC_POOL_LEN = 217;
inline constexpr size_t VL_QSTR_CONST_POOL_LEN = 992;
inline constexpr size_t VL_QSTR_FIRST_RUNTIME_ID = VL_QSTR_STATIC_POOL_LEN + VL_QSTR_CONST_POOL_LEN;
inline constexpr size_t VL_QSTR_MAX_LEN = 255;
// The largest id the 16-bit fields can hold.
inline constexpr size_t VL_QSTR_MAX_ID = 0xffff;

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : (sizeof(size_t) * 8 - 1);
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

void qstr_init();
void qstr_reset();

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len); // 0 when not interned
// The same with the hash of the bytes (qstr_compute_hash) already known.
qstr qstr_find_strn_hashed(const char *str, size_t str_len, qstr_hash_t hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

// A memo of the run-time pool that held the last id looked up, for callers that look up
// many ids in a row (kept on the stack: it points into the heap, and is only valid while
// the caller runs, as interned strings are never removed during a run).
struct qstr_pool_hint_t {
    const qstr_pool_t *pool = nullptr;
};
// qstr_data, trying the hinted pool before walking the pools (and updating the hint).
const uint8_t *qstr_data_hinted(qstr q, size_t *len, qstr_pool_hint_t *hint);

qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

// Statistics of the run-time pools.
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
