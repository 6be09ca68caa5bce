// dict and OrderedDict: methods, operators, views, printing (including JSON).
#include <gtest/gtest.h>

#include "heap_fixture.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "test_obj_util.h"

namespace {

// Exercises plain and ordered dicts from creation to printing, with each test running on a heap
// that its own fixture instance sets up. Dicts come from make_dict or the runtime's constructors,
// then methods run through call_method and operators through binop, which go straight to the
// type's member table and slots. Expected errors are compared as text. Printed results depend on
// the type: an OrderedDict shows insertion order, while a plain dict shows slot order, which
// changes with the table size. Steps inside a test build on earlier ones, so moving one can change
// later lengths and orders.
class DictTest : public ::testing::Test {
  protected:
    DictTest() : heap(32 * 1024) {}
    ObjHeap heap;
};

vl_obj_t si(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

// Calls a method from the type's locals table with the given arguments (and keyword
// pairs after them).
vl_obj_t call_method(vl_obj_t self, qstr name, std::initializer_list<vl_obj_t> args, size_t n_kw = 0) {
    // The lookup goes through the type, so a method that the type lacks shows up here as
    // VL_OBJ_NULL, reported with its name.
    vl_obj_t fun = vl_type_lookup_member(vl_obj_get_type(self), name);
    EXPECT_NE(fun, VL_OBJ_NULL) << qstr_str(name);
    // Eight slots hold the receiver plus at most seven values, and a keyword pair uses two of
    // them.
    vl_obj_t all[8];
    size_t n = 0;
    if (vl_obj_is_type(fun, &vl_type_classmethod)) {
        // A classmethod is a wrapper around the real function, so it is unwrapped and gets the
        // type in place of the instance. That is how fromkeys knows which class to build.
        fun = vl_obj_to_ptr<vl_rom_obj_static_class_method_t>(fun)->fun.obj();
        all[n++] = vl_obj_from_ptr(vl_obj_get_type(self));
    } else {
        all[n++] = self;
    }
    for (vl_obj_t a : args) {
        all[n++] = a;
    }
    // Keyword pairs sit at the end and take two entries each. For move_to_end with key 2 and
    // last=False, n is 4 and n_kw is 1, so n_pos is 2: the receiver and the key.
    size_t n_pos = n - 2 * n_kw;
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(fun), call)(fun, n_pos, n_kw, all);
}

// Stores the pairs one by one in list order, so for an OrderedDict the list also fixes the
// insertion order that the tests expect.
vl_obj_t make_dict(const vl_obj_type_t *type, std::initializer_list<std::pair<vl_int_t, vl_int_t>> items) {
    vl_obj_t d = vl_obj_dict_make_new(type, 0, 0, nullptr);
    for (auto &kv : items) {
        vl_obj_dict_store(d, si(kv.first), si(kv.second));
    }
    return d;
}

// Calls the slot of the left operand's type directly, with no fallback to the right operand. An
// unsupported combination therefore comes back as VL_OBJ_NULL instead of an exception.
vl_obj_t binop(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(a), binary_op)(op, a, b);
}

TEST_F(DictTest, NewDictHasNoTableThenGrowsAlongTheList) {
    vl_obj_t d = vl_obj_new_dict(0);
    vl_map_t *map = vl_obj_dict_get_map(d);
    EXPECT_EQ(map->alloc, 0u);
    // Allocation after each store: the first store creates two slots, and a new step of two comes
    // only when the table is full, at the third and fifth stores.
    const size_t expect[] = {2, 2, 4, 4, 6};
    for (vl_int_t i = 0; i < 5; i++) {
        vl_obj_dict_store(d, si(i), si(i));
        EXPECT_EQ(map->alloc, expect[i]) << "after store " << i + 1;
    }
    EXPECT_EQ(vl_obj_dict_len(d), 5u);
}

