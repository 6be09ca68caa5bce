// Floats, complex numbers and the math module: arithmetic checked against a model of the
// board's 30-bit float handles written here (not the object layer's encoder), repr round
// trips, a table of the edge cases of the floor/modulo/power/hash rules run as compiled
// code, and the math functions against CPython's results (generated at build time by
// tests/floats/gen_math_vectors.py) with a single-precision tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "test_vm_support.h"

#ifndef BRINDLE_FLOATS_VECTOR_DIR
#error "BRINDLE_FLOATS_VECTOR_DIR must name the directory of the generated vectors"
#endif

namespace {

// ---- the 30-bit handle model -----------------------------------------------------------

uint32_t bits_of(float f) {
    uint32_t u;
    // Copying the bytes is the defined way to see a float's bits; reading it through a uint32_t
    // pointer would break the aliasing rules.
    memcpy(&u, &f, 4);
    return u;
}
float float_of(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}
// NaN -> 0x00400002; otherwise ((u & ~3) | 2) + 0x80800000 (mod 2^32).
uint32_t model_encode(float f) {
    // All NaNs share one handle, so their payload is lost. The test must come before the masking:
    // a NaN whose only fraction bits are the lowest two would otherwise turn into an infinity.
    if (std::isnan(f)) {
        return 0x00400002u;
    }
    // The two lowest fraction bits are cut off, not rounded, and the tag 2 takes their place. For
    // 1.0 the bits 0x3f800000 become 0x3f800002, and adding 0x80800000 gives the handle
    // 0xc0000002.
    return ((bits_of(f) & ~3u) | 2u) + 0x80800000u;
}
// t = (h + 0x7f800000) & ~3; u = t | ((t >> 2) & 3).
float model_decode(uint32_t h) {
    // The two added constants sum to 2^32, so they cancel. The two lost bits are filled with a
    // copy of the two above them: 0.1f is 0x3dcccccd, its handle keeps 0x3dcccccc, and it decodes
    // to 0x3dcccccf.
    uint32_t t = (h + 0x7f800000u) & ~3u;
    return float_of(t | ((t >> 2) & 3u));
}
// The value a float has once it was held in a handle. Doing it twice changes nothing more, because
// encoding drops just the bits that decoding filled in.
float board_value(float f) {
    return model_decode(model_encode(f));
}
// The tests compare results as handle words rather than as floats: 0.0 and -0.0 then differ, while
// a NaN equals a NaN.
uint32_t word(vl_obj_t o) {
    return vl_obj_word32(o);
}
// A float handle built from the model (the object layer's encoder is not used).
vl_obj_t model_handle(float f) {
    return vl_obj_t(model_encode(f));
}

// ---- an interpreter with the names the tests need --------------------------------------

vl_obj_t test_abs(vl_obj_t x) {
    return vl_unary_op(VL_UNARY_OP_ABS, x);
}
vl_obj_t test_hash(vl_obj_t x) {
    return vl_unary_op(VL_UNARY_OP_HASH, x);
}
vl_obj_t test_divmod(vl_obj_t a, vl_obj_t b) {
    return vl_binary_op(VL_BINARY_OP_DIVMOD, a, b);
}
vl_obj_t test_bool(vl_obj_t x) {
    return vl_obj_new_bool(vl_obj_is_true(x));
}
// Function objects that run() enters under the Python names, so the test sources reach the
// runtime's unary, binary and truth operations directly.
VL_DEFINE_CONST_FUN_OBJ_1(test_abs_obj, test_abs);
VL_DEFINE_CONST_FUN_OBJ_1(test_hash_obj, test_hash);
VL_DEFINE_CONST_FUN_OBJ_2(test_divmod_obj, test_divmod);
VL_DEFINE_CONST_FUN_OBJ_1(test_bool_obj, test_bool);

// googletest builds a new fixture object for each test, so every test starts with its own
// interpreter, and handles must not be kept from one test to the next.
class Float : public ::testing::Test {
protected:
    VmFixture vm{96 * 1024, 8 * 1024};
};

std::string repr(vl_obj_t o, vl_print_kind_t kind = PRINT_REPR) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vl_obj_print_helper(&print, o, kind);
    // Copied by length, so no terminator is needed, and before vstr_clear gives the buffer up.
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

void store_name(vl_obj_t globals, const char *name, vl_obj_t value) {
    vl_obj_dict_store(globals, vl_obj_new_qstr(qstr_from_str(name)), value);
}

// Compiles and runs src (statements that set `r`, or one expression) with the float
// names available; the repr of r, or "raised Type: message".
std::string run(const std::string &src_in) {
    std::string src = src_in;
    // A single line without "r =" is taken as an expression: "-7.0 // 2" runs as "r = -7.0 // 2".
    // The search looks at the whole text, so an expression that happens to contain "r =" would not
    // get the prefix.
    if (src.find('\n') == std::string::npos && src.find("r =") == std::string::npos) {
        src = "r = " + src;
    }
    src += "\n";
    std::string out;
    vl_obj_t result = VL_OBJ_NULL;
    // Building the globals, compiling, running and the lookup all happen inside catch_raise, so a
    // syntax error is reported as text in the same way as an error at run time.
    vl_obj_t exc = catch_raise([&] {
        // A new dict for each call: names set by one source are not seen by the next.
        vl_obj_t globals = vl_obj_new_dict(8);
        store_name(globals, "float", vl_obj_from_ptr(&vl_type_float));
        store_name(globals, "complex", vl_obj_from_ptr(&vl_type_complex));
        store_name(globals, "int", vl_obj_from_ptr(&vl_type_int));
        store_name(globals, "math", vl_obj_from_ptr(&vl_module_math));
        store_name(globals, "abs", vl_obj_from_ptr(&test_abs_obj));
        store_name(globals, "hash", vl_obj_from_ptr(&test_hash_obj));
        store_name(globals, "divmod", vl_obj_from_ptr(&test_divmod_obj));
        store_name(globals, "bool", vl_obj_from_ptr(&test_bool_obj));
        run_source_in(globals, src.data(), src.size());
        // A plain lookup does not add the name. If the source never set r, the result stays
        // VL_OBJ_NULL and the caller gets "<r unset>" instead of a crash in repr().
        vl_map_elem_t *e = vl_map_lookup(&vl_obj_to_ptr<vl_obj_dict_t>(globals)->map,
                                         vl_obj_new_qstr(qstr_from_str("r")), VL_MAP_LOOKUP);
        result = e == nullptr ? VL_OBJ_NULL : e->value;
    });
    if (exc != VL_OBJ_NULL) {
        return "raised " + exc_text(exc);
    }
    return result == VL_OBJ_NULL ? "<r unset>" : repr(result);
}

// What the runtime gives for `a op b` on handles: the result, or "raised ...".
std::string op_text(vl_binary_op_t op, vl_obj_t a, vl_obj_t b, vl_obj_t *result) {
    *result = VL_OBJ_NULL;
    // Kept in a local and copied out only on success, so *result is still VL_OBJ_NULL after a
    // raise. Callers that ignore the returned text depend on that.
    vl_obj_t r = VL_OBJ_NULL;
    vl_obj_t exc = catch_raise([&] { r = vl_binary_op(op, a, b); });
    if (exc != VL_OBJ_NULL) {
        return "raised " + exc_text(exc);
    }
    *result = r;
    return "";
}

// Random board floats: every bit pattern (NaNs, infinities, subnormals, zeros) plus values
// of moderate size, where results are mostly finite and rounding matters.
std::vector<float> sample_floats(size_t n, uint32_t seed) {
    // The callers pass fixed seeds, so a failing run can be repeated with the same standard
    // library.
    std::mt19937 rng(seed);
    // These come first so that even small samples have them. 0x00000004 is the smallest subnormal
    // a handle can tell from zero, and 0x7f7ffffc is the largest finite pattern whose two low bits
    // are clear.
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, 0.1f, 1e30f, -1e-30f, INFINITY, -INFINITY, NAN,
                            float_of(0x00000004u), float_of(0x7f7ffffcu), 16777216.0f, 1073741824.0f};
    std::uniform_real_distribution<float> moderate(-1000.0f, 1000.0f);
    while (v.size() < n) {
        if (rng() % 2) {
            v.push_back(float_of(uint32_t(rng())));
        } else {
            v.push_back(moderate(rng));
        }
    }
    // Each sample is reduced to what a handle can hold. Without this the expected results would be
    // computed from low bits that the interpreter never sees, and correct results would count as
    // mismatches.
    for (float &f : v) {
        f = board_value(f);
    }
    return v;
}

