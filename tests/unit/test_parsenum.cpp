// Number text to objects: the integer parser (bases, prefixes, separators, overflow to
// int objects), the decimal parser (floats, inf/nan, imaginary and complex forms) and the
// lexer variant that reports a bad literal as SyntaxError at its token.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "heap_fixture.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Runs number text through the integer and decimal parsers and compares the resulting object, or
// the exception raised, with tables of expected results. Each parse runs inside raised(), which
// hands back the exception object or null. describe() then turns an exception into "Type: message"
// and decimal() turns an integer into digits, so that a table row can hold plain text. The complex
// constructor is declared weak so that the program links without it; its address then tells the
// complex test which build it is in.
vl_obj_t vl_obj_new_complex(vl_float_t real, vl_float_t imag) __attribute__((weak));

namespace {

class ParseNum : public ::testing::Test {
protected:
    // The framework builds a new fixture object for each test, so each test gets its own heap and
    // no parsed object may be kept from one test to the next.
    HeapFixture heap{64 * 1024, 2048};
};

// Returns the exception that fn raises, or null when fn returns normally. A raise jumps back into
// nlr_push, which then yields nonzero, so the rest of fn is skipped and a result it was about to
// assign keeps its old value. The pop on the normal path must come before the return, or a later
// raise would jump into a dead stack frame.
template <typename F>
vl_obj_t raised(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return VL_OBJ_NULL;
    }
    return vl_obj_from_ptr(nlr.ret_val);
}

// Printer callback: data is the std::string given as the first member of the vl_print_t. Appending
// by length means the piece need not end in a zero byte.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Null is accepted, so a case that should have raised but did not shows up as a readable mismatch.
std::string describe(vl_obj_t exc) {
    if (exc == VL_OBJ_NULL) {
        return "(nothing raised)";
    }
    std::string s;
    vl_print_t p{&s, append_to_string};
    vl_printf(&p, "%q: ", vl_obj_get_type(exc)->name);
    vl_obj_print_helper(&p, exc, PRINT_STR);
    return s;
}

// The formatter gets the address of buf and may replace the 64-byte local array with a larger
// block. The digits are copied out through s and len before that block is freed, because s may
// point into it.
std::string decimal(vl_obj_t o) {
    char local[64];
    char *buf = local;
    size_t size = sizeof local, len = 0;
    char *s = vl_obj_int_formatted(&buf, &size, &len, o, 10, nullptr, 'a', 0);
    std::string r(s, len);
    if (buf != local) {
        m_free(buf);
    }
    return r;
}

