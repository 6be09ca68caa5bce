// The methods of str, bytes and bytearray, and the one ordered method table whose windows
// are the locals of array, bytearray, bytes and str.
//
// `self` is a str, bytes or bytearray; results have the type of self unless said
// otherwise. Searching, counting, splitting and replacing compare bytes; positions are
// reported in characters for a str. For a str, stripping with characters, replacing an
// empty pattern and counting empty matches work on whole characters, so a result never
// holds part of a UTF-8 sequence.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// Runs the text methods on pointer-and-length views of the operands, working on raw bytes and
// turning offsets or cuts into characters where the type is str. A bytearray read across
// allocations is first frozen by stable(), and the views then point into that copy. Sibling
// methods share one worker steered by a direction, a side or a predicate. join, split and replace
// go over the text twice, measuring first and filling second, so both passes must find the same
// pieces. The function objects near the end fix the argument counts the workers rely on when they
// index args, and the table order decides which type offers which method.
extern const vl_obj_type_t vl_type_bytearray __attribute__((weak));
// The array layer's append and extend (positions 1-2 of the method table).
extern const vl_obj_fun_builtin_fixed_t vl_array_append_obj __attribute__((weak));
extern const vl_obj_fun_builtin_fixed_t vl_array_extend_obj __attribute__((weak));

// Takes a pointer and a length, so a piece can be cut from the middle of a text without a
// terminator after it.
vl_obj_t vl_str_new_piece(const vl_obj_type_t *type, const uint8_t *data, size_t len);

namespace {

// A borrowed view, not a copy: it stays usable as long as the object it came from lives and its
// bytes do not move. After an allocation, a view of a bytearray has to be fetched again or taken
// from stable().
struct text_t {
    const uint8_t *data;
    size_t len;
};

// Does no type check, so the caller must already know that o is a str, bytes or bytearray.
// Interned strings are handled by the same call.
text_t text_of(vl_obj_t o) {
    text_t t;
    t.data = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data_no_check(o, &t.len));
    return t;
}

// The bytes of an argument checked like self.
text_t checked_arg(const vl_obj_type_t *self_type, vl_obj_t arg) {
    // The check has to come first, because it raises on a wrong type while text_of would read the
    // object unchecked.
    vl_str_check_arg_type(self_type, arg);
    return text_of(arg);
}

// The type symbol is weak, so in a build without bytearray its address is null. No real type
// pointer equals null, and the special handling of bytearray then simply drops out.
bool is_bytearray(const vl_obj_type_t *t) {
    return t == &vl_type_bytearray;
}

// A bytearray's items may be resized by Python code that a collection runs (finalisers)
// during any allocation. Methods that allocate while they read a text therefore read a
// bytearray through an immutable bytes copy; other values are returned as they are.
vl_obj_t stable(vl_obj_t o) {
    // The order of the tests matters: interned and other non-pointer values and the null handle
    // are returned before the type field is read through the pointer.
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL || !is_bytearray(vl_obj_to_ptr<vl_obj_base_t>(o)->type)) {
        return o;
    }
    size_t len;
    vl_obj_str_get_data_no_check(o, &len);
    // With no source data given, this reserves len bytes that are filled below. Passing the
    // current pointer instead would let the allocation make it stale before it is copied.
    vl_obj_t copy = vl_obj_new_str_copy(&vl_type_bytes, nullptr, len);
    // Read after the allocation, and never more than was allocated.
    size_t now;
    const char *d = vl_obj_str_get_data_no_check(o, &now);
    vl_obj_str_t *c = vl_obj_to_ptr<vl_obj_str_t>(copy);
    // If the bytearray shrank from 10 to 7 bytes during the allocation, the copy is cut to 7. If
    // it grew to 12, the copy keeps the first 10, since there is room for no more.
    if (now < len) {
        c->len = now;
    }
    memcpy(const_cast<uint8_t *>(c->data), d, c->len);
    // Puts the terminating zero after the final length, which may be shorter than the length
    // allocated.
    const_cast<uint8_t *>(c->data)[c->len] = 0;
    return copy;
}

// `self` unchanged as a result: the object itself, except for a bytearray (mutable), which
// gets a copy.
vl_obj_t same_as_self(vl_obj_t self, const vl_obj_type_t *type) {
    // Decided by the type passed in, not by self itself, so a caller may hand over the stable
    // bytes copy of a bytearray and still get a bytearray back.
    if (is_bytearray(type)) {
        const vl_obj_t src = stable(self);
        text_t t = text_of(src);
        return vl_obj_new_str_of_type(type, t.data, t.len);
    }
    return self;
}

// A str result is an interned value and needs no allocation, while the other types go through the
// constructor with length 0. A caller that holds unfinished buffers or unprotected pointers must
// therefore count this as an allocation.
vl_obj_t empty_of(const vl_obj_type_t *type) {
    if (type == &vl_type_str) {
        return vl_obj_new_qstr(VL_QSTR_);
    }
    return vl_obj_new_str_of_type(type, nullptr, 0);
}

