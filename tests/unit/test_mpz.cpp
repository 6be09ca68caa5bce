// Arbitrary-precision integers against vectors computed by CPython (generated at build
// time by tests/ints/gen_mpz_vectors.py). Operands and results travel as hexadecimal text
// that the helpers here turn into digits directly, so a fault in the text conversions
// under test cannot hide a fault in the arithmetic (they have vectors of their own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/mpz.h"
#include "py/nlr.h"
#include "py/objexcept.h"

#ifndef BRINDLE_INTS_VECTOR_DIR
#error "BRINDLE_INTS_VECTOR_DIR must name the directory of the generated vectors"
#endif

namespace {

using Fields = std::vector<std::string>;

// Splits each line of the vector file for `op` at whitespace, so a field cannot be empty; the
// vectors write "-" where a test needs to read "nothing". Blank lines are dropped. A file that
// cannot be opened gives an empty result rather than an error, which is why most callers check for
// that first. The tests read their operands from f[1] onwards.
std::vector<Fields> load_vectors(const char *op) {
    std::string path = std::string(BRINDLE_INTS_VECTOR_DIR) + "/" + op + ".txt";
    std::ifstream in(path);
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

// Sets z from signed hexadecimal text, building the digits directly.
void set_hex(mpz_t *z, const std::string &text) {
    // z must already be initialised, because its old digits are released before new ones are taken
    // from the test heap.
    mpz_deinit(z);
    mpz_init_zero(z);
    bool neg = !text.empty() && text[0] == '-';
    std::string hex = neg ? text.substr(1) : text;
    // One digit holds 16 bits, which is four hexadecimal characters, so the count is rounded up:
    // five characters need (5 + 3) / 4 = 2 digits.
    size_t ndig = (hex.size() + 3) / 4;
    z->dig = m_new_data(mpz_dig_t, ndig < 2 ? 2 : ndig);
    z->alloc = ndig < 2 ? 2 : ndig;
    // Digits are stored lowest first, so the text is cut from its right end. For "12345", i = 0
    // takes characters 1 to 4 ("2345") and i = 1 takes what is left ("1"), giving dig = {0x2345,
    // 0x1}.
    for (size_t i = 0; i < ndig; i++) {
        size_t end = hex.size() - 4 * i;
        size_t start = end >= 4 ? end - 4 : 0;
        z->dig[i] = mpz_dig_t(strtoul(hex.substr(start, end - start).c_str(), nullptr, 16));
    }
    // Leading zeros in the text would leave zero digits at the top. Trimming them gives the
    // canonical form that to_hex insists on; "0" ends with len 0, and a minus sign on it is
    // dropped.
    size_t len = ndig;
    while (len > 0 && z->dig[len - 1] == 0) {
        len--;
    }
    z->len = len;
    z->neg = neg && len != 0;
}

// Signed hexadecimal text of z, read from the digits; also checks that z is canonical.
std::string to_hex(const mpz_t *z) {
    // A broken record comes back as a message instead of a number. It matches no expected text, so
    // each comparison made through to_hex checks the form of the result as well as its value.
    if (z->len > 0 && z->dig[z->len - 1] == 0) {
        return "<non-canonical: top digit 0>";
    }
    if (z->len == 0 && z->neg) {
        return "<non-canonical: negative zero>";
    }
    if (z->len > z->alloc) {
        return "<len beyond alloc>";
    }
    if (z->len == 0) {
        return "0";
    }
    std::string s = z->neg ? "-" : "";
    char buf[8];
    // The top digit is printed without padding and the lower ones with four places, otherwise
    // inner zeros would vanish: dig = {0x0005, 0x1} must read "10005", not "15".
    snprintf(buf, sizeof buf, "%x", unsigned(z->dig[z->len - 1]));
    s += buf;
    // The test decrements i before the body uses it, so the loop runs from len - 2 down to 0 and
    // is skipped for a single digit, without the unsigned index wrapping inside the body.
    for (size_t i = z->len - 1; i-- > 0;) {
        snprintf(buf, sizeof buf, "%04x", unsigned(z->dig[i]));
        s += buf;
    }
    return s;
}

// A heap-digit number for a test frame.
struct Num {
    mpz_t z;
    Num() {
        mpz_init_zero(&z);
    }
    explicit Num(const std::string &hex) {
        // set_hex releases the old digits first, so the record has to be a valid zero before it is
        // called.
        mpz_init_zero(&z);
        set_hex(&z, hex);
    }
    ~Num() {
        mpz_deinit(&z);
    }
    // A copied record would hold the same digit pointer, and both destructors would then release
    // that one array.
    Num(const Num &) = delete;
    Num &operator=(const Num &) = delete;
};

// A number held the way a small-integer operand is: fixed digits on the stack.
bool fits_word(const std::string &hex, vl_int_t *v) {
    // Accepts -7fffffff to 7fffffff, a symmetric range that leaves out -80000000. Nine characters
    // is a sign plus eight digits, so longer text cannot qualify. *v is written only on success.
    long long x = strtoll(hex.c_str(), nullptr, 16);
    if (hex.size() > 9 || x < -0x7fffffffll || x > 0x7fffffffll) {
        return false;
    }
    *v = vl_int_t(x);
    return true;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own heap.
// Numbers made in a test body are destroyed before the fixture, while the heap that holds their
// digits still exists.
class Mpz : public ::testing::Test {
protected:
    // The out-of-memory test depends on this size: it needs a heap with room for a 32 KiB number
    // but not for the square of that number.
    HeapFixture heap{96 * 1024, 2048};
};

using BinFn = void (*)(mpz_t *, const mpz_t *, const mpz_t *);

// Runs a three-operand vector file: the plain form, both aliasing forms, and the forms
// with a fixed two-digit operand where an operand fits a word.
size_t run_binary(const char *op, BinFn fn) {
    // Fields are f[1] and f[2] for the operands and f[3] for the result. A vector gives three
    // checks, plus one for each operand that fits a word. EXPECT is used because ASSERT cannot
    // appear in a function that returns a value; with an empty file the loop simply does not run.
    auto vec = load_vectors(op);
    EXPECT_FALSE(vec.empty()) << op;
    size_t cases = 0;
    for (size_t i = 0; i < vec.size(); i++) {
        const Fields &f = vec[i];
        // r starts as an empty zero, so the operation has to obtain the digits for its result
        // itself.
        Num a(f[1]), b(f[2]), r;
        fn(&r.z, &a.z, &b.z);
        EXPECT_EQ(to_hex(&r.z), f[3]) << op << " " << f[1] << " " << f[2];
        cases++;
        // dest is the first, then the second operand.
        {
            // Fresh records are built for each form because the call overwrites one of its
            // operands. These forms show up an operation that stores result digits before it has
            // finished reading the operand they replace.
            Num x(f[1]), y(f[2]);
            fn(&x.z, &x.z, &y.z);
            EXPECT_EQ(to_hex(&x.z), f[3]) << op << " (dest = lhs) " << f[1] << " " << f[2];
            Num p(f[1]), q(f[2]);
            fn(&q.z, &p.z, &q.z);
            EXPECT_EQ(to_hex(&q.z), f[3]) << op << " (dest = rhs) " << f[1] << " " << f[2];
            cases += 2;
        }
        vl_int_t v;
        if (fits_word(f[2], &v)) {
            // The digits belong to this block, so the fixed record is not passed to mpz_deinit. It
            // serves only as an input here; the result goes to a separate heap-digit record.
            mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
            mpz_t fixed;
            mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, v);
            Num out;
            fn(&out.z, &a.z, &fixed);
            EXPECT_EQ(to_hex(&out.z), f[3]) << op << " (fixed rhs) " << f[1] << " " << f[2];
            cases++;
        }
        if (fits_word(f[1], &v)) {
            mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
            mpz_t fixed;
            mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, v);
            Num out;
            fn(&out.z, &fixed, &b.z);
            EXPECT_EQ(to_hex(&out.z), f[3]) << op << " (fixed lhs) " << f[1] << " " << f[2];
            cases++;
        }
        // HasFailure covers the whole running test, including the EXPECTs above, so the loop ends
        // after the first vector with a mismatch in one of its forms.
        if (::testing::Test::HasFailure()) {
            break; // the first failing vector is the informative one
        }
    }
    printf("[ints] %s: %zu vectors, %zu checks\n", op, vec.size(), cases);
    return vec.size();
}

TEST_F(Mpz, AddAgainstCPython) {
    run_binary("add", mpz_add_inpl);
}
TEST_F(Mpz, SubtractAgainstCPython) {
    run_binary("sub", mpz_sub_inpl);
}
TEST_F(Mpz, MultiplyAgainstCPython) {
    run_binary("mul", mpz_mul_inpl);
    // Squares (both operands the same record) take their own path: they must agree with
    // the product of two equal records, which the vectors above check against CPython.
    size_t n = 0;
    for (const Fields &f : load_vectors("mul")) {
        // a and b hold equal values in different records, so passing both gives the ordinary
        // product, while passing a twice gives the square. The in-place square comes last because
        // it destroys a.
        Num a(f[1]), b(f[1]), sq, prod;
        mpz_mul_inpl(&sq.z, &a.z, &a.z);
        mpz_mul_inpl(&prod.z, &a.z, &b.z);
        ASSERT_EQ(to_hex(&sq.z), to_hex(&prod.z)) << "square of " << f[1];
        mpz_mul_inpl(&a.z, &a.z, &a.z);
        ASSERT_EQ(to_hex(&a.z), to_hex(&prod.z)) << "square in place of " << f[1];
        n++;
    }
    printf("[ints] squares: %zu\n", n);
}
TEST_F(Mpz, AndAgainstCPython) {
    run_binary("and", mpz_and_inpl);
}
TEST_F(Mpz, OrAgainstCPython) {
    run_binary("or", mpz_or_inpl);
}
TEST_F(Mpz, XorAgainstCPython) {
    run_binary("xor", mpz_xor_inpl);
}

TEST_F(Mpz, CompareAgainstCPython) {
    auto vec = load_vectors("cmp");
    ASSERT_FALSE(vec.empty());
    for (const Fields &f : vec) {
        Num a(f[1]), b(f[2]);
        int c = mpz_cmp(&a.z, &b.z);
        // Just the sign of mpz_cmp is compared, not its size: a return of 5 becomes 1 - 0 = 1 and
        // a return of -3 becomes 0 - 1 = -1, matching the -1, 0 or 1 in the vectors.
        int sign = (c > 0) - (c < 0);
        ASSERT_EQ(sign, std::stoi(f[3])) << f[1] << " " << f[2];
    }
    printf("[ints] cmp: %zu vectors\n", vec.size());
}

TEST_F(Mpz, FlooredDivmodAgainstCPython) {
    auto vec = load_vectors("divmod");
    ASSERT_FALSE(vec.empty());
    size_t checks = 0;
    for (const Fields &f : vec) {
        // The quotient is rounded towards minus infinity and the remainder takes the sign of the
        // divisor: -7 and 2 give -4 and 1, since -4 * 2 + 1 = -7.
        const std::string &A = f[1], &B = f[2], &Q = f[3], &R = f[4];
        {
            Num a(A), b(B), q, r;
            mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
            ASSERT_EQ(to_hex(&q.z), Q) << A << " // " << B;
            ASSERT_EQ(to_hex(&r.z), R) << A << " % " << B;
            // The operands are unchanged.
            ASSERT_EQ(to_hex(&a.z), A);
            ASSERT_EQ(to_hex(&b.z), B);
        }
        // Every way a result may share its record with an operand.
        {
            Num a(A), b(B), r;
            mpz_divmod_inpl(&a.z, &r.z, &a.z, &b.z);
            ASSERT_EQ(to_hex(&a.z), Q) << "quo = lhs " << A << " " << B;
            ASSERT_EQ(to_hex(&r.z), R) << "quo = lhs " << A << " " << B;
        }
        {
            Num a(A), b(B), q;
            mpz_divmod_inpl(&q.z, &a.z, &a.z, &b.z);
            ASSERT_EQ(to_hex(&q.z), Q) << "rem = lhs " << A << " " << B;
            ASSERT_EQ(to_hex(&a.z), R) << "rem = lhs " << A << " " << B;
        }
        {
            // The divisor is still needed while the quotient is being formed, so quotient digits
            // stored straight into b would spoil the rest of the division. The next block puts the
            // remainder in the same place.
            Num a(A), b(B), r;
            mpz_divmod_inpl(&b.z, &r.z, &a.z, &b.z);
            ASSERT_EQ(to_hex(&b.z), Q) << "quo = rhs " << A << " " << B;
            ASSERT_EQ(to_hex(&r.z), R) << "quo = rhs " << A << " " << B;
        }
        {
            Num a(A), b(B), q;
            mpz_divmod_inpl(&q.z, &b.z, &a.z, &b.z);
            ASSERT_EQ(to_hex(&q.z), Q) << "rem = rhs " << A << " " << B;
            ASSERT_EQ(to_hex(&b.z), R) << "rem = rhs " << A << " " << B;
        }
        // Five calls have been made by now: one with separate results and four with a result
        // sharing an operand's record.
        checks += 5;
        vl_int_t v;
        if (fits_word(B, &v)) {
            mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
            mpz_t fixed;
            mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, v);
            Num a(A), q, r;
            mpz_divmod_inpl(&q.z, &r.z, &a.z, &fixed);
            ASSERT_EQ(to_hex(&q.z), Q) << "fixed rhs " << A << " " << B;
            ASSERT_EQ(to_hex(&r.z), R) << "fixed rhs " << A << " " << B;
            checks++;
        }
    }
    printf("[ints] divmod: %zu vectors, %zu checks\n", vec.size(), checks);
}

