// The int type: the operators on small and big operands as the runtime dispatches them
// (checked against the CPython vectors of test_mpz.cpp, with the small/big boundary
// values in every combination), canonical results, messages, text, int(), bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/argcheck.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/smallint.h"

#ifndef BRINDLE_INTS_VECTOR_DIR
#error "BRINDLE_INTS_VECTOR_DIR must name the directory of the generated vectors"
#endif

namespace {

using Fields = std::vector<std::string>;

// Splits each line of the file at white space and drops blank lines. The tests read the columns
// from f[1] on. A file that cannot be opened gives an empty list, because getline fails at once,
// and a loop over it runs zero times; the totals printed by the tests show how many rows were
// really checked.
std::vector<Fields> load_vectors(const char *op) {
    std::ifstream in(std::string(BRINDLE_INTS_VECTOR_DIR) + "/" + op + ".txt");
    std::vector<Fields> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Fields f;
        std::string w;
        while (ls >> w) {
            f.push_back(w);
        }
        if (!f.empty()) {
            out.push_back(f);
        }
    }
    return out;
}

class Int : public ::testing::Test {
protected:
    // gtest constructs a new Int object for each test, so each test starts with its own
    // HeapFixture and no object may be carried from one test to another.
    HeapFixture heap{96 * 1024, 2048};
};

// An integer from text (hexadecimal with an optional '-', or any base).
vl_obj_t num(const std::string &text, int base = 16) {
    return vl_parse_num_integer(text.data(), text.size(), base, nullptr);
}

// Starts with a buffer of only 8 bytes on purpose: short numbers are written on the stack and
// longer ones take the path where the formatter replaces buf with a heap buffer. The text is read
// from the returned pointer with its length, and copied before the buffer is freed.
std::string text_of(vl_obj_t o, int base = 16, const char *prefix = nullptr, char comma = 0) {
    char local[8];
    char *buf = local;
    size_t size = sizeof local, len = 0;
    char *s = vl_obj_int_formatted(&buf, &size, &len, o, base, prefix, 'a', comma);
    std::string r(s, len);
    if (buf != local) {
        m_free(buf);
    }
    return r;
}

// The operator as the runtime applies it: the small-integer path for two small integers,
// the int type's slot otherwise.
vl_obj_t binop(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    // Both operands must be small for the first path. A mixed pair such as 2**40 + 1 or 1 << 2**40
    // goes to the int slot, which therefore has to accept a small integer on either side.
    if (vl_obj_is_small_int(a) && vl_obj_is_small_int(b)) {
        return vl_small_int_binary_op(op, a, b);
    }
    return vl_obj_int_binary_op(op, a, b);
}

// The exception raised by fn, or null.
template <typename F>
vl_obj_t raised(F fn) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when it is first called, and non-zero when a raise inside fn lands back
    // here. The normal path has to call nlr_pop itself, since the buffer lives in this stack frame
    // and must not stay registered after the return.
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return VL_OBJ_NULL;
    }
    return vl_obj_from_ptr(nlr.ret_val);
}

// The output function of a vl_print_t whose data pointer is a std::string. It appends, so one
// printer can collect several pieces in order.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// "TypeName: message" of an exception.
std::string describe(vl_obj_t exc) {
    // A fixed text for "no exception" lets a test compare the passing and the raising cases in the
    // same way.
    if (exc == VL_OBJ_NULL) {
        return "(nothing raised)";
    }
    std::string s;
    vl_print_t p{&s, append_to_string};
    vl_printf(&p, "%q: ", vl_obj_get_type(exc)->name);
    vl_obj_print_helper(&p, exc, PRINT_STR);
    return s;
}

// Tells from the expected text alone whether a result has to be a small integer, independently of
// the code under test. Nine characters are enough for the longest text in range, "-40000000". A
// positive text of nine digits, such as "100000000", passes the length check and is then refused
// by the range check.
bool fits_small_hex(const std::string &hex) {
    // |v| < 2^30 (or v == -2^30): short texts only.
    if (hex.size() > 9) {
        return false;
    }
    long long v = strtoll(hex.c_str(), nullptr, 16);
    return v >= VL_SMALL_INT_MIN && v <= VL_SMALL_INT_MAX;
}

