// Object handles and the generic operations: encodings, type lookup, printing, truth,
// equality, conversions, length, subscription, and the core's small types.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "heap_fixture.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "test_obj_util.h"

namespace {

// ---- Encodings -------------------------------------------------------------------------

enum Kind { SMALL_INT, POINTER, QSTR, IMMEDIATE, FLOAT };

// Counts how many of the five predicates accept the handle, so both an overlap and a gap between
// encodings are reported. FLOAT is the fallback at the end, so a handle that matches nothing also
// comes back as FLOAT, with the failure already recorded.
Kind kind_of(vl_obj_t h) {
    int n = int(vl_obj_is_small_int(h)) + int(vl_obj_is_obj(h)) + int(vl_obj_is_qstr(h)) +
            int(vl_obj_is_immediate(h)) + int(vl_obj_is_float(h));
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(n, 1) << "handle 0x" << std::hex << h << " matches " << n << " kinds";
    if (vl_obj_is_small_int(h)) {
        return SMALL_INT;
    }
    if (vl_obj_is_obj(h)) {
        return POINTER;
    }
    if (vl_obj_is_qstr(h)) {
        return QSTR;
    }
    if (vl_obj_is_immediate(h)) {
        return IMMEDIATE;
    }
    return FLOAT;
}

TEST(ObjEncoding, SmallIntRoundTripsAtBoundaries) {
    const vl_int_t values[] = {0, 1, -1, 2, -2, 12345, -12345, (1 << 29), -(1 << 29),
                               VL_SMALL_INT_MAX, VL_SMALL_INT_MIN, VL_SMALL_INT_MAX - 1, VL_SMALL_INT_MIN + 1};
    for (vl_int_t v : values) {
        ASSERT_TRUE(vl_small_int_fits(v)) << v;
        vl_obj_t h = vl_obj_new_small_int(v);
        EXPECT_EQ(kind_of(h), SMALL_INT) << v;
        EXPECT_EQ(vl_obj_small_int_value(h), v);
        // The value is made unsigned before the shift, so negative numbers wrap as 32-bit words: 5
        // gives 11, -1 gives 0xffffffff and -(1 << 30) gives 0x80000001.
        EXPECT_EQ(vl_obj_word32(h), (uint32_t(v) << 1) | 1u) << "the board's encoding (n << 1) | 1";
    }
    // One bit of the 32-bit word is the tag, which leaves 31 bits for a signed value. The list
    // below holds the nearest value beyond each end and the 32-bit extremes.
    EXPECT_EQ(VL_SMALL_INT_MAX, (1 << 30) - 1);
    EXPECT_EQ(VL_SMALL_INT_MIN, -(1 << 30));
    const int64_t outside[] = {int64_t(1) << 30, -(int64_t(1) << 30) - 1, INT32_MAX, INT32_MIN};
    for (int64_t v : outside) {
        EXPECT_FALSE(vl_small_int_fits(v)) << v;
    }
}

TEST(ObjEncoding, InternedStringsAndImmediates) {
    for (uint32_t id : {0u, 1u, 216u, 217u, 1208u, 1209u, 0x7fffu, 0xffffu}) {
        vl_obj_t h = vl_obj_new_qstr(qstr(id));
        EXPECT_EQ(kind_of(h), QSTR) << id;
        EXPECT_EQ(vl_obj_qstr_value(h), id);
        // An interned string's handle has 6 in its low four bits and the id above them: id 216
        // gives 0xd86, and the largest id here, 0xffff, gives 0xffff6.
        EXPECT_EQ(h, (vl_obj_t(id) << 4) | 6);
    }
    EXPECT_EQ(vl_const_none, vl_obj_t(0x0e));
    EXPECT_EQ(vl_const_false, vl_obj_t(0x1e));
    EXPECT_EQ(vl_const_true, vl_obj_t(0x3e));
    for (vl_obj_t h : {vl_const_none, vl_const_false, vl_const_true}) {
        EXPECT_EQ(kind_of(h), IMMEDIATE);
    }
    EXPECT_EQ(vl_obj_immediate_value(vl_const_true), 3u);
    // Null and the sentinel count as pointers, so vl_obj_is_obj alone doesn't show that a handle
    // may be dereferenced; code has to rule these two out first.
    EXPECT_EQ(kind_of(VL_OBJ_NULL), POINTER);
    EXPECT_EQ(kind_of(VL_OBJ_SENTINEL), POINTER);
}

// Floats are compared by bit pattern here because == treats 0.0 and -0.0 as equal and would hide a
// lost sign.
uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

TEST(ObjEncoding, FloatsWithZeroLowBitsRoundTripExactly) {
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1e30f, -1e-30f, 3.0f, 100.0f,
                            INFINITY, -INFINITY, std::ldexp(1.0f, -149) /* smallest denormal, low bits 01 */};
    for (float f : values) {
        vl_obj_t h = vl_obj_new_float(f);
        EXPECT_EQ(kind_of(h), FLOAT) << f;
        float back = vl_obj_float_value(h);
        uint32_t u = bits(f);
        // The two low bits of the float are not kept. Decoding fills them with a copy of bits 2
        // and 3, so a value comes back unchanged only if the two pairs already match. The smallest
        // denormal, 0x00000001, has 01 and 00 there and comes back as 0.0.
        uint32_t expect = (u & ~3u) | ((u >> 2) & 3u);
        EXPECT_EQ(bits(back), expect) << f;
        if ((u & 3) == ((u >> 2) & 3)) {
            EXPECT_EQ(bits(back), u) << "exact round trip of " << f;
        }
    }
    EXPECT_EQ(vl_obj_new_float(INFINITY), vl_obj_t(0x00000002)) << "positive infinity's handle";
    EXPECT_TRUE(std::isinf(vl_obj_float_value(vl_obj_new_float(-INFINITY))));
}

