// Runtime operations: operators with their small-integer rules, calls with star
// expansion, attributes, iteration, unpacking, names, sys.
#include "test_vm_support.h"

#include <functional>

#include "py/argcheck.h"
#include "py/objint.h"

namespace {

// GoogleTest builds a new fixture object for each test, so a VmFixture is constructed before the
// test body runs and destroyed after it. The objects a test creates belong to that VM and must not
// be kept for another test.
struct RuntimeTest : ::testing::Test {
    VmFixture vm;
};

// The printer writes into a growable vstr. The 16 is just its starting size: the 31 digits of
// 2**100 pass through here too. The text is copied into a std::string before vstr_clear releases
// the buffer.
std::string repr(vl_obj_t o) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vl_obj_print_helper(&print, o, PRINT_REPR);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

// The repr of what f returns, or "!Type: message" for what it raises.
std::string eval(const std::function<vl_obj_t()> &f) {
    // The exception alone decides which text is returned; result stays null when f raises. The
    // leading "!" keeps a raised message apart from a repr, so one expected string per table row
    // can describe either outcome.
    vl_obj_t result = VL_OBJ_NULL;
    vl_obj_t exc = catch_raise([&] { result = f(); });
    if (exc != VL_OBJ_NULL) {
        return "!" + exc_text(exc);
    }
    return repr(result);
}

// The value must lie between VL_SMALL_INT_MIN and VL_SMALL_INT_MAX. In the tables, larger integers
// appear just as expected results, never as operands made here.
vl_obj_t I(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

TEST_F(RuntimeTest, SmallIntegerBinaryOperations) {
    // The first rows show the limits: MAX + 1 is 1073741824, so MAX is 2^30 - 1, and MIN - 1 is
    // -1073741825, so MIN is -2^30. Results past these limits must come out as exact larger
    // integers, not wrap.
    const vl_int_t MIN = VL_SMALL_INT_MIN, MAX = VL_SMALL_INT_MAX;
    // Division rounds down and the remainder takes the divisor's sign: -7 // 2 is -4, leaving -7 +
    // 8 = 1, while 7 % -2 is 7 - 8 = -1. MIN // -1 is the one floor division here whose result
    // leaves the small range. A right shift of 100 settles at 0 or -1 by sign, and a negative
    // exponent gives a float.
    struct {
        vl_binary_op_t op;
        vl_int_t a, b;
        const char *want;
    } cases[] = {
        {VL_BINARY_OP_ADD, MAX, 1, "1073741824"},
        {VL_BINARY_OP_ADD, MAX, MAX, "2147483646"},
        {VL_BINARY_OP_SUBTRACT, MIN, 1, "-1073741825"},
        {VL_BINARY_OP_MULTIPLY, MAX, 2, "2147483646"},
        {VL_BINARY_OP_MULTIPLY, MAX, MAX, "1152921502459363329"},
        {VL_BINARY_OP_LSHIFT, 1, 31, "2147483648"},
        {VL_BINARY_OP_LSHIFT, 1, 40, "1099511627776"},
        {VL_BINARY_OP_RSHIFT, 1, 100, "0"},
        {VL_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {VL_BINARY_OP_LSHIFT, 1, -1, "!ValueError: negative shift count"},
        {VL_BINARY_OP_RSHIFT, 1, -1, "!ValueError: negative shift count"},
        {VL_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4"},
        {VL_BINARY_OP_MODULO, -7, 2, "1"},
        {VL_BINARY_OP_MODULO, 7, -2, "-1"},
        {VL_BINARY_OP_FLOOR_DIVIDE, MIN, -1, "1073741824"},
        {VL_BINARY_OP_TRUE_DIVIDE, 1, 0, "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_FLOOR_DIVIDE, 1, 0, "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_MODULO, 1, 0, "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_DIVMOD, 1, 0, "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {VL_BINARY_OP_POWER, 2, 100, "1267650600228229401496703205376"},
        {VL_BINARY_OP_POWER, 2, -1, "0.5"},
        {VL_BINARY_OP_LESS, 1, 2, "True"},
        {VL_BINARY_OP_MORE_EQUAL, 1, 2, "False"},
        {VL_BINARY_OP_EQUAL, 5, 5, "True"},
        {VL_BINARY_OP_NOT_EQUAL, 5, 5, "False"},
        {VL_BINARY_OP_INPLACE_ADD, 2, 3, "5"},
        {VL_BINARY_OP_AND, 12, 10, "8"},
        {VL_BINARY_OP_XOR, 12, 10, "6"},
        {VL_BINARY_OP_POWER, -2, -2, "0.25"},
        {VL_BINARY_OP_POWER, 0, -1, "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_IN, 1, 2, "!TypeError: 'int' object isn't iterable"},
    };
    for (auto &c : cases) {
        // The rows share this line, so the operator number and both operands are added to the
        // failure text to tell which row failed.
        EXPECT_EQ(eval([&] { return vl_binary_op(c.op, I(c.a), I(c.b)); }), c.want)
            << int(c.op) << " " << c.a << " " << c.b;
    }
}

TEST_F(RuntimeTest, UnaryOperations) {
    // Small integers have one more negative value than positive ones, so both negating MIN and
    // taking its absolute value give 2^30, one above MAX. The error rows expect the Python method
    // name, such as __neg__, in the message.
    struct {
        vl_unary_op_t op;
        vl_obj_t arg;
        const char *want;
    } cases[] = {
        {VL_UNARY_OP_NEGATIVE, I(VL_SMALL_INT_MIN), "1073741824"},
        {VL_UNARY_OP_ABS, I(VL_SMALL_INT_MIN), "1073741824"},
        {VL_UNARY_OP_INVERT, I(0), "-1"},
        {VL_UNARY_OP_NOT, I(0), "True"},
        {VL_UNARY_OP_NOT, vl_const_none, "True"},
        {VL_UNARY_OP_NEGATIVE, vl_const_none, "!TypeError: unsupported type for __neg__: 'NoneType'"},
        {VL_UNARY_OP_INVERT, vl_const_empty_tuple, "!TypeError: unsupported type for __invert__: 'tuple'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(eval([&] { return vl_unary_op(c.op, c.arg); }), c.want);
    }
    // Equal strings hash equally whether interned or not.
    vl_obj_t interned = vl_obj_new_qstr(qstr_from_str("hash me"));
    vl_obj_t copy = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const uint8_t *>("hash me"), 7);
    // The hash comparison is meaningful just when the copy is a separate string object. If the
    // runtime returned an interned string, both sides would take the same path, so the check is
    // skipped.
    if (!vl_obj_is_qstr(copy)) {
        EXPECT_EQ(vl_unary_op(VL_UNARY_OP_HASH, interned), vl_unary_op(VL_UNARY_OP_HASH, copy));
    }
    // INT_MAYBE of something without a conversion gives null, not an error.
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_INT_MAYBE, vl_const_empty_tuple), VL_OBJ_NULL);
}

TEST_F(RuntimeTest, GenericDispatchAndExceptionMatch) {
    vl_obj_t ve = vl_obj_from_ptr(&vl_type_ValueError);
    // The second item is not an exception class. Matching a ValueError stops at the first item and
    // gives True, while a KeyError passes it, reaches 5 and raises TypeError. The membership rows
    // use the same tuple: 5 is found there, 6 is not.
    vl_obj_t tuple_items[2] = {ve, I(5)};
    vl_obj_t tup = vl_obj_new_tuple(2, tuple_items);
    vl_obj_t value_error = vl_obj_new_exception(&vl_type_ValueError);
    vl_obj_t key_error = vl_obj_new_exception(&vl_type_KeyError);
    // An in-place operator without support is reported under the plain name, __sub__. The left
    // side of an exception match may be an instance or a class, and base classes match: KeyError
    // against LookupError. For membership the right operand is the container, so the error names
    // its type.
    struct {
        std::function<vl_obj_t()> f;
        const char *want;
    } cases[] = {
        {[&] { return vl_binary_op(VL_BINARY_OP_ADD, I(1), vl_const_none); },
         "!TypeError: unsupported types for __add__: 'int', 'NoneType'"},
        {[&] { return vl_binary_op(VL_BINARY_OP_INPLACE_SUBTRACT, vl_const_none, I(1)); },
         "!TypeError: unsupported types for __sub__: 'NoneType', 'int'"},
        {[&] { return vl_binary_op(VL_BINARY_OP_EXCEPTION_MATCH, value_error, tup); }, "True"},
        {[&] { return vl_binary_op(VL_BINARY_OP_EXCEPTION_MATCH, key_error, tup); },
         "!TypeError: unsupported types for : 'KeyError', 'int'"},
        {[&] { return vl_binary_op(VL_BINARY_OP_EXCEPTION_MATCH, key_error, vl_obj_from_ptr(&vl_type_LookupError)); },
         "True"},
        {[&] { return vl_binary_op(VL_BINARY_OP_EXCEPTION_MATCH, ve, vl_obj_from_ptr(&vl_type_Exception)); },
         "True"},
        {[&] { return vl_binary_op(VL_BINARY_OP_IN, I(5), tup); }, "True"},
        {[&] { return vl_binary_op(VL_BINARY_OP_IN, I(6), tup); }, "False"},
        {[&] { return vl_binary_op(VL_BINARY_OP_IN, I(6), vl_const_none); },
         "!TypeError: 'NoneType' object isn't iterable"},
        {[&] { return vl_binary_op(VL_BINARY_OP_IS, tup, tup); }, "True"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(eval(c.f), c.want);
    }
}

// A native function with keywords that returns (n_args, args..., keyword count).
vl_obj_t record_call(size_t n_args, const vl_obj_t *args, vl_map_t *kw) {
    // The result holds the positional arguments, then the keyword count, then the value of keyword
    // x, or None without it: a call f(9, x=5) gives (9, 1, 5). At most 12 arguments are copied, so
    // with the two extra entries 14 of the 16 slots can be used.
    vl_obj_t items[16];
    size_t n = 0;
    for (size_t i = 0; i < n_args && n < 12; i++) {
        items[n++] = args[i];
    }
    items[n++] = vl_obj_new_small_int(vl_int_t(kw->used));
    vl_map_elem_t *e = vl_map_lookup(kw, vl_obj_new_qstr(VL_QSTR_x), VL_MAP_LOOKUP);
    items[n++] = e != nullptr ? e->value : VL_OBJ_NULL == 0 ? vl_const_none : vl_const_none;
    return vl_obj_new_tuple(n, items);
}
// The 0 is the minimum number of positional arguments, which lets the f(x=5, *()) row below arrive
// with none.
VL_DEFINE_CONST_FUN_OBJ_KW(record_call_obj, 0, record_call);

TEST_F(RuntimeTest, CallsWithStarExpansion) {
    vl_obj_t fun = vl_obj_from_ptr(&record_call_obj);
    vl_obj_t three[3] = {I(0), I(1), I(2)};
    vl_obj_t tup = vl_obj_new_tuple(3, three);
    vl_obj_t lst = vl_obj_new_list(3, three);
    vl_obj_t kwargs = vl_obj_new_dict(1);
    vl_obj_dict_store(kwargs, vl_obj_new_qstr(VL_QSTR_x), I(1));
    // A dict accepts an integer key, so building this one succeeds; the error must come from the
    // call, when the keys become keyword names.
    vl_obj_t bad_kwargs = vl_obj_new_dict(1);
    vl_obj_dict_store(bad_kwargs, I(3), I(1));
    // The last entry is a bit mask over the positional arguments: bit 0 expands the first, bit 1
    // the second. So f(9, *lst) uses 2 and f(*tup, *tup) uses 3. A ** mapping is instead a pair
    // with a null name, and counts as one keyword in n_kw.
    struct {
        std::initializer_list<vl_obj_t> args; // function, positional..., (name, value)..., star bits
        size_t n_pos, n_kw;
        const char *want;
    } cases[] = {
        // f(*tup, **{'x': 1})
        {{fun, tup, VL_OBJ_NULL, kwargs, I(1)}, 1, 1, "(0, 1, 2, 1, 1)"},
        // f(9, *lst)
        {{fun, I(9), lst, I(2)}, 2, 0, "(9, 0, 1, 2, 0, None)"},
        // f(*tup, *tup)
        {{fun, tup, tup, I(3)}, 2, 0, "(0, 1, 2, 0, 1, 2, 0, None)"},
        // f(x=5, *())
        {{fun, vl_const_empty_tuple, vl_obj_new_qstr(VL_QSTR_x), I(5), I(1)}, 1, 1, "(1, 5)"},
        // f(**{3: 1})
        {{fun, VL_OBJ_NULL, bad_kwargs, I(0)}, 0, 1, "!TypeError: keywords must be strings"},
        // f(*5)
        {{fun, I(5), I(1)}, 1, 0, "!TypeError: 'int' object isn't iterable"},
    };
    for (auto &c : cases) {
        vl_obj_t args[12];
        size_t n = 0;
        for (vl_obj_t o : c.args) {
            args[n++] = o;
        }
        // The counts describe the call before expansion, positional in the low byte and keywords
        // in the next: f(*tup, **{'x': 1}) passes 1 | (1 << 8) = 257, though the function receives
        // three positional arguments.
        EXPECT_EQ(eval([&] { return vl_call_method_n_kw_var(false, c.n_pos | (c.n_kw << 8), args); }), c.want);
        // Checked after the raising rows as well: an exception during expansion must not leave
        // space taken on the Python stack, or later calls would have less of it.
        EXPECT_EQ(vl_pystack_usage(), 0u);
    }
    EXPECT_EQ(eval([] { return vl_call_function_0(I(1)); }), "!TypeError: 'int' object isn't callable");
}

TEST_F(RuntimeTest, AttributesAndNames) {
    vl_obj_t int_type = vl_obj_from_ptr(&vl_type_int);
    // The rows run in order and share the VM's names. The NameError row for x must come before the
    // row that stores 7 in x, or the global lookup would find it.
    struct {
        std::function<vl_obj_t()> f;
        const char *want;
    } cases[] = {
        {[] { return vl_load_attr(I(1), VL_QSTR_x); }, "!AttributeError: 'int' object has no attribute 'x'"},
        {[&] { return vl_load_attr(int_type, VL_QSTR_x); },
         "!AttributeError: type object 'int' has no attribute 'x'"},
        {[] { return vl_load_attr(I(1), VL_QSTR___class__); }, "<class 'int'>"},
        {[] {
             // The store is expected to raise, so the None that follows just satisfies the
             // lambda's return type; if the store succeeded, the row would fail with "None".
             vl_store_attr(I(1), VL_QSTR_x, I(2));
             return vl_const_none;
         },
         "!AttributeError: can't set attribute 'x'"},
        {[] { return vl_load_global(VL_QSTR_x); }, "!NameError: name 'x' isn't defined"},
        {[] { return vl_load_name(VL_QSTR_ValueError); }, "<class 'ValueError'>"},
        {[] {
             vl_store_name(VL_QSTR_x, I(7));
             return vl_load_name(VL_QSTR_x);
         },
         "7"},
        {[] {
             vl_delete_name(VL_QSTR_key);
             return vl_const_none;
         },
         "!KeyError: key"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(eval(c.f), c.want);
    }
    // The builtins override dict is searched after the globals.
    vl_obj_t over = vl_obj_new_dict(1);
    // No global named key exists yet, so the lookup falls through to this dict and gives 3. After
    // the global is stored, the same lookup must give 4, because a global hides the override.
    vl_obj_dict_store(over, vl_obj_new_qstr(VL_QSTR_key), I(3));
    VL_STATE_VM(vl_module_builtins_override_dict) = vl_obj_to_ptr<vl_obj_dict_t>(over);
    EXPECT_EQ(eval([] { return vl_load_global(VL_QSTR_key); }), "3");
    vl_store_global(VL_QSTR_key, I(4));
    EXPECT_EQ(eval([] { return vl_load_global(VL_QSTR_key); }), "4");
}

TEST_F(RuntimeTest, Unpacking) {
    vl_obj_t three[3] = {I(1), I(2), I(3)};
    vl_obj_t tup = vl_obj_new_tuple(3, three);
    vl_obj_t one_list = vl_obj_new_list(1, three);
    // Values are written last first, so out[0] holds the final target. For vl_unpack_ex the low
    // byte counts the targets before the star and the next byte those after it: a, *b, c = (1, 2,
    // 3) passes 1 | (1 << 8) and reads "3 [2] 1". With 3 before and 1 after, four items are needed
    // and three are too few.
    struct {
        std::function<void(vl_obj_t *)> f;
        const char *want;
    } cases[] = {
        {[&](vl_obj_t *out) { vl_unpack_sequence(tup, 2, out); },
         "!ValueError: too many values to unpack (expected 2)"},
        {[&](vl_obj_t *out) { vl_unpack_sequence(one_list, 2, out); },
         "!ValueError: need more than 1 values to unpack"},
        {[&](vl_obj_t *out) { vl_unpack_sequence(tup, 3, out); }, "3 2 1"},
        {[&](vl_obj_t *out) { vl_unpack_ex(tup, 1 | (1 << 8), out); }, "3 [2] 1"},
        {[&](vl_obj_t *out) { vl_unpack_ex(tup, 0 | (2 << 8), out); }, "3 2 [1]"},
        {[&](vl_obj_t *out) { vl_unpack_ex(tup, 3 | (1 << 8), out); },
         "!ValueError: need more than 3 values to unpack"},
        {[&](vl_obj_t *out) { vl_unpack_sequence(I(3), 1, out); }, "!TypeError: 'int' object isn't iterable"},
    };
    for (auto &c : cases) {
        // Null marks a slot that was not written. The successful rows fill at most three of the
        // four slots, and the loop below skips the rest, so a surplus write would show up in the
        // text.
        vl_obj_t out[4] = {0, 0, 0, 0};
        vl_obj_t exc = catch_raise([&] { c.f(out); });
        std::string got;
        if (exc != VL_OBJ_NULL) {
            got = "!" + exc_text(exc);
        } else {
            for (vl_obj_t o : out) {
                if (o != VL_OBJ_NULL) {
                    got += (got.empty() ? "" : " ") + repr(o);
                }
            }
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(RuntimeTest, SysModule) {
    vl_obj_t sys = vl_obj_from_ptr(&vl_module_sys);
    // maxsize is 2^31 - 1, above the small integer limit of 2^30 - 1, so it needs the larger
    // integer representation; the type check further down confirms that it is still a plain int to
    // Python code.
    struct {
        qstr attr;
        const char *want;
    } cases[] = {
        {VL_QSTR_version_info, "(3, 4, 0)"},
        {VL_QSTR_platform, "'Zephyr'"},
        {VL_QSTR_byteorder, "'little'"},
        {VL_QSTR_maxsize, "2147483647"},
        {VL_QSTR_argv, "[]"},
        {VL_QSTR_path, "['']"},
        {VL_QSTR___name__, "'sys'"},
        {VL_QSTR_modules, "{}"},
        {VL_QSTR_x, "!AttributeError: 'module' object has no attribute 'x'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(eval([&] { return vl_load_attr(sys, c.attr); }), c.want) << qstr_str(c.attr);
    }
    vl_obj_t impl = vl_load_attr(sys, VL_QSTR_implementation);
    EXPECT_EQ(repr(vl_load_attr(impl, VL_QSTR_name)), "'brindle'");
    EXPECT_EQ(repr(vl_load_attr(impl, qstr_from_str("_vlb"))), "774");
    EXPECT_EQ(repr(vl_load_attr(impl, VL_QSTR_version)), "(1, 0, 0, '')");
    EXPECT_TRUE(vl_obj_is_type(vl_load_attr(sys, VL_QSTR_maxsize), &vl_type_int));
    std::string version = repr(vl_load_attr(sys, VL_QSTR_version));
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. The opening quote belongs to the repr, and the text after the prefix is left
    // unchecked.
    EXPECT_EQ(version.rfind("'3.4.0; Brindle ", 0), 0u) << version;
    // sys.path may be replaced, nothing else.
    vl_obj_t new_path = vl_obj_new_list(0, nullptr);
    vl_store_attr(sys, VL_QSTR_path, new_path);
    // This compares object handles, not contents: the very list that was stored must come back, so
    // later changes to it are seen through sys.path.
    EXPECT_EQ(vl_load_attr(sys, VL_QSTR_path), new_path);
    EXPECT_EQ(eval([&] {
                  vl_store_attr(sys, VL_QSTR_platform, I(1));
                  return vl_const_none;
              }),
              "!AttributeError: can't set attribute 'platform'");
    // sys.exit(3) raises SystemExit(3).
    vl_obj_t code = I(3);
    vl_obj_t exc = catch_raise([&] { vl_call_function_n_kw(vl_obj_from_ptr(&vl_sys_exit_obj), 1, 0, &code); });
    // An assertion that ends the test here keeps the next two lines from inspecting a null
    // exception if the call returned normally.
    ASSERT_NE(exc, VL_OBJ_NULL);
    EXPECT_EQ(vl_obj_get_type(exc), &vl_type_SystemExit);
    EXPECT_EQ(vl_obj_exception_get_value(exc), code);
}

TEST_F(RuntimeTest, BoundMethodsAndClosures) {
    vl_obj_t fun = vl_obj_from_ptr(&record_call_obj);
    // a and b are separate objects with the same function and the same bound object, so they must
    // be equal and, as for all hashable Python values, hash alike. c differs just in the bound
    // object, which is enough to make it unequal.
    vl_obj_t a = vl_obj_new_bound_meth(fun, I(1));
    vl_obj_t b = vl_obj_new_bound_meth(fun, I(1));
    vl_obj_t c = vl_obj_new_bound_meth(fun, I(2));
    EXPECT_TRUE(vl_obj_equal(a, b));
    EXPECT_FALSE(vl_obj_equal(a, c));
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_HASH, a), vl_unary_op(VL_UNARY_OP_HASH, b));
    EXPECT_EQ(repr(vl_call_function_1(a, I(5))), "(1, 5, 0, None)");
    EXPECT_EQ(vl_pystack_usage(), 0u);
    // Closures put their cells first; up to 5 argument words need no heap.
    vl_obj_t cells[3] = {I(7), I(8), I(9)};
    // With three cells, a call with two arguments makes 5 words and one with three makes 6, so the
    // two calls fall on either side of the limit. Both must hand the function the cells followed
    // by the arguments.
    vl_obj_t clo = vl_obj_new_closure(fun, 3, cells);
    gc_info_t before, after;
    gc_info(&before);
    vl_obj_t two[2] = {I(1), I(2)};
    vl_obj_t r = vl_call_function_n_kw(clo, 2, 0, two);
    EXPECT_EQ(repr(r), "(7, 8, 9, 1, 2, 0, None)");
    vl_obj_t three[3] = {I(1), I(2), I(3)};
    EXPECT_EQ(repr(vl_call_function_n_kw(clo, 3, 0, three)), "(7, 8, 9, 1, 2, 3, 0, None)");
    gc_info(&after);
    (void)before;
    (void)after;
}

TEST_F(RuntimeTest, IterationProtocol) {
    vl_obj_t three[3] = {I(1), I(2), I(3)};
    vl_obj_t tup = vl_obj_new_tuple(3, three);
    // A tuple is iterable but keeps no position, so vl_iternext must refuse it; an iterator has to
    // be obtained with vl_getiter first.
    EXPECT_EQ(eval([&] { return vl_iternext(tup); }), "!TypeError: 'tuple' object isn't an iterator");
    // The buffer is handed over as storage for the iterator, so it must stay in scope as long as
    // the iterator is used, here until the next() calls at the end.
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(tup, &buf);
    int sum = 0;
    vl_obj_t item;
    // The end of the iteration is a null return, not a raised exception. The loop also leaves the
    // iterator exhausted, which the next() checks below depend on.
    while ((item = vl_iternext(it)) != VL_OBJ_NULL) {
        sum += vl_obj_small_int_value(item);
    }
    EXPECT_EQ(sum, 6);
    // next() with a default, and StopIteration without.
    vl_obj_t args[2] = {it, I(-1)};
    EXPECT_EQ(repr(vl_call_function_n_kw(vl_obj_from_ptr(&vl_builtin_next_obj), 2, 0, args)), "-1");
    EXPECT_EQ(eval([&] { return vl_call_function_n_kw(vl_obj_from_ptr(&vl_builtin_next_obj), 1, 0, args); }),
              "!StopIteration");
}

TEST_F(RuntimeTest, StackCheck) {
    // With a limit of 1, the stack already in use is too much, so a single check raises without
    // real recursion.
    vl_stack_set_limit(1);
    vl_obj_t exc = catch_raise([] { vl_cstack_check(); });
    // The limit is restored before the assertion, which would leave the test on failure with the
    // limit of 1 still in force. The second check below must then pass under 600 * 1024 = 614400
    // bytes.
    vl_stack_set_limit(600 * 1024);
    ASSERT_NE(exc, VL_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(eval([] {
                  vl_cstack_check();
                  return vl_const_none;
              }),
              "None");
    EXPECT_GT(vl_stack_usage(), 0u);
}

} // namespace