TEST_F(DictTest, GetPopSetdefault) {
    vl_obj_t d = make_dict(&vl_type_dict, {{1, 10}});
    vl_obj_t missing = qstr_obj("missing");
    EXPECT_EQ(call_method(d, VL_QSTR_get, {si(1)}), si(10));
    EXPECT_EQ(call_method(d, VL_QSTR_get, {missing}), vl_const_none);
    EXPECT_EQ(call_method(d, VL_QSTR_get, {missing, si(3)}), si(3));
    EXPECT_EQ(raised_text([&] { call_method(d, VL_QSTR_pop, {missing}); }), "KeyError: missing");
    // With a default, pop returns it for a missing key instead of raising, and the default is not
    // stored.
    EXPECT_EQ(call_method(d, VL_QSTR_pop, {missing, si(5)}), si(5));
    EXPECT_EQ(call_method(d, VL_QSTR_setdefault, {qstr_obj("k")}), vl_const_none);
    EXPECT_EQ(vl_obj_dict_get(d, qstr_obj("k")), vl_const_none) << "setdefault stored None";
    EXPECT_EQ(call_method(d, VL_QSTR_setdefault, {qstr_obj("k"), si(9)}), vl_const_none) << "already there";
    EXPECT_EQ(call_method(d, VL_QSTR_setdefault, {si(2), si(20)}), si(20));
    EXPECT_EQ(call_method(d, VL_QSTR_pop, {si(1)}), si(10));
    // The dict started with key 1, gained "k" and 2 through setdefault, and lost 1 through pop,
    // which leaves two entries.
    EXPECT_EQ(vl_obj_dict_len(d), 2u);
    EXPECT_EQ(raised_text([&] { vl_obj_dict_get(d, si(1)); }), "KeyError: 1");
    EXPECT_EQ(raised_text([&] { vl_obj_dict_delete(d, si(1)); }), "KeyError: 1");
}

TEST_F(DictTest, PopitemAndEmptyError) {
    vl_obj_t od = make_dict(&vl_type_ordereddict, {{1, 10}, {2, 20}, {3, 30}});
    EXPECT_EQ(print_obj(call_method(od, VL_QSTR_popitem, {})), "(3, 30)") << "the newest entry of an OrderedDict";
    // A single entry keeps the popitem result independent of slot order.
    vl_obj_t d = make_dict(&vl_type_dict, {{5, 50}});
    EXPECT_EQ(print_obj(call_method(d, VL_QSTR_popitem, {})), "(5, 50)");
    EXPECT_EQ(raised_text([&] { call_method(d, VL_QSTR_popitem, {}); }), "KeyError: pop from empty dict");
    vl_obj_dict_store(d, si(5), si(51));
    EXPECT_EQ(vl_obj_dict_get(d, si(5)), si(51)) << "the tombstone is reused";
}

TEST_F(DictTest, OrderedDictPrintsInInsertionOrderAndMoveToEnd) {
    vl_obj_t od = make_dict(&vl_type_ordereddict, {{3, 1}, {1, 2}, {2, 3}});
    EXPECT_EQ(print_obj(od), "OrderedDict({3: 1, 1: 2, 2: 3})");
    // Moving a key carries its value along: the order 3, 1, 2 becomes 1, 2, 3, and key 3 still
    // maps to 1.
    call_method(od, VL_QSTR_move_to_end, {si(3)});
    EXPECT_EQ(print_obj(od), "OrderedDict({1: 2, 2: 3, 3: 1})");
    // With last=False the key goes to the front, here passed by keyword and two calls later by
    // position, so both ways of passing it are covered.
    call_method(od, VL_QSTR_move_to_end, {si(2), vl_obj_new_qstr(VL_QSTR_last), vl_const_false}, 1);
    EXPECT_EQ(print_obj(od), "OrderedDict({2: 3, 1: 2, 3: 1})");
    call_method(od, VL_QSTR_move_to_end, {si(3), vl_const_false});
    EXPECT_EQ(print_obj(od), "OrderedDict({3: 1, 2: 3, 1: 2})");
    EXPECT_EQ(raised_text([&] { call_method(od, VL_QSTR_move_to_end, {si(9)}); }), "KeyError: 9");
    EXPECT_EQ(vl_type_lookup_member(&vl_type_dict, VL_QSTR_move_to_end), VL_OBJ_NULL) << "only on OrderedDict";
}