TEST(ObjEncoding, EveryNaNBecomesTheCanonicalHandle) {
    // Quiet and signalling NaNs with various payloads, some with the sign bit set. Sign and
    // payload are dropped, so one comparison with VL_FLOAT_NAN_HANDLE recognises a NaN's handle.
    const uint32_t nans[] = {0x7fc00000u, 0x7f800001u, 0xffc00000u, 0xffffffffu, 0x7fffffffu, 0x7fa00000u};
    for (uint32_t u : nans) {
        float f = std::bit_cast<float>(u);
        ASSERT_TRUE(std::isnan(f));
        vl_obj_t h = vl_obj_new_float(f);
        EXPECT_EQ(h, VL_FLOAT_NAN_HANDLE) << std::hex << u;
        EXPECT_TRUE(std::isnan(vl_obj_float_value(h)));
    }
}

TEST(ObjEncoding, LostLowBitsAreRefilledFromBitsTwoAndThree) {
    struct Case {
        uint32_t in;
        uint32_t out;
    };
    // Traced on the low four bits: 0xc is 1100, its 00 is replaced by 11 and gives 0xf; 6 is 0110,
    // its 10 is replaced by 01 and gives 5; 0xb is 1011, its 11 is replaced by 10 and gives 0xa.
    // The refill can thus move the bit pattern up or down.
    const Case cases[] = {
        {0x3f800001u, 0x3f800000u}, {0x3f800003u, 0x3f800000u}, {0x3f80000cu, 0x3f80000fu},
        {0x3f800005u, 0x3f800005u}, {0x3f800006u, 0x3f800005u}, {0xbf80000bu, 0xbf80000au},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bits(vl_obj_float_value(vl_obj_new_float(std::bit_cast<float>(c.in)))), c.out) << std::hex << c.in;
    }
    // Every non-NaN float encodes as a float handle and decodes by the rule.
    std::mt19937 rng(12345);
    for (int i = 0; i < 200000; i++) {
        uint32_t u = rng();
        float f = std::bit_cast<float>(u);
        if (std::isnan(f)) {
            continue;
        }
        vl_obj_t h = vl_obj_new_float(f);
        ASSERT_TRUE(vl_obj_is_float(h)) << std::hex << u;
        ASSERT_FALSE(vl_obj_is_qstr(h) || vl_obj_is_immediate(h) || vl_obj_is_small_int(h) || vl_obj_is_obj(h));
        ASSERT_EQ(bits(vl_obj_float_value(h)), (u & ~3u) | ((u >> 2) & 3u)) << std::hex << u;
    }
}

TEST(ObjEncoding, ConstantHandlesForTables) {
    // constexpr makes the build fail if VL_ROM_INT or VL_ROM_QSTR stops giving a constant
    // expression for these arguments. The negative number covers the sign as well.
    static constexpr vl_rom_obj_t c_int = VL_ROM_INT(-7);
    static constexpr vl_rom_obj_t c_q = VL_ROM_QSTR(VL_QSTR_dict);
    static const vl_rom_obj_t c_p = VL_ROM_PTR(&vl_type_dict);
    EXPECT_EQ(vl_obj_small_int_value(c_int.obj()), -7);
    EXPECT_EQ(vl_obj_qstr_value(c_q.obj()), VL_QSTR_dict);
    EXPECT_EQ(c_p.obj(), vl_obj_from_ptr(&vl_type_dict));
}

// ---- Types -----------------------------------------------------------------------------

TEST(ObjType, TypeOfEachHandleKind) {
    ObjHeap heap;
    struct Case {
        vl_obj_t h;
        const vl_obj_type_t *type;
    };
    // Small integers, interned strings, immediates and floats carry no object header, so their
    // type follows from the handle's encoding, with None told apart from the two bools. The
    // vl_type_dict row goes through the object itself: a type is an object too, and its type is
    // vl_type_type.
    const Case cases[] = {
        {vl_obj_new_small_int(3), &vl_type_int},
        {vl_obj_new_small_int(VL_SMALL_INT_MIN), &vl_type_int},
        {vl_obj_new_qstr(VL_QSTR_dict), &vl_type_str},
        {vl_obj_new_qstr(1), &vl_type_str},
        {vl_obj_new_qstr(0xfffe), &vl_type_str},
        {vl_const_none, &vl_type_NoneType},
        {vl_const_false, &vl_type_bool},
        {vl_const_true, &vl_type_bool},
        {vl_obj_new_float(1.5f), &vl_type_float},
        {vl_obj_new_float(INFINITY), &vl_type_float},
        {VL_FLOAT_NAN_HANDLE, &vl_type_float},
        {vl_obj_from_ptr(&vl_type_dict), &vl_type_type},
        {vl_const_empty_tuple, &vl_type_tuple},
        {vl_const_ellipsis, &vl_type_singleton},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_obj_get_type(c.h), c.type) << "handle 0x" << std::hex << c.h << " type "
                                                 << vl_obj_get_type_str(c.h);
    }
    EXPECT_STREQ(vl_obj_get_type_str(vl_const_none), "NoneType");
    EXPECT_STREQ(vl_obj_get_type_str(vl_obj_new_small_int(1)), "int");
}

