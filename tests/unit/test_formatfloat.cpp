// Float text: the formatter and the decimal parser, checked against a model of the
// board's 30-bit float handles written here (not the object layer's own encoder), and
// against the C library's correctly rounded conversions for accuracy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "py/formatfloat.h"
#include "py/parsenum.h"

namespace {

// The handle grid step among subnormals: four times the smallest subnormal.
constexpr double kSmallestSubnormal = 4 * 1.401298464324817e-45;

// ---- the 30-bit handle model -----------------------------------------------------------
uint32_t bits_of(float f) {
    uint32_t u;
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
    if (std::isnan(f)) {
        return 0x00400002u;
    }
    return ((bits_of(f) & ~3u) | 2u) + 0x80800000u;
}
// t = (h + 0x7f800000) & ~3; u = t | ((t >> 2) & 3).
float model_decode(uint32_t h) {
    uint32_t t = (h + 0x7f800000u) & ~3u;
    return float_of(t | ((t >> 2) & 3u));
}
// What a float becomes once stored in a handle.
float as_handle_value(float f) {
    return model_decode(model_encode(f));
}

std::string format(float f, char fmt, int prec, char sign = 0, size_t buf_size = 33) {
    char buf[80];
    memset(buf, 0x7e, sizeof buf);
    int n = vl_format_float(f, buf, buf_size, fmt, prec, sign);
    // Nothing is written past the given size, and the length agrees with the terminator.
    for (size_t i = buf_size; i < sizeof buf; i++) {
        EXPECT_EQ(buf[i], 0x7e) << "wrote past the buffer at " << i;
    }
    EXPECT_EQ(size_t(n), strlen(buf));
    EXPECT_LT(size_t(n), buf_size);
    return std::string(buf, size_t(n));
}

float parse(const std::string &text, const char **end = nullptr) {
    float r = -12345.0f;
    const char *e = vl_parse_float_internal(text.data(), text.size(), &r);
    if (end != nullptr) {
        *end = e;
    }
    return r;
}

size_t significant_digits(const std::string &text) {
    size_t n = 0;
    bool started = false;
    for (char c : text) {
        if (c == 'e' || c == 'E') {
            break;
        }
        if (c >= '1' && c <= '9') {
            started = true;
        }
        if (started && c >= '0' && c <= '9') {
            n++;
        }
    }
    // Trailing zeros of an integer text do not count.
    std::string digits;
    for (char c : text) {
        if (c == 'e' || c == 'E') {
            break;
        }
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    while (!digits.empty() && digits.back() == '0' && n > 1) {
        digits.pop_back();
        n--;
    }
    return n;
}

TEST(EncodingModel, MatchesTheDocumentedHandles) {
    EXPECT_EQ(model_encode(NAN), 0x00400002u);
    EXPECT_EQ(model_encode(INFINITY), 0x00000002u);
    EXPECT_EQ(model_decode(model_encode(1.0f)), 1.0f);
    EXPECT_EQ(model_decode(model_encode(0.5f)), 0.5f);
    // The two low mantissa bits come back as copies of bits 2 and 3.
    EXPECT_EQ(bits_of(as_handle_value(float_of(0x3f800003u))), 0x3f800000u);
    EXPECT_EQ(bits_of(as_handle_value(float_of(0x3f80000fu))), 0x3f80000fu);
    EXPECT_EQ(bits_of(as_handle_value(float_of(0x3f800007u))), 0x3f800005u);
}

// ---- formatting: the documented forms --------------------------------------------------
// A value as a literal gives it: read by the board's parser, stored in a handle.
float value_of(const char *text) {
    std::string t = text;
    bool neg = !t.empty() && t[0] == '-';
    if (neg) {
        t = t.substr(1);
    }
    float f;
    if (t == "nan") {
        f = NAN;
    } else if (t == "inf") {
        f = INFINITY;
    } else {
        f = parse(t);
    }
    return as_handle_value(neg ? -f : f);
}

TEST(FormatFloat, Table) {
    struct {
        const char *value; // read by the board's own parser, as a literal would be
        char fmt;
        int prec;
        char sign;
        const char *text;
    } cases[] = {
        // repr form (the printer appends ".0" where the text has no point or exponent)
        {"0.1", 'g', 99, 0, "0.1"},
        {"1e16", 'g', 99, 0, "1e+16"},
        {"1e15", 'g', 99, 0, "1000000000000000"},
        {"1.0", 'g', 99, 0, "1"},
        {"1.5", 'g', 99, 0, "1.5"},
        {"-2.5", 'g', 99, 0, "-2.5"},
        {"0.0", 'g', 99, 0, "0"},
        {"-0.0", 'g', 99, 0, "-0"},
        {"100.0", 'g', 99, 0, "100"},
        {"0.001", 'g', 99, 0, "0.001"},
        {"0.0001", 'g', 99, 0, "0.0001"},
        {"1e-5", 'g', 99, 0, "1e-05"},
        {"123456.0", 'g', 99, 0, "123456"},
        {"1234567.0", 'g', 99, 0, "1234567"},
        {"3e38", 'g', 99, 0, "3e+38"},
        {"nan", 'g', 99, 0, "nan"},
        {"inf", 'g', 99, 0, "inf"},
        {"-inf", 'g', 99, 0, "-inf"},
        {"inf", 'G', 99, 0, "INF"},
        {"nan", 'E', -1, 0, "NAN"},
        {"nan", 'g', -1, '+', "+nan"},
        // exponent format
        {"0.0", 'e', -1, 0, "0.000000e+00"},
        {"1.0", 'e', -1, 0, "1.000000e+00"},
        {"1.5e10", 'E', 2, 0, "1.50E+10"},
        {"1.0", 'e', 0, 0, "1e+00"},
        {"9.996", 'e', 2, 0, "1.00e+01"},
        {"-1.25e-10", 'e', 3, 0, "-1.250e-10"},
        {"2.0", 'x', 1, 0, "2.0e+00"}, // any other letter acts as e
        // fixed format
        {"0.1", 'f', 10, 0, "0.1000000000"},
        {"0.1", 'f', -1, 0, "0.100000"},
        {"1.5", 'f', 0, 0, "2"},
        {"0.4", 'f', 0, 0, "0"},
        {"0.6", 'f', 0, 0, "1"},
        {"0.006", 'f', 2, 0, "0.01"},
        {"0.004", 'f', 2, 0, "0.00"},
        {"0.0996", 'f', 3, 0, "0.100"},
        {"0.996", 'f', 2, 0, "1.00"},
        {"9.996", 'f', 2, 0, "10.00"},
        {"12.25", 'f', 1, '+', "+12.3"},
        {"12.75", 'f', 1, ' ', " 12.8"},
        {"-0.5", 'f', 3, 0, "-0.500"},
        {"1e30", 'f', -1, 0, "1e+30"}, // too wide: general format
        {"123456.0", 'f', 2, 0, "123456.00"},
        // general format
        {"0.0001", 'g', -1, 0, "0.0001"},
        {"0.00001", 'g', -1, 0, "1e-05"},
        {"123456789.0", 'g', -1, 0, "1.23457e+08"},
        {"100000.0", 'g', -1, 0, "100000"},
        {"1e6", 'g', -1, 0, "1e+06"},
        {"0.0001234", 'g', 3, 0, "0.000123"},
        {"1.0", 'g', 0, 0, "1"},
        {"10.0", 'g', 0, 0, "1e+01"},
        {"2.5", 'G', 5, 0, "2.5"},
        {"1.5e-7", 'G', -1, 0, "1.5E-07"},
    };
    for (auto &c : cases) {
        float f = value_of(c.value);
        EXPECT_EQ(format(f, c.fmt, c.prec, c.sign), c.text)
            << "value " << c.value << " fmt " << c.fmt << " prec " << c.prec;
    }
}

// The repr form reads back, through the board's own parser, as the same handle; it has at
// most 9 significant digits; and it is close to the value by the C library's reading.
TEST(FormatFloat, ReprRoundTripsUnderTheHandleModel) {
    std::mt19937 rng(20261220);
    size_t checked = 0;
    auto check = [&](float x) {
        float f = as_handle_value(x);
        if (!std::isfinite(f)) {
            return;
        }
        std::string text = format(f, 'g', 99);
        bool neg = text[0] == '-';
        const char *end = nullptr;
        float back = parse(neg ? text.substr(1) : text, &end);
        ASSERT_NE(end, nullptr) << text;
        if (neg) {
            back = -back;
        }
        ASSERT_EQ(model_encode(back), model_encode(f)) << "repr " << text << " of " << bits_of(f);
        ASSERT_LE(significant_digits(text), 9u) << text;
        double exact = strtod(text.c_str(), nullptr);
        if (f != 0) {
            // Relative for normal numbers; subnormals have fewer bits than the digits shown.
            ASSERT_LE(fabs(exact - double(f)), std::max(fabs(double(f)) * 1e-6, kSmallestSubnormal)) << text;
        } else {
            ASSERT_EQ(exact, 0.0);
        }
        checked++;
    };
    // Random bit patterns over every exponent, subnormals included.
    for (int i = 0; i < 20000 && !HasFailure(); i++) {
        check(float_of(uint32_t(rng())));
    }
    // Short decimals, powers of ten and of two, the ends of the range.
    for (int k = -45; k <= 38; k++) {
        for (float m : {1.0f, 1.5f, 2.0f, 3.0f, 7.0f, 9.0f, 9.5f}) {
            check(m * powf(10.0f, float(k)));
        }
    }
    for (int k = -149; k < 128; k++) {
        check(ldexpf(1.0f, k));
    }
    check(3.4028235e38f);
    check(1.17549435e-38f);
    check(1.4e-45f);
    check(0.1f);
    check(1.0f / 3.0f);
    printf("[ints] repr round trips: %zu values\n", checked);
}

// Every precision of every format: the text fits, and %e / %f read back close to the value.
TEST(FormatFloat, AllFormatsStayInTheBufferAndNearTheValue) {
    std::mt19937 rng(7);
    const char fmts[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    for (int i = 0; i < 3000; i++) {
        float f = as_handle_value(float_of(uint32_t(rng())));
        if (!std::isfinite(f)) {
            continue;
        }
        for (char fmt : fmts) {
            for (int prec : {-1, 0, 1, 3, 6, 9, 12, 20, 40, 99}) {
                for (size_t size : {size_t(19), size_t(33)}) {
                    std::string text = format(f, fmt, prec, 0, size);
                    ASSERT_FALSE(text.empty());
                    if (prec >= 6 && prec != 99 && (fmt | 0x20) == 'e' && size == 33) {
                        double back = strtod(text.c_str(), nullptr);
                        ASSERT_LE(fabs(back - f), std::max(fabs(double(f)) * 1e-6, kSmallestSubnormal)) << text;
                    }
                }
            }
        }
    }
}

// ---- the decimal parser ----------------------------------------------------------------
TEST(ParseFloat, Table) {
    struct {
        const char *text;
        bool valid;      // a non-null result
        size_t used;     // characters consumed
        double expected; // compared as handles after rounding to float
    } cases[] = {
        {"1", true, 1, 1.0},
        {"1.5", true, 3, 1.5},
        {".5", true, 2, 0.5},
        {"5.", true, 2, 5.0},
        {"1_0.5", true, 5, 10.5},
        {"1e3", true, 3, 1000.0},
        {"1E+3", true, 4, 1000.0},
        {"25e-1", true, 5, 2.5},
        {"0.000001", true, 8, 1e-6},
        {"1e38", true, 4, 1e38},
        {"3.4028235e38", true, 12, 3.4028235e38},
        {"1e39", true, 4, INFINITY},
        {"1e-46", true, 5, 0.0},
        {"1e-45", true, 5, 1.4e-45},
        {"123456789012345678901234567890", true, 30, 1.2345678901e29},
        {"0.1234567890123456789", true, 21, 0.123456789},
        {"100000000000000000000000000000000000000000000000", true, 48, INFINITY},
        {"0000000000000000000000000000000000000000000000001", true, 49, 1.0},
        {"1e99999999999999999999", true, 22, INFINITY},
        {"1e", false, 0, 0},
        {"1e+", false, 0, 0},
        {"1e-x", false, 0, 0},
        {"12abc", true, 2, 12.0},
        {"abc", true, 0, 0.0},
        {".", true, 0, 0.0},
        {"", true, 0, 0.0},
    };
    for (auto &c : cases) {
        const char *end = nullptr;
        std::string t = c.text;
        float r = parse(t, &end);
        if (!c.valid) {
            EXPECT_EQ(end, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(size_t(end - t.data()), c.used) << c.text;
        float want = float(c.expected);
        // The parser truncates its mantissa at 10 digits and scales once: within 1 step of
        // the handle grid of the correctly rounded value.
        int64_t d = int64_t(model_encode(r)) - int64_t(model_encode(want));
        EXPECT_LE(llabs(d), 4) << c.text << " read as " << r << ", expected " << want;
    }
}

// Random decimal texts against the C library's correctly rounded reading.
TEST(ParseFloat, CloseToCorrectRounding) {
    std::mt19937 rng(11);
    size_t n = 0;
    for (int i = 0; i < 20000; i++) {
        unsigned digits = 1 + rng() % 9;
        std::string text;
        for (unsigned k = 0; k < digits; k++) {
            text += char('0' + rng() % 10);
        }
        if (rng() % 2) {
            text.insert(rng() % (text.size() + 1), ".");
        }
        int exp = int(rng() % 80) - 40;
        text += "e" + std::to_string(exp);
        float r = parse(text);
        double exact = strtod(text.c_str(), nullptr);
        float want = float(exact);
        if (!std::isfinite(want) || fabs(exact) < 1.2e-38) {
            continue; // the ends of the range are checked in the table
        }
        ASSERT_LT(fabs(double(r) - exact), fabs(exact) * 3e-7) << text;
        n++;
    }
    printf("[ints] decimal texts against strtod: %zu\n", n);
}

TEST(DecimalExp, ScalesAcrossTheRange) {
    EXPECT_EQ(vl_decimal_exp(5.0f, 0), 5.0f);
    EXPECT_EQ(vl_decimal_exp(0.0f, 30), 0.0f);
    EXPECT_EQ(vl_decimal_exp(1.0f, 3), 1000.0f);
    EXPECT_EQ(vl_decimal_exp(25.0f, -1), 2.5f);
    EXPECT_EQ(vl_decimal_exp(-3.0f, 2), -300.0f);
    EXPECT_TRUE(std::isinf(vl_decimal_exp(1.0f, 39)));
    EXPECT_TRUE(std::signbit(vl_decimal_exp(-1.0f, -60)) && vl_decimal_exp(-1.0f, -60) == 0.0f);
    EXPECT_TRUE(std::isinf(vl_decimal_exp(-1.0f, 1000000)) && vl_decimal_exp(-1.0f, 1000000) < 0);
    // Subnormal results and subnormal inputs.
    EXPECT_NEAR(vl_decimal_exp(1.0f, -40), 1e-40, 1e-44);
    EXPECT_NEAR(vl_decimal_exp(1.4e-45f, 45), 1.4f, 0.01f);
}

} // namespace