// Long division works on 32-bit limbs in a temporary that lives on the heap for long
// operands; when the heap cannot give it (here: locked), the division on digits, which
// needs nothing beyond its results, gives the same answers.
TEST_F(Mpz, DivmodWithoutRoomForItsTemporaryGivesTheSameResults) {
    auto vec = load_vectors("divmod");
    ASSERT_FALSE(vec.empty());
    // Both results are fixed records over these arrays, which leaves the division's own temporary
    // as the thing that can want heap memory.
    std::vector<mpz_dig_t> qdig(4096), rdig(4096); // the results never need the heap
    size_t checked = 0;
    for (const Fields &f : vec) {
        const std::string &A = f[1], &B = f[2], &Q = f[3], &R = f[4];
        Num a(A), b(B);
        const size_t llen = a.z.len, dlen = b.z.len;
        // Skips single-digit divisors and dividends no longer than the divisor. The last condition
        // keeps the quotient well within the 4096 digits provided for it.
        if (dlen < 2 || llen <= dlen || llen + 1 >= qdig.size()) {
            continue; // not the long division
        }
        // Two 16-bit digits make one 32-bit limb, rounded up, so 95 digits need 48 limbs.
        const size_t ul = (llen + 1) / 2, vl = (dlen + 1) / 2;
        // The sum comes to 2 * ul + 2 whatever vl is, so vectors are used from ul = 48 (98 > 96),
        // that is from a dividend of 95 digits. It restates the size rule of the division's
        // temporary and has to be kept in step with it.
        if ((ul + 1) + vl + (ul - vl + 1) <= 96) {
            continue; // the temporary fits the frame
        }
        mpz_t q, r;
        mpz_init_fixed_from_int(&q, qdig.data(), qdig.size(), 0);
        mpz_init_fixed_from_int(&r, rdig.data(), rdig.size(), 0);
        // The operands were allocated before the lock, and the lock is released before the
        // ASSERTs: a failing ASSERT returns from the test at once and would otherwise leave the
        // heap locked.
        gc_lock();
        mpz_divmod_inpl(&q, &r, &a.z, &b.z);
        gc_unlock();
        ASSERT_EQ(to_hex(&q), Q) << A << " // " << B;
        ASSERT_EQ(to_hex(&r), R) << A << " % " << B;
        checked++;
    }
    // The filters above could skip each vector and let the test pass without dividing anything;
    // this demands that more than 100 reach the locked division.
    EXPECT_GT(checked, 100u);
}