TEST_F(DictTest, UpdateConstructorAndFromkeys) {
    vl_obj_t d = make_dict(&vl_type_dict, {{1, 1}});
    vl_obj_t pair_items[2] = {si(2), si(4)};
    vl_obj_t pair = vl_obj_new_tuple(2, pair_items);
    // update takes a sequence of key/value pairs, so the single pair (2, 4) is wrapped in an outer
    // one-element tuple.
    vl_obj_t seq = vl_obj_new_tuple(1, &pair);
    call_method(d, VL_QSTR_update, {seq, vl_obj_new_qstr(VL_QSTR_x), si(7)}, 1);
    EXPECT_EQ(vl_obj_dict_get(d, si(2)), si(4));
    EXPECT_EQ(vl_obj_dict_get(d, vl_obj_new_qstr(VL_QSTR_x)), si(7));
    // Three elements cannot form a key/value pair, which triggers the length error below. The same
    // array later serves as the keys for fromkeys.
    vl_obj_t three_items[3] = {si(1), si(2), si(3)};
    vl_obj_t three = vl_obj_new_tuple(3, three_items);
    vl_obj_t bad = vl_obj_new_tuple(1, &three);
    EXPECT_EQ(raised_text([&] { call_method(d, VL_QSTR_update, {bad}); }),
              "ValueError: dict update sequence has wrong length");
    call_method(d, VL_QSTR_update, {d});
    EXPECT_EQ(vl_obj_dict_len(d), 3u) << "updating from itself changes nothing";

    // Constructor arguments use the same layout as method calls: one positional source dict, then
    // the keyword pair b=8. The three entries of d plus b give the length of 4.
    vl_obj_t args[3] = {d, vl_obj_new_qstr(VL_QSTR_b), si(8)};
    vl_obj_t copy = vl_obj_dict_make_new(&vl_type_ordereddict, 1, 1, args);
    EXPECT_TRUE(vl_obj_dict_get_map(copy)->is_ordered);
    EXPECT_EQ(vl_obj_dict_len(copy), 4u);
    EXPECT_EQ(vl_obj_dict_get(copy, vl_obj_new_qstr(VL_QSTR_b)), si(8));

    vl_obj_t keys = vl_obj_new_tuple(3, three_items);
    vl_obj_t fk = call_method(vl_obj_new_dict(0), VL_QSTR_fromkeys, {keys, si(0)});
    EXPECT_EQ(vl_obj_get_type(fk), &vl_type_dict);
    // The order fits key modulo 3: key 3 lands in slot 0, key 1 in slot 1 and key 2 in slot 2. A
    // different initial table size would change this text.
    EXPECT_EQ(print_obj(fk), "{3: 0, 1: 0, 2: 0}") << "slot order of a 3-slot table";
    // The empty OrderedDict only supplies the type, and with no value argument each key gets None.
    vl_obj_t ofk = call_method(make_dict(&vl_type_ordereddict, {}), VL_QSTR_fromkeys, {keys});
    EXPECT_EQ(print_obj(ofk), "OrderedDict({1: None, 2: None, 3: None})") << "of the class it was called on";
    EXPECT_TRUE(vl_obj_is_dict_or_ordereddict(ofk));
    EXPECT_FALSE(vl_obj_is_dict_or_ordereddict(keys));
}