// The range from tab to carriage return is contiguous in ASCII (9 to 13) and covers tab, newline,
// vertical tab, form feed and carriage return. With the space these are the same six bytes that
// strip uses by default.
bool is_ws(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes of the character that starts at s (never past top).
size_t char_bytes(const uint8_t *s, const uint8_t *top) {
    // The step length comes from the bytes at s, so it could pass top when a sequence is cut
    // short. The clamp keeps callers that advance by this amount from overshooting their end
    // pointer.
    const uint8_t *n = utf8_next_char(s);
    return size_t((n > top ? top : n) - s);
}

// The range [start, end) of the optional start/end arguments at args[first], args[first+1].
// False when end lies before start.
bool arg_range(const vl_obj_type_t *type, text_t t, size_t n_args, const vl_obj_t *args, size_t first,
               const uint8_t **start, const uint8_t **end) {
    *start = t.data;
    *end = t.data + t.len;
    // None counts as an omitted argument, so a search can be given an end but no start. The bounds
    // are turned into pointers into the text, by character for a str.
    if (n_args > first && args[first] != vl_const_none) {
        *start = vl_str_index_to_ptr(type, t.data, t.len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != vl_const_none) {
        *end = vl_str_index_to_ptr(type, t.data, t.len, args[first + 1], true);
    }
    // A reversed range is reported and not corrected. Callers must test the result before
    // computing end - start, which would wrap to a huge size_t.
    return *end >= *start;
}

// For a str the byte offset becomes the number of characters before p. In "é=" the sign sits at
// byte 2, and counting the characters in those two bytes gives position 1.
vl_obj_t position_result(const vl_obj_type_t *type, text_t t, const uint8_t *p) {
    size_t pos = size_t(p - t.data);
    if (type == &vl_type_str) {
        pos = utf8_charlen(t.data, pos);
    }
    return vl_obj_new_int_from_uint(vl_uint_t(pos));
}

// The shared worker of find, rfind, index and rindex: direction 1 takes the leftmost match, -1 the
// rightmost. It allocates nothing before the match is found, so it can read self directly without
// a stable copy.
vl_obj_t str_finder(size_t n_args, const vl_obj_t *args, int direction, bool is_index) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    text_t t = text_of(args[0]);
    text_t needle = checked_arg(type, args[1]);
    const uint8_t *start, *end;
    const uint8_t *p = nullptr;
    if (arg_range(type, t, n_args, args, 2, &start, &end)) {
        p = find_subbytes(start, size_t(end - start), needle.data, needle.len, direction);
    }
    // A reversed range leaves p null and ends here as well, so it is reported in the same way as a
    // needle that does not occur.
    if (p == nullptr) {
        if (is_index) {
            vl_raise_ValueError(VL_ERROR_TEXT("substring not found"));
        }
        return vl_obj_new_small_int(-1);
    }
    return position_result(type, t, p);
}

vl_obj_t str_find(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
vl_obj_t str_rfind(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
vl_obj_t str_index(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
vl_obj_t str_rindex(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}


// Calls found(offset) for the non-overlapping matches of a non-empty needle in hay, as a
// forward search from each match's end finds them (the leftmost first), at most `limit`
// of them; returns how many there were. Candidates are the positions where the first two
// bytes of the needle match, sixteen at a time.
template <typename F>
size_t for_each_match(const uint8_t *hay, size_t hlen, const uint8_t *needle, size_t nlen, size_t limit, F found) {
    // This test must precede the subtraction below, which would wrap for a needle longer than the
    // text. The needle must have at least one byte, since needle[0] is read without a check.
    if (nlen > hlen || limit == 0) {
        return 0;
    }
    const size_t last = hlen - nlen; // the last possible start
    // For a one-byte needle both loads look at the same byte, which makes the second comparison
    // harmless. No separate loop for single bytes is needed.
    const size_t second = nlen > 1 ? 1 : 0;
    size_t n = 0;
    size_t next = 0; // the first start allowed after the last match
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i v0 = _mm_set1_epi8(char(needle[0]));
    const __m128i v1 = _mm_set1_epi8(char(needle[second]));
    // Both loads stay inside the text: i + 16 + second <= hlen.
    for (; i + 16 + second <= hlen && i <= last; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + second));
        // Bit k of the mask is set when the text at i + k matches the first needle byte and the
        // byte after it matches the second. For the needle "ab", the text "xabab" sets bits 1 and
        // 3.
        unsigned bits = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v0), _mm_cmpeq_epi8(b, v1))));
        while (bits != 0) {
            const size_t j = i + size_t(__builtin_ctz(bits));
            // Clears the lowest set bit, so candidates come out in ascending order. The
            // leftmost-first rule and the early return below both depend on that order.
            bits &= bits - 1;
            // The block can hold starts too close to the end for the whole needle. Later
            // candidates lie further right still, so the search is finished and not just this
            // candidate.
            if (j > last) {
                return n;
            }
            // Candidates before next overlap the previous match and are dropped. With "aa" in
            // "aaaa", offsets 0, 1 and 2 are candidates, and 1 is skipped because the match at 0
            // sets next to 2. The overlap test comes first as it is cheaper than comparing bytes.
            if (j < next || !vl_bytes_equal(hay + j + second, needle + second, nlen - second)) {
                continue;
            }
            found(j);
            next = j + nlen;
            if (++n == limit) {
                return n;
            }
        }
    }
#endif
    // Handles the tail the vector loop could not load, or the whole text without SSE2. It starts
    // from next if a match reached beyond the last block, so that no match overlapping it is
    // reported.
    for (i = i > next ? i : next; i <= last; i++) {
        if (hay[i] == needle[0] && vl_bytes_equal(hay + i + 1, needle + 1, nlen - 1)) {
            found(i);
            if (++n == limit) {
                return n;
            }
            // Together with the i++ of the loop this moves on by nlen, to the first byte after the
            // match.
            i += nlen - 1;
        }
    }
    return n;
}

// An empty needle matches before the first position and after each one, so it is counted by
// arithmetic. For the str "héy" that gives 3 + 1 = 4, for the same text as bytes 4 + 1 = 5. It
// must be handled before for_each_match, which requires a non-empty needle.
vl_obj_t str_count(size_t n_args, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    text_t t = text_of(args[0]);
    text_t needle = checked_arg(type, args[1]);
    const uint8_t *start, *end;
    if (!arg_range(type, t, n_args, args, 2, &start, &end)) {
        return vl_obj_new_small_int(0);
    }
    const size_t range = size_t(end - start);
    if (needle.len == 0) {
        size_t positions = type == &vl_type_str ? utf8_charlen(start, range) : range;
        return vl_obj_new_int_from_uint(vl_uint_t(positions + 1));
    }
    // No limit is set and the callback ignores the offsets, as the return value alone is wanted.
    const size_t n = for_each_match(start, range, needle.data, needle.len, SIZE_MAX, [](size_t) {});
    return vl_obj_new_int_from_uint(vl_uint_t(n));
}

// The type an item of join must have for self's type (bytearray counts as bytes).
const vl_obj_type_t *join_kind(const vl_obj_type_t *t) {
    return is_bytearray(t) ? &vl_type_bytes : t;
}