TEST_F(Mpz, PowerAgainstCPython) {
    auto vec = load_vectors("pow");
    ASSERT_FALSE(vec.empty());
    for (const Fields &f : vec) {
        Num a(f[1]), r;
        mpz_t n;
        // The exponent is read as decimal, unlike the base, which is hexadecimal. n owns its
        // digits and is released at the end of each round. The call that overwrites the base comes
        // second because both need it.
        mpz_init_from_int(&n, vl_int_t(std::stol(f[2])));
        mpz_pow_inpl(&r.z, &a.z, &n);
        ASSERT_EQ(to_hex(&r.z), f[3]) << f[1] << " ** " << f[2];
        mpz_pow_inpl(&a.z, &a.z, &n);
        ASSERT_EQ(to_hex(&a.z), f[3]) << "(dest = base) " << f[1] << " ** " << f[2];
        mpz_deinit(&n);
    }
    printf("[ints] pow: %zu vectors\n", vec.size());
}

TEST_F(Mpz, ShiftsAgainstCPython) {
    size_t total = 0;
    for (const char *op : {"shl", "shr"}) {
        auto vec = load_vectors(op);
        ASSERT_FALSE(vec.empty());
        // The third character tells the two apart: "shl" has 'l' there and "shr" has 'r'. The
        // shift count in f[2] is decimal.
        bool left = op[2] == 'l';
        for (const Fields &f : vec) {
            size_t n = std::stoul(f[2]);
            Num a(f[1]), r;
            (left ? mpz_shl_inpl : mpz_shr_inpl)(&r.z, &a.z, n);
            ASSERT_EQ(to_hex(&r.z), f[3]) << f[1] << " " << op << " " << n;
            (left ? mpz_shl_inpl : mpz_shr_inpl)(&a.z, &a.z, n);
            ASSERT_EQ(to_hex(&a.z), f[3]) << "(in place) " << f[1] << " " << op << " " << n;
        }
        total += vec.size();
    }
    printf("[ints] shl/shr: %zu vectors\n", total);
}