// Every binary vector file through the object-level operators; results must be canonical
// (a small integer whenever the value fits).
TEST_F(Int, OperatorsAgainstCPythonWithCanonicalResults) {
    // Each entry pairs the name of a vector file with its operator. The rows hold the two operands
    // in hexadecimal and then the expected result, also in hexadecimal.
    struct {
        const char *file;
        vl_binary_op_t op;
    } ops[] = {
        {"add", VL_BINARY_OP_ADD}, {"sub", VL_BINARY_OP_SUBTRACT}, {"mul", VL_BINARY_OP_MULTIPLY},
        {"and", VL_BINARY_OP_AND}, {"or", VL_BINARY_OP_OR},         {"xor", VL_BINARY_OP_XOR},
    };
    size_t total = 0;
    for (auto &o : ops) {
        for (const Fields &f : load_vectors(o.file)) {
            vl_obj_t a = num(f[1]), b = num(f[2]);
            vl_obj_t r = binop(o.op, a, b);
            ASSERT_EQ(text_of(r), f[3]) << o.file << " " << f[1] << " " << f[2];
            // The canonical form is checked in both directions: a value in range must not stay an
            // int object, and one out of range must not be squeezed into a small integer.
            ASSERT_EQ(vl_obj_is_small_int(r), fits_small_hex(f[3])) << o.file << " " << f[1] << " " << f[2];
            // The in-place code does the same.
            vl_obj_t ri = binop(vl_binary_op_t(o.op - VL_BINARY_OP_INPLACE_OFFSET), a, b);
            // The in-place operator codes lie at a fixed distance from the plain ones, so one
            // table covers both. Only the text is compared here.
            ASSERT_EQ(text_of(ri), f[3]) << "in-place " << o.file;
            total++;
        }
    }
    // Column 3 is the floor quotient and column 4 the remainder. The two separate operators are
    // checked for value and canonical form, then DIVMOD has to give the same pair.
    for (const Fields &f : load_vectors("divmod")) {
        vl_obj_t a = num(f[1]), b = num(f[2]);
        vl_obj_t q = binop(VL_BINARY_OP_FLOOR_DIVIDE, a, b);
        vl_obj_t m = binop(VL_BINARY_OP_MODULO, a, b);
        ASSERT_EQ(text_of(q), f[3]) << f[1] << " // " << f[2];
        ASSERT_EQ(text_of(m), f[4]) << f[1] << " % " << f[2];
        ASSERT_EQ(vl_obj_is_small_int(q), fits_small_hex(f[3])) << f[1] << " // " << f[2];
        ASSERT_EQ(vl_obj_is_small_int(m), fits_small_hex(f[4])) << f[1] << " % " << f[2];
        // The members of the tuple are compared by text only, because divmod may return an int
        // object even for a value in the small range.
        // BigObjectsInTheSmallRangeActLikeSmallIntegers covers how such objects behave.
        vl_obj_t dm = binop(VL_BINARY_OP_DIVMOD, a, b);
        vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(dm);
        ASSERT_EQ(t->len, 2u);
        ASSERT_EQ(text_of(t->items[0]), f[3]);
        ASSERT_EQ(text_of(t->items[1]), f[4]);
        total++;
    }
    for (const char *file : {"shl", "shr"}) {
        // The third letter tells the files apart: "shl" ends in 'l', "shr" in 'r'.
        vl_binary_op_t op = file[2] == 'l' ? VL_BINARY_OP_LSHIFT : VL_BINARY_OP_RSHIFT;
        for (const Fields &f : load_vectors(file)) {
            // The shift count is a decimal column, unlike the hexadecimal operand and result, so
            // it is read with stol and not with num. The exponent in the pow file is read the same
            // way.
            vl_obj_t r = binop(op, num(f[1]), vl_obj_new_int(vl_int_t(std::stol(f[2]))));
            ASSERT_EQ(text_of(r), f[3]) << f[1] << " " << file << " " << f[2];
            ASSERT_EQ(vl_obj_is_small_int(r), fits_small_hex(f[3])) << f[1] << " " << file << " " << f[2];
            total++;
        }
    }
    for (const Fields &f : load_vectors("pow")) {
        vl_obj_t r = binop(VL_BINARY_OP_POWER, num(f[1]), vl_obj_new_int(vl_int_t(std::stol(f[2]))));
        ASSERT_EQ(text_of(r), f[3]) << f[1] << " ** " << f[2];
        ASSERT_EQ(vl_obj_is_small_int(r), fits_small_hex(f[3])) << f[1] << " ** " << f[2];
        total++;
    }
    for (const Fields &f : load_vectors("cmp")) {
        vl_obj_t a = num(f[1]), b = num(f[2]);
        // The last column is the sign of the comparison: negative for a < b, zero for equal,
        // positive for a > b. All five relations are derived from that one number, so they must
        // also agree with each other.
        int c = std::stoi(f[3]);
        ASSERT_EQ(binop(VL_BINARY_OP_LESS, a, b), vl_obj_new_bool(c < 0)) << f[1] << " < " << f[2];
        ASSERT_EQ(binop(VL_BINARY_OP_MORE, a, b), vl_obj_new_bool(c > 0));
        ASSERT_EQ(binop(VL_BINARY_OP_EQUAL, a, b), vl_obj_new_bool(c == 0));
        ASSERT_EQ(binop(VL_BINARY_OP_LESS_EQUAL, a, b), vl_obj_new_bool(c <= 0));
        ASSERT_EQ(binop(VL_BINARY_OP_MORE_EQUAL, a, b), vl_obj_new_bool(c >= 0));
        total++;
    }
    for (const Fields &f : load_vectors("not")) {
        vl_obj_t a = num(f[1]);
        // binop handles two operands only, so the choice between the small path and the type's
        // slot is repeated here for the unary operator.
        vl_obj_t r = vl_obj_is_small_int(a) ? vl_small_int_unary_op(VL_UNARY_OP_INVERT, a)
                                            : vl_obj_int_unary_op(VL_UNARY_OP_INVERT, a);
        ASSERT_EQ(text_of(r), f[2]) << "~" << f[1];
        total++;
    }
    printf("[ints] object-level operator vectors: %zu\n", total);
}

// The integer parser against CPython's texts, all bases, big and small.
TEST_F(Int, ParserAgainstCPython) {
    size_t total = 0;
    for (const Fields &f : load_vectors("parse")) {
        // The columns are the base in decimal, the text to parse in that base, and the expected
        // value in hexadecimal. Checking the value through text_of in base 16 keeps the parser's
        // other bases out of the comparison.
        int base = std::stoi(f[1]);
        vl_obj_t v = num(f[2], base);
        ASSERT_EQ(text_of(v), f[3]) << "base " << base << " " << f[2];
        ASSERT_EQ(vl_obj_is_small_int(v), fits_small_hex(f[3])) << f[2];
        total++;
    }
    for (const Fields &f : load_vectors("str")) {
        vl_obj_t v = num(f[1]);
        int base = std::stoi(f[2]);
        // Rows in other bases are skipped and do not count towards the total.
        if (base != 2 && base != 8 && base != 10 && base != 16) {
            continue;
        }
        // A "-" stands for "no separator". The columns are split at white space, so an empty
        // column would vanish and the expected text would move from f[4] to f[3].
        char comma = f[3] == "-" ? 0 : f[3][0];
        ASSERT_EQ(text_of(v, base, nullptr, comma), f[4]) << "base " << base << " of " << f[1];
        total++;
    }
    printf("[ints] int text vectors: %zu\n", total);
}