// Copies n bytes; short runs without a call.
VL_ALWAYSINLINE char *copy_bytes(char *out, const uint8_t *src, size_t n) {
    if (n <= 16) {
        // Two fixed-size copies that may overlap cover any length from 8 to 16. For n = 11 the
        // first takes bytes 0 to 7 and the second bytes 3 to 10, so bytes 3 to 7 are written twice
        // with the same values. The branch below does the same with 4-byte copies for 4 to 7.
        if (n >= 8) {
            uint64_t a, b;
            memcpy(&a, src, 8);
            memcpy(&b, src + n - 8, 8);
            memcpy(out, &a, 8);
            memcpy(out + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            memcpy(&a, src, 4);
            memcpy(&b, src + n - 4, 4);
            memcpy(out, &a, 4);
            memcpy(out + n - 4, &b, 4);
        } else {
            for (size_t i = 0; i < n; i++) {
                out[i] = char(src[i]);
            }
        }
        return out + n;
    }
    memcpy(out, src, n);
    return out + n;
}

// Measures the items, allocates once, then copies. The first pass also checks the types, so a
// wrong item raises before there is a buffer to release.
vl_obj_t str_join(vl_obj_t self_in, vl_obj_t arg) {
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    size_t n;
    vl_obj_t *items;
    // Any other iterable is drained into a list first, because the items are walked twice and an
    // iterator can be consumed once.
    if (!vl_obj_is_type(arg, &vl_type_list) && !vl_obj_is_type(arg, &vl_type_tuple)) {
        vl_obj_t list = vl_obj_new_list(0, nullptr);
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t it = vl_getiter(arg, &iter_buf);
        vl_obj_t item;
        while ((item = vl_iternext(it)) != VL_OBJ_NULL) {
            vl_obj_list_append(list, item);
        }
        arg = list;
    }
    vl_obj_get_array(arg, &n, &items);
    text_t sep = text_of(self_in);
    const vl_obj_type_t *kind = join_kind(type);
    // Interned items are read through a memo of their pool (runs of them usually come from
    // one pool); the bytes of the first ones are kept: interned texts never move or go away
    // during a run, so they stay valid across the allocation below.
    qstr_pool_hint_t hint;
    auto item_text = [&hint](vl_obj_t item) -> text_t {
        text_t t;
        if (vl_obj_is_qstr(item)) {
            t.data = qstr_data_hinted(vl_obj_qstr_value(item), &t.len, &hint);
        } else {
            t = text_of(item);
        }
        return t;
    };
    // Limits the memo to a fixed amount of stack. Items from index 64 on are looked up again in
    // the second pass, which costs time but changes nothing in the result.
    constexpr size_t kCached = 64;
    text_t cached[kCached];
    vl_obj_t cached_item[kCached];
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        const vl_obj_t item = items[i];
        bool ok;
        // An interned value has no object header to read a type from, so it is recognised by its
        // handle. It counts as a str and is refused when self is bytes or bytearray.
        if (vl_obj_is_qstr(item)) {
            ok = kind == &vl_type_str;
        } else {
            ok = vl_obj_is_obj(item) && item != VL_OBJ_NULL &&
                 join_kind(vl_obj_to_ptr<vl_obj_base_t>(item)->type) == kind;
        }
        if (!ok) {
            vl_raise_TypeError(VL_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        text_t t = item_text(item);
        if (i < kCached) {
            cached[i] = t;
            cached_item[i] = item;
        }
        total = vl_size_add(total, t.len);
    }
    // Must return before n - 1 is used below, which would wrap for an empty list.
    if (n == 0) {
        return empty_of(type);
    }
    // A single item is returned as it is, without a copy, if it has exactly the type of self. A
    // bytearray is excluded because the result must be a new mutable object, and a bytearray item
    // joined by a bytes self fails the type comparison and is converted by the copy.
    if (n == 1 && vl_obj_get_type(items[0]) == type && !is_bytearray(type)) {
        return items[0];
    }
    // There is one separator fewer than items: three items of 2 bytes with a 1-byte separator take
    // 6 + 1 * 2 = 8 bytes.
    total = vl_size_add(total, vl_size_mul(sep.len, n - 1));
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    // The allocation may have run a finaliser, and Python code in it may have changed the
    // list or a bytearray: the items are found again and every copy is checked against
    // the room left. Interned texts, str and bytes never change or move.
    vl_obj_get_array(arg, &n, &items);
    sep = text_of(self_in);
    char *out = vstr.buf;
    char *const end = vstr.buf + total;
    for (size_t i = 0; i < n; i++) {
        const vl_obj_t item = items[i];
        // The memo is used only if the slot still holds the same interned handle as in the first
        // pass. Anything else is read afresh, because its pointer or the item itself may have
        // changed.
        text_t it = i < kCached && vl_obj_is_qstr(item) && cached_item[i] == item ? cached[i] : item_text(item);
        const size_t need = it.len + (i > 0 ? sep.len : 0);
        // Tests the separator and the item together before either is written, so the buffer cannot
        // be overrun. A null out marks the failure for the check after the loop.
        if (need > size_t(end - out)) {
            out = nullptr;
            break;
        }
        if (i > 0) {
            if (sep.len == 1) {
                *out++ = char(sep.data[0]);
            } else if (sep.len != 0) {
                out = copy_bytes(out, sep.data, sep.len);
            }
        }
        out = copy_bytes(out, it.data, it.len);
    }
    // Catches both directions of change: out is null when the items grew beyond the buffer, and
    // short of end when they shrank. The second case would otherwise leave unwritten bytes in the
    // result. The buffer is released first, as raising does not return here.
    if (out != end) {
        vstr_clear(&vstr);
        vl_raise_RuntimeError(VL_ERROR_TEXT("join: the items changed while joining"));
    }
    return vl_obj_new_str_type_from_vstr(type, &vstr);
}

// A missing argument gives -1, which the splitters read like any negative value, as no limit.
vl_int_t maxsplit_arg(size_t n_args, const vl_obj_t *args) {
    if (n_args > 2) {
        return vl_obj_get_int(args[2]);
    }
    return -1;
}

// Keeps a handle live up to this point, where the collector sees it (the stable copy of a
// bytearray is otherwise read only through pointers into its bytes).
VL_ALWAYSINLINE void keep_alive(vl_obj_t o) {
    __asm__ volatile("" : : "g"(o) : "memory");
}

// The pieces of split, one at a time: cut at white space (sep_len 0) or at each
// occurrence of sep, at most maxsplit times (negative: no limit).
struct split_cursor_t {
    const uint8_t *p;
    const uint8_t *top;
    const uint8_t *sep;
    size_t sep_len;
    vl_int_t maxsplit;
    vl_int_t cuts;
    bool done;
};

split_cursor_t split_start(text_t t, const uint8_t *sep, size_t sep_len, vl_int_t maxsplit) {
    split_cursor_t c = {t.data, t.data + t.len, sep, sep_len, maxsplit, 0, false};
    // Leading white space is dropped here, so that in white space mode p stands at the start of a
    // word or at top before each call of split_next.
    if (sep_len == 0) {
        while (c.p < c.top && is_ws(*c.p)) {
            c.p++;
        }
    }
    return c;
}

// Returns one piece per call and false at the end. With a separator, "a,b," gives "a", "b" and an
// empty last piece, and an empty text gives one empty piece. At white space, runs count as one cut
// and empty pieces do not occur, so an empty or blank text gives no piece.
bool split_next(split_cursor_t *c, const uint8_t **piece, size_t *piece_len) {
    if (c->done) {
        return false;
    }
    const uint8_t *const p = c->p;
    const uint8_t *const top = c->top;
    if (c->sep_len == 0) {
        if (p >= top) {
            c->done = true;
            return false;
        }
        *piece = p;
        // For "a b  c " with maxsplit 1, the first call yields "a" and leaves p at "b". The second
        // finds cuts equal to maxsplit and returns "b  c " whole.
        if (c->maxsplit >= 0 && c->cuts == c->maxsplit) {
            // The rest from the start of the next word, trailing white space included.
            *piece_len = size_t(top - p);
            c->done = true;
            return true;
        }
        const uint8_t *q = p;
        while (q < top && !is_ws(*q)) {
            q++;
        }
        *piece_len = size_t(q - p);
        c->cuts++;
        // Skips the whole run of white space after the word, which restores the rule that p stands
        // at a word or at top.
        while (q < top && is_ws(*q)) {
            q++;
        }
        c->p = q;
        return true;
    }
    const uint8_t *m = nullptr;
    // Once the permitted cuts are used up, the search is skipped and m stays null. The remainder
    // then leaves through the same path as a text with no further separator.
    if (c->maxsplit < 0 || c->cuts < c->maxsplit) {
        m = find_subbytes(p, size_t(top - p), c->sep, c->sep_len, 1);
    }
    *piece = p;
    if (m == nullptr) {
        *piece_len = size_t(top - p);
        c->done = true;
        return true;
    }
    *piece_len = size_t(m - p);
    c->cuts++;
    c->p = m + c->sep_len;
    return true;
}

// Runs the cursor once to count and once to fill, so the list is allocated at its final size and
// need not grow.
vl_obj_t str_split(size_t n_args, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    const vl_int_t maxsplit = maxsplit_arg(n_args, args);
    const vl_obj_t self = stable(args[0]);
    vl_obj_t sep_obj = VL_OBJ_NULL;
    text_t sep = {nullptr, 0};
    if (n_args >= 2 && args[1] != vl_const_none) {
        vl_str_check_arg_type(type, args[1]);
        sep_obj = stable(args[1]);
        sep = text_of(sep_obj);
        // An empty separator has to be refused here, because the cursor takes a length of 0 to
        // mean splitting at white space.
        if (sep.len == 0) {
            vl_raise_ValueError(VL_ERROR_TEXT("empty separator"));
        }
    }
    // Two passes: count the pieces (keeping the first ones), then fill a list of exactly
    // that many. The texts do not move (str and bytes are immutable, a bytearray is read
    // through its copy), so the pieces found stay valid across the allocations.
    constexpr size_t kKept = 64;
    const uint8_t *kept[kKept];
    size_t kept_len[kKept];
    split_cursor_t c = split_start(text_of(self), sep.data, sep.len, maxsplit);
    split_cursor_t resume = c;
    size_t n = 0;
    const uint8_t *piece;
    size_t piece_len;
    while (split_next(&c, &piece, &piece_len)) {
        if (n < kKept) {
            kept[n] = piece;
            kept_len[n] = piece_len;
            // Saves the cursor just after the 64th piece, the last one kept. The fill loop takes
            // pieces 0 to 63 from the arrays and produces the rest by continuing from this point,
            // so the first part is not searched again.
            if (n + 1 == kKept) {
                resume = c;
            }
        }
        n++;
    }
    vl_obj_t res = vl_obj_new_list(n, nullptr);
    for (size_t i = 0; i < n; i++) {
        if (i < kKept) {
            piece = kept[i];
            piece_len = kept_len[i];
        } else {
            split_next(&resume, &piece, &piece_len);
        }
        // The piece is made before the list slot is looked up, so the allocation does not fall
        // between reading items and storing into it.
        const vl_obj_t o = vl_str_new_piece(type, piece, piece_len);
        vl_obj_to_ptr<vl_obj_list_t>(res)->items[i] = o;
    }
    keep_alive(self);
    keep_alive(sep_obj);
    return res;
}

// Cuts from the right and fills the list from its last slot backwards, so the pieces end up in
// text order. If there are fewer cuts than slots, the pieces are moved to the front at the end.
vl_obj_t str_rsplit(size_t n_args, const vl_obj_t *args) {
    const vl_int_t maxsplit = maxsplit_arg(n_args, args);
    // No limit means the work goes to str_split. Beyond this point maxsplit is at least 0, which
    // takes a third argument, so args[1] exists.
    if (maxsplit < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == vl_const_none) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("rsplit(None,n)"));
    }
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    vl_str_check_arg_type(type, args[1]);
    const vl_obj_t sep_obj = stable(args[1]);
    text_t sep = text_of(sep_obj);
    if (sep.len == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("empty separator"));
    }
    const vl_obj_t self = stable(args[0]);
    text_t t = text_of(self);
    // At most len / sep.len cuts can be made, whatever maxsplit says: the list is never
    // larger than the pieces it can hold.
    size_t max_cuts = t.len / sep.len;
    if (size_t(maxsplit) < max_cuts) {
        max_cuts = size_t(maxsplit);
    }
    const size_t n = max_cuts + 1;
    vl_obj_t res = vl_obj_new_list(n, nullptr);
    vl_obj_list_t *l = vl_obj_to_ptr<vl_obj_list_t>(res);
    // Gives each slot a valid value before the pieces are allocated, since the list is already a
    // live object while the loop runs.
    for (size_t i = 0; i < n; i++) {
        l->items[i] = vl_const_none;
    }
    size_t idx = n - 1;
    size_t end = t.len; // pieces are found by offset: the list allocations may run a collection
    while (idx > 0) {
        // Searches the part before the previous cut, [0, end), for its last separator. In "a,b,c"
        // with maxsplit 1 the match is at 3, the piece is "c", end becomes 3, and "a,b" goes into
        // slot 0.
        const uint8_t *m = find_subbytes(t.data, end, sep.data, sep.len, -1);
        if (m == nullptr) {
            break;
        }
        const size_t at = size_t(m - t.data);
        vl_obj_t piece = vl_str_new_piece(type, t.data + at + sep.len, end - at - sep.len);
        l->items[idx--] = piece;
        end = at;
    }
    l->items[idx] = vl_str_new_piece(type, t.data, end);
    // With 6 slots for "a,b,c", the pieces land in slots 3 to 5 and idx is 3. They are moved to
    // slots 0 to 2, the slots behind them are cleared so no stale handles remain, and the length
    // becomes 6 - 3 = 3.
    if (idx > 0) {
        memmove(l->items, l->items + idx, (n - idx) * sizeof(vl_obj_t));
        for (size_t i = n - idx; i < n; i++) {
            l->items[i] = VL_OBJ_NULL;
        }
        l->len = n - idx;
    }
    return res;
}