vl_obj_t t_make_new(const vl_obj_type_t *, size_t, size_t, const vl_obj_t *) {
    return vl_obj_new_small_int(11);
}
void t_print(const vl_print_t *print, vl_obj_t, vl_print_kind_t) {
    vl_print_str(print, "T!");
}
vl_obj_t t_subscr(vl_obj_t, vl_obj_t index, vl_obj_t) {
    return index;
}
const vl_rom_map_elem_t t_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_value), VL_ROM_INT(42)},
};
VL_DEFINE_CONST_DICT(t_locals, t_locals_table);
// The order of the slots here fixes their numbers, which SlotsArePackedInDeclarationOrder checks.
// Moving or inserting a slot changes the expected 1 to 4.
VL_DEFINE_CONST_OBJ_TYPE(test_type_packed, VL_QSTR_object, VL_TYPE_FLAG_EQ_ANY_TYPE,
    subscr, t_subscr,
    print, t_print,
    locals_dict, &t_locals,
    make_new, t_make_new);
VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(test_type_empty, VL_QSTR_object, VL_TYPE_FLAG_NONE);

TEST(ObjType, SlotsArePackedInDeclarationOrder) {
    const vl_obj_type_t *t = &test_type_packed;
    EXPECT_EQ(t->base.type, &vl_type_type);
    EXPECT_EQ(t->flags, VL_TYPE_FLAG_EQ_ANY_TYPE);
    EXPECT_EQ(t->name, VL_QSTR_object);
    // Slot indexes count from 1 in the order of declaration, which leaves 0 to mean that the type
    // lacks the slot. The record therefore needs room only for the four slots it has.
    EXPECT_EQ(t->slot_index_subscr, 1);
    EXPECT_EQ(t->slot_index_print, 2);
    EXPECT_EQ(t->slot_index_locals_dict, 3);
    EXPECT_EQ(t->slot_index_make_new, 4);
    const uint8_t absent[] = {t->slot_index_call, t->slot_index_unary_op, t->slot_index_binary_op,
                              t->slot_index_attr, t->slot_index_iter, t->slot_index_buffer,
                              t->slot_index_protocol, t->slot_index_parent};
    for (uint8_t a : absent) {
        EXPECT_EQ(a, 0);
    }
    EXPECT_EQ(VL_OBJ_TYPE_GET_SLOT(t, make_new)(t, 0, 0, nullptr), vl_obj_new_small_int(11));
    EXPECT_EQ(VL_OBJ_TYPE_GET_SLOT(t, subscr)(VL_OBJ_NULL, vl_const_true, VL_OBJ_SENTINEL), vl_const_true);
    EXPECT_EQ(VL_OBJ_TYPE_GET_SLOT(t, locals_dict), &t_locals);
    EXPECT_EQ(VL_OBJ_TYPE_GET_SLOT_OR_NULL(t, call), nullptr);
    // Walks the index fields as one byte array that begins at slot_index_make_new. That field has
    // to stay first, and the others have to follow it without gaps.
    for (size_t i = 0; i < VL_TYPE_NUM_SLOTS; i++) {
        EXPECT_EQ((&test_type_empty.slot_index_make_new)[i], 0);
    }
#if UINTPTR_MAX == 0xffffffffu
    // Four slots of 4 bytes take 16, so the fixed part of the record has to be 20 bytes. A new
    // field there can change the total.
    EXPECT_EQ(sizeof(vl_obj_type_t) + 4 * sizeof(void *), 36u) << "a four-slot record is 36 bytes on the board";
#endif
}

TEST(ObjType, BuiltinTypeFlags) {
    ObjHeap heap;
    EXPECT_EQ(vl_type_fun_builtin_1.flags & 0x60, 0x60);
    EXPECT_EQ(vl_type_fun_builtin_var.flags & 0x60, 0x60);
    EXPECT_STREQ(qstr_str(vl_type_fun_builtin_2.name), "function");
    // A NaN is unequal to itself even though all NaNs share one handle, so two identical float
    // handles can't be called equal without a look at the value. The any-type flag goes with mixed
    // comparisons such as 1 == 1.0 and, for bool, True == 1; the equality test below checks the
    // results.
    EXPECT_TRUE(vl_type_float.flags & VL_TYPE_FLAG_EQ_IRREFLEXIVE);
    EXPECT_TRUE(vl_type_float.flags & VL_TYPE_FLAG_EQ_ANY_TYPE);
    EXPECT_TRUE(vl_type_bool.flags & VL_TYPE_FLAG_EQ_ANY_TYPE);
    for (const vl_obj_type_t *t : {&vl_type_str, &vl_type_int, &vl_type_float, &vl_type_bool, &vl_type_NoneType,
                                   &vl_type_list, &vl_type_tuple, &vl_type_dict, &vl_type_ordereddict}) {
        EXPECT_TRUE(t->flags & VL_TYPE_FLAG_JSON_OK) << qstr_str(t->name);
    }
    EXPECT_FALSE(vl_type_module.flags & VL_TYPE_FLAG_JSON_OK);
}

// ---- Printing, truth -------------------------------------------------------------------