// Values chosen at the edges of the small range, -1073741824 to 1073741823, and where the rounding
// direction matters. Division rounds down and the remainder takes the sign of the divisor: -7 // 2
// is -4 with remainder 1, since -4 * 2 + 1 = -7, and 7 % -2 is -1, since -4 * -2 - 1 = 7. Right
// shifts round down too, so -1099511627777 >> 1 is -549755813889 and -1 >> 100 stays -1.
TEST_F(Int, DocumentedEdgeCases) {
    struct {
        vl_binary_op_t op;
        const char *a; // decimal
        const char *b;
        const char *r;
        bool small; // the result is a small integer
    } cases[] = {
        {VL_BINARY_OP_ADD, "1073741823", "1", "1073741824", false},
        {VL_BINARY_OP_SUBTRACT, "1073741824", "1", "1073741823", true},
        {VL_BINARY_OP_MULTIPLY, "1073741823", "2", "2147483646", false},
        {VL_BINARY_OP_FLOOR_DIVIDE, "-1099511627776", "3", "-366503875926", false},
        {VL_BINARY_OP_MODULO, "-1099511627776", "3", "2", true},
        {VL_BINARY_OP_FLOOR_DIVIDE, "-7", "2", "-4", true},
        {VL_BINARY_OP_MODULO, "-7", "2", "1", true},
        {VL_BINARY_OP_MODULO, "7", "-2", "-1", true},
        {VL_BINARY_OP_FLOOR_DIVIDE, "-1073741824", "-1", "1073741824", false},
        {VL_BINARY_OP_RSHIFT, "-1099511627776", "1", "-549755813888", false},
        {VL_BINARY_OP_RSHIFT, "-1099511627777", "1", "-549755813889", false},
        {VL_BINARY_OP_AND, "-1099511627776", "255", "0", true},
        {VL_BINARY_OP_OR, "-1099511627776", "1", "-1099511627775", false},
        {VL_BINARY_OP_XOR, "1099511627776", "-1", "-1099511627777", false},
        {VL_BINARY_OP_LSHIFT, "1", "31", "2147483648", false},
        {VL_BINARY_OP_LSHIFT, "1", "29", "536870912", true},
        {VL_BINARY_OP_LSHIFT, "-1", "30", "-1073741824", true},
        {VL_BINARY_OP_LSHIFT, "3", "100", "3802951800684688204490109616128", false},
        {VL_BINARY_OP_RSHIFT, "1", "100", "0", true},
        {VL_BINARY_OP_RSHIFT, "-1", "100", "-1", true},
        {VL_BINARY_OP_POWER, "2", "100", "1267650600228229401496703205376", false},
        {VL_BINARY_OP_POWER, "-2", "30", "1073741824", false},
        {VL_BINARY_OP_POWER, "-2", "29", "-536870912", true},
        {VL_BINARY_OP_POWER, "0", "0", "1", true},
        {VL_BINARY_OP_POWER, "1267650600228229401496703205376", "0", "1", true},
    };
    for (auto &c : cases) {
        // The table is in decimal, so base 10 is passed explicitly; num and text_of use 16 by
        // default.
        vl_obj_t a = num(c.a, 10), b = num(c.b, 10);
        vl_obj_t r = binop(c.op, a, b);
        EXPECT_EQ(text_of(r, 10), c.r) << int(c.op) << " " << c.a << " " << c.b;
        EXPECT_EQ(vl_obj_is_small_int(r), c.small) << int(c.op) << " " << c.a << " " << c.b;
    }
    // -(-2**30) is the int object 2**30; ~(2**40) and abs.
    vl_obj_t m = vl_small_int_unary_op(VL_UNARY_OP_NEGATIVE, vl_obj_new_small_int(VL_SMALL_INT_MIN));
    // The small range has one more negative value than positive ones. Negating or taking the
    // absolute value of its minimum is thus the one case where these operators must leave the
    // small representation.
    EXPECT_FALSE(vl_obj_is_small_int(m));
    EXPECT_EQ(text_of(m, 10), "1073741824");
    vl_obj_t a = vl_small_int_unary_op(VL_UNARY_OP_ABS, vl_obj_new_small_int(VL_SMALL_INT_MIN));
    EXPECT_EQ(text_of(a, 10), "1073741824");
    vl_obj_t big = num("1099511627776", 10);
    EXPECT_EQ(text_of(vl_obj_int_unary_op(VL_UNARY_OP_INVERT, big), 10), "-1099511627777");
    EXPECT_EQ(text_of(vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, big), 10), "-1099511627776");
    vl_obj_t negbig = num("-1099511627776", 10);
    // Compared as objects and not by text: abs() of a value that is not negative, and unary plus,
    // hand back the very same object instead of a copy.
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_ABS, big), big);
    EXPECT_EQ(text_of(vl_obj_int_unary_op(VL_UNARY_OP_ABS, negbig), 10), "1099511627776");
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_POSITIVE, big), big);
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_BOOL, big), vl_const_true);
    // VL_OBJ_NULL is how an unsupported operator is reported here: nothing is raised, and the
    // small path below answers in the same way.
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_LEN, big), VL_OBJ_NULL);
    EXPECT_EQ(vl_small_int_unary_op(VL_UNARY_OP_BOOL, vl_obj_new_small_int(0)), vl_const_false);
    EXPECT_EQ(vl_small_int_unary_op(VL_UNARY_OP_LEN, vl_obj_new_small_int(3)), VL_OBJ_NULL);
    // True division gives floats.
    vl_obj_t q = binop(VL_BINARY_OP_TRUE_DIVIDE, vl_obj_new_small_int(7), vl_obj_new_small_int(2));
    ASSERT_TRUE(vl_obj_is_float(q));
    // An exact comparison is sound, because 3.5 has an exact float representation. The same goes
    // for 2**100 / 4 = 2**98 below, a power of two.
    EXPECT_EQ(vl_obj_float_value(q), 3.5f);
    q = binop(VL_BINARY_OP_TRUE_DIVIDE, num("1267650600228229401496703205376", 10), vl_obj_new_small_int(4));
    ASSERT_TRUE(vl_obj_is_float(q));
    EXPECT_EQ(vl_obj_float_value(q), ldexpf(1.0f, 98));
}

