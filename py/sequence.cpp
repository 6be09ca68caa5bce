// The shared sequence helpers: fast slice bounds, repetition, comparison, searching and
// slice extraction for str, bytes, arrays, lists and tuples.
#include <cstring>

#include "py/misc.h"
#include "py/objdict.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// These helpers compute bounds and lengths, then copy, compare, search or print the elements.
// Functions that walk objects fetch the array again on each turn, since comparing or printing an
// item can run Python code that resizes the sequence and leaves old pointers stale. Both
// comparison functions reduce "less" to "more" by swapping their operands, so their later steps
// handle only equal, more and more-or-equal. The fast slice helper fills in the bounds in every
// case, and its result tells whether the step is 1, so that the slice is one contiguous run.
bool vl_seq_get_fast_slice_indexes(size_t len, vl_obj_t slice, vl_bound_slice_t *indexes) {
    vl_obj_slice_indices(slice, vl_int_t(len), indexes);
    if (indexes->step < 0) {
        indexes->stop = (indexes->start < indexes->stop ? indexes->start : indexes->stop) + 1;
    } else if (indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

size_t vl_seq_multiply_len(size_t len, size_t times) {
    size_t product;
    // Both tests are needed. With a 32-bit size_t, 65536 * 65536 wraps to 0, which the second test
    // would accept, while the first alone would let lengths above INT32_MAX through.
    if (__builtin_mul_overflow(len, times, &product) || product > size_t(INT32_MAX)) {
        vl_raise_OverflowError_varg(VL_ERROR_TEXT("small int overflow"));
    }
    return product;
}

// `dest` must have room for item_sz * len * times bytes and must not overlap `items`, as memcpy
// requires. Nothing is written when `times` is 0.
void vl_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t bytes = item_sz * len;
    uint8_t *d = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, bytes);
        d += bytes;
    }
}

vl_obj_t vl_seq_extract_slice(vl_obj_t seq, const vl_bound_slice_t *indexes) {
    vl_int_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    // Wide arithmetic: start + step may pass the word's limits.
    int64_t count = 0;
    if (step > 0 && stop > start) {
        // Division rounding up: start 1, stop 8, step 3 gives (7 + 2) / 3 = 3, for the indexes 1,
        // 4 and 7.
        count = (int64_t(stop) - start + step - 1) / step;
    } else if (step < 0 && stop < start) {
        // The step is widened before it is negated, because the most negative word has no positive
        // counterpart of the same width.
        count = (int64_t(start) - stop + (-int64_t(step)) - 1) / -int64_t(step);
    }
    vl_obj_t res = vl_obj_new_list(size_t(count), nullptr);
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(seq, &len, &items);
    vl_obj_t *out = vl_obj_to_ptr<vl_obj_list_t>(res)->items;
    int64_t i = start;
    for (int64_t k = 0; k < count; k++, i += step) {
        // An index outside the sequence yields None instead of a read beyond the array.
        out[k] = (i >= 0 && uint64_t(i) < len) ? items[i] : vl_const_none;
    }
    return res;
}