TEST(ObjPrint, CoreValues) {
    ObjHeap heap;
    struct Case {
        vl_obj_t o;
        vl_print_kind_t kind;
        const char *text;
    };
    vl_obj_t base = vl_obj_from_ptr(vl_obj_malloc(vl_obj_base_t, &test_type_empty));
    heap_roots[0] = vl_obj_to_ptr(base);
    // The print kind changes the text: None becomes null in JSON, and repr puts quotes round a
    // string that str leaves bare. base has a type without a print slot, so it gets the type's
    // name in angle brackets. An exception raised while printing comes back from print_obj as
    // text, as the last row shows.
    const Case cases[] = {
        {vl_const_none, PRINT_REPR, "None"},
        {vl_const_none, PRINT_JSON, "null"},
        {vl_const_true, PRINT_STR, "True"},
        {vl_const_false, PRINT_REPR, "False"},
        {vl_const_true, PRINT_JSON, "true"},
        {vl_const_false, PRINT_JSON, "false"},
        {VL_OBJ_NULL, PRINT_REPR, "(nil)"},
        {vl_const_ellipsis, PRINT_REPR, "Ellipsis"},
        {vl_const_notimplemented, PRINT_STR, "NotImplemented"},
        {base, PRINT_REPR, "<object>"},
        {vl_obj_from_ptr(&vl_type_fun_builtin_1), PRINT_REPR, "<class 'function'>"},
        {vl_obj_new_qstr(VL_QSTR_dict), PRINT_STR, "dict"},
        {vl_obj_new_qstr(VL_QSTR_dict), PRINT_REPR, "'dict'"},
        {vl_const_empty_tuple, PRINT_REPR, "()"},
        // JSON needs a type that allows it.
        {vl_const_ellipsis, PRINT_JSON, "<raised TypeError>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(print_obj(c.o, c.kind), c.text);
    }
    EXPECT_EQ(raised_text([] { vl_obj_print_helper(&vl_plat_print, vl_obj_from_ptr(&vl_module_gc), PRINT_JSON); }),
              "TypeError: can't convert module to json");
}

TEST(ObjTruth, Rules) {
    ObjHeap heap;
    // The one item is None, which is false itself; the tuple is still true because its length
    // decides.
    vl_obj_t one_tuple = vl_obj_new_tuple(1, &vl_const_none);
    vl_obj_t empty_dict = vl_obj_new_dict(0);
    vl_obj_t bare = vl_obj_from_ptr(vl_obj_malloc(vl_obj_base_t, &test_type_empty));
    struct Case {
        vl_obj_t o;
        bool truth;
    };
    const Case cases[] = {
        {vl_const_none, false},
        {vl_const_false, false},
        {vl_const_true, true},
        {vl_obj_new_small_int(0), false},
        {vl_obj_new_small_int(-1), true},
        {vl_obj_new_float(0.0f), false},
        {vl_obj_new_float(0.25f), true},
        {vl_const_empty_tuple, false},
        {one_tuple, true},
        {empty_dict, false},
        {vl_obj_new_qstr(VL_QSTR_), false},
        {vl_obj_new_qstr(VL_QSTR_dict), true},
        {bare, true}, // neither bool nor len: true
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_obj_is_true(c.o), c.truth) << print_obj(c.o);
    }
}

// ---- Equality --------------------------------------------------------------------------

TEST(ObjEqual, SwapRules) {
    ObjHeap heap;
    vl_obj_t str_a = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>("a"), 1);
    vl_obj_t bytes_a = vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>("a"), 1);
    vl_obj_t str_dict = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>("dict"), 4);
    vl_obj_t q_a = vl_obj_new_qstr(VL_QSTR_a);
    vl_obj_t nan = VL_FLOAT_NAN_HANDLE;
    struct Case {
        const char *what;
        vl_obj_t a, b;
        bool equal;
    };
    // Mixed pairs such as 1 and 1.0 are listed in both orders because the result must not depend
    // on which operand comes first. The NaN row uses one handle on both sides and still expects
    // false, while two infinities with the same handle are equal.
    const Case cases[] = {
        {"1 == 1.0", vl_obj_new_small_int(1), vl_obj_new_float(1.0f), true},
        {"1.0 == 1", vl_obj_new_float(1.0f), vl_obj_new_small_int(1), true},
        {"2 == 1.0", vl_obj_new_small_int(2), vl_obj_new_float(1.0f), false},
        {"1 == 2", vl_obj_new_small_int(1), vl_obj_new_small_int(2), false},
        {"7 == 7", vl_obj_new_small_int(7), vl_obj_new_small_int(7), true},
        {"nan == nan (same handle)", nan, nan, false},
        {"inf == inf", vl_obj_new_float(INFINITY), vl_obj_new_float(INFINITY), true},
        {"'a' == b'a'", q_a, bytes_a, false},
        {"b'a' == 'a'", bytes_a, q_a, false},
        {"interned 'a' == str 'a'", q_a, str_a, true},
        {"str 'a' == interned 'a'", str_a, q_a, true},
        {"'dict' == 'a'", str_dict, str_a, false},
        {"None == None", vl_const_none, vl_const_none, true},
        {"None == 0", vl_const_none, vl_obj_new_small_int(0), false},
        {"True == 1", vl_const_true, vl_obj_new_small_int(1), true},
        {"1 == True", vl_obj_new_small_int(1), vl_const_true, true},
        {"False == 0.0", vl_const_false, vl_obj_new_float(0.0f), true},
        {"'a' == 1", q_a, vl_obj_new_small_int(1), false},
        {"() == ()", vl_const_empty_tuple, vl_const_empty_tuple, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_obj_equal(c.a, c.b), c.equal) << c.what;
        // Not-equal must be the exact opposite for each pair, NaN included, and it comes back as a
        // bool handle, not as a C++ bool.
        EXPECT_EQ(vl_obj_equal_not_equal(VL_BINARY_OP_NOT_EQUAL, c.a, c.b), vl_obj_new_bool(!c.equal)) << c.what;
    }
}

