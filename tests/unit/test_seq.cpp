// Lists, tuples, ranges, slices and the shared sequence helpers at the C level: the list's
// capacity rules and null spare slots, slice normalisation, byte comparison, repetition
// limits, range lengths near the word's limits, the quicksort against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "test_obj_util.h"

namespace {

// Drives the runtime's sequence objects from C++ by building them with the object constructors,
// reaching methods through the type's lookup and call slots, and then reading len, alloc and items
// straight out of the structures. A fresh 64 KiB heap serves each test. Objects that must live
// through later allocations have their pointers put in heap_roots, so a test that allocates more
// has to root what it still uses. Expected errors are captured by catch_raise or raised_text,
// which turn a raise into a value the test can compare. The wide tables of cases compare results
// with independent references: 64-bit arithmetic, std::string and std::sort.
class SeqTest : public ::testing::Test {
  protected:
    SeqTest() : heap(64 * 1024) {}
    ObjHeap heap;
};

vl_obj_t si(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

vl_obj_list_t *L(vl_obj_t o) {
    return vl_obj_to_ptr<vl_obj_list_t>(o);
}

// Every slot from len to alloc - 1 holds the null handle.
::testing::AssertionResult spare_slots_null(vl_obj_t list) {
    vl_obj_list_t *l = L(list);
    for (size_t i = l->len; i < l->alloc; i++) {
        if (l->items[i] != VL_OBJ_NULL) {
            return ::testing::AssertionFailure() << "slot " << i << " of " << l->alloc << " not null";
        }
    }
    return ::testing::AssertionSuccess();
}

// Finds the method on the type of self and calls it through the function type's call slot, with
// self as the first argument. The array has eight places and self takes one, so args may hold at
// most seven values.
vl_obj_t call_method(vl_obj_t self, qstr name, std::initializer_list<vl_obj_t> args) {
    vl_obj_t fun = vl_type_lookup_member(vl_obj_get_type(self), name);
    EXPECT_NE(fun, VL_OBJ_NULL) << qstr_str(name);
    vl_obj_t all[8];
    size_t n = 0;
    all[n++] = self;
    for (vl_obj_t a : args) {
        all[n++] = a;
    }
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(fun), call)(fun, n, 0, all);
}

TEST_F(SeqTest, ListCapacityFollowsTheGrowthAndShrinkRules) {
    vl_obj_t l = vl_obj_new_list(0, nullptr);
    heap_roots[0] = L(l);
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_TRUE(spare_slots_null(l));
    // append doubles when full: 4 -> 8 -> 16; nine items need 16.
    const size_t expect_alloc[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    // The fifth append finds 4 of 4 slots used and doubles to 8, and the ninth finds 8 of 8 and
    // doubles to 16. The spare slots are checked after every append because a reallocation brings
    // in new ones that must be nulled too.
    for (vl_int_t i = 0; i < 9; i++) {
        vl_obj_list_append(l, si(i));
        EXPECT_EQ(L(l)->alloc, expect_alloc[i]) << "after " << i + 1 << " appends";
        EXPECT_TRUE(spare_slots_null(l));
    }
    // pop shrinks to half when capacity > 4 and 2 * len < capacity: at 7 items, 16 -> 8.
    call_method(l, VL_QSTR_pop, {});
    // The first pop leaves 8 items, and 2 * 8 is not below 16, so the capacity stays. The next
    // leaves 7, and 14 < 16 halves it.
    EXPECT_EQ(L(l)->len, 8u);
    EXPECT_EQ(L(l)->alloc, 16u);
    call_method(l, VL_QSTR_pop, {});
    EXPECT_EQ(L(l)->len, 7u);
    EXPECT_EQ(L(l)->alloc, 8u);
    EXPECT_TRUE(spare_slots_null(l));
    // extend by a list that does not fit: exactly len + other + 4.
    vl_obj_t other = vl_obj_new_list(5, nullptr);
    heap_roots[1] = L(other);
    // The new list already has length 5, so its slots are filled directly instead of by append.
    for (size_t i = 0; i < 5; i++) {
        L(other)->items[i] = si(vl_int_t(100 + i));
    }
    // 7 + 5 = 12 items do not fit in 8 slots, so the new capacity is 12 + 4 = 16. The last item of
    // other, 104, lands at index 11.
    call_method(l, VL_QSTR_extend, {other});
    EXPECT_EQ(L(l)->len, 12u);
    EXPECT_EQ(L(l)->alloc, 16u);
    EXPECT_EQ(L(l)->items[11], si(104));
    EXPECT_TRUE(spare_slots_null(l));
    // clear: capacity 4 and empty.
    call_method(l, VL_QSTR_clear, {});
    EXPECT_EQ(L(l)->len, 0u);
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_TRUE(spare_slots_null(l));
    // A new list of n items has capacity max(n, 4).
    for (size_t n : {0u, 1u, 4u, 5u, 17u}) {
        vl_obj_t m = vl_obj_new_list(n, nullptr);
        EXPECT_EQ(L(m)->alloc, std::max<size_t>(n, 4)) << n;
        EXPECT_EQ(L(m)->len, n);
    }
}

TEST_F(SeqTest, SliceStoreGrowsExactlyAndShrinkNullsTheTail) {
    vl_obj_t l = vl_obj_new_list(0, nullptr);
    heap_roots[0] = L(l);
    for (vl_int_t i = 0; i < 4; i++) {
        vl_obj_list_append(l, si(i));
    }
    // l[1:2] = (7, 8, 9): 4 -> 6 items, capacity exactly 6.
    vl_obj_t items[3] = {si(7), si(8), si(9)};
    vl_obj_t t = vl_obj_new_tuple(3, items);
    heap_roots[1] = vl_obj_to_ptr<void>(t);
    vl_obj_t sl = vl_obj_new_slice(si(1), si(2), vl_const_none);
    heap_roots[2] = vl_obj_to_ptr<void>(sl);
    // One item is replaced by three, so 4 - 1 + 3 = 6. Unlike append, which would go from 4 to 8,
    // a slice store leaves no spare room.
    vl_obj_subscr(l, sl, t);
    EXPECT_EQ(L(l)->len, 6u);
    EXPECT_EQ(L(l)->alloc, 6u);
    EXPECT_EQ(print_obj(l), "[0, 7, 8, 9, 2, 3]");
    // del l[0:4]: shrink without reallocation, vacated slots null.
    vl_obj_t sl2 = vl_obj_new_slice(si(0), si(4), vl_const_none);
    // The null handle as the value asks for deletion. Two items remain in six slots; pop would
    // halve the capacity at this point, but slice deletion keeps it and only nulls slots 2 to 5.
    vl_obj_subscr(l, sl2, VL_OBJ_NULL);
    EXPECT_EQ(print_obj(l), "[2, 3]");
    EXPECT_EQ(L(l)->alloc, 6u);
    EXPECT_TRUE(spare_slots_null(l));
    // l[::2] = ... raises NotImplementedError.
    vl_obj_t sl3 = vl_obj_new_slice(vl_const_none, vl_const_none, si(2));
    vl_obj_t exc = catch_raise([&] { vl_obj_subscr(l, sl3, t); });
    ASSERT_NE(exc, VL_OBJ_NULL);
    EXPECT_TRUE(vl_obj_exception_match(exc, &vl_type_NotImplementedError));
}

// The first three fields are the slice as written, with None for an omitted part. The want fields
// are the bounds after normalising against len, where stop is exclusive.
struct SliceCase {
    vl_obj_t start, stop, step;
    vl_int_t len;
    vl_int_t want_start, want_stop, want_step;
};

TEST_F(SeqTest, SliceIndicesNormaliseAgainstALength) {
    const vl_obj_t N = vl_const_none;
    // A negative index first has the length added, so -2 becomes 3, and is then clamped. A
    // positive step clamps to 0..len: -100 gives 0 and 100 gives 5. A negative step clamps to
    // -1..len - 1: 10 gives 4, and -10 gives -1. A resulting -1 therefore means the place before
    // index 0, not the last item. Stop may stay below start, as in 3:1, and booleans count as 1
    // and 0.
    const SliceCase cases[] = {
        {N, N, N, 5, 0, 5, 1},
        {N, N, si(-1), 5, 4, -1, -1}, // only step -1 against 5
        {si(-2), N, N, 5, 3, 5, 1},
        {si(-100), si(100), N, 5, 0, 5, 1},
        {si(3), si(1), N, 5, 3, 1, 1},
        {si(10), N, si(-2), 5, 4, -1, -2},
        {si(-10), N, si(-1), 5, -1, -1, -1},
        {N, si(-10), si(-1), 5, 4, -1, -1},
        {N, si(2), si(-1), 5, 4, 2, -1},
        {N, N, si(3), 0, 0, 0, 3},
        {N, N, si(-1), 0, -1, -1, -1},
        {vl_const_true, vl_const_false, N, 5, 1, 0, 1},
    };
    for (const SliceCase &c : cases) {
        vl_obj_t s = vl_obj_new_slice(c.start, c.stop, c.step);
        vl_bound_slice_t b;
        vl_obj_slice_indices(s, c.len, &b);
        EXPECT_EQ(b.start, c.want_start) << print_obj(s) << " len " << c.len;
        EXPECT_EQ(b.stop, c.want_stop) << print_obj(s) << " len " << c.len;
        EXPECT_EQ(b.step, c.want_step) << print_obj(s) << " len " << c.len;
    }
    // Big integers are clamped like other values.
    vl_obj_t big = vl_obj_new_int_from_ll(int64_t(1) << 40);
    vl_obj_t nbig = vl_obj_new_int_from_ll(-(int64_t(1) << 40));
    vl_bound_slice_t b;
    vl_obj_slice_indices(vl_obj_new_slice(nbig, big, vl_const_none), 7, &b);
    EXPECT_EQ(b.start, 0);
    EXPECT_EQ(b.stop, 7);
    vl_obj_slice_indices(vl_obj_new_slice(big, nbig, si(-1)), 7, &b);
    EXPECT_EQ(b.start, 6);
    EXPECT_EQ(b.stop, -1);
    // A zero step.
    vl_obj_t zero = vl_obj_new_slice(N, N, si(0));
    EXPECT_EQ(raised_text([&] { vl_obj_slice_indices(zero, 3, &b); }), "ValueError: slice step cannot be zero");
}

TEST_F(SeqTest, FastSliceIndexesMakeCopyableBounds) {
    // step_one is the expected return value: true only for step 1, when the selected items form
    // one contiguous run.
    struct Case {
        vl_obj_t start, stop, step;
        size_t len;
        vl_int_t want_start, want_stop;
        bool step_one;
    };
    const vl_obj_t N = vl_const_none;
    // With step 1, raising stop to start makes 3:1 an empty run of length 0 instead of -2. With
    // step -1 over 5 items the normalised bounds 4 and -1 become 4 and min(4, -1) + 1 = 0. For 1:3
    // the result is 1 and min(1, 3) + 1 = 2.
    const Case cases[] = {
        {si(3), si(1), N, 5, 3, 3, true},      // stop raised to start
        {si(1), si(4), N, 5, 1, 4, true},
        {N, N, si(-1), 5, 4, 0, false},        // stop = min(start, stop) + 1
        {si(1), si(3), si(-1), 5, 1, 2, false},
        {N, N, si(2), 5, 0, 5, false},
    };
    for (const Case &c : cases) {
        vl_bound_slice_t b;
        bool one = vl_seq_get_fast_slice_indexes(c.len, vl_obj_new_slice(c.start, c.stop, c.step), &b);
        EXPECT_EQ(one, c.step_one);
        EXPECT_EQ(b.start, c.want_start);
        EXPECT_EQ(b.stop, c.want_stop);
    }
}

TEST_F(SeqTest, MultiplyLenRaisesBeyondTheSignedWord) {
    EXPECT_EQ(vl_seq_multiply_len(3, 4), 12u);
    EXPECT_EQ(vl_seq_multiply_len(0, size_t(1) << 31), 0u);
    EXPECT_EQ(vl_seq_multiply_len(1, size_t(INT32_MAX)), size_t(INT32_MAX));
    size_t r = 0;
    // 2 * 2^30 is 2^31, one above the largest signed 32-bit value. The next case, 2^40, would wrap
    // to 0 in 32 bits, so looking only at the product's sign would miss it.
    EXPECT_EQ(raised_text([&] { r = vl_seq_multiply_len(2, size_t(1) << 30); }), "OverflowError: small int overflow");
    EXPECT_EQ(raised_text([&] { r = vl_seq_multiply_len(size_t(1) << 20, size_t(1) << 20); }),
              "OverflowError: small int overflow");
    (void)r;
    const uint8_t src[3] = {1, 2, 3};
    uint8_t dest[9];
    // The caller supplies the destination, which must hold item size times length times count,
    // here 1 * 3 * 3 = 9 bytes.
    vl_seq_multiply(src, 1, 3, 3, dest);
    const uint8_t want[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    EXPECT_EQ(memcmp(dest, want, 9), 0);
}

TEST_F(SeqTest, ByteComparisonAgreesWithLexicographicOrder) {
    // The words cover prefixes, a byte above 0x7f and embedded zero bytes. Those with a zero byte
    // need the constructor that takes a length, since a plain literal would end at the zero.
    const std::string words[] = {"", "a", "ab", "abc", "abd", "b", "ba", "\xff", std::string("\0", 1),
                                 std::string("a\0", 2)};
    const vl_binary_op_t ops[] = {VL_BINARY_OP_LESS, VL_BINARY_OP_MORE, VL_BINARY_OP_EQUAL, VL_BINARY_OP_LESS_EQUAL,
                                  VL_BINARY_OP_MORE_EQUAL};
    for (const std::string &sa : words) {
        for (const std::string &sb : words) {
            // std::string compares bytes as unsigned, so "\xff" sorts last, and a proper prefix
            // sorts before the longer string. The function under test has to follow both rules.
            int c = sa.compare(sb);
            for (vl_binary_op_t op : ops) {
                bool want = op == VL_BINARY_OP_LESS ? c < 0
                            : op == VL_BINARY_OP_MORE ? c > 0
                            : op == VL_BINARY_OP_EQUAL ? c == 0
                            : op == VL_BINARY_OP_LESS_EQUAL ? c <= 0
                                                            : c >= 0;
                bool got = vl_seq_cmp_bytes(op, reinterpret_cast<const uint8_t *>(sa.data()), sa.size(),
                                            reinterpret_cast<const uint8_t *>(sb.data()), sb.size());
                EXPECT_EQ(got, want) << "op " << int(op) << " '" << sa << "' '" << sb << "'";
            }
        }
    }
}

TEST_F(SeqTest, RangeLengthInWideArithmetic) {
    // Every pair of bounds meets every step, including empty and backward ranges. Zero is left out
    // of the steps because the reference divides by the step.
    const vl_int_t bounds[] = {INT32_MIN, INT32_MIN + 1, -1000, -1, 0, 1, 7, 1000, INT32_MAX - 1, INT32_MAX};
    const vl_int_t steps[] = {INT32_MIN, -1000, -3, -1, 1, 2, 1000, INT32_MAX};
    for (vl_int_t a : bounds) {
        for (vl_int_t b : bounds) {
            for (vl_int_t s : steps) {
                // Reference: count the values exactly.
                int64_t want = 0;
                if (s > 0 && b > a) {
                    // Division rounded up: from 0 to 7 by 2 gives (7 + 1) / 2 = 4, for 0, 2, 4 and
                    // 6. The difference of the extreme bounds is 2^32 - 1, hence the 64-bit type.
                    want = (int64_t(b) - a + s - 1) / s;
                } else if (s < 0 && b < a) {
                    // The step is widened before it is negated because -INT32_MIN does not fit 32
                    // bits. From 7 down to 0 by -3 gives (7 + 3 - 1) / 3 = 3, for 7, 4 and 1.
                    want = (int64_t(a) - b + (-int64_t(s)) - 1) / -int64_t(s);
                }
                EXPECT_EQ(vl_range_len(a, b, s), want) << a << " " << b << " " << s;
            }
        }
    }
}

TEST_F(SeqTest, RangeIterationEndsAtTheWordsLimits) {
    struct Case {
        vl_int_t start, stop, step;
    };
    // In the first case the values are MAX - 5, MAX - 3 and MAX - 1, and one more step would leave
    // the 32-bit range. The iterator must end there rather than wrap to a negative value that is
    // again below stop.
    const Case cases[] = {{INT32_MAX - 5, INT32_MAX, 2}, {INT32_MIN + 6, INT32_MIN + 1, -2}, {INT32_MAX - 1, INT32_MAX, INT32_MAX},
                          {0, INT32_MAX, 1 << 30}, {INT32_MIN + 1, INT32_MAX, INT32_MAX}};
    for (const Case &c : cases) {
        vl_obj_t args[3] = {vl_obj_new_int(c.start), vl_obj_new_int(c.stop), vl_obj_new_int(c.step)};
        vl_obj_t r = VL_OBJ_NULL;
        ASSERT_EQ(raised_text([&] { r = VL_OBJ_TYPE_GET_SLOT(&vl_type_range, make_new)(&vl_type_range, 3, 0, args); }), "");
        vl_obj_iter_buf_t buf;
        vl_obj_t it = vl_getiter(r, &buf);
        int64_t n = 0;
        int64_t want = vl_range_len(c.start, c.stop, c.step);
        // Kept in 64 bits because it is advanced once more after the last value, possibly past the
        // word.
        int64_t expect_value = c.start;
        vl_obj_t v;
        // The count bound stops an iterator that never ends. One value too many is still counted,
        // so the comparison after the loop fails with want + 1.
        while ((v = vl_iternext(it)) != VL_OBJ_NULL && n <= want) {
            EXPECT_EQ(int64_t(vl_obj_get_int(v)), expect_value);
            expect_value += c.step;
            n++;
        }
        EXPECT_EQ(n, want) << c.start << " " << c.stop << " " << c.step;
    }
}

TEST_F(SeqTest, TupleEmptyIsSharedAndHashFollowsItems) {
    EXPECT_EQ(vl_obj_new_tuple(0, nullptr), vl_const_empty_tuple);
    vl_obj_t arg = vl_obj_new_list(0, nullptr);
    EXPECT_EQ(vl_obj_tuple_make_new(&vl_type_tuple, 1, 0, &arg), vl_const_empty_tuple);
    vl_obj_t items[2] = {si(1), qstr_obj("x")};
    vl_obj_t a = vl_obj_new_tuple(2, items);
    heap_roots[0] = vl_obj_to_ptr<void>(a);
    vl_obj_t b = vl_obj_new_tuple(2, items);
    heap_roots[1] = vl_obj_to_ptr<void>(b);
    // Comparing handles tests identity, so a and b are separate objects that must still hash alike
    // and compare equal.
    EXPECT_NE(a, b);
    EXPECT_EQ(vl_obj_hash(a), vl_obj_hash(b));
    EXPECT_TRUE(vl_obj_equal(a, b));
    EXPECT_EQ(vl_obj_tuple_make_new(&vl_type_tuple, 1, 0, &a), a) << "tuple(t) is t";
    EXPECT_EQ(print_obj(vl_obj_new_tuple(1, items)), "(1,)");
}

TEST_F(SeqTest, QuicksortAgreesWithStdSort) {
    // The fixed seed gives the same lists on each run, so a reported round can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; round++) {
        size_t n = rng() % 300;
        std::vector<vl_int_t> ref(n);
        // Every third round draws from only five values, -2 to 2, so the sort meets many
        // duplicates. The others range from -50000 to 49999.
        int spread = round % 3 == 0 ? 5 : 100000;
        for (auto &v : ref) {
            v = vl_int_t(rng() % spread) - spread / 2;
        }
        bool reverse = round % 2 == 1;
        vl_obj_t l = vl_obj_new_list(n, nullptr);
        heap_roots[0] = L(l);
        for (size_t i = 0; i < n; i++) {
            // Every fifth value a big integer, so both comparison paths run.
            L(l)->items[i] = i % 5 == 0 ? vl_obj_new_int_from_ll(int64_t(ref[i]) << 33) : si(ref[i]);
        }
        std::vector<int64_t> want(n);
        for (size_t i = 0; i < n; i++) {
            // The same rule by index as in the list, applied before sorting, because the position
            // decides which values are shifted.
            want[i] = i % 5 == 0 ? int64_t(ref[i]) << 33 : ref[i];
        }
        std::sort(want.begin(), want.end());
        if (reverse) {
            std::reverse(want.begin(), want.end());
        }
        // Only values are compared afterwards, so the order of equal items is not tested here.
        vl_obj_list_sort_in_place(l, vl_const_none, reverse);
        ASSERT_EQ(L(l)->len, n);
        for (size_t i = 0; i < n; i++) {
            ASSERT_EQ(vl_obj_int_get_ll_checked(L(l)->items[i]), want[i]) << "round " << round << " index " << i;
        }
    }
}

} // namespace