// A big object that holds a small-range value (as divmod and unary operations make them)
// compares, hashes and prints like the small integer.
TEST_F(Int, BigObjectsInTheSmallRangeActLikeSmallIntegers) {
    // Calls the slot directly and not through binop. 2**40 divided by 0x10000, which is 2**16,
    // gives 2**24 = 0x1000000 with remainder 0, and both results are in the small range.
    vl_obj_t dm = vl_obj_int_binary_op(VL_BINARY_OP_DIVMOD, num("10000000000"), vl_obj_new_small_int(0x10000));
    vl_obj_t q = vl_obj_to_ptr<vl_obj_tuple_t>(dm)->items[0];
    vl_obj_t r = vl_obj_to_ptr<vl_obj_tuple_t>(dm)->items[1];
    EXPECT_EQ(text_of(q), "1000000");
    EXPECT_EQ(text_of(r), "0");
    vl_obj_t small = vl_obj_new_small_int(0x1000000);
    // Equality has to hold with the object on either side, so both orders are tried.
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_EQUAL, q, small), vl_const_true);
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_EQUAL, small, q), vl_const_true);
    // Either representation of the quotient is accepted. The hash is only asked from the slot when
    // q really is an object.
    if (!vl_obj_is_small_int(q)) {
        EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_HASH, q), small);
    }
    // Negative values too.
    vl_obj_t neg = vl_obj_new_int_from_ll(-5);
    // vl_obj_new_int_from_ll makes an object even for -5, which gives the test a value in the
    // small range that is not in small form. The checks below depend on that.
    ASSERT_FALSE(vl_obj_is_small_int(neg));
    // The hash of such an object is the value itself as a small integer. Equal keys must have
    // equal hashes, or a lookup with -5 in one form could miss an entry stored under the other.
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_HASH, neg), vl_obj_new_small_int(-5));
    EXPECT_EQ(text_of(neg, 10), "-5");
    EXPECT_EQ(vl_obj_int_get_checked(neg), -5);
    // An operation on it gives a small integer again.
    vl_obj_t sum = vl_obj_int_binary_op(VL_BINARY_OP_ADD, neg, vl_obj_new_small_int(1));
    // This compares the object words themselves, so it passes only if the sum came back as a real
    // small integer and not as another object holding -4.
    EXPECT_EQ(sum, vl_obj_new_small_int(-4));
    // Hashing 2^40 agrees for every object of that value.
    vl_obj_t h1 = vl_obj_int_unary_op(VL_UNARY_OP_HASH, num("10000000000"));
    vl_obj_t h2 = vl_obj_int_unary_op(VL_UNARY_OP_HASH, binop(VL_BINARY_OP_LSHIFT, vl_obj_new_small_int(1),
                                                              vl_obj_new_small_int(40)));
    // One object came from the parser and the other from a shift. They are separate objects, so
    // the hash must depend on the value and not on the address.
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(vl_obj_is_small_int(h1));
}