// Cuts at newline, carriage return or the pair of both. A line end that closes the text does not
// start another piece, so "a\n" gives one piece and an empty text gives none.
vl_obj_t str_splitlines(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static const vl_arg_t allowed[] = {
        {VL_QSTR_keepends, VL_ARG_BOOL, {false}},
    };
    vl_arg_val_t vals[1];
    // Parsing starts after self, so the first slot of the allowed table matches the first argument
    // the caller wrote.
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    const bool keepends = vals[0].u_bool;
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    const vl_obj_t self = stable(args[0]);
    text_t t = text_of(self);
    vl_obj_t res = vl_obj_new_list(0, nullptr);
    size_t p = 0;
    while (p < t.len) {
        size_t q = p;
        while (q < t.len && t.data[q] != '\n' && t.data[q] != '\r') {
            q++;
        }
        size_t end_len = 0;
        if (q < t.len) {
            // A carriage return directly before a newline is one line end of 2 bytes. In "a\r\nb"
            // the first piece ends at 1 and the next starts at 3; counting the two bytes
            // separately would add an empty line between them.
            end_len = (t.data[q] == '\r' && q + 1 < t.len && t.data[q + 1] == '\n') ? 2 : 1;
        }
        vl_obj_list_append(res, vl_str_new_piece(type, t.data + p, q - p + (keepends ? end_len : 0)));
        p = q + end_len;
    }
    return res;
}

