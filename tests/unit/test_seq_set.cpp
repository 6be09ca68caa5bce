// Sets at the C level: table sizes and slot order, copy keeping the table, the frozenset
// hash formula, pop from the lowest slot, intersection_update taking over the new table.
#include <gtest/gtest.h>

#include "heap_fixture.h"
#include "py/map.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "test_obj_util.h"

namespace {

// Looks inside the hash tables of sets and frozensets while calling their methods through the type
// slots, as a script would. An item's slot starts from its hash modulo the table size, so the
// printed order depends on both the table size and the order of insertion. The tests use small
// integers, whose slots can be worked out by hand, and keep live objects in heap_roots.
class SetTest : public ::testing::Test {
  protected:
    SetTest() : heap(32 * 1024) {}
    ObjHeap heap;
};

vl_obj_t si(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

// Reaches the inner table of a set or a frozenset; both are read through the same object layout.
vl_set_t *S(vl_obj_t o) {
    return &vl_obj_to_ptr<vl_obj_set_t>(o)->set;
}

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

TEST_F(SetTest, DisplaysSizeTheTableForTheirItemsAndPrintInSlotOrder) {
    vl_obj_t items[3] = {si(1), si(2), si(3)};
    vl_obj_t s = vl_obj_new_set(3, items);
    heap_roots[0] = vl_obj_to_ptr<void>(s);
    EXPECT_EQ(S(s)->alloc, 3u);
    EXPECT_EQ(S(s)->used, 3u);
    // Small integers hash to themselves: 3 % 3 = 0, 1, 2.
    EXPECT_EQ(print_obj(s), "{3, 1, 2}");
    EXPECT_EQ(print_obj(s, PRINT_STR), "{3, 1, 2}");
    // pop takes the lowest filled slot.
    EXPECT_EQ(call_method(s, VL_QSTR_pop, {}), si(3));
    EXPECT_EQ(print_obj(s), "{1, 2}");
    vl_obj_t empty = vl_obj_new_set(0, nullptr);
    EXPECT_EQ(print_obj(empty), "set()");
    // An empty set has no table at all, unlike an empty list, which starts with four slots.
    EXPECT_EQ(S(empty)->alloc, 0u);
}

TEST_F(SetTest, CopyKeepsTheTableAndFrozenHashIsTheSumFormula) {
    vl_obj_t items[4] = {si(5), si(-7), qstr_obj("ab"), si(40)};
    vl_obj_t args[1] = {vl_obj_new_tuple(4, items)};
    heap_roots[0] = vl_obj_to_ptr<void>(args[0]);
    vl_obj_t f = VL_OBJ_TYPE_GET_SLOT(&vl_type_frozenset, make_new)(&vl_type_frozenset, 1, 0, args);
    heap_roots[1] = vl_obj_to_ptr<void>(f);
    EXPECT_TRUE(vl_obj_is_type(f, &vl_type_frozenset));
    vl_obj_t c = call_method(f, VL_QSTR_copy, {});
    heap_roots[2] = vl_obj_to_ptr<void>(c);
    EXPECT_TRUE(vl_obj_is_type(c, &vl_type_frozenset));
    EXPECT_NE(c, f);
    // Must hold before the loop, which indexes both tables up to the capacity of f.
    ASSERT_EQ(S(c)->alloc, S(f)->alloc);
    EXPECT_EQ(S(c)->used, S(f)->used);
    for (size_t i = 0; i < S(f)->alloc; i++) {
        // Comparing slot by slot is stricter than set equality: the copy must also iterate and
        // print in the same order.
        EXPECT_EQ(S(c)->table[i], S(f)->table[i]) << "slot " << i;
    }
    // The sum starts from the type's address, cut to a word, and adds each item's hash. Unsigned
    // addition wraps and ignores order, so the slot layout cannot affect the result. The mask then
    // brings it into the non-negative small integer range.
    vl_uint_t h = vl_uint_t(reinterpret_cast<uintptr_t>(&vl_type_frozenset));
    for (vl_obj_t it : items) {
        h += vl_uint_t(vl_obj_hash(it));
    }
    EXPECT_EQ(vl_obj_hash(f), vl_int_t(h & vl_uint_t(VL_SMALL_INT_MAX)));
    EXPECT_EQ(vl_obj_hash(c), vl_obj_hash(f));
    // A set is not hashable.
    vl_obj_t s = vl_obj_new_set(4, items);
    // rfind from position 0 is a prefix test, so the exception type is fixed but the message is
    // not.
    EXPECT_EQ(raised_text([&] { vl_obj_hash(s); }).rfind("TypeError", 0), 0u);
}

TEST_F(SetTest, IntersectionUpdateTakesOverTheNewTable) {
    vl_obj_t items[6] = {si(1), si(2), si(3), si(4), si(5), si(6)};
    vl_obj_t s = vl_obj_new_set(6, items);
    heap_roots[0] = vl_obj_to_ptr<void>(s);
    vl_obj_t other_items[3] = {si(6), si(2), si(9)};
    vl_obj_t other = vl_obj_new_tuple(3, other_items);
    heap_roots[1] = vl_obj_to_ptr<void>(other);
    // The tuple is walked in order: 6 and 2 are in the set, 9 is not. Both hash to slot 0 of 2, so
    // 6 takes it and 2 moves to slot 1. A capacity of 2 instead of 6 shows that the old table was
    // replaced.
    call_method(s, VL_QSTR_intersection_update, {other});
    // Built from nothing by adding 6 then 2: the table grew 0 -> 2.
    EXPECT_EQ(S(s)->used, 2u);
    EXPECT_EQ(S(s)->alloc, 2u);
    EXPECT_EQ(print_obj(s), "{6, 2}");
    // Intersection with itself: unchanged; difference_update with itself: empty.
    call_method(s, VL_QSTR_intersection_update, {s});
    EXPECT_EQ(S(s)->used, 2u);
    call_method(s, VL_QSTR_difference_update, {s});
    EXPECT_EQ(S(s)->used, 0u);
    EXPECT_EQ(print_obj(s), "set()");
}

} // namespace