// The exceptions are raised while the table is being initialised: each entry runs its operation
// through raised() and keeps the exception object, and the loop below only turns it into text.
// Both the type name and the message are compared, so a changed wording fails here. Small and big
// operands have separate rows because they take different code paths.
TEST_F(Int, ErrorsAndTheirMessages) {
    vl_obj_t big = num("10000000000");
    struct {
        const char *what;
        vl_obj_t exc;
        const char *text;
    } cases[] = {
        {"1 // 0", raised([] { binop(VL_BINARY_OP_FLOOR_DIVIDE, vl_obj_new_small_int(1), vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"1 % 0", raised([] { binop(VL_BINARY_OP_MODULO, vl_obj_new_small_int(1), vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"1 / 0", raised([] { binop(VL_BINARY_OP_TRUE_DIVIDE, vl_obj_new_small_int(1), vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"divmod(1, 0)", raised([] { binop(VL_BINARY_OP_DIVMOD, vl_obj_new_small_int(1), vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"big // 0", raised([&] { binop(VL_BINARY_OP_FLOOR_DIVIDE, big, vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"big % 0", raised([&] { binop(VL_BINARY_OP_MODULO, big, vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"big / 0", raised([&] { binop(VL_BINARY_OP_TRUE_DIVIDE, big, vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"divmod(big, 0)", raised([&] { binop(VL_BINARY_OP_DIVMOD, big, vl_obj_new_small_int(0)); }),
         "ZeroDivisionError: division by zero"},
        {"1 << -1", raised([] { binop(VL_BINARY_OP_LSHIFT, vl_obj_new_small_int(1), vl_obj_new_small_int(-1)); }),
         "ValueError: negative shift count"},
        {"1 >> -1", raised([] { binop(VL_BINARY_OP_RSHIFT, vl_obj_new_small_int(1), vl_obj_new_small_int(-1)); }),
         "ValueError: negative shift count"},
        {"big << -1", raised([&] { binop(VL_BINARY_OP_LSHIFT, big, vl_obj_new_small_int(-1)); }),
         "ValueError: negative shift count"},
        {"1 << big", raised([&] { binop(VL_BINARY_OP_LSHIFT, vl_obj_new_small_int(1), big); }),
         "OverflowError: overflow converting long int to machine word"},
        {"get_checked(2**40)", raised([&] { vl_obj_int_get_checked(big); }),
         "OverflowError: overflow converting long int to machine word"},
        {"int(nan)", raised([] { vl_obj_new_int_from_float(NAN); }), "ValueError: can't convert NaN to int"},
        {"int(inf)", raised([] { vl_obj_new_int_from_float(INFINITY); }), "OverflowError: can't convert inf to int"},
        {"int(-inf)", raised([] { vl_obj_new_int_from_float(-INFINITY); }), "OverflowError: can't convert inf to int"},
        {"int(None)", raised([] { vl_obj_int_make_new(&vl_type_int, 1, 0, &vl_const_none); }),
         "TypeError: can't convert NoneType to int"},
        {"(256).to_bytes(1)", raised([] { vl_obj_int_buffer_overflow_check(vl_obj_new_small_int(256), 1, false); }),
         "OverflowError: value must fit in 1 byte(s)"},
        {"(-1).to_bytes(1)", raised([] { vl_obj_int_buffer_overflow_check(vl_obj_new_small_int(-1), 1, false); }),
         "OverflowError: value must fit in 1 byte(s)"},
        {"(128).to_bytes(1, signed)", raised([] { vl_obj_int_buffer_overflow_check(vl_obj_new_small_int(128), 1, true); }),
         "OverflowError: value must fit in 1 byte(s)"},
        {"(2**40).to_bytes(5)", raised([&] { vl_obj_int_buffer_overflow_check(big, 5, false); }),
         "OverflowError: value must fit in 5 byte(s)"},
        {"(2**40).to_bytes(6, signed)", raised([&] { vl_obj_int_buffer_overflow_check(big, 5, true); }),
         "OverflowError: value must fit in 5 byte(s)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(describe(c.exc), c.text) << c.what;
    }
    // Bounds that pass.
    struct {
        // An unsigned value fits n bytes from 0 to 2**(8n) - 1, a signed one from -2**(8n-1) to
        // 2**(8n-1) - 1. For one signed byte that is -0x80 to 0x7f, and for five it is
        // -0x8000000000 to 0x7fffffffff. Zero fits even in zero bytes.
        const char *hex;
        size_t n;
        bool is_signed;
    } fits[] = {
        {"0", 0, false},       {"ff", 1, false},        {"-80", 1, true},          {"7f", 1, true},
        {"ffffffff", 4, false}, {"-80000000", 4, true},  {"10000000000", 6, false}, {"-8000000000", 5, true},
        {"7fffffffff", 5, true}, {"-1", 1, true},         {"3fffffff", 4, false},
    };
    for (auto &f : fits) {
        vl_obj_t v = num(f.hex);
        EXPECT_EQ(describe(raised([&] { vl_obj_int_buffer_overflow_check(v, f.n, f.is_signed); })), "(nothing raised)")
            << f.hex << " in " << f.n;
    }
    // One below the smallest signed value of five bytes, -2**39, which is in the table above as a
    // value that passes.
    vl_obj_t edge = num("-8000000001");
    EXPECT_NE(describe(raised([&] { vl_obj_int_buffer_overflow_check(edge, 5, true); })), "(nothing raised)");
}

TEST_F(Int, TextFormatting) {
    // Commas group three digits and underscores four, counted from the right, so 65535 in
    // hexadecimal has no separator and 65536 becomes 1_0000. The sign goes before the prefix, as
    // in -0xff, and the prefix takes no part in the grouping.
    struct {
        const char *dec;
        int base;
        const char *prefix;
        char comma;
        const char *text;
    } cases[] = {
        {"1099511627776", 10, nullptr, ',', "1,099,511,627,776"},
        {"18446744073709551616", 16, "0x", 0, "0x10000000000000000"},
        {"-255", 16, "0x", 0, "-0xff"},
        {"255", 2, "0b", '_', "0b1111_1111"},
        {"0", 8, "0o", 0, "0o0"},
        {"-1073741824", 10, nullptr, ',', "-1,073,741,824"},
        {"1000", 10, nullptr, ',', "1,000"},
        {"999", 10, nullptr, ',', "999"},
        {"65535", 16, nullptr, '_', "ffff"},
        {"65536", 16, nullptr, '_', "1_0000"},
    };
    for (auto &c : cases) {
        vl_obj_t v = num(c.dec, 10);
        EXPECT_EQ(text_of(v, c.base, c.prefix, c.comma), c.text) << c.dec;
    }
    // Sizes: digits for the bits, separators, prefix, sign, terminator and a spare byte.
    EXPECT_EQ(vl_int_format_size(32, 10, nullptr, 0), 13u);
    // 32 bits need 8 hexadecimal digits, 32 binary digits or 10 decimal ones, since 2**32 - 1 is
    // 4294967295. The last 3 are the sign, the terminator and the spare byte. Separators are
    // counted as one for every full group: 32 / 4 = 8 in binary and 10 / 3 = 3 in decimal.
    EXPECT_EQ(vl_int_format_size(32, 16, "0x", 0), 8u + 2 + 3);
    EXPECT_EQ(vl_int_format_size(32, 2, nullptr, '_'), 32u + 8 + 3);
    EXPECT_EQ(vl_int_format_size(32, 10, nullptr, ','), 10u + 3 + 3);
    // The caller's buffer is used when it is large enough, else a heap buffer replaces it.
    char local[64];
    char *buf = local;
    size_t size = sizeof local, len = 0;
    char *s = vl_obj_int_formatted(&buf, &size, &len, vl_obj_new_small_int(-42), 10, nullptr, 'a', 0);
    // An unchanged buf is how a caller knows that there is nothing to free. text_of relies on the
    // same comparison.
    EXPECT_EQ(buf, local);
    EXPECT_EQ(std::string(s, len), "-42");
    vl_obj_t big = num("1" + std::string(400, '0'), 10);
    // buf and size are both input and output of the formatter, so they are set again before the
    // second call.
    buf = local;
    size = sizeof local;
    s = vl_obj_int_formatted(&buf, &size, &len, big, 10, nullptr, 'a', 0);
    EXPECT_NE(buf, local);
    // The number is a 1 followed by 400 zeros, 401 digits in all, so the size reported back must
    // be that of the new buffer and not the 64 passed in.
    EXPECT_GE(size, 401u);
    EXPECT_EQ(std::string(s, len), "1" + std::string(400, '0'));
    // A heap buffer that replaces the caller's belongs to the caller, who has to free it once the
    // text has been copied.
    m_free(buf);
    // The printer writes the decimal text.
    std::string out;
    vl_print_t p{&out, append_to_string};
    vl_obj_int_print(&p, big);
    vl_obj_int_print(&p, vl_obj_new_small_int(-7));
    EXPECT_EQ(out, "1" + std::string(400, '0') + "-7");
}

TEST_F(Int, ConstructionAndConversions) {
    // int(x) from floats: truncation toward zero; large values become objects.
    struct {
        // The expected texts are the exact values of the floats, not of the literals. A float has
        // 24 significant bits, so 1073741823 cannot be represented and rounds up to 1073741824,
        // and 1e20f is really 100000002004087734272. A fraction between -1 and 0 gives plain "0",
        // without a sign.
        float f;
        const char *text;
    } floats[] = {
        {2.9f, "2"}, {-2.9f, "-2"}, {0.5f, "0"}, {-0.5f, "0"}, {1073741823.0f, "1073741824"},
        {-1073741824.0f, "-1073741824"}, {1e20f, "100000002004087734272"}, {-3e38f, "-300000000549775575777803994281145270272"},
    };
    for (auto &c : floats) {
        EXPECT_EQ(text_of(vl_obj_new_int_from_float(c.f), 10), c.text) << c.f;
    }
    // The two ends are not symmetric: -2**30 is the smallest small integer, while +2**30 is one
    // past the largest. The machine-word checks below test the same two edges.
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_new_int_from_float(-1073741824.0f)));
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_new_int_from_float(1073741824.0f)));
    // Machine words.
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_new_int(VL_SMALL_INT_MAX)));
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_new_int(VL_SMALL_INT_MAX + 1)));
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_new_int(VL_SMALL_INT_MIN)));
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_new_int(VL_SMALL_INT_MIN - 1)));
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_new_int_from_uint(0x3fffffff)));
    EXPECT_EQ(text_of(vl_obj_new_int_from_uint(0xffffffffu), 10), "4294967295");
    // The minimum is written as -max - 1, because a literal of 2**63 does not fit in a signed long
    // long.
    EXPECT_EQ(text_of(vl_obj_new_int_from_ll(-0x7fffffffffffffffll - 1), 10), "-9223372036854775808");
    EXPECT_EQ(text_of(vl_obj_new_int_from_ull(0xffffffffffffffffull), 10), "18446744073709551615");
    // Unlike vl_obj_new_int, this constructor does not shrink its result to a small integer, not
    // even for 1.
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_new_int_from_ll(1)));
    // Truncation keeps the low 32 bits and raises nothing. A negative number is taken in two's
    // complement: for the next line the result is 0 - 0x89abcdef modulo 2**32, which is
    // 0x76543211.
    EXPECT_EQ(vl_obj_int_get_truncated(num("123456789abcdef")), vl_int_t(0x89abcdef));
    EXPECT_EQ(vl_obj_int_get_truncated(num("-123456789abcdef")), vl_int_t(0u - 0x89abcdefu));
    // These values are outside the small range but still fit a machine word, so the checked read
    // must succeed on int objects as well.
    EXPECT_EQ(vl_obj_int_get_checked(num("7fffffff")), 0x7fffffff);
    EXPECT_EQ(vl_obj_int_get_checked(num("-7fffffff")), -0x7fffffff);
    EXPECT_EQ(vl_obj_int_get_ll_checked(num("-8000000000000000")), -0x7fffffffffffffffll - 1);
    EXPECT_EQ(vl_obj_int_sign(num("-10000000000")), -1);
    EXPECT_EQ(vl_obj_int_sign(vl_obj_new_small_int(0)), 0);
    EXPECT_EQ(vl_obj_int_as_float(num("10000000000")), ldexpf(1.0f, 40));
    // int() with bases and text.
    vl_obj_t args[2] = {vl_obj_new_str("zz", 2), vl_obj_new_small_int(36)};
    // 'z' is the digit 35 in base 36, so "zz" is 35 * 36 + 35 = 1295.
    EXPECT_EQ(vl_obj_int_make_new(&vl_type_int, 2, 0, args), vl_obj_new_small_int(1295));
    vl_obj_t b12 = vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>("12"), 2);
    // Bytes are parsed as the characters of a number, giving 12. They are not read as a binary
    // value, which is the job of from_bytes.
    EXPECT_EQ(vl_obj_int_make_new(&vl_type_int, 1, 0, &b12), vl_obj_new_small_int(12));
    vl_obj_t f = vl_obj_new_float(2.9f);
    EXPECT_EQ(vl_obj_int_make_new(&vl_type_int, 1, 0, &f), vl_obj_new_small_int(2));
    EXPECT_EQ(vl_obj_int_make_new(&vl_type_int, 0, 0, nullptr), vl_obj_new_small_int(0));
    EXPECT_EQ(vl_obj_int_make_new(&vl_type_int, 1, 0, &vl_const_true), vl_obj_new_small_int(1));
    vl_obj_t big = num("10000000000");
    // An argument that is already an int object is returned as it is, without a copy.
    EXPECT_EQ(vl_obj_int_make_new(&vl_type_int, 1, 0, &big), big);
}

TEST_F(Int, BitLengthAndBytes) {
    // The length is that of the magnitude, without the sign: -1 needs 1 bit, -0x40000000 has the
    // magnitude 2**30 and needs 31, and zero needs none.
    struct {
        const char *hex;
        size_t bits;
    } lens[] = {{"0", 0}, {"1", 1}, {"-1", 1}, {"80000000", 32}, {"-40000000", 31}, {"3fffffff", 30}, {"10000000000", 41}};
    for (auto &c : lens) {
        vl_obj_t v = num(c.hex);
        // bit_length through the type's method table.
        const vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(&vl_type_int, locals_dict);
        vl_obj_t method = VL_OBJ_NULL;
        // The method table is searched from start to end by comparing interned names, as
        // int_method does further down. Fetching the method this way also checks that it is
        // registered under its public name.
        for (size_t i = 0; i < locals->map.used; i++) {
            if (locals->map.rom_table[i].key.obj() == vl_obj_new_qstr(VL_QSTR_bit_length)) {
                method = locals->map.rom_table[i].value.obj();
            }
        }
        ASSERT_NE(method, VL_OBJ_NULL);
        // bit_length is a fixed function of one argument, which is the integer itself, so it is
        // called through its raw pointer without the runtime's call machinery.
        vl_obj_t r = vl_obj_to_ptr<vl_obj_fun_builtin_fixed_t>(method)->fun._1(v);
        EXPECT_EQ(r, vl_obj_new_small_int(vl_int_t(c.bits))) << c.hex;
    }
    struct {
        // Negative values are written in two's complement and sign-extended to the full length,
        // positive ones are padded with zeros. So -2**40 in 7 big-endian bytes is 2**56 - 2**40:
        // two bytes of 0xff and then five of zero.
        const char *hex;
        size_t len;
        bool big;
        std::vector<uint8_t> bytes;
    } out[] = {
        {"ff", 1, true, {0xff}},
        {"-1", 2, false, {0xff, 0xff}},
        {"10000000000", 6, false, {0, 0, 0, 0, 0, 1}},
        {"10000000000", 6, true, {1, 0, 0, 0, 0, 0}},
        {"-2", 6, true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
        {"1234", 2, true, {0x12, 0x34}},
        {"-10000000000", 7, true, {0xff, 0xff, 0, 0, 0, 0, 0}},
        {"0", 3, true, {0, 0, 0}},
    };
    for (auto &c : out) {
        // The filler 0x5a differs from all the expected bytes, so a byte that the conversion
        // leaves unwritten shows up as a mismatch.
        std::vector<uint8_t> buf(c.len, 0x5a);
        vl_obj_int_to_bytes_impl(num(c.hex), c.big, c.len, buf.data());
        EXPECT_EQ(buf, c.bytes) << c.hex;
    }
    const uint8_t le[] = {0x01, 0x00};
    // The first argument selects big-endian when true. Here it is false, so the byte 0x01 is the
    // lowest one and the value is 1, not 256.
    vl_obj_t one = vl_obj_int_from_bytes_impl(false, 2, le);
    EXPECT_EQ(text_of(one), "1");
    const uint8_t many[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11};
    // Nine bytes are 72 bits, more than a long long holds, so the value has to be built as a big
    // integer. Reading the same bytes in both orders must give texts with the byte pairs reversed.
    EXPECT_EQ(text_of(vl_obj_int_from_bytes_impl(true, sizeof many, many)), "123456789abcdef011");
    EXPECT_EQ(text_of(vl_obj_int_from_bytes_impl(false, sizeof many, many)), "11f0debc9a78563412");
}

// A method of int by name, from the type's table.
vl_obj_t int_method(qstr name) {
    // Returns the table entry as it stands. For a class method that is a wrapper, which the caller
    // has to open to get at the function. A name that is not in the table gives VL_OBJ_NULL.
    const vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(&vl_type_int, locals_dict);
    for (size_t i = 0; i < locals->map.used; i++) {
        if (locals->map.rom_table[i].key.obj() == vl_obj_new_qstr(name)) {
            return locals->map.rom_table[i].value.obj();
        }
    }
    return VL_OBJ_NULL;
}

// Calls the function pointer directly, so the caller supplies everything the runtime would:
// args[0] is the integer or the class, n counts it, and kw is null when there are no keyword
// arguments. The object must be a variable-argument function with keywords, since the union member
// kw is used unchecked.
vl_obj_t call_kw(vl_obj_t fun, size_t n, const vl_obj_t *args, vl_map_t *kw) {
    return vl_obj_to_ptr<vl_obj_fun_builtin_var_t>(fun)->fun.kw(n, args, kw);
}

// The length is passed explicitly because the test data contains zero bytes, at which a C string
// would end.
vl_obj_t bytes_of(const char *data, size_t len) {
    return vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>(data), len);
}

std::string bytes_text(vl_obj_t b) {
    size_t len;
    const char *d = vl_obj_str_get_data(b, &len);
    std::string hex;
    char two[3];
    for (size_t i = 0; i < len; i++) {
        // The cast matters where char is signed: a byte 0x80 would be widened to ffffff80, and the
        // 3-byte buffer would cut that down to "ff".
        snprintf(two, sizeof two, "%02x", uint8_t(d[i]));
        hex += two;
    }
    return hex;
}

// from_bytes and to_bytes as Python calls them: positional and keyword arguments, the byte
// order names, the refused forms.
TEST_F(Int, FromBytesAndToBytesMethods) {
    vl_obj_t cm = int_method(VL_QSTR_from_bytes);
    ASSERT_NE(cm, VL_OBJ_NULL);
    // from_bytes is stored in a class-method wrapper. The function inside expects the class as its
    // first argument, which is why the argument arrays below start with cls. to_bytes is an
    // ordinary method and starts with the integer.
    vl_obj_t from_bytes = vl_obj_to_ptr<vl_rom_obj_static_class_method_t>(cm)->fun.obj();
    vl_obj_t to_bytes = int_method(VL_QSTR_to_bytes);
    ASSERT_NE(to_bytes, VL_OBJ_NULL);
    vl_obj_t cls = vl_obj_from_ptr(&vl_type_int);
    vl_obj_t little = vl_obj_new_qstr(VL_QSTR_little);
    vl_obj_t big = vl_obj_new_str("big", 3);

    vl_obj_t a1[] = {cls, bytes_of("\x01\x00", 2), little};
    // The same two bytes, 01 00, are 1 in little-endian order and 256 in big-endian order, so this
    // pair of checks shows which order is in use.
    EXPECT_EQ(call_kw(from_bytes, 3, a1, nullptr), vl_obj_new_small_int(1));
    vl_obj_t a2[] = {cls, bytes_of("\x01\x00", 2)};
    EXPECT_EQ(call_kw(from_bytes, 2, a2, nullptr), vl_obj_new_small_int(256)); // big-endian by default
    vl_obj_t a3[] = {cls, bytes_of("\x12\x34\x56\x78\x9a", 5), big};
    EXPECT_EQ(text_of(call_kw(from_bytes, 3, a3, nullptr)), "123456789a");
    vl_obj_t a4[] = {cls, bytes_of("\x3f\xff\xff\xff", 4), big};
    vl_obj_t r4 = call_kw(from_bytes, 3, a4, nullptr);
    EXPECT_TRUE(vl_obj_is_small_int(r4)); // 0x3fffffff is still small
    EXPECT_EQ(text_of(r4), "3fffffff");
    vl_obj_t a5[] = {cls, bytes_of("", 0)};
    EXPECT_EQ(call_kw(from_bytes, 2, a5, nullptr), vl_obj_new_small_int(0));
    vl_obj_t a6[] = {cls, bytes_of("\x00", 1), vl_obj_new_str("middle", 6)};
    // Only the type name and colon, 11 characters, are compared, so the wording of the message is
    // left open. from_bytes refuses an unknown order name, whereas to_bytes further down accepts
    // one.
    EXPECT_EQ(describe(raised([&] { call_kw(from_bytes, 3, a6, nullptr); })).substr(0, 11), "ValueError:");
    // A keyword map with the single entry signed=True. It is used for both methods: from_bytes
    // refuses it with NotImplementedError, and to_bytes needs it to write negative numbers.
    vl_map_elem_t kw_signed[] = {{vl_obj_new_qstr(VL_QSTR_signed), vl_const_true}};
    vl_map_t kws{1, 1, 1, 1, 1, {kw_signed}};
    EXPECT_EQ(describe(raised([&] { call_kw(from_bytes, 2, a2, &kws); })), "NotImplementedError: signed=True");

    vl_obj_t t1[] = {vl_obj_new_small_int(255), vl_obj_new_small_int(1), big};
    EXPECT_EQ(bytes_text(call_kw(to_bytes, 3, t1, nullptr)), "ff");
    vl_obj_t t2[] = {vl_obj_new_small_int(256), vl_obj_new_small_int(1), big};
    EXPECT_EQ(describe(raised([&] { call_kw(to_bytes, 3, t2, nullptr); })), "OverflowError: value must fit in 1 byte(s)");
    vl_obj_t t3[] = {vl_obj_new_small_int(-1), vl_obj_new_small_int(2), little};
    // -1 fills both bytes with ones, so this result would be the same in either byte order. The -5
    // case at the end does tell the orders apart.
    EXPECT_EQ(bytes_text(call_kw(to_bytes, 3, t3, &kws)), "ffff");
    vl_obj_t t4[] = {num("10000000000"), vl_obj_new_small_int(6), little};
    EXPECT_EQ(bytes_text(call_kw(to_bytes, 3, t4, nullptr)), "000000000001");
    vl_obj_t t5[] = {vl_obj_new_small_int(1)};
    EXPECT_EQ(bytes_text(call_kw(to_bytes, 1, t5, nullptr)), "01"); // length 1, big-endian
    vl_obj_t t6[] = {vl_obj_new_small_int(0x1234), vl_obj_new_small_int(4), vl_obj_new_str("other", 5)};
    EXPECT_EQ(bytes_text(call_kw(to_bytes, 3, t6, nullptr)), "00001234"); // any other order: big-endian
    vl_obj_t t7[] = {vl_obj_new_small_int(1), vl_obj_new_small_int(-1)};
    // A negative length raises ValueError with an empty message, so the described text ends right
    // after the colon and the space.
    EXPECT_EQ(describe(raised([&] { call_kw(to_bytes, 2, t7, nullptr); })), "ValueError: ");
    vl_obj_t t8[] = {vl_obj_new_small_int(-5), vl_obj_new_small_int(20), little};
    // -5 is 0xfb in its lowest byte, which comes first in little-endian order. The other 19 bytes
    // are sign extension, 38 digits of 'f', well beyond the width of a machine word.
    EXPECT_EQ(bytes_text(call_kw(to_bytes, 3, t8, &kws)), "fb" + std::string(38, 'f'));
}

// The C++ equivalents of factorial(1000), 3**10000 and str() of a 5,000-digit number,
// timed; the figures are printed next to /usr/bin/python3 running the same work (the
// benchmark ratio is reported, not asserted, since machines differ).
TEST_F(Int, BenchmarksAgainstCPython) {
    // The monotonic clock is not moved by changes of the system time, so differences between
    // readings are usable as durations. The unit is seconds.
    auto now = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    const int reps = 20;
    // factorial(1000)
    double t0 = now();
    vl_obj_t fact = VL_OBJ_NULL;
    for (int r = 0; r < reps; r++) {
        // Each repetition starts again from 1. 12! = 479001600 is the last factorial in the small
        // range, so the step to 13! already gives an int object, and from i = 14 on each product
        // goes through the int type's slot.
        fact = vl_obj_new_small_int(1);
        for (int i = 2; i <= 1000; i++) {
            fact = binop(VL_BINARY_OP_MULTIPLY, fact, vl_obj_new_small_int(i));
        }
    }
    double t_fact = (now() - t0) / reps;
    // The conversion to text comes after the time has been taken, so it does not count towards the
    // factorial. The digit count and the leading digits then confirm that the timed work gave the
    // right number.
    std::string fact_text = text_of(fact, 10);
    EXPECT_EQ(fact_text.size(), 2568u);
    EXPECT_EQ(fact_text.substr(0, 12), "402387260077");
    // 3 ** 10000
    t0 = now();
    vl_obj_t p = VL_OBJ_NULL;
    for (int r = 0; r < reps; r++) {
        p = binop(VL_BINARY_OP_POWER, vl_obj_new_small_int(3), vl_obj_new_small_int(10000));
    }
    double t_pow = (now() - t0) / reps;
    std::string pow_text = text_of(p, 10);
    EXPECT_EQ(pow_text.size(), 4772u);
    EXPECT_EQ(pow_text.substr(0, 10), "1631350185");
    // str() of a 5,000-digit number
    std::string digits;
    for (int i = 0; i < 5000; i++) {
        // The digits run from 1 to 9 and start 1, 8, 6. Zero never occurs, so the number has no
        // leading zero and its text keeps all 5000 digits. The Python script builds the same
        // number with chr(49 + ...), as 49 is the code of '1'.
        digits += char('1' + (i * 7) % 9);
    }
    vl_obj_t n = num(digits, 10);
    t0 = now();
    std::string s;
    for (int r = 0; r < reps; r++) {
        s = text_of(n, 10);
    }
    double t_str = (now() - t0) / reps;
    // Parsing and formatting must return the original digits, which checks both directions on a
    // number far larger than a machine word.
    EXPECT_EQ(s, digits);

    // The same work in CPython, timed by CPython itself.
    const char *script =
        "/usr/bin/python3 -X int_max_str_digits=0 -c \""
        "import time, math\n"
        "def t(f, n=20):\n"
        "    s = time.perf_counter()\n"
        "    for _ in range(n): f()\n"
        "    return (time.perf_counter() - s) / n\n"
        "def fact():\n"
        "    r = 1\n"
        "    for i in range(2, 1001): r *= i\n"
        "x = int(''.join(chr(49 + (i * 7) % 9) for i in range(5000)))\n"
        "print(t(fact), t(lambda: 3 ** 10000), t(lambda: str(x)))\"";
    // The option int_max_str_digits=0 turns off Python's limit on the length of conversions
    // between int and text, which would otherwise reject a number of 5000 digits. The script
    // prints its three averages on one line, in the order in which they are read below.
    FILE *py = popen(script, "r");
    double c_fact = 0, c_pow = 0, c_str = 0;
    if (py != nullptr) {
        // If python3 is absent or fails, the shell still gives a stream but not three numbers. All
        // three figures are then set to zero, so that a partial reading is not printed, and the
        // test does not fail because of it.
        if (fscanf(py, "%lf %lf %lf", &c_fact, &c_pow, &c_str) != 3) {
            c_fact = c_pow = c_str = 0;
        }
        pclose(py);
    }
    printf("[ints] factorial(1000): %.3f ms (CPython %.3f ms)\n", t_fact * 1e3, c_fact * 1e3);
    printf("[ints] 3**10000:        %.3f ms (CPython %.3f ms)\n", t_pow * 1e3, c_pow * 1e3);
    printf("[ints] str(5000 digits): %.3f ms (CPython %.3f ms)\n", t_str * 1e3, c_str * 1e3);
}

} // namespace

// The result of a unary operator on an int object has to be brought back to small form when it
// fits. 2**30 is one past the largest small integer, but its negation is exactly the smallest one,
// so this value crosses the boundary through a change of sign alone.
TEST_F(Int, NegatingTwoToTheThirtyGivesTheSmallestSmallInteger) {
    vl_obj_t big = binop(VL_BINARY_OP_LSHIFT, vl_obj_new_small_int(1), vl_obj_new_small_int(30));
    // Without this the slot called next would be given a small integer, and the test would not
    // exercise the change from object to small form.
    ASSERT_FALSE(vl_obj_is_small_int(big));
    vl_obj_t neg = vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, big);
    EXPECT_TRUE(vl_obj_is_small_int(neg));
    // Comparing with a small integer built from the same value checks the number as well as the
    // representation.
    EXPECT_EQ(neg, vl_obj_new_small_int(-(vl_int_t(1) << 30)));
    // And back: its negation does not fit.
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, vl_obj_new_int_from_ll(-(1LL << 30)))));
}