// True when any candidate's bytes equal the start (or end) of [start, end).
bool matches_affix(vl_obj_t cand, const uint8_t *start, const uint8_t *end, bool at_end) {
    if (!vl_obj_is_str_or_bytes(cand) && !is_bytearray(vl_obj_get_type(cand))) {
        vl_str_bad_implicit_conversion(cand);
    }
    text_t c = text_of(cand);
    const size_t range = size_t(end - start);
    // Must be tested before end - c.len is formed, or the pointer for a long suffix would lie
    // before the range.
    if (c.len > range) {
        return false;
    }
    return memcmp(at_end ? end - c.len : start, c.data, c.len) == 0;
}

// The worker of startswith and endswith. A tuple is tried in order and the first match ends the
// search, so later items are then not looked at, not even for their type. An empty tuple gives
// False.
vl_obj_t str_affix(size_t n_args, const vl_obj_t *args, bool at_end) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    text_t t = text_of(args[0]);
    const uint8_t *start, *end;
    if (!arg_range(type, t, n_args, args, 2, &start, &end)) {
        // Collapses a reversed range to an empty one, as matches_affix computes end - start as an
        // unsigned size.
        end = start;
    }
    if (vl_obj_is_type(args[1], &vl_type_tuple)) {
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(args[1], &n, &items);
        for (size_t i = 0; i < n; i++) {
            if (matches_affix(items[i], start, end, at_end)) {
                return vl_const_true;
            }
        }
        return vl_const_false;
    }
    return vl_obj_new_bool(matches_affix(args[1], start, end, at_end));
}

vl_obj_t str_startswith(size_t n_args, const vl_obj_t *args) {
    return str_affix(n_args, args, false);
}
vl_obj_t str_endswith(size_t n_args, const vl_obj_t *args) {
    return str_affix(n_args, args, true);
}

// Bit flags, tested separately below, so STRIP_BOTH runs the left pass and then the right pass.
enum { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// Moves start and stop towards each other without copying, and makes one piece at the end. The
// outcome is self when nothing was stripped, an empty value when everything was, and otherwise the
// part between the two pointers.
vl_obj_t str_uni_strip(int kind, size_t n_args, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    const vl_obj_t self = stable(args[0]);
    text_t t = text_of(self);
    vl_obj_t chars_obj = VL_OBJ_NULL;
    text_t chars = {reinterpret_cast<const uint8_t *>(" \t\n\r\v\f"), 6};
    if (n_args > 1 && args[1] != vl_const_none) {
        vl_str_check_arg_type(type, args[1]);
        chars_obj = stable(args[1]);
        chars = text_of(chars_obj);
    }
    const bool by_char = type == &vl_type_str;
    const uint8_t *start = t.data;
    const uint8_t *top = t.data + t.len;
    const uint8_t *stop = top;
    // A character is strippable when its bytes occur in chars (for a str, a whole
    // character of chars: a lead byte fixes the sequence length).
    auto strippable = [&](const uint8_t *c, size_t n) {
        if (n == 1) {
            // The length test keeps memchr from being called for an empty set of characters, in
            // which case nothing is strippable.
            return chars.len != 0 && memchr(chars.data, *c, chars.len) != nullptr;
        }
        // The whole sequence must occur in chars. "é" and "è" share their first byte 0xC3 in
        // UTF-8, so a comparison byte by byte would strip half of "é" when asked for "è".
        return find_subbytes(chars.data, chars.len, c, n, 1) != nullptr;
    };
    if (kind & STRIP_LEFT) {
        while (start < stop) {
            size_t n = by_char ? char_bytes(start, stop) : 1;
            if (!strippable(start, n)) {
                break;
            }
            start += n;
        }
    }
    if (kind & STRIP_RIGHT) {
        // stop does not go below the start left by the first pass, so a text of nothing but
        // strippable characters is used up on the left and this loop does not run.
        while (stop > start) {
            const uint8_t *c = stop - 1;
            if (by_char) {
                // Walks back over continuation bytes to the lead byte, so that one step to the
                // left removes a whole character. The bound keeps it inside the part that is left.
                while (c > start && utf8_is_cont(*c)) {
                    c--;
                }
            }
            if (!strippable(c, size_t(stop - c))) {
                break;
            }
            stop = c;
        }
    }
    // Comes before the empty case, so an empty text also counts as unchanged. For a str or bytes,
    // stable() returned the original object, and the caller gets that very object back.
    if (start == t.data && stop == top) {
        return same_as_self(self, type);
    }
    if (start == stop) {
        return empty_of(type);
    }
    return vl_str_new_piece(type, start, size_t(stop - start));
}

vl_obj_t str_strip(size_t n_args, const vl_obj_t *args) {
    return str_uni_strip(STRIP_BOTH, n_args, args);
}
vl_obj_t str_lstrip(size_t n_args, const vl_obj_t *args) {
    return str_uni_strip(STRIP_LEFT, n_args, args);
}
vl_obj_t str_rstrip(size_t n_args, const vl_obj_t *args) {
    return str_uni_strip(STRIP_RIGHT, n_args, args);
}

// Counts the matches, sizes the buffer from the count, then writes. The fill must reproduce
// exactly the counted matches, because the buffer has no spare room and the copies are not
// checked.
vl_obj_t str_replace(size_t n_args, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    vl_int_t max_rep = -1;
    if (n_args > 3) {
        max_rep = vl_obj_get_int(args[3]);
        if (max_rep == 0) {
            return same_as_self(args[0], type);
        }
    }
    vl_str_check_arg_type(type, args[1]);
    vl_str_check_arg_type(type, args[2]);
    const vl_obj_t self = stable(args[0]);
    const vl_obj_t old_obj = stable(args[1]);
    const vl_obj_t rep_obj = stable(args[2]);
    text_t t = text_of(self);
    text_t old = text_of(old_obj);
    text_t rep = text_of(rep_obj);
    if (old.len > t.len) {
        return same_as_self(args[0], type);
    }
    const bool by_char = type == &vl_type_str;
    const uint8_t *top = t.data + t.len;
    // Two passes: count (and size), then fill a buffer of exactly that length. The first
    // pass remembers where its first matches were, so the second searches only past them.
    vstr_t vstr;
    char *out = nullptr;
    size_t n_rep = 0;
    constexpr size_t kMarks = 128;
    size_t marks[kMarks];
    for (int pass = 0; pass < 2; pass++) {
        size_t done = 0;
        if (old.len == 0) {
            // Before the first character and after each one.
            const uint8_t *p = t.data;
            // For "ab" with "-" this writes "-", "a", "-", "b", "-", three insertions and 2 + 3 =
            // 5 bytes. With a limit of 2 it stops before "b" and copies the rest, giving "-a-b".
            // In the counting pass out is null and just the steps are taken.
            for (;;) {
                if (max_rep >= 0 && done == size_t(max_rep)) {
                    if (out != nullptr) {
                        memcpy(out, p, size_t(top - p));
                    }
                    break;
                }
                if (out != nullptr) {
                    memcpy(out, rep.data, rep.len);
                    out += rep.len;
                }
                done++;
                if (p == top) {
                    break;
                }
                size_t n = by_char ? char_bytes(p, top) : 1;
                if (out != nullptr) {
                    memcpy(out, p, n);
                    out += n;
                }
                p += n;
            }
        } else if (out == nullptr) {
            // First pass: count the matches, keeping where the first ones are.
            const size_t limit = max_rep < 0 ? SIZE_MAX : size_t(max_rep);
            done = for_each_match(t.data, t.len, old.data, old.len, limit, [&marks, k = size_t(0)](size_t at) mutable {
                // Offsets beyond the 128 marks are counted but not stored.
                if (k < kMarks) {
                    marks[k] = at;
                }
                k++;
            });
        } else {
            // Second pass: the kept matches, then a search for any further ones.
            const uint8_t *p = t.data;
            // Bounded by the count of the first pass, so a limit needs no second check. After the
            // last mark p stands just behind that match, and a forward search from there finds the
            // same matches that were counted.
            for (; done < n_rep; done++) {
                const uint8_t *m =
                    done < kMarks ? t.data + marks[done] : find_subbytes(p, size_t(top - p), old.data, old.len, 1);
                out = copy_bytes(out, p, size_t(m - p));
                out = copy_bytes(out, rep.data, rep.len);
                p = m + old.len;
            }
            memcpy(out, p, size_t(top - p));
        }
        if (pass == 0) {
            n_rep = done;
            if (n_rep == 0) {
                return same_as_self(args[0], type);
            }
            size_t total = t.len;
            // The two cases keep the unsigned difference from wrapping. Replacing "--" by "+" in
            // "a--b--c" gives 7 - 2 * (2 - 1) = 5. The subtraction cannot go below zero, because
            // the matches do not overlap and so n_rep * old.len is at most t.len.
            if (rep.len >= old.len) {
                total = vl_size_add(total, vl_size_mul(n_rep, rep.len - old.len));
            } else {
                total -= n_rep * (old.len - rep.len);
            }
            vstr_init_len(&vstr, total);
            // The source texts do not move: str/bytes are immutable and nothing else runs.
            t = text_of(self);
            old = text_of(old_obj);
            rep = text_of(rep_obj);
            top = t.data + t.len;
            // A non-null out is what turns the next round of the loop into the writing pass.
            out = vstr.buf;
        }
    }
    return vl_obj_new_str_type_from_vstr(type, &vstr);
}

// direction picks the first or the last separator. "a=b=c" split at "=" gives "a", "=", "b=c" for
// partition, the last piece being 5 - 1 - 1 = 3 bytes long, and "a=b", "=", "c" for rpartition.
vl_obj_t str_partitioner(vl_obj_t self_in, vl_obj_t arg, int direction) {
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    vl_str_check_arg_type(type, arg);
    const vl_obj_t sep_obj = stable(arg);
    text_t sep = text_of(sep_obj);
    if (sep.len == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("empty separator"));
    }
    vl_obj_t result[3];
    result[0] = result[1] = result[2] = empty_of(type);
    const vl_obj_t self = stable(self_in);
    text_t t = text_of(self);
    const uint8_t *m = find_subbytes(t.data, t.len, sep.data, sep.len, direction);
    if (m == nullptr) {
        // Without a match the whole text goes to the front for partition and to the back for
        // rpartition; the other two items stay empty.
        result[direction > 0 ? 0 : 2] = same_as_self(self_in, type);
    } else {
        const size_t at = size_t(m - t.data);
        result[0] = vl_str_new_piece(type, t.data, at);
        // The separator object itself is reused when it is immutable and already has the type of
        // self. Otherwise its bytes are copied into a new object of that type.
        result[1] = vl_obj_get_type(arg) == type && !is_bytearray(type) ? arg
                                                                         : vl_obj_new_str_of_type(type, sep.data, sep.len);
        result[2] = vl_str_new_piece(type, t.data + at + sep.len, t.len - at - sep.len);
    }
    return vl_obj_new_tuple(3, result);
}