// Base 0 takes the base from the prefix, while an explicit base accepts just its own prefix.
// Underscores may follow the prefix: -0x_ff_ff_ff_ff_ff is -(2**40 - 1), or -1099511627775. An
// error names the base in force when parsing failed, so a bare 0x given with base 0 reports base
// 16, but 012 still reports base 0.
TEST_F(ParseNum, Integers) {
    struct {
        const char *text;
        int base;
        const char *value; // decimal, or the exception "Type: message"
    } cases[] = {
        {"0x1F", 0, "31"},
        {"0x1F", 16, "31"},
        {"0X1f", 0, "31"},
        {"0o17", 0, "15"},
        {"0b101", 0, "5"},
        {"0b101", 2, "5"},
        {"101", 2, "5"},
        {"zz", 36, "1295"},
        {"ZZ", 36, "1295"},
        {"00", 0, "0"},
        {"0", 0, "0"},
        {"0_0", 0, "0"},
        {" -1_000 ", 0, "-1000"},
        {"\t+42\n", 10, "42"},
        {"-0", 10, "0"},
        {"1073741823", 10, "1073741823"},
        {"1073741824", 10, "1073741824"},
        {"-1073741824", 10, "-1073741824"},
        {"-1073741825", 10, "-1073741825"},
        {"2147483648", 10, "2147483648"},
        {"101010101010101010101010", 10, "101010101010101010101010"},
        {"1_000_000_000_000", 0, "1000000000000"},
        {"-0x_ff_ff_ff_ff_ff", 0, "-1099511627775"},
        {"7fffffffffffffffffff", 16, "604462909807314587353087"},
        {"0x1F", 10, "ValueError: invalid syntax for integer with base 10"},
        {"012", 0, "ValueError: invalid syntax for integer with base 0"},
        {"09", 0, "ValueError: invalid syntax for integer with base 0"},
        {"0x", 16, "ValueError: invalid syntax for integer with base 16"},
        {"0x", 0, "ValueError: invalid syntax for integer with base 16"},
        {"", 10, "ValueError: invalid syntax for integer with base 10"},
        {"  ", 10, "ValueError: invalid syntax for integer with base 10"},
        {"-", 10, "ValueError: invalid syntax for integer with base 10"},
        {"12a", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1 2", 10, "ValueError: invalid syntax for integer with base 10"},
        {"2", 2, "ValueError: invalid syntax for integer with base 2"},
        {"99999999999999999999x", 10, "ValueError: invalid syntax for integer with base 10"},
        {"++1", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1", 1, "ValueError: base must be 2-36"},
        {"1", 37, "ValueError: base must be 2-36"},
        {"1", -1, "ValueError: base must be 2-36"},
    };
    for (auto &c : cases) {
        vl_obj_t result = VL_OBJ_NULL;
        vl_obj_t exc = raised([&] { result = vl_parse_num_integer(c.text, strlen(c.text), c.base, nullptr); });
        std::string got = exc != VL_OBJ_NULL ? describe(exc) : decimal(result);
        EXPECT_EQ(got, c.value) << "'" << c.text << "' base " << c.base;
        if (exc == VL_OBJ_NULL) {
            // Small whenever the value fits.
            long long v = strtoll(c.value, nullptr, 10);
            // Values of 12 or more characters count as big without trusting strtoll, which clamps
            // on overflow. Shorter ones are decided by the range: -1073741825 has 11 characters
            // and still goes through the comparison.
            bool fits = strlen(c.value) < 12 && v >= VL_SMALL_INT_MIN && v <= VL_SMALL_INT_MAX;
            EXPECT_EQ(vl_obj_is_small_int(result), fits) << c.text;
        }
    }
    // Ten repetitions of "10" make a big integer; so does a long run of zeros and digits.
    std::string t;
    for (int i = 0; i < 12; i++) {
        t += "10";
    }
    vl_obj_t big = vl_parse_num_integer(t.data(), t.size(), 0, nullptr);
    EXPECT_FALSE(vl_obj_is_small_int(big));
    EXPECT_EQ(decimal(big), t);
    // The value decides the representation, not the length of the text: 300 zeros and a 7 must
    // give the small integer 7. Base 10 is passed because base 0 refuses a leading zero before
    // other digits, as in 012.
    std::string zeros = std::string(300, '0') + "7";
    EXPECT_EQ(vl_parse_num_integer(zeros.data(), zeros.size(), 10, nullptr), vl_obj_new_small_int(7));
}

// The prefix scan returns how many characters it consumed and writes the chosen base back through
// the pointer. A leading zero without a prefix letter gives base 1, in which 0 is the one possible
// digit; this agrees with the Integers table, where 00 is zero and 012 is an error.
TEST_F(ParseNum, Base) {
    struct {
        const char *text;
        int base_in;
        size_t used;
        int base_out;
    } cases[] = {
        {"0x10", 0, 2, 16}, {"0X10", 16, 2, 16}, {"0x10", 10, 0, 10}, {"0o7", 0, 2, 8}, {"0b1", 2, 2, 2},
        {"0b1", 16, 0, 16}, // b is a hexadecimal digit
        {"012", 0, 0, 1},   {"0", 0, 0, 1},     {"12", 0, 0, 10},   {"x", 0, 0, 10},  {"", 0, 0, 10},
    };
    for (auto &c : cases) {
        int base = c.base_in;
        EXPECT_EQ(vl_parse_num_base(c.text, strlen(c.text), &base), c.used) << c.text;
        EXPECT_EQ(base, c.base_out) << c.text;
    }
}

TEST_F(ParseNum, Decimals) {
    struct {
        const char *text;
        // Out-of-range exponents are not errors: 1e400 becomes infinity and -1e-400 becomes
        // negative zero. Rows with an error leave this field unused.
        float value;
        const char *error; // null when valid
    } cases[] = {
        {"1.5", 1.5f, nullptr},
        {"  -2.25  ", -2.25f, nullptr},
        {"+.5", 0.5f, nullptr},
        {"1_0.5", 10.5f, nullptr},
        {"1e3", 1000.0f, nullptr},
        {"-inf", -INFINITY, nullptr},
        {"Infinity", INFINITY, nullptr},
        {"-INFINITY", -INFINITY, nullptr},
        {"iNf", INFINITY, nullptr},
        {"NaN", NAN, nullptr},
        {"-nan", NAN, nullptr},
        {"1e400", INFINITY, nullptr},
        {"-1e-400", -0.0f, nullptr},
        {"1e", 0, "ValueError: invalid syntax for number"},
        {"1e+", 0, "ValueError: invalid syntax for number"},
        {"inf5", 0, "ValueError: invalid syntax for number"},
        {"infinit", 0, "ValueError: invalid syntax for number"},
        {"", 0, "ValueError: invalid syntax for number"},
        {"   ", 0, "ValueError: invalid syntax for number"},
        {".", 0, "ValueError: invalid syntax for number"},
        {"-", 0, "ValueError: invalid syntax for number"},
        {"1.5x", 0, "ValueError: invalid syntax for number"},
        {"1 2", 0, "ValueError: invalid syntax for number"},
        {"2j", 0, "ValueError: invalid syntax for number"}, // no imaginary part allowed here
    };
    for (auto &c : cases) {
        vl_obj_t result = VL_OBJ_NULL;
        vl_obj_t exc = raised([&] { result = vl_parse_num_decimal(c.text, strlen(c.text), false, false, nullptr); });
        if (c.error != nullptr) {
            EXPECT_EQ(describe(exc), c.error) << c.text;
            continue;
        }
        ASSERT_EQ(exc, VL_OBJ_NULL) << c.text << ": " << describe(exc);
        ASSERT_TRUE(vl_obj_is_float(result)) << c.text;
        float f = vl_obj_float_value(result);
        // A NaN compares unequal even to itself, so the object handle is compared instead; -nan
        // must give the same handle as NaN.
        if (std::isnan(c.value)) {
            EXPECT_EQ(result, VL_FLOAT_NAN_HANDLE) << c.text; // the canonical NaN
        } else {
            EXPECT_EQ(f, c.value) << c.text;
            // Needed for the -1e-400 row, since -0.0 == 0.0 holds and the comparison above would
            // accept a lost sign.
            EXPECT_EQ(std::signbit(f), std::signbit(c.value)) << c.text;
        }
    }
}

TEST_F(ParseNum, ComplexForms) {
    if (vl_obj_new_complex == nullptr) {
        // Without the complex type an imaginary literal is refused as invalid text.
        vl_obj_t exc = raised([] { vl_parse_num_decimal("2j", 2, true, false, nullptr); });
        EXPECT_EQ(describe(exc), "ValueError: invalid syntax for number");
        // Skipping also returns from the test, so the table below runs just where the constructor
        // is linked.
        GTEST_SKIP() << "the complex type is not part of this build";
    }
    struct {
        const char *text;
        // Passed as the last flag of the parser. With it, a plain 3 becomes 3+0j and a sum such as
        // 1+2j is accepted; without it, a lone 2j still parses but the sum is refused.
        bool force;
        float re, im;
        bool valid;
    } cases[] = {
        {"2j", false, 0, 2, true},       {"1+2j", true, 1, 2, true},    {"1-2.5J", true, 1, -2.5f, true},
        {"j", true, 0, 1, true},         {"-j", true, 0, -1, true},     {"3", true, 3, 0, true},
        {" 1+2j ", true, 1, 2, true},    {"1+2", true, 0, 0, false},    {"1+2j+3j", true, 0, 0, false},
        {"1 2j", true, 0, 0, false},     {"1+2j", false, 0, 0, false},
    };
    for (auto &c : cases) {
        vl_obj_t result = VL_OBJ_NULL;
        vl_obj_t exc = raised([&] { result = vl_parse_num_decimal(c.text, strlen(c.text), true, c.force, nullptr); });
        if (!c.valid) {
            EXPECT_EQ(describe(exc), "ValueError: invalid syntax for number") << c.text;
            continue;
        }
        ASSERT_EQ(exc, VL_OBJ_NULL) << c.text << ": " << describe(exc);
        // Starting values that no row expects, so an output left unwritten fails even where the
        // right answer is 0.
        vl_float_t re = -99, im = -99;
        vl_obj_get_complex(result, &re, &im);
        EXPECT_EQ(re, c.re) << c.text;
        EXPECT_EQ(im, c.im) << c.text;
    }
}

// With a lexer, a bad literal is a SyntaxError carrying the source name and token line.
TEST_F(ParseNum, LexerVariantRaisesSyntaxErrorAtTheToken) {
    vl_lexer_t lex;
    // The lexer is zero-filled and never opened on a source. The name and line set next are the
    // values that the traceback checks below look for.
    memset(static_cast<void *>(&lex), 0, sizeof lex);
    lex.source_name = qstr_from_str("code.py");
    lex.tok_line = 12;
    // The prefix has already selected base 16 when g turns out not to be a digit, so the message
    // says 16 although 0 was passed.
    vl_obj_t e1 = raised([&] { vl_parse_num_integer("0x1g", 4, 0, &lex); });
    EXPECT_EQ(describe(e1), "SyntaxError: invalid syntax for integer with base 16");
    vl_obj_t e2 = raised([&] { vl_parse_num_decimal("1e+", 3, true, false, &lex); });
    EXPECT_EQ(describe(e2), "SyntaxError: invalid syntax for number");
    for (vl_obj_t e : {e1, e2}) {
        ASSERT_NE(e, VL_OBJ_NULL);
        size_t n = 0;
        uintptr_t *tb = nullptr;
        vl_obj_exception_get_traceback(e, &n, &tb);
        // n counts words, not entries. Being an assertion, it also stops the test before tb is
        // indexed if the traceback is shorter.
        ASSERT_EQ(n, 3u); // one entry: file, line, block
        EXPECT_EQ(tb[0], uintptr_t(lex.source_name));
        EXPECT_EQ(tb[1], 12u);
        EXPECT_EQ(tb[2], 0u);
    }
    // Valid literals are unaffected.
    EXPECT_EQ(vl_parse_num_integer("0x1f", 4, 0, &lex), vl_obj_new_small_int(31));
}

} // namespace