TEST_F(Mpz, UnaryAgainstCPython) {
    size_t total = 0;
    struct {
        const char *op;
        void (*fn)(mpz_t *, const mpz_t *);
    } ops[] = {{"not", mpz_not_inpl}, {"neg", mpz_neg_inpl}, {"abs", mpz_abs_inpl}};
    for (auto &op : ops) {
        auto vec = load_vectors(op.op);
        ASSERT_FALSE(vec.empty());
        for (const Fields &f : vec) {
            Num a(f[1]), r;
            // With one operand the expected value is f[2], not f[3]. Since to_hex reports a
            // negative zero, negating zero must also leave the sign clear.
            op.fn(&r.z, &a.z);
            ASSERT_EQ(to_hex(&r.z), f[2]) << op.op << " " << f[1];
            op.fn(&a.z, &a.z);
            ASSERT_EQ(to_hex(&a.z), f[2]) << op.op << " (in place) " << f[1];
        }
        total += vec.size();
    }
    printf("[ints] not/neg/abs: %zu vectors\n", total);
}

TEST_F(Mpz, TextInBasesAgainstCPython) {
    auto vec = load_vectors("str");
    ASSERT_FALSE(vec.empty());
    for (const Fields &f : vec) {
        Num a(f[1]);
        unsigned base = unsigned(std::stoul(f[2]));
        // "-" in the file means no separator, which the conversion takes as 0.
        char comma = f[3] == "-" ? 0 : f[3][0];
        // Generous: one character per bit, separators, sign, terminator.
        std::vector<char> buf(a.z.len * 16 * 2 + 8);
        // The return value is the length without the terminator. Base 2 sets the size of buf: 16
        // characters for each digit, doubled to allow for separators; for zero, which has no
        // digits, the extra 8 bytes are what holds "0".
        size_t n = mpz_as_str_inpl(&a.z, base, nullptr, 'a', comma, buf.data());
        ASSERT_EQ(std::string(buf.data()), f[4]) << "base " << base << " of " << f[1];
        ASSERT_EQ(n, f[4].size());
    }
    printf("[ints] str: %zu vectors\n", vec.size());
}