vl_obj_t str_partition(vl_obj_t self_in, vl_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}
vl_obj_t str_rpartition(vl_obj_t self_in, vl_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}

vl_obj_t str_center(vl_obj_t self_in, vl_obj_t width_in) {
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    const vl_int_t width = vl_obj_get_int(width_in);
    const vl_obj_t self = stable(self_in);
    text_t t = text_of(self);
    // The test for zero or less comes first, as a negative width would turn into a huge size_t in
    // the comparison after it.
    if (width <= 0 || size_t(width) <= t.len) {
        return same_as_self(self_in, type);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, size_t(width));
    // An odd amount of padding leaves the extra space on the right: "ab" in a width of 5 has 3
    // spaces to place, 1 on the left and 2 on the right.
    const size_t left = (size_t(width) - t.len) / 2;
    memset(vstr.buf, ' ', size_t(width));
    memcpy(vstr.buf + left, t.data, t.len);
    return vl_obj_new_str_type_from_vstr(type, &vstr);
}

// Converts byte for byte, so the length stays the same and can be fixed in advance. Bytes from
// 0x80 up are copied unchanged, which keeps multi-byte UTF-8 sequences whole but leaves letters
// outside ASCII as they are.
vl_obj_t str_caseconv(vl_obj_t self_in, unichar (*op)(unichar)) {
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    const vl_obj_t self = stable(self_in);
    text_t t = text_of(self);
    vstr_t vstr;
    vstr_init_len(&vstr, t.len);
    for (size_t i = 0; i < t.len; i++) {
        vstr.buf[i] = char(t.data[i] < 0x80 ? op(t.data[i]) : t.data[i]);
    }
    return vl_obj_new_str_type_from_vstr(type, &vstr);
}

vl_obj_t str_lower(vl_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}
vl_obj_t str_upper(vl_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}