TEST_F(DictTest, CopyClearAndFixed) {
    vl_obj_t d = make_dict(&vl_type_dict, {{1, 2}, {3, 4}});
    vl_obj_t c = call_method(d, VL_QSTR_copy, {});
    EXPECT_EQ(vl_obj_dict_get_map(c)->alloc, vl_obj_dict_get_map(d)->alloc);
    vl_obj_dict_store(c, si(5), si(6));
    EXPECT_EQ(vl_obj_dict_len(d), 2u) << "the copy is independent";
    call_method(d, VL_QSTR_clear, {});
    EXPECT_EQ(vl_obj_dict_len(d), 0u);
    // clear drops the table itself, not just the entries.
    EXPECT_EQ(vl_obj_dict_get_map(d)->table, nullptr);
    // A native module's dict is fixed: every mutation raises TypeError.
    vl_obj_t fixed = vl_obj_from_ptr(vl_obj_to_ptr<vl_obj_module_t>(vl_obj_from_ptr(&vl_module_gc))->globals);
    EXPECT_EQ(raised_text([&] { vl_obj_dict_store(fixed, si(1), si(1)); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { call_method(fixed, VL_QSTR_clear, {}); }), "TypeError: ");
    // The key popped here exists, as the get below confirms, so the TypeError comes from the dict
    // being fixed and not from a missing key.
    EXPECT_EQ(raised_text([&] { call_method(fixed, VL_QSTR_pop, {vl_obj_new_qstr(VL_QSTR_collect)}); }),
              "TypeError: ");
    EXPECT_NE(call_method(fixed, VL_QSTR_get, {vl_obj_new_qstr(VL_QSTR_collect)}), vl_const_none);
    vl_obj_t fc = vl_obj_dict_copy(fixed);
    EXPECT_FALSE(vl_obj_dict_get_map(fc)->is_fixed) << "a copy is never fixed";
    vl_obj_dict_store(fc, si(1), si(1));
    // Seven entries copied from the module plus the new key 1. Adding or removing a global in the
    // gc module changes this number.
    EXPECT_EQ(vl_obj_dict_len(fc), 8u);
}

TEST_F(DictTest, EqualityRules) {
    vl_obj_t a = make_dict(&vl_type_dict, {{1, 2}, {3, 4}});
    // Same pairs as a but stored in the opposite order, which must not matter between plain dicts.
    vl_obj_t b = make_dict(&vl_type_dict, {{3, 4}, {1, 2}});
    vl_obj_t c = make_dict(&vl_type_dict, {{1, 2}, {3, 5}});
    vl_obj_t oa = make_dict(&vl_type_ordereddict, {{1, 2}, {3, 4}});
    vl_obj_t ob = make_dict(&vl_type_ordereddict, {{3, 4}, {1, 2}});
    struct Case {
        vl_obj_t x, y;
        bool equal;
    };
    const Case cases[] = {
        {a, b, true}, {a, c, false}, {oa, ob, false} /* order matters between OrderedDicts */,
        {oa, make_dict(&vl_type_ordereddict, {{1, 2}, {3, 4}}), true},
        // Different types, neither asking other types: never equal, either way round.
        {oa, a, false}, {a, oa, false},
        {a, si(1), false},
    };
    for (const Case &cs : cases) {
        EXPECT_EQ(vl_obj_equal(cs.x, cs.y), cs.equal) << print_obj(cs.x) << " == " << print_obj(cs.y);
    }
}

TEST_F(DictTest, OperatorsAndSubscription) {
    vl_obj_t a = make_dict(&vl_type_dict, {{1, 2}});
    vl_obj_t b = make_dict(&vl_type_dict, {{1, 9}, {4, 5}});
    vl_obj_t u = binop(VL_BINARY_OP_OR, a, b);
    // The right operand's value wins for the shared key 1. Key 4 was added later but prints first,
    // which fits key modulo 2 in a two-slot table: 4 goes to slot 0 and 1 to slot 1.
    EXPECT_EQ(print_obj(u), "{4: 5, 1: 9}") << "slot order";
    EXPECT_EQ(vl_obj_dict_len(a), 1u) << "| leaves the left operand";
    EXPECT_EQ(binop(VL_BINARY_OP_OR, a, si(1)), VL_OBJ_NULL);
    // The in-place form changes the left dict and returns that same object, so a holds keys 1 and
    // 4 from here on.
    EXPECT_EQ(binop(VL_BINARY_OP_INPLACE_OR, a, b), a);
    EXPECT_EQ(vl_obj_dict_len(a), 2u);
    EXPECT_EQ(binop(VL_BINARY_OP_CONTAINS, a, si(4)), vl_const_true);
    EXPECT_EQ(binop(VL_BINARY_OP_CONTAINS, a, si(7)), vl_const_false);
    EXPECT_EQ(vl_obj_len(a), si(2));
    EXPECT_TRUE(vl_obj_is_true(a));
    EXPECT_FALSE(vl_obj_is_true(vl_obj_new_dict(0)));
    // The third argument selects the action: a real value stores, VL_OBJ_SENTINEL loads and
    // VL_OBJ_NULL deletes. The final load then fails because the key is gone.
    vl_obj_subscr(a, si(8), si(80));
    EXPECT_EQ(vl_obj_subscr(a, si(8), VL_OBJ_SENTINEL), si(80));
    vl_obj_subscr(a, si(8), VL_OBJ_NULL);
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(a, si(8), VL_OBJ_SENTINEL); }), "KeyError: 8");
    EXPECT_EQ(raised_text([&] { vl_obj_hash(a); }), "TypeError: unsupported type for __hash__: 'dict'");
}