TEST_F(Mpz, TextWithPrefixAndUpperCase) {
    // The sign comes before the prefix, and zero keeps its prefix. base_char sets the case of the
    // digits but leaves the prefix as given. Separators fall after three digits in base 10 and
    // after four in base 16. The last row is 0x23 = 35, the highest digit of base 36.
    struct {
        const char *hex;
        unsigned base;
        const char *prefix;
        char base_char;
        char comma;
        const char *text;
    } cases[] = {
        {"0", 16, "0x", 'a', 0, "0x0"},
        {"0", 10, nullptr, 'a', ',', "0"},
        {"10000000000000000", 16, "0x", 'a', 0, "0x10000000000000000"},
        {"-10000000000000000", 16, "0X", 'A', 0, "-0X10000000000000000"},
        {"-abcdef0123", 16, "0x", 'A', '_', "-0xAB_CDEF_0123"},
        {"10000000000", 10, nullptr, 'a', ',', "1,099,511,627,776"},
        {"-5", 2, "0b", 'a', 0, "-0b101"},
        {"1ff", 8, "0o", 'a', 0, "0o777"},
        {"23", 36, nullptr, 'A', 0, "Z"},
    };
    for (auto &c : cases) {
        Num a(c.hex);
        char buf[128];
        size_t n = mpz_as_str_inpl(&a.z, c.base, c.prefix, c.base_char, c.comma, buf);
        EXPECT_STREQ(buf, c.text) << c.hex;
        EXPECT_EQ(n, strlen(c.text));
    }
}

TEST_F(Mpz, ParseInBasesAgainstCPython) {
    auto vec = load_vectors("parse");
    ASSERT_FALSE(vec.empty());
    for (const Fields &f : vec) {
        unsigned base = unsigned(std::stoul(f[1]));
        std::string text = f[2];
        // The parser takes the sign as a separate argument, so the minus is removed from the text
        // and passed as neg.
        bool neg = text[0] == '-';
        std::string digits = neg ? text.substr(1) : text;
        // Characters after the digits are not used.
        std::string with_tail = digits + "!x";
        Num r;
        size_t used = mpz_set_from_str(&r.z, with_tail.data(), with_tail.size(), neg, base);
        ASSERT_EQ(used, digits.size()) << text;
        ASSERT_EQ(to_hex(&r.z), f[3]) << "base " << base << " " << text;
    }
    printf("[ints] parse: %zu vectors\n", vec.size());
}

TEST_F(Mpz, ParseStopsAtTheFirstForeignCharacter) {
    // "19a" shows the base deciding where a number ends: base 10 stops after 19 (0x13), while base
    // 11 takes all three characters, 121 + 99 + 10 = 230 (0xe6). Underscores are skipped but
    // counted as used, so "__" uses two characters and gives 0; rejecting such text is left to the
    // caller.
    struct {
        const char *text;
        unsigned base;
        size_t used;
        const char *hex;
    } cases[] = {
        {"", 10, 0, "0"},
        {"19a", 10, 2, "13"},
        {"19a", 11, 3, "e6"},
        {"zz", 36, 2, "50f"},
        {"ZZ", 36, 2, "50f"},
        {"1_000_000", 10, 9, "f4240"},
        {"__", 10, 2, "0"},
        {"102", 2, 2, "2"},
        {"7 7", 8, 1, "7"},
    };
    for (auto &c : cases) {
        Num r;
        size_t used = mpz_set_from_str(&r.z, c.text, strlen(c.text), false, c.base);
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(to_hex(&r.z), c.hex) << c.text;
    }
    // A negative sign on zero is dropped.
    Num z;
    mpz_set_from_str(&z.z, "000", 3, true, 10);
    EXPECT_EQ(to_hex(&z.z), "0");
}