// True when f accepts each byte. The loop would accept an empty text without a test, so that case
// is answered with False beforehand.
vl_obj_t str_uni_istype(vl_obj_t self_in, bool (*f)(unichar)) {
    text_t t = text_of(self_in);
    if (t.len == 0) {
        return vl_const_false;
    }
    for (size_t i = 0; i < t.len; i++) {
        if (!f(t.data[i])) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}

// Characters that are not letters are skipped, but at least one letter is required. For isupper,
// "A1" is true, "Ab" is false, and "12" is false because letter stays unset.
vl_obj_t str_uni_iscase(vl_obj_t self_in, bool (*f)(unichar)) {
    text_t t = text_of(self_in);
    bool letter = false;
    for (size_t i = 0; i < t.len; i++) {
        if (unichar_isalpha(t.data[i])) {
            letter = true;
            if (!f(t.data[i])) {
                return vl_const_false;
            }
        }
    }
    return vl_obj_new_bool(letter);
}

vl_obj_t str_isspace(vl_obj_t self_in) {
    return str_uni_istype(self_in, unichar_isspace);
}
vl_obj_t str_isalpha(vl_obj_t self_in) {
    return str_uni_istype(self_in, unichar_isalpha);
}
vl_obj_t str_isdigit(vl_obj_t self_in) {
    return str_uni_istype(self_in, unichar_isdigit);
}
vl_obj_t str_isupper(vl_obj_t self_in) {
    return str_uni_iscase(self_in, unichar_isupper);
}
vl_obj_t str_islower(vl_obj_t self_in) {
    return str_uni_iscase(self_in, unichar_islower);
}

// encode: a bytes that shares the bytes of self; the arguments are accepted, not looked at.
vl_obj_t str_encode(size_t n_args, const vl_obj_t *args) {
    (void)n_args;
    // The encoding is fixed to UTF-8 whatever the caller passed, since the constructor needs one
    // to turn a str into bytes.
    vl_obj_t a[2] = {args[0], vl_obj_new_qstr(VL_QSTR_utf_hyphen_8)};
    return vl_obj_bytes_make_new(&vl_type_bytes, 2, 0, a);
}

// decode: str(self, "utf-8") with the given arguments.
vl_obj_t bytes_decode(size_t n_args, const vl_obj_t *args) {
    // The defaults are set first and replaced by what the caller gave. n stays at 2 without an
    // error argument, so the third slot is not passed on in that case.
    vl_obj_t a[3] = {args[0], vl_obj_new_qstr(VL_QSTR_utf_hyphen_8), vl_const_none};
    size_t n = 2;
    if (n_args > 1) {
        a[1] = args[1];
    }
    if (n_args > 2) {
        a[2] = args[2];
        n = 3;
    }
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_str, make_new)(&vl_type_str, n, 0, a);
}

vl_obj_t bytes_hex_as_str(size_t n_args, const vl_obj_t *args) {
    return vl_obj_bytes_hex(n_args, args, &vl_type_str);
}

vl_obj_t bytes_fromhex_fun(vl_obj_t type_in, vl_obj_t data) {
    return vl_obj_bytes_fromhex(type_in, data);
}

VL_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex_fun);
// The class method wrapper supplies the type as the first argument, so the same function serves
// bytes and bytearray and builds the type it was called on.
VL_DEFINE_CONST_CLASSMETHOD_OBJ(bytes_fromhex_obj, &bytes_fromhex_fun_obj);

} // namespace

// ---- Hexadecimal -----------------------------------------------------------------------

vl_obj_t vl_obj_bytes_hex(size_t n_args, const vl_obj_t *args, const vl_obj_type_t *type) {
    vl_buffer_info_t info;
    vl_get_buffer_raise(args[0], &info, VL_BUFFER_READ);
    // Besides being quick, this keeps the length for a separated result from becoming 0 * 3 - 1,
    // which would wrap.
    if (info.len == 0) {
        return empty_of(type);
    }
    char sep = 0;
    if (n_args > 1) {
        size_t slen;
        const char *s = vl_obj_str_get_data(args[1], &slen);
        // The first byte of the separator is used. An empty string leaves sep at 0, the value that
        // stands for no separator.
        if (slen != 0) {
            sep = s[0];
        }
    }
    // Each byte gives two digits, plus one separator between neighbours. Three bytes take 3 * 3 -
    // 1 = 8 characters with a separator and 6 without.
    const size_t out_len = sep != 0 ? vl_size_mul(info.len, 3) - 1 : vl_size_mul(info.len, 2);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    // The buffer is read again: the allocation above may have run a collection, and a
    // bytearray's items are found through its record.
    vl_get_buffer_raise(args[0], &info, VL_BUFFER_READ);
    static const char digits[] = "0123456789abcdef";
    char *out = vstr.buf;
    const uint8_t *in = static_cast<const uint8_t *>(info.buf);
    for (size_t i = 0; i < info.len; i++) {
        if (i > 0 && sep != 0) {
            *out++ = sep;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 15];
    }
    return vl_obj_new_str_type_from_vstr(type, &vstr);
}

// Reads pairs of digits and allows white space between pairs but not inside one: "0a 1f" gives two
// bytes, while "0 a" raises.
vl_obj_t vl_obj_bytes_fromhex(vl_obj_t type_in, vl_obj_t data) {
    vl_buffer_info_t info;
    vl_get_buffer_raise(data, &info, VL_BUFFER_READ);
    vstr_t vstr;
    // An output byte uses up two input bytes, so half the input length is enough. "0a 1f" has 5
    // characters, which reserves 3 bytes for the 2 produced.
    vstr_init(&vstr, info.len / 2 + 1);
    // Fetched a second time because the allocation may have moved the bytes of a bytearray, and in
    // and top are taken from this result.
    vl_get_buffer_raise(data, &info, VL_BUFFER_READ);
    const uint8_t *in = static_cast<const uint8_t *>(info.buf);
    const uint8_t *top = in + info.len;
    while (in < top) {
        if (unichar_isspace(*in)) {
            in++;
            continue;
        }
        // The remaining length is tested first, so that in[1] is not read past the end when a
        // single digit is left over.
        if (top - in < 2 || !unichar_isxdigit(in[0]) || !unichar_isxdigit(in[1])) {
            vstr_clear(&vstr);
            vl_raise_ValueError(VL_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, uint8_t((unichar_xdigit_value(in[0]) << 4) | unichar_xdigit_value(in[1])));
        in += 2;
    }
    const vl_obj_type_t *type = vl_obj_to_ptr<const vl_obj_type_t>(type_in);
    return vl_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- Function objects and the method table ---------------------------------------------

constinit const vl_obj_fun_builtin_var_t vl_str_find_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_find}};
// The counts in vl_fun_sig include self, so 2 to 4 means self, the needle and the optional start
// and end. str_finder reads args[1] without looking at n_args and relies on the minimum of 2.
constinit const vl_obj_fun_builtin_var_t vl_str_rfind_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_rfind}};
constinit const vl_obj_fun_builtin_var_t vl_str_index_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_index}};
constinit const vl_obj_fun_builtin_var_t vl_str_rindex_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_rindex}};
// The separator is optional here, which is why str_split tests n_args before it reads args[1].
constinit const vl_obj_fun_builtin_var_t vl_str_split_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 3, false), {.var = str_split}};
constinit const vl_obj_fun_builtin_var_t vl_str_rsplit_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 3, false), {.var = str_rsplit}};
// A signature with true as its last value goes with the kw member, whose function also takes the
// keyword map. The flag and the member have to be changed together.
constinit const vl_obj_fun_builtin_var_t vl_str_splitlines_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, VL_OBJ_FUN_ARGS_MAX, true), {.kw = str_splitlines}};
constinit const vl_obj_fun_builtin_var_t vl_str_startswith_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_startswith}};
constinit const vl_obj_fun_builtin_var_t vl_str_endswith_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_endswith}};
constinit const vl_obj_fun_builtin_var_t vl_str_strip_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 2, false), {.var = str_strip}};
constinit const vl_obj_fun_builtin_var_t vl_str_lstrip_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 2, false), {.var = str_lstrip}};
constinit const vl_obj_fun_builtin_var_t vl_str_rstrip_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 2, false), {.var = str_rstrip}};
// The minimum of 3 lets str_replace read args[1] and args[2] unchecked; the fourth argument is the
// limit.
constinit const vl_obj_fun_builtin_var_t vl_str_replace_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(3, 4, false), {.var = str_replace}};
constinit const vl_obj_fun_builtin_var_t vl_str_count_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(2, 4, false), {.var = str_count}};
constinit const vl_obj_fun_builtin_var_t vl_str_hex_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 2, false), {.var = bytes_hex_as_str}};
constinit const vl_obj_fun_builtin_var_t vl_str_decode_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 3, false), {.var = bytes_decode}};
constinit const vl_obj_fun_builtin_var_t vl_str_encode_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, 3, false), {.var = str_encode}};
constinit const vl_obj_fun_builtin_var_t vl_str_format_obj = {
    {&vl_type_fun_builtin_var}, vl_fun_sig(1, VL_OBJ_FUN_ARGS_MAX, true), {.kw = vl_obj_str_format}};