bool vl_seq_cmp_bytes(vl_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == VL_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // a < b is the same as b > a, and a <= b the same as b >= a, so swapping the data together
    // with the lengths leaves one direction to handle.
    if (op == VL_BINARY_OP_LESS || op == VL_BINARY_OP_LESS_EQUAL) {
        const uint8_t *t = data1;
        data1 = data2;
        data2 = t;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == VL_BINARY_OP_LESS ? VL_BINARY_OP_MORE : VL_BINARY_OP_MORE_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    // With an empty side there is no common prefix, and memcmp is not called, since its pointers
    // must be valid even for zero bytes.
    int c = n == 0 ? 0 : memcmp(data1, data2, n);
    if (c != 0) {
        if (op == VL_BINARY_OP_EQUAL) {
            return false;
        }
        return c > 0;
    }
    if (len1 != len2) {
        // The longer sequence is the greater.
        return op != VL_BINARY_OP_EQUAL && len1 > len2;
    }
    // The contents are identical here, which satisfies equal and more-or-equal but not a strict
    // more.
    return op != VL_BINARY_OP_MORE;
}

bool vl_seq_cmp_objs(vl_binary_op_t op, vl_obj_t seq1, vl_obj_t seq2) {
    // Containers nested in each other recurse through here.
    vl_cstack_check();
    size_t len1, len2;
    vl_obj_t *items1, *items2;
    vl_obj_get_array(seq1, &len1, &items1);
    vl_obj_get_array(seq2, &len2, &items2);
    if (op == VL_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // Only the handles are swapped. The lengths and item pointers still belong to the old order
    // until the loop fetches them again.
    if (op == VL_BINARY_OP_LESS || op == VL_BINARY_OP_LESS_EQUAL) {
        vl_obj_t t = seq1;
        seq1 = seq2;
        seq2 = t;
        op = op == VL_BINARY_OP_LESS ? VL_BINARY_OP_MORE : VL_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0;; i++) {
        // Afresh each time: an item's __eq__ may have changed either sequence.
        vl_obj_get_array(seq1, &len1, &items1);
        vl_obj_get_array(seq2, &len2, &items2);
        if (i >= len1 || i >= len2) {
            break;
        }
        vl_obj_t a = items1[i];
        vl_obj_t b = items2[i];
        if (!vl_obj_equal(a, b)) {
            if (op == VL_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides the order. [1, 5] < [1, 7] has become [1, 7] > [1,
            // 5], the 1s are skipped, and 7 > 5 gives true.
            return vl_obj_is_true(vl_binary_op(op, a, b));
        }
    }
    // One sequence is a prefix of the other, judged by the lengths from the last fetch and not
    // those at entry.
    if (len1 != len2) {
        if (op == VL_BINARY_OP_EQUAL) {
            return false;
        }
        return len1 > len2;
    }
    return op != VL_BINARY_OP_MORE;
}

vl_obj_t vl_seq_index_obj(size_t n_args, const vl_obj_t *args) {
    vl_obj_t seq = args[0];
    vl_obj_t value = args[1];
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(seq, &len, &items);
    const vl_obj_type_t *type = vl_obj_get_type(seq);
    size_t start = 0, stop = len;
    if (n_args >= 3) {
        start = vl_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = vl_get_index(type, len, args[3], true);
        }
    }
    for (size_t i = start; i < stop; i++) {
        vl_obj_get_array(seq, &len, &items);
        // `stop` was worked out from the length at entry, so a sequence that shrank during a
        // comparison ends the search here.
        if (i >= len) {
            break;
        }
        // The result counts from the beginning of the sequence, even when the search began at a
        // later `start`.
        if (vl_obj_equal(items[i], value)) {
            return vl_obj_new_small_int(vl_int_t(i));
        }
    }
    vl_raise_ValueError(VL_ERROR_TEXT("object not in sequence"));
}

vl_obj_t vl_seq_count_obj(vl_obj_t seq, vl_obj_t value) {
    size_t len;
    vl_obj_t *items;
    vl_int_t n = 0;
    for (size_t i = 0;; i++) {
        vl_obj_get_array(seq, &len, &items);
        if (i >= len) {
            break;
        }
        if (vl_obj_equal(items[i], value)) {
            n++;
        }
    }
    return vl_obj_new_small_int(n);
}

bool vl_seq_contains_obj(vl_obj_t seq, vl_obj_t value) {
    size_t len;
    vl_obj_t *items;
    for (size_t i = 0;; i++) {
        vl_obj_get_array(seq, &len, &items);
        if (i >= len) {
            return false;
        }
        if (vl_obj_equal(items[i], value)) {
            return true;
        }
    }
}

void vl_seq_print(const vl_print_t *print, vl_obj_t seq, vl_print_kind_t kind, bool is_tuple) {
    // Nested containers print through here.
    vl_cstack_check();
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    const char *sep = ", ";
    if (json) {
        // In JSON mode the printer must really be a vl_print_ext_t, because the separator is read
        // from that larger struct.
        sep = reinterpret_cast<const vl_print_ext_t *>(print)->item_separator;
    }
    vl_print_kind_t item_kind = json ? PRINT_JSON : PRINT_REPR;
    vl_print_str(print, json || !is_tuple ? "[" : "(");
    size_t len;
    vl_obj_t *items;
    for (size_t i = 0;; i++) {
        // Afresh each time: an item's __repr__ may have changed a list.
        vl_obj_get_array(seq, &len, &items);
        if (i >= len) {
            break;
        }
        if (i > 0) {
            vl_print_str(print, sep);
        }
        vl_obj_print_helper(print, items[i], item_kind);
    }
    // A one-item tuple prints as (1,) because (1) would read as a plain parenthesised value. JSON
    // shows tuples as lists and needs no comma.
    if (is_tuple && !json && len == 1) {
        vl_print_str(print, ",");
    }
    vl_print_str(print, json || !is_tuple ? "]" : ")");
}