// ---- Conversions, length, subscription -------------------------------------------------

TEST(ObjConvert, IntAndFloat) {
    ObjHeap heap;
    // Starts at a value none of the conversions yields, so a call that returned true without
    // writing would be noticed.
    vl_int_t i = -99;
    EXPECT_TRUE(vl_obj_get_int_maybe(vl_const_true, &i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(vl_obj_get_int_maybe(vl_const_false, &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(vl_obj_get_int_maybe(vl_obj_new_small_int(VL_SMALL_INT_MIN), &i));
    EXPECT_EQ(i, VL_SMALL_INT_MIN);
    // The maybe forms report failure by returning false. A float is refused even when it is a
    // whole number, so nothing is truncated silently.
    EXPECT_FALSE(vl_obj_get_int_maybe(vl_obj_new_float(1.0f), &i));
    EXPECT_FALSE(vl_obj_get_int_maybe(vl_const_none, &i));
    vl_float_t f = 0;
    EXPECT_TRUE(vl_obj_get_float_maybe(vl_obj_new_small_int(-3), &f));
    EXPECT_EQ(f, -3.0f);
    EXPECT_TRUE(vl_obj_get_float_maybe(vl_const_true, &f));
    EXPECT_EQ(f, 1.0f);
    vl_float_t re = 0, im = 5;
    EXPECT_TRUE(vl_obj_get_complex_maybe(vl_obj_new_float(2.5f), &re, &im));
    EXPECT_EQ(re, 2.5f);
    EXPECT_EQ(im, 0.0f);
    EXPECT_EQ(raised_text([] { vl_obj_get_int(vl_obj_new_float(1.0f)); }), "TypeError: can't convert float to int");
    EXPECT_EQ(raised_text([] { vl_obj_get_float(vl_const_none); }), "TypeError: can't convert NoneType to float");
    EXPECT_EQ(raised_text([] {
                  vl_float_t a, b;
                  vl_obj_get_complex(vl_const_none, &a, &b);
              }),
              "TypeError: can't convert NoneType to complex");
}

TEST(ObjLen, AndSubscriptMessages) {
    ObjHeap heap;
    vl_obj_t items[2] = {vl_obj_new_small_int(10), vl_obj_new_small_int(20)};
    vl_obj_t t = vl_obj_new_tuple(2, items);
    heap_roots[0] = vl_obj_to_ptr(t);
    EXPECT_EQ(vl_obj_len(t), vl_obj_new_small_int(2));
    EXPECT_EQ(vl_obj_len(vl_obj_new_qstr(VL_QSTR_dict)), vl_obj_new_small_int(4));
    EXPECT_EQ(vl_obj_len_maybe(vl_const_none), VL_OBJ_NULL);
    // The third argument selects the operation: the sentinel loads, null deletes and another
    // handle is the value to store. Index -1 on two items becomes -1 + 2 = 1.
    EXPECT_EQ(vl_obj_subscr(t, vl_obj_new_small_int(-1), VL_OBJ_SENTINEL), items[1]);
    EXPECT_EQ(vl_obj_subscr(t, vl_const_true, VL_OBJ_SENTINEL), items[1]) << "bool indexes as int";
    struct Case {
        vl_obj_t index;
        vl_obj_t value;
        const char *message;
    };
    // Index -3 becomes -3 + 2 = -1, which is still out of range. The deletion and assignment rows
    // use the valid index 0, so their errors come from the operation and not from the index.
    const Case cases[] = {
        {vl_obj_new_small_int(5), VL_OBJ_SENTINEL, "IndexError: index out of range"},
        {vl_obj_new_small_int(-3), VL_OBJ_SENTINEL, "IndexError: index out of range"},
        {vl_obj_new_qstr(VL_QSTR_a), VL_OBJ_SENTINEL, "TypeError: tuple indices must be integers, not str"},
        {vl_obj_new_small_int(0), VL_OBJ_NULL, "TypeError: 'tuple' object doesn't support item deletion"},
        {vl_obj_new_small_int(0), vl_const_none, "TypeError: 'tuple' object doesn't support item assignment"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(raised_text([&] { vl_obj_subscr(t, c.index, c.value); }), c.message);
    }
    EXPECT_EQ(raised_text([] { vl_obj_len(vl_obj_new_small_int(5)); }), "TypeError: object of type 'int' has no len()");
    EXPECT_EQ(raised_text([] { vl_obj_subscr(vl_const_none, vl_obj_new_small_int(0), VL_OBJ_SENTINEL); }),
              "TypeError: 'NoneType' object isn't subscriptable");
}

TEST(ObjIndex, SliceBoundsClampAndElementsCheck) {
    ObjHeap heap;
    struct Case {
        vl_int_t index;
        bool is_slice;
        int expect; // -1: IndexError
    };
    // All rows use length 5. A negative index has the length added first: -5 gives 0, and -6 gives
    // -1, an error. A slice bound clamps instead: -9 gives -4 and then 0, 7 gives 5, and 5 itself
    // is valid as a bound.
    const Case cases[] = {
        {0, false, 0}, {4, false, 4}, {5, false, -1}, {-1, false, 4}, {-5, false, 0}, {-6, false, -1},
        {7, true, 5},  {-9, true, 0}, {-2, true, 3},  {5, true, 5},
    };
    for (const Case &c : cases) {
        // volatile because it is written inside a callable that may be left by a jump. catch_raise
        // gives back null when nothing was raised, and got is meaningful only then.
        volatile size_t got = 0;
        vl_obj_t exc = catch_raise([&] { got = vl_get_index(&vl_type_tuple, 5, vl_obj_new_small_int(c.index), c.is_slice); });
        if (c.expect < 0) {
            EXPECT_TRUE(vl_obj_is_type(exc, &vl_type_IndexError)) << c.index;
        } else {
            EXPECT_EQ(exc, VL_OBJ_NULL) << c.index;
            EXPECT_EQ(got, size_t(c.expect)) << c.index << (c.is_slice ? " slice" : "");
        }
    }
}

TEST(ObjArray, TupleAndListViewsAndErrors) {
    ObjHeap heap;
    vl_obj_t items[3] = {vl_obj_new_small_int(1), vl_obj_new_small_int(2), vl_obj_new_small_int(3)};
    vl_obj_t t = vl_obj_new_tuple(3, items);
    size_t len = 0;
    vl_obj_t *got = nullptr;
    vl_obj_get_array(t, &len, &got);
    EXPECT_EQ(len, 3u);
    // The pointer leads into the tuple itself, so it is valid only as long as the tuple is, and a
    // write through it would change the tuple.
    EXPECT_EQ(got, vl_obj_to_ptr<vl_obj_tuple_t>(t)->items) << "no copy";
    EXPECT_EQ(raised_text([&] { vl_obj_get_array_fixed_n(t, 2, &got); }),
              "ValueError: requested length 2 but object has length 3");
    EXPECT_EQ(raised_text([&] { vl_obj_get_array(vl_const_none, &len, &got); }),
              "TypeError: object 'NoneType' isn't a tuple or list");
}

TEST(ObjIter, GenericSubscriptIteratorAsksLengthEveryStep) {
    ObjHeap heap;
    // The list is filled by hand so that its length can be changed apart from its items. The third
    // item is already in place beyond len, and raising len to 3 is all it takes to expose it.
    vl_obj_list_t *l = vl_obj_malloc(vl_obj_list_t, &vl_type_list);
    l->items = m_new0(vl_obj_t, 4);
    l->alloc = 4;
    l->len = 2;
    l->items[0] = vl_obj_new_small_int(5);
    l->items[1] = vl_obj_new_small_int(6);
    l->items[2] = vl_obj_new_small_int(7);
    vl_obj_t list = vl_obj_from_ptr(l);
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_obj_generic_subscript_getiter(list, &buf);
    const vl_obj_type_t *it_type = vl_obj_get_type(it);
    // For this kind the iter slot holds the next function itself, which is why the slot can be
    // read as iternext below.
    ASSERT_EQ(vl_type_iter_kind(it_type), VL_TYPE_ITER_SELF);
    vl_iternext_fun_t next = VL_OBJ_TYPE_GET_SLOT_AS(it_type, iter, iternext);
    EXPECT_EQ(next(it), vl_obj_new_small_int(5));
    // The iterator has given out one of two items here. As it asks for the length at each step, it
    // goes on to 7 and reports the end, null, only after three items.
    l->len = 3; // the container grows while iterated
    EXPECT_EQ(next(it), vl_obj_new_small_int(6));
    EXPECT_EQ(next(it), vl_obj_new_small_int(7));
    EXPECT_EQ(next(it), VL_OBJ_NULL);
}

TEST(ObjId, HandlesAndPointers) {
    ObjHeap heap;
    EXPECT_EQ(vl_obj_id(vl_obj_new_small_int(5)), vl_obj_new_small_int(11)) << "the handle word itself";
    EXPECT_EQ(vl_obj_id(vl_const_none), vl_obj_new_small_int(0x0e));
    vl_obj_t d = vl_obj_new_dict(0);
    vl_obj_t id = vl_obj_id(d);
    vl_int_t v = 0;
    // A pointer's id comes back as a small integer if the address fits that range and as a larger
    // integer object otherwise, so the branch taken depends on where the heap lies.
    if (vl_obj_is_small_int(id)) {
        v = vl_obj_small_int_value(id);
        EXPECT_EQ(vl_obj_t(v), d);
    } else {
        EXPECT_TRUE(vl_obj_is_int(id));
    }
}

// ---- Native functions ------------------------------------------------------------------

vl_obj_t add2(vl_obj_t a, vl_obj_t b) {
    return vl_obj_new_small_int(vl_obj_small_int_value(a) + vl_obj_small_int_value(b));
}
VL_DEFINE_CONST_FUN_OBJ_2(add2_obj, add2);
vl_obj_t count_var(size_t n_args, const vl_obj_t *) {
    return vl_obj_new_small_int(vl_int_t(n_args));
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(count_var_obj, 1, 3, count_var);
vl_obj_t count_kw(size_t n_args, const vl_obj_t *, vl_map_t *kw) {
    // Positional arguments count as tens and keywords as units, so one number shows both: two of
    // each give 22.
    return vl_obj_new_small_int(vl_int_t(n_args * 10 + kw->used));
}
VL_DEFINE_CONST_FUN_OBJ_KW(count_kw_obj, 0, count_kw);

// Goes straight to the type's call slot without asking whether there is one, so f must be
// callable. args holds the positional values and then n_kw pairs of name and value.
vl_obj_t call(vl_obj_t f, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(f), call)(f, n_args, n_kw, args);
}

TEST(ObjFunNative, CallsCheckTheSignature) {
    ObjHeap heap;
    // One array serves all the calls: two positional values followed by the pairs a=1 and b=2, six
    // entries in all. Calls that take fewer arguments use only its front.
    vl_obj_t args[6] = {vl_obj_new_small_int(2), vl_obj_new_small_int(3), vl_obj_new_qstr(VL_QSTR_a),
                        vl_obj_new_small_int(1), vl_obj_new_qstr(VL_QSTR_b), vl_obj_new_small_int(2)};
    vl_obj_t add = vl_obj_from_ptr(&add2_obj);
    vl_obj_t var = vl_obj_from_ptr(&count_var_obj);
    vl_obj_t kw = vl_obj_from_ptr(&count_kw_obj);
    EXPECT_TRUE(vl_obj_is_callable(add));
    EXPECT_FALSE(vl_obj_is_callable(vl_const_none));
    EXPECT_EQ(call(add, 2, 0, args), vl_obj_new_small_int(5));
    EXPECT_EQ(call(var, 3, 0, args), vl_obj_new_small_int(3));
    // Keyword pairs follow the positional values and are seen as a fixed map.
    EXPECT_EQ(call(kw, 2, 2, args), vl_obj_new_small_int(22));
    struct Case {
        vl_obj_t f;
        size_t n_args, n_kw;
        const char *message;
    };
    // The second row has no positional arguments and one keyword, and the message is about the
    // keyword, so that check comes before the count. The range for count_var is 1 to 3, which 0
    // and 4 just miss.
    const Case cases[] = {
        {add, 1, 0, "TypeError: function takes 2 positional arguments but 1 were given"},
        {add, 0, 1, "TypeError: function doesn't take keyword arguments"},
        {var, 0, 0, "TypeError: function missing 1 required positional arguments"},
        {var, 4, 0, "TypeError: function expected at most 3 arguments, got 4"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(raised_text([&] { call(c.f, c.n_args, c.n_kw, args); }), c.message);
    }
}

// ---- bool, object, property, module ----------------------------------------------------

TEST(ObjBool, ConstructorAndIntegerBehaviour) {
    ObjHeap heap;
    vl_make_new_fun_t mk = VL_OBJ_TYPE_GET_SLOT(&vl_type_bool, make_new);
    vl_obj_t two[2] = {vl_obj_new_small_int(3), vl_const_none};
    EXPECT_EQ(mk(&vl_type_bool, 0, 0, nullptr), vl_const_false);
    EXPECT_EQ(mk(&vl_type_bool, 1, 0, two), vl_const_true);
    EXPECT_EQ(mk(&vl_type_bool, 1, 0, two + 1), vl_const_false);
    EXPECT_EQ(raised_text([&] { mk(&vl_type_bool, 2, 0, two); }),
              "TypeError: function expected at most 1 arguments, got 2");
    vl_unary_op_fun_t un = VL_OBJ_TYPE_GET_SLOT(&vl_type_bool, unary_op);
    EXPECT_EQ(un(VL_UNARY_OP_NEGATIVE, vl_const_true), vl_obj_new_small_int(-1));
    EXPECT_EQ(un(VL_UNARY_OP_INVERT, vl_const_false), vl_obj_new_small_int(-1));
    // True equals 1, so it must hash as 1 too, or the two could end up as different keys in a
    // dict.
    EXPECT_EQ(un(VL_UNARY_OP_HASH, vl_const_true), vl_obj_new_small_int(1));
    // An operation the type doesn't support is answered with null, not with an exception, and
    // vl_obj_len_maybe passes the same answer on.
    EXPECT_EQ(un(VL_UNARY_OP_LEN, vl_const_true), VL_OBJ_NULL) << "bool has no len";
    EXPECT_EQ(vl_obj_len_maybe(vl_const_true), VL_OBJ_NULL);
}

TEST(ObjObject, ConstructorAndNew) {
    ObjHeap heap;
    vl_make_new_fun_t mk = VL_OBJ_TYPE_GET_SLOT(&vl_type_object, make_new);
    vl_obj_t o = mk(&vl_type_object, 0, 0, nullptr);
    EXPECT_EQ(vl_obj_get_type(o), &vl_type_object);
    EXPECT_EQ(print_obj(o), "<object>");
    EXPECT_EQ(raised_text([&] { mk(&vl_type_object, 1, 0, &o); }),
              "TypeError: function takes 0 positional arguments but 1 were given");
    vl_obj_t new_fn = vl_type_lookup_member(&vl_type_object, VL_QSTR___new__);
    ASSERT_TRUE(vl_obj_is_type(new_fn, &vl_type_staticmethod));
    // The member is a static method wrapper, so the function inside has to be taken out before it
    // can be called. __init__ below is called as it is.
    vl_obj_t fun = vl_obj_to_ptr<vl_rom_obj_static_class_method_t>(new_fn)->fun.obj();
    vl_obj_t cls = vl_obj_from_ptr(&vl_type_dict);
    EXPECT_EQ(raised_text([&] { call(fun, 1, 0, &cls); }), "TypeError: __new__ arg must be a user-type");
    vl_obj_t init = vl_type_lookup_member(&vl_type_object, VL_QSTR___init__);
    EXPECT_EQ(call(init, 1, 0, &o), vl_const_none);
}

TEST(ObjProperty, ConstructorKeywordsAndReplacement) {
    ObjHeap heap;
    vl_make_new_fun_t mk = VL_OBJ_TYPE_GET_SLOT(&vl_type_property, make_new);
    vl_obj_t getter = vl_obj_from_ptr(&add2_obj);
    vl_obj_t setter = vl_obj_from_ptr(&count_var_obj);
    // property(getter, fdel=setter, doc=None)
    vl_obj_t args[5] = {getter, vl_obj_new_qstr(VL_QSTR_fdel), setter, vl_obj_new_qstr(VL_QSTR_doc), vl_const_none};
    vl_obj_t p = mk(&vl_type_property, 1, 2, args);
    const vl_obj_t *proxy = vl_obj_property_get(p);
    // The array holds getter, setter and deleter in this order, with None for a part not given.
    // doc is accepted as a keyword but has no place among the three.
    EXPECT_EQ(proxy[0], getter);
    EXPECT_EQ(proxy[1], vl_const_none);
    EXPECT_EQ(proxy[2], setter);
    vl_obj_t setter_meth = vl_type_lookup_member(&vl_type_property, VL_QSTR_setter);
    vl_obj_t sargs[2] = {p, setter};
    vl_obj_t p2 = call(setter_meth, 2, 0, sargs);
    EXPECT_NE(p2, p) << "a new property";
    EXPECT_EQ(vl_obj_property_get(p2)[1], setter);
    EXPECT_EQ(vl_obj_property_get(p2)[0], getter);
    EXPECT_EQ(vl_obj_property_get(p)[1], vl_const_none) << "the original is unchanged";
    vl_obj_t bad[2] = {vl_obj_new_qstr(VL_QSTR_a), vl_const_none};
    EXPECT_EQ(raised_text([&] { mk(&vl_type_property, 0, 1, bad); }), "TypeError: unexpected keyword argument 'a'");
}

vl_obj_t module_getattr(vl_obj_t name) {
    // Returns the length of the name, so the result shows which name was passed on.
    return vl_obj_new_small_int(vl_int_t(qstr_len(vl_obj_qstr_value(name))));
}
VL_DEFINE_CONST_FUN_OBJ_1(module_getattr_obj, module_getattr);

TEST(ObjModule, AttributesAndPrinting) {
    ObjHeap heap;
    vl_obj_t globals = vl_obj_new_dict(2);
    heap_roots[0] = vl_obj_to_ptr(globals);
    vl_obj_dict_store(globals, vl_obj_new_qstr(VL_QSTR___name__), qstr_obj("mymod"));
    vl_obj_t m = vl_obj_new_module_with_globals(vl_obj_to_ptr<vl_obj_dict_t>(globals));
    heap_roots[1] = vl_obj_to_ptr(m);
    vl_attr_fun_t attr = VL_OBJ_TYPE_GET_SLOT(&vl_type_module, attr);
    EXPECT_EQ(print_obj(m), "<module 'mymod'>");
    // Stored in the dict, not through the module, and still the module's text changes, because the
    // module uses this very dict and not a copy.
    vl_obj_dict_store(globals, vl_obj_new_qstr(VL_QSTR___file__), qstr_obj("/lib/mymod.py"));
    EXPECT_EQ(print_obj(m), "<module 'mymod' from '/lib/mymod.py'>");

    // dest carries both the request and the answer. Null in dest[0] asks for a load, and the value
    // comes back there. The sentinel asks for a store of dest[1], or for a delete when dest[1] is
    // null; dest[0] turns to null when that was done and stays the sentinel when it wasn't.
    vl_obj_t dest[2] = {VL_OBJ_SENTINEL, vl_obj_new_small_int(9)};
    attr(m, VL_QSTR_x, dest);
    EXPECT_EQ(dest[0], VL_OBJ_NULL) << "store handled";
    dest[0] = VL_OBJ_NULL;
    dest[1] = VL_OBJ_NULL;
    attr(m, VL_QSTR_x, dest);
    EXPECT_EQ(dest[0], vl_obj_new_small_int(9));
    dest[0] = VL_OBJ_NULL;
    attr(m, VL_QSTR___dict__, dest);
    EXPECT_EQ(dest[0], globals);
    dest[0] = VL_OBJ_NULL;
    attr(m, VL_QSTR_b, dest);
    EXPECT_EQ(dest[0], VL_OBJ_NULL) << "no such attribute";
    vl_obj_dict_store(globals, vl_obj_new_qstr(VL_QSTR___getattr__), vl_obj_from_ptr(&module_getattr_obj));
    dest[0] = VL_OBJ_NULL;
    // dict_keys is not in the globals, so __getattr__ gets the name, and its nine characters give
    // 9. This isn't the 9 that was stored under x.
    attr(m, VL_QSTR_dict_keys, dest);
    EXPECT_EQ(dest[0], vl_obj_new_small_int(9)) << "module __getattr__ called with the name";
    // Delete, then delete again (absent: not handled).
    dest[0] = VL_OBJ_SENTINEL;
    dest[1] = VL_OBJ_NULL;
    attr(m, VL_QSTR_x, dest);
    EXPECT_EQ(dest[0], VL_OBJ_NULL);
    dest[0] = VL_OBJ_SENTINEL;
    attr(m, VL_QSTR_x, dest);
    EXPECT_EQ(dest[0], VL_OBJ_SENTINEL);
    // A native module's fixed dict does not change.
    dest[0] = VL_OBJ_SENTINEL;
    dest[1] = vl_const_none;
    // The store is refused by leaving the sentinel in place, just as for the absent name above; a
    // load from the same module still works.
    attr(vl_obj_from_ptr(&vl_module_gc), VL_QSTR_collect, dest);
    EXPECT_EQ(dest[0], VL_OBJ_SENTINEL);
    dest[0] = VL_OBJ_NULL;
    attr(vl_obj_from_ptr(&vl_module_gc), VL_QSTR___name__, dest);
    EXPECT_EQ(dest[0], vl_obj_new_qstr(VL_QSTR_gc));
}

} // namespace