TEST_F(DictTest, ViewsIterateAndPrint) {
    vl_obj_t d = make_dict(&vl_type_ordereddict, {{1, 10}, {2, 20}});
    vl_obj_t keys = call_method(d, VL_QSTR_keys, {});
    vl_obj_t values = call_method(d, VL_QSTR_values, {});
    vl_obj_t items = call_method(d, VL_QSTR_items, {});
    EXPECT_EQ(print_obj(keys), "dict_keys([1, 2])");
    EXPECT_EQ(print_obj(values), "dict_values([10, 20])");
    EXPECT_EQ(print_obj(items), "dict_items([(1, 10), (2, 20)])");
    EXPECT_EQ(vl_obj_len(values), si(2));
    EXPECT_EQ(binop(VL_BINARY_OP_CONTAINS, keys, si(2)), vl_const_true);
    EXPECT_EQ(binop(VL_BINARY_OP_CONTAINS, values, si(10)), VL_OBJ_NULL) << "only keys views answer in";
    EXPECT_EQ(vl_obj_hash(values), vl_int_t(vl_obj_word32(values) >> 2)) << "values hash by identity";
    EXPECT_EQ(raised_text([&] { vl_obj_hash(keys); }), "TypeError: unsupported type for __hash__: 'dict_view'");
    // Views see later changes of the dict.
    vl_obj_dict_store(d, si(3), si(30));
    EXPECT_EQ(print_obj(keys), "dict_keys([1, 2, 3])");
    // The dict's own iterator yields keys, built in the caller's buffer.
    vl_obj_iter_buf_t buf;
    vl_obj_t it = VL_OBJ_TYPE_GET_SLOT(&vl_type_ordereddict, iter)(d, &buf);
    EXPECT_EQ(vl_obj_to_ptr<void>(it), static_cast<void *>(&buf));
    vl_iternext_fun_t next = VL_OBJ_TYPE_GET_SLOT_AS(vl_obj_get_type(it), iter, iternext);
    EXPECT_EQ(next(it), si(1));
    EXPECT_EQ(next(it), si(2));
    EXPECT_EQ(next(it), si(3));
    // Exhaustion is signalled by VL_OBJ_NULL, not by an exception.
    EXPECT_EQ(next(it), VL_OBJ_NULL);
    EXPECT_FALSE(vl_obj_is_true(call_method(vl_obj_new_dict(0), VL_QSTR_items, {})));
}

TEST_F(DictTest, PrintingPlainAndJson) {
    vl_obj_t d = vl_obj_dict_make_new(&vl_type_ordereddict, 0, 0, nullptr);
    vl_obj_dict_store(d, qstr_obj("a"), qstr_obj("b"));
    vl_obj_dict_store(d, si(1), vl_const_none);
    // The value replaces None, but the entry keeps its original key and position, so it prints as
    // 1: 0.5 in second place.
    vl_obj_dict_store(d, vl_const_true, vl_obj_new_float(0.5f)); // True == 1: the same key
    vl_obj_dict_store(d, vl_obj_new_float(2.5f), vl_const_false);
    EXPECT_EQ(print_obj(d, PRINT_STR), "OrderedDict({'a': 'b', 1: 0.5, 2.5: False})") << "values in repr form";
    CaptureBuf buf;
    buf.len = 0;
    // Supplies the item and key separators for the JSON form. Both come without spaces, hence the
    // compact expected text.
    vl_print_ext_t ext = {{&buf, capture_strn}, ",", ":"};
    vl_obj_t exc = catch_raise([&] { vl_obj_print_helper(&ext.base, d, PRINT_JSON); });
    EXPECT_EQ(exc, VL_OBJ_NULL);
    EXPECT_EQ(std::string(buf.data, buf.len), "{\"a\":\"b\",\"1\":0.5,\"2.5\":false}")
        << "non-string keys go between quotes";
    vl_obj_t nested = vl_obj_new_dict(0);
    // The key is fine for JSON but the module value is not, so the error has to come out of
    // printing a nested value.
    vl_obj_dict_store(nested, qstr_obj("k"), vl_obj_from_ptr(&vl_module_gc));
    buf.len = 0;
    exc = catch_raise([&] { vl_obj_print_helper(&ext.base, nested, PRINT_JSON); });
    EXPECT_EQ(exc_line(exc), "TypeError: can't convert module to json");
    EXPECT_EQ(print_obj(vl_obj_new_dict(0)), "{}");
}

} // namespace

namespace {

// The dict is its own value, so printing recurses without end until the stack limit stops it with
// a RuntimeError.
TEST_F(DictTest, PrintingADictThatHoldsItselfEndsInRuntimeError) {
    vl_obj_t d = vl_obj_new_dict(0);
    heap_roots[0] = vl_obj_to_ptr(d);
    vl_obj_dict_store(d, si(1), d);
    // The limit is shared thread state, so it is saved here and put back before the assertion.
    // print_obj reports the exception as text, which lets control reach the restoring line.
    size_t saved = VL_STATE_THREAD(stack_limit);
    VL_STATE_THREAD(stack_limit) = 32 * 1024; // well inside the test thread's stack
    std::string out = print_obj(d);
    VL_STATE_THREAD(stack_limit) = saved;
    EXPECT_EQ(out, "<raised RuntimeError>");
}

} // namespace