// ---- arithmetic against the model ------------------------------------------------------

TEST_F(Float, ArithmeticMatchesTheHandleModel) {
    std::vector<float> xs = sample_floats(400, 1);
    struct {
        vl_binary_op_t op;
        const char *name;
    } ops[] = {
        {VL_BINARY_OP_ADD, "+"},
        {VL_BINARY_OP_SUBTRACT, "-"},
        {VL_BINARY_OP_MULTIPLY, "*"},
        {VL_BINARY_OP_TRUE_DIVIDE, "/"},
        {VL_BINARY_OP_INPLACE_ADD, "+="},
        {VL_BINARY_OP_INPLACE_TRUE_DIVIDE, "/="},
    };
    size_t checked = 0, mismatches = 0;
    for (float a : xs) {
        // Each sample is a left operand but only every third a right one, which gives 400 * 134 *
        // 6 checks. Index 0 is among them, so division by 0.0 is covered.
        for (size_t j = 0; j < xs.size(); j += 3) {
            float b = xs[j];
            for (const auto &o : ops) {
                // The expected value is computed in single precision and reduced to a handle only
                // when compared, so a result is cut down once, at the end.
                float want;
                switch (o.op) {
                    case VL_BINARY_OP_ADD:
                    case VL_BINARY_OP_INPLACE_ADD:
                        want = a + b;
                        break;
                    case VL_BINARY_OP_SUBTRACT:
                        want = a - b;
                        break;
                    case VL_BINARY_OP_MULTIPLY:
                        want = a * b;
                        break;
                    default:
                        want = a / b;
                        break;
                }
                vl_obj_t r;
                std::string err = op_text(o.op, model_handle(a), model_handle(b), &r);
                checked++;
                // Handled before the comparison because C++ division gives an infinity or NaN
                // where the runtime raises. b == 0 is also true for -0.0, which must raise as
                // well.
                if ((o.op == VL_BINARY_OP_TRUE_DIVIDE || o.op == VL_BINARY_OP_INPLACE_TRUE_DIVIDE) && b == 0) {
                    EXPECT_EQ(err, "raised ZeroDivisionError: division by zero");
                    continue;
                }
                // The error text is tested first: after a raise r is VL_OBJ_NULL and its word says
                // nothing about the result.
                if (!err.empty() || word(r) != model_encode(want)) {
                    // All mismatches are counted, but only the first nine are printed, so a broken
                    // operation does not flood the log.
                    if (++mismatches < 10) {
                        ADD_FAILURE() << std::hexfloat << a << " " << o.name << " " << b << ": want handle 0x"
                                      << std::hex << model_encode(want) << ", got 0x" << word(r) << " " << err;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Guards against a sample or loop change that would let the test pass while checking next to
    // nothing.
    EXPECT_GT(checked, 50000u);
}

TEST_F(Float, MixedOperandsConvertToFloat) {
    // An int, bool or big int on either side is converted; the result is the model's.
    std::vector<float> xs = sample_floats(200, 2);
    // The two ends of the small int range are the values most likely to need rounding on the way
    // to a float.
    const vl_int_t ints[] = {0, 1, -3, 7, VL_SMALL_INT_MAX, VL_SMALL_INT_MIN};
    size_t mismatches = 0;
    for (float a : xs) {
        for (vl_int_t n : ints) {
            float fn = float(n);
            vl_obj_t r;
            // float + int, int - float, float * True, big int / float.
            op_text(VL_BINARY_OP_ADD, model_handle(a), vl_obj_new_small_int(n), &r);
            // The text from op_text is dropped here; an unexpected raise leaves r at VL_OBJ_NULL
            // and so counts as a mismatch.
            mismatches += r == VL_OBJ_NULL || word(r) != model_encode(a + fn);
            op_text(VL_BINARY_OP_SUBTRACT, vl_obj_new_small_int(n), model_handle(a), &r);
            mismatches += r == VL_OBJ_NULL || word(r) != model_encode(fn - a);
            op_text(VL_BINARY_OP_MULTIPLY, model_handle(a), vl_const_true, &r);
            mismatches += r == VL_OBJ_NULL || word(r) != model_encode(a * 1.0f);
            // For the two range ends the product no longer fits a small int, which brings the big
            // int conversion into the test. The other values only check an int on the left of a
            // division.
            vl_obj_t big = vl_binary_op(VL_BINARY_OP_MULTIPLY, vl_obj_new_small_int(n), vl_obj_new_small_int(1 << 20));
            std::string err = op_text(VL_BINARY_OP_TRUE_DIVIDE, big, model_handle(a), &r);
            if (a == 0) {
                EXPECT_EQ(err, "raised ZeroDivisionError: division by zero");
            } else {
                // 1048576 is 2^20, and scaling by a power of two is exact. So fn * 2^20 carries
                // just the rounding of float(n), the same as converting the whole product in one
                // step.
                mismatches += r == VL_OBJ_NULL || word(r) != model_encode((fn * 1048576.0f) / a);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(Float, ReprReadsBackAsTheSameHandle) {
    std::vector<float> xs = sample_floats(20000, 3);
    size_t mismatches = 0;
    for (float x : xs) {
        vl_obj_t h = model_handle(x);
        std::string text = repr(h);
        EXPECT_EQ(text, repr(h, PRINT_STR));
        vl_obj_t back = VL_OBJ_NULL;
        // The text goes straight to the number parser, without the compiler. The samples include
        // NaN and both infinities, so their printed names must be readable too.
        vl_obj_t exc = catch_raise([&] { back = vl_parse_num_decimal(text.data(), text.size(), false, false, nullptr); });
        // Comparing words makes the round trip strict: the sign of zero and the last kept fraction
        // bit must both survive.
        if (exc != VL_OBJ_NULL || word(back) != word(h)) {
            if (++mismatches < 10) {
                ADD_FAILURE() << "repr " << text << " of handle 0x" << std::hex << word(h) << " reads back as 0x"
                              << word(back);
            }
        }
        // A float always shows that it is one.
        if (std::isfinite(x)) {
            // Finite values only, since "inf" and "nan" contain neither character. "1.0" passes by
            // its point and "1e+16" by its exponent.
            EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// ---- the edge cases of the float, complex and math rules ------------------------------

TEST_F(Float, EdgeCases) {
    // To derive a floor case, round the quotient down and take the remainder from it: 7.5 / -2 is
    // -3.75, so the quotient is -4.0 and 7.5 - 8.0 leaves -0.5. With an infinite divisor, -7.0 has
    // the quotient -1.0 and so the remainder inf. For complex(a, b) the value is a + b * 1j, so
    // complex(1j, 1j) is 1j - 1, which prints as (-1+1j).
    struct {
        // Passed to run(), so text with a newline must set r itself. "(1j).real = 2" becomes the
        // chained assignment "r = (1j).real = 2", whose attribute store raises. In "-2.0 ** 40"
        // the power binds tighter than the minus.
        const char *src;
        // Compared as whole text, so a row also fixes the type and sign of a result: "3" is not
        // "3.0" and "0.0" is not "-0.0". Results that are not exact are therefore compared within
        // a tolerance in the source, with "True" expected here.
        const char *want;
    } cases[] = {
        // Floor division and modulo: the quotient rounds down, the remainder has b's sign.
        {"-7.0 // 2", "-4.0"},
        {"-7.0 % 2", "1.0"},
        {"7.0 % -2", "-1.0"},
        {"0.0 % -1", "-0.0"},
        {"-0.0 // 1", "-0.0"},
        {"7.5 // -2", "-4.0"},
        {"divmod(-7.0, 2)", "(-4.0, 1.0)"},
        {"divmod(7.5, -2)", "(-4.0, -0.5)"},
        {"divmod(-6.0, 3)", "(-2.0, 0.0)"},
        {"-7.0 // float('inf')", "-1.0"},
        {"-7.0 % float('inf')", "inf"},
        {"5 // 2.0", "2.0"},
        {"1.0 // 0", "raised ZeroDivisionError: division by zero"},
        {"1.0 % 0.0", "raised ZeroDivisionError: division by zero"},
        {"divmod(1.0, 0)", "raised ZeroDivisionError: division by zero"},
        {"1.0 / 0", "raised ZeroDivisionError: division by zero"},
        {"x = 7.5\nx //= 2\nx %= 2\nr = x", "1.0"},
        {"x = 1.5\nx += 1\nx **= 2\nr = x", "6.25"},
        // Powers.
        {"0.0 ** -1", "raised ZeroDivisionError: division by zero"},
        {"0.0 ** 0", "1.0"},
        {"(-2.0) ** 3", "-8.0"},
        {"(-2.0) ** -2", "0.25"},
        {"2 ** -1", "0.5"},
        {"abs(2.0 ** 0.5 - 1.4142135) < 1e-6", "True"},
        {"abs((-8.0) ** (1/3) - (1+1.7320508j)) < 1e-5", "True"},
        {"((-8.0) ** (1/3)).imag > 1.7", "True"},
        {"abs((-2.0) ** 0.5 - 1.4142135j) < 1e-6", "True"},
        {"(-1.0) ** float('nan')", "nan"},
        // Comparisons, truth and unary operations.
        {"1 == 1.0", "True"},
        {"x = float('nan')\nr = (x == x, x != x, x < 1, x > 1)", "(False, True, False, False)"},
        {"2 ** 40 == 2.0 ** 40", "True"},
        {"(1.0 < 2, 2 <= 2.0, 3.5 >= 4, -1.5 > -2)", "(True, True, False, True)"},
        {"(bool(0.0), bool(-0.0), bool(1e-30), bool(float('nan')))", "(False, False, True, True)"},
        {"(-(0.0), abs(-0.0), abs(-2.5), +1.5)", "(-0.0, 0.0, 2.5, 1.5)"},
        {"1.5 + True", "2.5"},
        {"1.0 + 'a'", "raised TypeError: unsupported types for __add__: 'float', 'str'"},
        {"1.0 & 1", "raised TypeError: unsupported types for __and__: 'float', 'int'"},
        // Hashes: NaN 0, infinities fixed, integral floats like the equal int.
        {"hash(2.0) == hash(2)", "True"},
        {"hash(2.5)", "2"},
        {"hash(-2.5)", "-2"},
        {"hash(float('nan'))", "0"},
        {"(hash(float('inf')), hash(float('-inf')))", "(314159, -314159)"},
        {"hash(2.0 ** 40) == hash(2 ** 40)", "True"},
        {"hash(-2.0 ** 40) == hash(-2 ** 40)", "True"},
        {"hash(2.0 ** 30) == hash(2 ** 30)", "True"},
        {"hash(-2.0 ** 30) == hash(-2 ** 30)", "True"},
        {"hash(1e20) == hash(int(1e20))", "True"},
        {"hash(-3e30) == hash(int(-3e30))", "True"},
        {"hash(float(2 ** 31 + 2 ** 12)) == hash(2 ** 31 + 2 ** 12)", "True"},
        // Printing.
        {"0.1", "0.1"},
        {"1e16", "1e+16"},
        {"1e15", "1000000000000000.0"},
        {"1.0", "1.0"},
        {"-0.0", "-0.0"},
        {"1 / 3", "0.3333333"},
        {"-1e-5", "-1e-05"},
        {"float('nan')", "nan"},
        {"-float('inf')", "-inf"},
        {"3e38 * 10", "inf"},
        {"1e-50", "0.0"},
        // float().
        {"float()", "0.0"},
        {"float('1_0.5')", "10.5"},
        {"float('  -2.5e3 ')", "-2500.0"},
        {"(float('-inf'), float('Infinity'), float('NaN'))", "(-inf, inf, nan)"},
        {"float('1e')", "raised ValueError: invalid syntax for number"},
        {"float('1e+')", "raised ValueError: invalid syntax for number"},
        {"float('inf5')", "raised ValueError: invalid syntax for number"},
        {"float('')", "raised ValueError: invalid syntax for number"},
        {"float('1j')", "raised ValueError: invalid syntax for number"},
        {"float(b'2.5')", "2.5"},
        {"float(True)", "1.0"},
        {"float(7)", "7.0"},
        {"float(10 ** 20)", "1e+20"},
        {"float(2.5)", "2.5"},
        {"float([])", "raised TypeError: can't convert list to float"},
        {"float(1, 2)", "raised TypeError: function expected at most 1 arguments, got 2"},
        // Complex numbers.
        {"complex(1, 2)", "(1+2j)"},
        {"complex(0, 2)", "2j"},
        {"complex()", "0j"},
        {"complex(2.5)", "(2.5+0j)"},
        {"complex(1j, 1j)", "(-1+1j)"},
        {"complex(1 + 2j, 3)", "(1+5j)"},
        {"complex('1+2j')", "(1+2j)"},
        {"complex(' 3-4.5j ')", "(3-4.5j)"},
        {"complex('j')", "1j"},
        {"complex('-j')", "-1j"},
        {"complex('2')", "(2+0j)"},
        {"complex('1+2')", "raised ValueError: invalid syntax for number"},
        {"complex('1+2j', 1)", "raised TypeError: can't convert str to complex"},
        {"complex([])", "raised TypeError: can't convert list to complex"},
        {"2j", "2j"},
        {"(2j).real", "0.0"},
        {"(1.5 - 2j).imag", "-2.0"},
        {"(1 + 2j) * (3 - 1j)", "(5+5j)"},
        {"(1 + 2j) / (1 - 1j)", "(-0.5+1.5j)"},
        {"(4 + 2j) / 2", "(2+1j)"},
        {"(4 + 2j) / 2j", "(1-2j)"},
        {"1 / 2j", "-0.5j"},
        {"2.0 - 1j", "(2-1j)"},
        {"2j * 2", "4j"},
        {"1 + 2j - 2j", "(1+0j)"},
        {"1j / 0", "raised ZeroDivisionError: complex division by zero"},
        {"1.0 / 0j", "raised ZeroDivisionError: complex division by zero"},
        {"(1 + 2j) // 2", "raised TypeError: can't truncate-divide a complex number"},
        {"1j < 2j", "raised TypeError: unsupported types for __lt__: 'complex', 'complex'"},
        {"abs(1j ** 2 + 1) < 1e-6", "True"},
        {"0j ** 0", "(1+0j)"},
        {"0j ** 2", "0j"},
        {"0j ** -1", "raised ZeroDivisionError: 0.0 to a complex power"},
        {"0j ** 1j", "raised ZeroDivisionError: 0.0 to a complex power"},
        {"abs((1 + 1j) ** 2 - 2j) < 1e-6", "True"},
        {"abs(2 ** (1j) - (0.7692389+0.6389613j)) < 1e-6", "True"},
        {"(1 + 1j == 1 + 1j, 1 + 0j == 1, 1 == 1 + 0j, 2j == 2, 1.5 + 0j == 1.5)", "(True, True, True, False, True)"},
        {"x = complex(float('nan'), 0)\nr = x == x", "False"},
        {"(-(1 + 2j), +(1 - 2j), abs(3 + 4j))", "((-1-2j), (1-2j), 5.0)"},
        {"abs(abs(3e30 + 4e30j) - 5e30) < 1e24", "True"},
        {"(bool(0j), bool(1j), bool(1 + 0j))", "(False, True, True)"},
        {"(hash(3 + 0j) == hash(3), hash(2.5 + 0j) == hash(2.5), hash(1 + 2j))", "(True, True, 3)"},
        {"hash(complex(float('inf'), float('nan')))", "314159"},
        {"complex(1, float('inf'))", "(1+infj)"},
        {"complex(-1, float('nan'))", "(-1+nanj)"},
        {"(1j).real = 2", "raised AttributeError: can't set attribute 'real'"},
        // The math module.
        {"math.log(8, 2)", "3.0"},
        {"math.log(1, 1)", "raised ValueError: math domain error"},
        {"math.log(0)", "raised ValueError: math domain error"},
        {"math.log(-1)", "raised ValueError: math domain error"},
        {"math.log(2, 0)", "raised ValueError: math domain error"},
        {"math.log(2, -2)", "raised ValueError: math domain error"},
        {"math.log(1)", "0.0"},
        {"math.sqrt(-1)", "raised ValueError: math domain error"},
        {"math.sqrt(-0.0)", "-0.0"},
        {"math.sqrt(16)", "4.0"},
        {"math.sqrt('x')", "raised TypeError: can't convert str to float"},
        {"math.sqrt(1j)", "raised TypeError: can't convert complex to float"},
        {"(math.ceil(2.5), math.floor(-2.5), math.trunc(-2.5), math.ceil(-0.5))", "(3, -3, -2, 0)"},
        {"math.floor(2.0 ** 70)", "1180591620717411303424"},
        {"math.trunc(-2.0 ** 40)", "-1099511627776"},
        {"math.ceil(float('inf'))", "raised OverflowError: can't convert inf to int"},
        {"math.floor(float('nan'))", "raised ValueError: can't convert NaN to int"},
        {"math.frexp(8.0)", "(0.5, 4)"},
        {"math.frexp(0.0)", "(0.0, 0)"},
        {"math.modf(-2.5)", "(-0.5, -2.0)"},
        {"math.ldexp(1.0, 10)", "1024.0"},
        {"math.ldexp(3, -1)", "1.5"},
        {"math.ldexp(1.0, 1.5)", "raised TypeError: can't convert float to int"},
        {"math.copysign(2, -0.0)", "-2.0"},
        {"math.fabs(-3)", "3.0"},
        {"math.fmod(-7, 2)", "-1.0"},
        {"math.pow(2, 10)", "1024.0"},
        {"math.exp(0)", "1.0"},
        {"(math.isnan(float('nan')), math.isinf(-float('inf')), math.isfinite(1e38), math.isfinite(float('nan')))",
         "(True, True, True, False)"},
        {"(math.isinf(1), math.isnan(True))", "(False, False)"},
        {"math.pi == 3.1415926", "True"},
        {"math.e == 2.7182818", "True"},
        {"abs(math.degrees(math.pi) - 180) < 1e-4", "True"},
        {"abs(math.radians(180) - math.pi) < 1e-6", "True"},
        {"math.acos(2)", "nan"},
        {"abs(math.atan2(1, -1) - 2.3561945) < 1e-6", "True"},
        {"math.cos(0)", "1.0"},
        {"math.log(8, 2, 1)", "raised TypeError: function expected at most 2 arguments, got 3"},
    };
    // Rows are independent and EXPECT carries on after a failure, so one run shows every wrong
    // row. When adding hash rows, pick values a handle holds exactly: next to 2^31 the step 2^12
    // is the smallest that comes back unchanged, because lower bits are copied into the two filled
    // ones.
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.want) << c.src;
    }
}

TEST_F(Float, ComplexLiteralsAndTextAgree) {
    // An imaginary literal in source and the same text read by complex() are the same
    // number, and printing reads back.
    const char *texts[] = {"1j", "2.5j", "1e-3j", "3.25e10j", "1+1j", "-0.5-2j", "1024-0.25j"};
    // A text with a real part, such as "1+1j", is an addition of two literals for the compiler but
    // a single number for complex(), so the two routes must agree.
    for (const char *t : texts) {
        std::string src = std::string("r = (") + t + ") == complex('" + t + "')";
        EXPECT_EQ(run(src), "True") << t;
        std::string printed = run(std::string("r = ") + t);
        // Only numbers with a real part print in parentheses: "(1+1j)" loses them here, while
        // "2.5j" is used as it stands.
        if (printed.front() == '(') {
            printed = printed.substr(1, printed.size() - 2); // complex() takes no parentheses
        }
        EXPECT_EQ(run("r = complex('" + printed + "') == (" + t + ")"), "True") << t << " printed " << printed;
    }
}

TEST_F(Float, HashOfIntegralFloatsIsTheHashOfTheEqualInt) {
    std::mt19937 rng(4);
    size_t mismatches = 0, checked = 0;
    for (int i = 0; i < 5000; i++) {
        // Integral values of every size up to the float range, both signs.
        int exp2 = int(rng() % 127);
        // The factor lies in [1, 2) in steps of 2^-23 and the exponent is at most 126, so the
        // value stays below 2^127 and is always finite.
        float f = board_value(ldexpf(1.0f + float(rng() % 8388608) / 8388608.0f, exp2));
        // Holding the floored value in a handle can add a fraction again. 2097153 is 2^21 + 1; its
        // lowest kept bit stands for 1 and is copied to the bit for 0.25, so it decodes to
        // 2097153.25 and is skipped. Exponents 20 to 22 alone can do this: below them floorf
        // clears the copied bits, above them every float is integral.
        f = board_value(floorf(f));
        if (f != floorf(f)) {
            continue; // not integral once held in a handle
        }
        checked++;
        // The sign is changed after the rounding, so floorf does not treat negative values
        // differently; flipping it leaves the fraction bits alone.
        if (rng() % 2) {
            f = -f;
        }
        vl_obj_t h = model_handle(f);
        vl_obj_t as_int = vl_obj_new_int_from_float(f);
        vl_obj_t hf = vl_unary_op(VL_UNARY_OP_HASH, h);
        vl_obj_t hi = vl_unary_op(VL_UNARY_OP_HASH, as_int);
        // The two hash results are compared as handles, without going through the runtime's own
        // equality.
        mismatches += hf != hi;
        // Equal values also compare equal across the types.
        mismatches += !vl_obj_equal(h, as_int) || !vl_obj_equal(as_int, h);
    }
    EXPECT_EQ(mismatches, 0u);
    // Few of the 5000 draws are skipped as not integral, so a much lower count would mean the
    // values are no longer built as intended.
    EXPECT_GT(checked, 4000u);
}

TEST_F(Float, ComplexNumbersSurviveCollections) {
    // Complex results are heap objects: they stay intact while the heap is collected
    // around them.
    std::string src =
        "import gc\n"
        "acc = 0j\n"
        "i = 0\n"
        "while i < 300:\n"
        "    acc = acc + complex(i, -i) * 1j\n"
        "    if i % 50 == 0:\n"
        "        gc.collect()\n"
        "    i += 1\n"
        "r = acc";
    // Each step adds (i - ij) * 1j = i + ij, so both parts sum 0 to 299, which is 299 * 300 / 2 =
    // 44850. Integers this small are exact in a handle, so a difference cannot be put down to
    // rounding.
    EXPECT_EQ(run(src), "(44850+44850j)");
}

// ---- math against CPython --------------------------------------------------------------

struct MathCase {
    // Looked up as an attribute of the math module, so it must be the Python name of the function.
    std::string name;
    // Float bit patterns, written in hex in the file so that no decimal conversion can change an
    // argument.
    std::vector<uint32_t> args;
    // Selects how values is read: 'f' a float, 'i' an int, 'b' a truth value, 't' a pair, 'e' an
    // expected ValueError.
    char kind;
    // Kept as text because its form depends on kind: hex float bits for 'f', decimal digits for
    // 'i', "1" for true with 'b'. For 't' the second entry is digits for frexp and float bits for
    // modf. Nothing is read from it for 'e'.
    std::vector<std::string> values;
};

std::vector<MathCase> load_math_cases() {
    // If the file cannot be opened, no line is read and the result is empty; the minimum number of
    // cases in the test below turns that into a failure.
    std::ifstream in(std::string(BRINDLE_FLOATS_VECTOR_DIR) + "/math.txt");
    std::vector<MathCase> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        MathCase c;
        ls >> c.name;
        std::string w;
        while (ls >> w) {
            // The first word that is a single letter ends the arguments. A hex argument written as
            // one letter, such as "a", would be taken for the kind, so arguments need more digits.
            if (w.size() == 1 && isalpha(static_cast<unsigned char>(w[0]))) {
                c.kind = w[0];
                break;
            }
            c.args.push_back(uint32_t(std::stoul(w, nullptr, 16)));
        }
        while (ls >> w) {
            c.values.push_back(w);
        }
        out.push_back(c);
    }
    return out;
}

// Single-precision tolerance: 8 units in the last place of the expected value (the handle
// keeps 21 of the 23 fraction bits, and the library functions are within an ulp or two).
bool close_enough(float got, float want) {
    if (std::isnan(want) || std::isnan(got)) {
        return std::isnan(want) && std::isnan(got);
    }
    // Infinities must match exactly, sign included. Subtracting two equal ones below would give
    // NaN, and the comparison would fail.
    if (std::isinf(want) || std::isinf(got)) {
        return got == want;
    }
    int e;
    // frexpf yields want = m * 2^e with m in [0.5, 1), so one unit in the last place is 2^(e-24):
    // for 1.0, e is 1 and the unit is 2^-23. Zero would give e = 0 and a far too wide tolerance,
    // so a tiny value stands in for it. The limit of -149 is the exponent of the smallest
    // subnormal.
    frexpf(want == 0 ? 1e-38f : want, &e);
    float ulp = ldexpf(1.0f, std::max(e - 24, -149));
    return fabsf(got - want) <= 8 * ulp;
}

TEST_F(Float, MathFunctionsAgreeWithCPython) {
    std::vector<MathCase> cases = load_math_cases();
    // An ASSERT, since with a missing or shortened vector file the loop would pass without testing
    // much.
    ASSERT_GT(cases.size(), 3000u);
    size_t failures = 0;
    for (const MathCase &c : cases) {
        vl_obj_t fun = vl_load_attr(vl_obj_from_ptr(&vl_module_math), qstr_from_str(c.name.c_str()));
        // Room for two arguments, the most a vector line may have.
        vl_obj_t args[2];
        for (size_t i = 0; i < c.args.size(); i++) {
            args[i] = model_handle(float_of(c.args[i]));
        }
        // The file stores the exponent as float bits like any other argument, but ldexp raises
        // TypeError for a float there, so it is turned into an int.
        if (c.name == "ldexp") {
            args[1] = vl_obj_new_small_int(vl_int_t(float_of(c.args[1])));
        }
        vl_obj_t result = VL_OBJ_NULL;
        vl_obj_t exc = catch_raise([&] { result = vl_call_function_n_kw(fun, c.args.size(), 0, args); });
        bool ok;
        std::string got;
        if (exc != VL_OBJ_NULL) {
            got = exc_text(exc);
            // A raise is right only where CPython raised too, and only with this message; any
            // other exception counts as a failure.
            ok = c.kind == 'e' && got == "ValueError: math domain error";
        } else {
            got = repr(result);
            switch (c.kind) {
                case 'f':
                    // The type is checked first, so an int result with the right value still fails
                    // and the float value is only read from a float.
                    ok = vl_obj_is_float(result) &&
                         close_enough(vl_obj_float_value(result), float_of(uint32_t(std::stoul(c.values[0], nullptr, 16))));
                    break;
                case 'i':
                    // Compared as decimal text, which works for ints of any size.
                    ok = vl_obj_is_int(result) && got == c.values[0];
                    break;
                case 'b':
                    ok = got == (c.values[0] == "1" ? "True" : "False");
                    break;
                case 't': {
                    // frexp: (mantissa, exponent); modf: (fraction, integral part). Exact.
                    size_t n;
                    vl_obj_t *items;
                    vl_obj_get_array(result, &n, &items);
                    float first = float_of(uint32_t(std::stoul(c.values[0], nullptr, 16)));
                    // No tolerance here: splitting a float loses nothing, so the handle must equal
                    // the encoded expected value. The length is tested first, before items[0] is
                    // read.
                    ok = n == 2 && vl_obj_is_float(items[0]) && word(items[0]) == model_encode(first);
                    // The second item differs in type: frexp returns an int exponent, compared as
                    // text, and modf a float, compared as a handle.
                    if (ok && c.name == "frexp") {
                        ok = repr(items[1]) == c.values[1];
                    } else if (ok) {
                        ok = word(items[1]) == model_encode(float_of(uint32_t(std::stoul(c.values[1], nullptr, 16))));
                    }
                    break;
                }
                default:
                    // Reached for kind 'e' when the call returned a value although CPython raised,
                    // and for unknown letters.
                    ok = false;
                    break;
            }
        }
        // The count is raised only for failed cases because of the short circuit; the first 14 are
        // reported in detail.
        if (!ok && ++failures < 15) {
            std::ostringstream args_text;
            for (uint32_t a : c.args) {
                args_text << " " << std::hexfloat << float_of(a);
            }
            ADD_FAILURE() << c.name << args_text.str() << ": got " << got << ", CPython " << c.kind << " "
                          << (c.values.empty() ? "" : c.values[0]);
        }
    }
    EXPECT_EQ(failures, 0u);
}

} // namespace