TEST_F(Mpz, ConversionsAgainstCPython) {
    size_t total = 0;
    for (const Fields &f : load_vectors("hash")) {
        Num a(f[1]);
        EXPECT_EQ(uint32_t(mpz_hash(&a.z)), uint32_t(std::stoul(f[2], nullptr, 16))) << f[1];
        total++;
    }
    for (const Fields &f : load_vectors("asint")) {
        Num a(f[1]);
        // v is compared only when the conversion reports success; for a number that does not fit,
        // the test makes no demand on what v holds.
        vl_int_t v = 12345;
        bool ok = mpz_as_int_checked(&a.z, &v);
        EXPECT_EQ(ok, f[2] == "1") << f[1];
        if (ok) {
            EXPECT_EQ(v, vl_int_t(std::stol(f[3]))) << f[1];
        }
        total++;
    }
    for (const Fields &f : load_vectors("bitlen")) {
        Num a(f[1]);
        EXPECT_EQ(mpz_bit_length(&a.z), std::stoul(f[2])) << f[1];
        total++;
    }
    for (const Fields &f : load_vectors("tofloat")) {
        Num a(f[1]);
        float x = mpz_as_float(&a.z);
        uint32_t bits;
        // The bit patterns are compared rather than the values, so a result rounded to a
        // neighbouring float fails, and so does a zero with the wrong sign.
        memcpy(&bits, &x, 4);
        EXPECT_EQ(bits, uint32_t(std::stoul(f[2], nullptr, 16))) << f[1];
        total++;
    }
    for (const Fields &f : load_vectors("fromfloat")) {
        uint32_t bits = uint32_t(std::stoul(f[1], nullptr, 16));
        float x;
        memcpy(&x, &bits, 4);
        Num r;
        mpz_set_from_float(&r.z, x);
        EXPECT_EQ(to_hex(&r.z), f[2]) << f[1];
        total++;
    }
    ASSERT_GT(total, 0u);
    printf("[ints] hash/asint/bitlen/tofloat/fromfloat: %zu vectors\n", total);
}