VL_DEFINE_CONST_FUN_OBJ_2(vl_str_join_obj, str_join);
VL_DEFINE_CONST_FUN_OBJ_2(vl_str_partition_obj, str_partition);
VL_DEFINE_CONST_FUN_OBJ_2(vl_str_rpartition_obj, str_rpartition);
VL_DEFINE_CONST_FUN_OBJ_2(vl_str_center_obj, str_center);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_lower_obj, str_lower);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_upper_obj, str_upper);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_isspace_obj, str_isspace);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_isalpha_obj, str_isalpha);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_isdigit_obj, str_isdigit);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_isupper_obj, str_isupper);
VL_DEFINE_CONST_FUN_OBJ_1(vl_str_islower_obj, str_islower);

namespace {

// The one ordered table; each type's locals are a window of it.
constinit const vl_rom_map_elem_t str_method_table[32] = {
    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_PTR(&vl_array_append_obj)},
    {VL_ROM_QSTR(VL_QSTR_extend), VL_ROM_PTR(&vl_array_extend_obj)},
    {VL_ROM_QSTR(VL_QSTR_hex), VL_ROM_PTR(&vl_str_hex_obj)},
    {VL_ROM_QSTR(VL_QSTR_fromhex), VL_ROM_PTR(&bytes_fromhex_obj)},
    {VL_ROM_QSTR(VL_QSTR_decode), VL_ROM_PTR(&vl_str_decode_obj)},
    {VL_ROM_QSTR(VL_QSTR_find), VL_ROM_PTR(&vl_str_find_obj)},
    {VL_ROM_QSTR(VL_QSTR_rfind), VL_ROM_PTR(&vl_str_rfind_obj)},
    {VL_ROM_QSTR(VL_QSTR_index), VL_ROM_PTR(&vl_str_index_obj)},
    {VL_ROM_QSTR(VL_QSTR_rindex), VL_ROM_PTR(&vl_str_rindex_obj)},
    {VL_ROM_QSTR(VL_QSTR_join), VL_ROM_PTR(&vl_str_join_obj)},
    {VL_ROM_QSTR(VL_QSTR_split), VL_ROM_PTR(&vl_str_split_obj)},
    {VL_ROM_QSTR(VL_QSTR_splitlines), VL_ROM_PTR(&vl_str_splitlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_rsplit), VL_ROM_PTR(&vl_str_rsplit_obj)},
    {VL_ROM_QSTR(VL_QSTR_startswith), VL_ROM_PTR(&vl_str_startswith_obj)},
    {VL_ROM_QSTR(VL_QSTR_endswith), VL_ROM_PTR(&vl_str_endswith_obj)},
    {VL_ROM_QSTR(VL_QSTR_strip), VL_ROM_PTR(&vl_str_strip_obj)},
    {VL_ROM_QSTR(VL_QSTR_lstrip), VL_ROM_PTR(&vl_str_lstrip_obj)},
    {VL_ROM_QSTR(VL_QSTR_rstrip), VL_ROM_PTR(&vl_str_rstrip_obj)},
    {VL_ROM_QSTR(VL_QSTR_format), VL_ROM_PTR(&vl_str_format_obj)},
    {VL_ROM_QSTR(VL_QSTR_replace), VL_ROM_PTR(&vl_str_replace_obj)},
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&vl_str_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_partition), VL_ROM_PTR(&vl_str_partition_obj)},
    {VL_ROM_QSTR(VL_QSTR_rpartition), VL_ROM_PTR(&vl_str_rpartition_obj)},
    {VL_ROM_QSTR(VL_QSTR_center), VL_ROM_PTR(&vl_str_center_obj)},
    {VL_ROM_QSTR(VL_QSTR_lower), VL_ROM_PTR(&vl_str_lower_obj)},
    {VL_ROM_QSTR(VL_QSTR_upper), VL_ROM_PTR(&vl_str_upper_obj)},
    {VL_ROM_QSTR(VL_QSTR_isspace), VL_ROM_PTR(&vl_str_isspace_obj)},
    {VL_ROM_QSTR(VL_QSTR_isalpha), VL_ROM_PTR(&vl_str_isalpha_obj)},
    {VL_ROM_QSTR(VL_QSTR_isdigit), VL_ROM_PTR(&vl_str_isdigit_obj)},
    {VL_ROM_QSTR(VL_QSTR_isupper), VL_ROM_PTR(&vl_str_isupper_obj)},
    {VL_ROM_QSTR(VL_QSTR_islower), VL_ROM_PTR(&vl_str_islower_obj)},
    {VL_ROM_QSTR(VL_QSTR_encode), VL_ROM_PTR(&vl_str_encode_obj)},
};

// first and last are 1-based and inclusive, so 3 and 31 give 29 entries starting at index 2 of the
// table. Adding, removing or moving a table row shifts the later positions, and the windows below
// must then be adjusted, or types gain or lose methods silently.
#define STR_METHOD_WINDOW(var, first, last)                                                             \
    constinit const vl_obj_dict_t var = {{&vl_type_dict},                                               \
                                         {1, 1, 1, (last) - (first) + 1, (last) - (first) + 1,          \
                                          {.rom_table = str_method_table + ((first) - 1)}}}

} // namespace

// append and extend alone.
STR_METHOD_WINDOW(vl_obj_array_locals_dict, 1, 2);
// Everything but encode, the last row.
STR_METHOD_WINDOW(vl_obj_bytearray_locals_dict, 1, 31);
// Starts at hex, leaving out append and extend because bytes cannot change, and ends before
// encode.
STR_METHOD_WINDOW(vl_obj_bytes_locals_dict, 3, 31);
// Runs from find to encode, which leaves out hex, fromhex and decode. encode stands at the end of
// the table so that this window can include it while the two byte types stop one row earlier.
STR_METHOD_WINDOW(vl_obj_str_locals_dict, 6, 32);