TEST_F(Mpz, BytesAgainstCPython) {
    size_t total = 0;
    for (const Fields &f : load_vectors("bytes")) {
        Num a(f[1]);
        size_t len = std::stoul(f[2]);
        bool be = f[3] == "1";
        // The filler makes a byte that the conversion leaves unwritten show up as a5 in the text,
        // where zeros could pass for correct padding.
        std::vector<uint8_t> buf(len, 0xa5);
        mpz_as_bytes(&a.z, be, true, len, buf.data());
        std::string hex;
        char b2[3];
        for (uint8_t c : buf) {
            snprintf(b2, sizeof b2, "%02x", c);
            hex += b2;
        }
        ASSERT_EQ(hex, f[4]) << f[1] << " len " << len << " be " << be;
        total++;
    }
    for (const Fields &f : load_vectors("frombytes")) {
        bool be = f[1] == "1";
        // "-" stands for an empty byte string. Otherwise two characters make one byte in the order
        // of the text, so "0aff" becomes {0x0a, 0xff} whichever byte order is asked for.
        std::string hex = f[2] == "-" ? "" : f[2];
        std::vector<uint8_t> data(hex.size() / 2);
        for (size_t i = 0; i < data.size(); i++) {
            data[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        }
        Num r;
        mpz_set_from_bytes(&r.z, be, data.size(), data.data());
        ASSERT_EQ(to_hex(&r.z), f[3]) << f[2];
        total++;
    }
    ASSERT_GT(total, 0u);
    printf("[ints] bytes/frombytes: %zu vectors\n", total);
}

TEST_F(Mpz, WordConversions) {
    struct {
        long long v;
        bool is_signed;
        const char *hex;
    } cases[] = {
        {0, true, "0"},
        {-1, true, "-1"},
        {-1, false, "ffffffffffffffff"},
        {(long long)0x8000000000000000ull, true, "-8000000000000000"},
        {0x7fffffffffffffffll, true, "7fffffffffffffff"},
        {65536, true, "10000"},
    };
    for (auto &c : cases) {
        Num r;
        // The same 64 bits are read in two ways: -1 gives "-1" when signed and 2^64 - 1, sixteen
        // f's, when unsigned. The way back uses the matching checked conversion.
        mpz_set_from_ll(&r.z, c.v, c.is_signed);
        EXPECT_EQ(to_hex(&r.z), c.hex);
        long long back = 0;
        unsigned long long uback = 0;
        if (c.is_signed) {
            ASSERT_TRUE(mpz_as_ll_checked(&r.z, &back));
            EXPECT_EQ(back, c.v);
        } else {
            ASSERT_TRUE(mpz_as_ull_checked(&r.z, &uback));
            EXPECT_EQ(uback, (unsigned long long)c.v);
        }
    }
    // These lie just outside the limits: 2^64 is too large for either type, -2^63 - 1 is one below
    // the signed minimum, and -1 has no unsigned form.
    Num big("10000000000000000"), negbig("-8000000000000001"), neg("-1");
    long long v;
    unsigned long long u;
    EXPECT_FALSE(mpz_as_ll_checked(&big.z, &v));
    EXPECT_FALSE(mpz_as_ll_checked(&negbig.z, &v));
    EXPECT_FALSE(mpz_as_ull_checked(&big.z, &u));
    EXPECT_FALSE(mpz_as_ull_checked(&neg.z, &u));
    // From a word: the most negative word has no positive counterpart.
    Num m;
    mpz_set_from_int(&m.z, vl_int_t(-0x7fffffff - 1));
    EXPECT_EQ(to_hex(&m.z), "-80000000");
    vl_int_t w;
    // The checked conversion refuses the most negative 32-bit value, although mpz_set_from_int
    // accepts it. This is the same symmetric range that fits_word uses.
    EXPECT_FALSE(mpz_as_int_checked(&m.z, &w));
}

// Digit arrays grow to exactly what an operation needs and keep their capacity.
TEST_F(Mpz, DigitStorageGrowsToExactSize) {
    Num a("ffffffffffffffffffff"); // 5 digits
    Num one("1");
    Num r;
    mpz_add_inpl(&r.z, &a.z, &one.z);
    EXPECT_EQ(r.z.alloc, 6u); // larger length + 1
    EXPECT_EQ(r.z.len, 6u);
    Num p;
    mpz_mul_inpl(&p.z, &a.z, &a.z);
    EXPECT_EQ(p.z.alloc, 10u); // sum of the lengths
    Num s;
    // The capacity is an upper estimate made before shifting: 1 + 3 = 4 digits. The value
    // 0x200000000 has nine hexadecimal characters and so fills three of them.
    mpz_shl_inpl(&s.z, &one.z, 33); // 1 digit + ceil(33 / 16)
    EXPECT_EQ(s.z.alloc, 4u);
    EXPECT_EQ(to_hex(&s.z), "200000000");
    // A zero result from an empty record allocates nothing.
    Num z, zz;
    mpz_add_inpl(&zz.z, &z.z, &z.z);
    EXPECT_EQ(zz.z.len, 0u);
    EXPECT_FALSE(zz.z.neg);
    // A clone is never fixed and has the same capacity.
    mpz_dig_t dig[2];
    mpz_t fixed;
    // 70000 is 0x11170, stored as {0x1170, 0x1}, so both of the caller's digits are in use.
    mpz_init_fixed_from_int(&fixed, dig, 2, -70000);
    mpz_t *c = mpz_clone(&fixed);
    EXPECT_FALSE(c->fixed_dig);
    EXPECT_EQ(c->alloc, 2u);
    EXPECT_NE(c->dig, dig);
    EXPECT_EQ(to_hex(c), "-11170");
    mpz_free(c);
}

// Text of 5,000 decimal digits reserves room for the densest base first and then keeps
// only the digits the value needs.
TEST_F(Mpz, ParsedNumbersKeepOnlyTheDigitsTheyUse) {
    std::string text(5000, '7');
    Num r;
    mpz_set_from_str(&r.z, text.data(), text.size(), false, 10);
    // Equal capacity and length show that the reserve was given back. A value of 16,610 bits needs
    // 1038.1 digits, rounded up to 1039.
    EXPECT_EQ(r.z.alloc, r.z.len);
    EXPECT_EQ(r.z.len, 1039u); // 16,610 bits
    EXPECT_GE(gc_nbytes(r.z.dig), r.z.len * sizeof(mpz_dig_t));
    // The heap block itself must have shrunk, not just the recorded capacity: 1039 digits take
    // 2078 bytes, and rounding up to whole heap blocks may add less than 16.
    EXPECT_LT(gc_nbytes(r.z.dig), r.z.len * sizeof(mpz_dig_t) + 16);
}

// When the heap cannot hold a result, MemoryError is raised and the destination keeps its
// value and digits.
TEST_F(Mpz, OutOfMemoryLeavesTheDestinationUnchanged) {
    Num a("123456789abcdef"), dest("-fedcba987654321");
    // The digit pointer and capacity are saved along with the value, because a failed operation
    // that had already swapped in a new array could still show the old number.
    mpz_dig_t *old_dig = dest.z.dig;
    size_t old_alloc = dest.z.alloc;
    struct {
        const char *what;
        void (*fn)(mpz_t *, const mpz_t *);
    } ops[] = {
        {"shl by 2^24", [](mpz_t *d, const mpz_t *x) { mpz_shl_inpl(d, x, size_t(1) << 24); }},
        {"square of 2^(2^20)", [](mpz_t *d, const mpz_t *x) {
             mpz_t big;
             mpz_init_zero(&big);
             // 2^18 bits are 32 KiB. The square needs twice that while big still occupies its own
             // share, and the heap cannot supply it.
             mpz_shl_inpl(&big, x, size_t(1) << 18); // fits (32 KiB)
             mpz_mul_inpl(d, &big, &big);            // does not
         }},
    };
    for (auto &op : ops) {
        nlr_buf_t nlr;
        bool raised = false;
        // A raise comes back out of nlr_push with a nonzero result and the exception in
        // nlr.ret_val. nlr_pop therefore belongs to the path where the operation returned
        // normally.
        if (nlr_push(&nlr) == 0) {
            op.fn(&dest.z, &a.z);
            nlr_pop();
        } else {
            raised = true;
            vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
            EXPECT_EQ(vl_obj_get_type(exc), &vl_type_MemoryError) << op.what;
        }
        EXPECT_TRUE(raised) << op.what;
        // dest is shared by both operations, so the second one also relies on the first having
        // left it intact.
        EXPECT_EQ(to_hex(&dest.z), "-fedcba987654321") << op.what;
        EXPECT_EQ(dest.z.dig, old_dig) << op.what;
        EXPECT_EQ(dest.z.alloc, old_alloc) << op.what;
    }
}

// A record over caller-owned digits that must grow moves its value to heap digits it then
// owns, instead of writing past the caller's array.
TEST_F(Mpz, FixedRecordThatMustGrowMovesToTheHeap) {
    mpz_dig_t dig[3] = {0, 0, 0x5a5a};
    mpz_t fixed;
    // The record is told of two digits although the array has three; the third is a marker that
    // shows a write past the end. 0x7fffffff fills both digits, so the five-digit addend forces
    // the record to grow.
    mpz_init_fixed_from_int(&fixed, dig, 2, 0x7fffffff);
    Num big("ffffffffffffffffffff");
    mpz_add_inpl(&fixed, &fixed, &big.z);
    EXPECT_EQ(to_hex(&fixed), "10000000000007ffffffe");
    EXPECT_FALSE(fixed.fixed_dig);
    EXPECT_NE(fixed.dig, dig);
    EXPECT_EQ(dig[2], 0x5a5a); // untouched beyond the caller's two digits
    // The digits now come from the heap and belong to the record, so it has to be released like an
    // ordinary one.
    mpz_deinit(&fixed);
}

// The cases the integer documentation singles out.
TEST_F(Mpz, DocumentedEdgeCases) {
    // Operands and results are hexadecimal, shift counts included, so "1000" shifts by 4096.
    // Bitwise operations treat negatives as endless two's complement: -2^40 has 40 zero bits at
    // the bottom, so and with ff gives 0, while or with 1 gives -2^40 + 1.
    struct {
        const char *op;
        const char *a;
        const char *b;
        const char *r;
    } cases[] = {
        // -(2**40) // 3 == -366503875926, remainder 2
        {"floordiv", "-10000000000", "3", "-5555555556"},
        {"mod", "-10000000000", "3", "2"},
        {"floordiv", "-7", "2", "-4"},
        {"mod", "-7", "2", "1"},
        {"mod", "7", "-2", "-1"},
        {"shr", "-10000000000", "1", "-8000000000"},
        {"shr", "-10000000001", "1", "-8000000001"},
        {"shr", "-5", "1", "-3"},
        {"shr", "-1", "1000", "-1"},
        {"and", "-10000000000", "ff", "0"},
        {"or", "-10000000000", "1", "-ffffffffff"},
        {"xor", "10000000000", "-1", "-10000000001"},
        {"pow", "0", "0", "1"},
    };
    for (auto &c : cases) {
        Num a(c.a), b(c.b), r, rem;
        std::string op = c.op;
        // Both division cases make the same call and differ in which result lands in r, the one
        // compared below; the other goes to rem.
        if (op == "floordiv") {
            mpz_divmod_inpl(&r.z, &rem.z, &a.z, &b.z);
        } else if (op == "mod") {
            mpz_divmod_inpl(&rem.z, &r.z, &a.z, &b.z);
        } else if (op == "shr") {
            mpz_shr_inpl(&r.z, &a.z, std::stoul(c.b, nullptr, 16));
        } else if (op == "and") {
            mpz_and_inpl(&r.z, &a.z, &b.z);
        } else if (op == "or") {
            mpz_or_inpl(&r.z, &a.z, &b.z);
        } else if (op == "xor") {
            mpz_xor_inpl(&r.z, &a.z, &b.z);
        } else if (op == "pow") {
            mpz_pow_inpl(&r.z, &a.z, &b.z);
        }
        EXPECT_EQ(to_hex(&r.z), c.r) << c.op << " " << c.a << " " << c.b;
    }
    Num x("10000000000"), r;
    // Inverting the bits of x gives -x - 1, hence the final 1 in the expected text.
    mpz_not_inpl(&r.z, &x.z);
    EXPECT_EQ(to_hex(&r.z), "-10000000001");
}

} // namespace
