// The binary item codec and struct, checked against the reference CPython: half floats
// (every half value round trip; random singles against CPython's 'e' format), integer
// byte orders, and struct.pack/unpack/calcsize over random formats with '<', '>' and the
// native prefix, run in the interpreter as Python text that CPython wrote.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "py/binary.h"
#include "test_binary_support.h"

namespace {

// Every 16-bit pattern goes to a single and back. A single holds each half value exactly, so
// nothing is rounded and the pattern must return unchanged, signed zeros and subnormals included.
TEST(BinaryCodec, EveryHalfRoundTrips) {
    // The counter must be wider than a half: a uint16_t would wrap from 0xffff to 0 and the loop
    // would not end.
    for (uint32_t h = 0; h < 0x10000; h++) {
        float f = vl_binary_half_to_float(uint16_t(h));
        uint16_t back = vl_binary_float_to_half(f);
        // NaN means that the five exponent bits are all set and the mantissa is not zero: 0x7c01
        // is a NaN, while 0x7c00 is infinity and takes the exact comparison below.
        bool is_nan = (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
        if (is_nan) {
            EXPECT_TRUE(std::isnan(f)) << h;
            EXPECT_EQ(back & 0x7c00, 0x7c00) << h;
            // A zero mantissa here would mean that the NaN had become an infinity; its other
            // payload bits are free to change.
            EXPECT_NE(back & 0x3ff, 0) << h;
        } else {
            EXPECT_EQ(back, h) << std::hex << h << " " << f;
        }
    }
}

// CPython prints one line per single: its eight hex digits, then the half's four digits or 'inf'.
// The exponent field 90 to 160 spans 2^-37 to just under 2^34, so underflow, subnormal halves,
// normal halves and overflow all come up. A tie is found by dividing by the spacing of halves at
// that size: 2049 has spacing 2, the quotient is 1024.5, and it is skipped.
TEST(BinaryCodec, HalfFromSingleAgreesWithCPython) {
    // CPython rounds ties to even where the board adds the first dropped bit, and raises
    // where the board gives infinity: ties are left out, overflow is written 'inf'.
    std::string out = run_cpython(R"PY(
import random, struct, math
random.seed(20)
for _ in range(20000):
    e = random.randint(90, 160)
    bits = (random.getrandbits(1) << 31) | (e << 23) | random.getrandbits(23)
    x = struct.unpack('<f', struct.pack('<I', bits))[0]
    ax = abs(x)
    ulp = 2.0 ** -24 if ax < 2.0 ** -14 else 2.0 ** (math.floor(math.log2(ax)) - 10)
    q = ax / ulp
    if q - math.floor(q) == 0.5:
        continue
    try:
        h = struct.unpack('<H', struct.pack('<e', x))[0]
        print('%08x %04x' % (bits, h))
    except OverflowError:
        print('%08x inf' % bits)
)PY");
    // Each of the roughly 20000 lines has at least 13 characters, so an empty or badly cut table
    // stops the test here.
    ASSERT_GT(out.size(), 100000u) << "the reference CPython gave no table";
    size_t pos = 0, checked = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        uint32_t bits = uint32_t(strtoul(line.substr(0, 8).c_str(), nullptr, 16));
        uint16_t got = vl_binary_float_to_half(std::bit_cast<float>(bits));
        if (line.substr(9) == "inf") {
            // The sign moves from bit 31 to bit 15 and joins the all-ones exponent: 0xc7800000 is
            // -65536, which gives 0x8000 | 0x7c00 = 0xfc00.
            EXPECT_EQ(got, uint16_t(((bits >> 16) & 0x8000) | 0x7c00)) << line;
        } else {
            EXPECT_EQ(got, uint16_t(strtoul(line.substr(9).c_str(), nullptr, 16))) << line;
        }
        checked++;
    }
    EXPECT_GT(checked, 15000u);
}

// The exponent of a half sits right above its ten mantissa bits, so a rounding carry moves on into
// it. 0x3ffff000 keeps 0x3fff and its first dropped bit is set, which gives 0x4000. 65520 lies
// halfway between 65504 and 65536, so 0x7bff + 1 gives 0x7c00. 0x387fe000 is 1023.5 units of 2^-24
// and becomes 1024 units, 0x0400.
TEST(BinaryCodec, HalfRoundingCarriesIntoTheExponent) {
    struct Case {
        float f;
        uint16_t h;
    } cases[] = {
        {65504.0f, 0x7bff},                      // largest finite half
        {65519.0f, 0x7bff},                      // below the rounding point
        {65520.0f, 0x7c00},                      // rounds up into infinity
        {1e9f, 0x7c00},                          // far beyond: infinity
        {-1e9f, 0xfc00},
        {std::bit_cast<float>(0x3ffff000u), 0x4000}, // 1.11111111111b: the mantissa carry makes 2.0
        {std::bit_cast<float>(0x387fe000u), 0x0400}, // largest subnormal rounds to the smallest normal
        {std::ldexp(1.0f, -24), 0x0001},          // smallest subnormal
        {std::ldexp(1.0f, -15), 0x0200},          // a subnormal power of two
        {std::ldexp(1.0f, -16), 0x0100},
        {std::ldexp(1.0f, -14), 0x0400},          // smallest normal
        {std::ldexp(1.0f, -26), 0x0000},          // underflows
        {-0.0f, 0x8000},
        {INFINITY, 0x7c00},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_binary_float_to_half(c.f), c.h) << c.f;
    }
}

// Each row is read in both byte orders, then written back from both values, which must restore the
// same bytes. 01 80 is 0x8001 = -32767 as a signed little-endian pair and 0x0180 = 384 as a
// big-endian one.
TEST(BinaryCodec, IntegersInBothByteOrders) {
    struct Case {
        size_t size;
        bool is_signed;
        uint8_t bytes[8];
        long long little; // value of the bytes read little-endian
        long long big;
    } cases[] = {
        {1, true, {0x80}, -128, -128},
        {1, false, {0x80}, 128, 128},
        {2, true, {0x01, 0x80}, -32767, 0x0180},
        {2, false, {0xff, 0x7f}, 0x7fff, 0xff7f},
        {4, true, {0xff, 0xff, 0xff, 0xff}, -1, -1},
        {4, false, {0x78, 0x56, 0x34, 0x12}, 0x12345678, 0x78563412},
        {8, true, {0, 0, 0, 0, 0, 0, 0, 0x80}, INT64_MIN, 0x80},
        {8, false, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201LL, 0x0102030405060708LL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_binary_get_int(c.size, c.is_signed, false, c.bytes), c.little);
        EXPECT_EQ(vl_binary_get_int(c.size, c.is_signed, true, c.bytes), c.big);
        uint8_t out[8] = {};
        // Writing takes no sign flag, because two's complement has the same low bytes either way:
        // -32767 cast to uint64_t is 0xffffffffffff8001, and the two bytes kept are 01 80.
        vl_binary_set_int(c.size, false, out, uint64_t(c.little));
        EXPECT_EQ(memcmp(out, c.bytes, c.size), 0);
        vl_binary_set_int(c.size, true, out, uint64_t(c.big));
        EXPECT_EQ(memcmp(out, c.bytes, c.size), 0);
    }
}

// Size does not depend on the byte order, but alignment does: with '@' an item is aligned to its
// own size, with '<' to 1. So '@bq' puts the q at offset 8 and takes 16 bytes. 'l' and 'L' are
// four bytes even with '@'.
TEST(BinaryCodec, SizesAndAlignment) {
    struct Case {
        char code;
        size_t size;
    } cases[] = {{'b', 1}, {'B', 1}, {'x', 1}, {'h', 2}, {'H', 2}, {'e', 2}, {'i', 4}, {'I', 4},
                 {'l', 4}, {'L', 4}, {'f', 4}, {'q', 8}, {'Q', 8}, {'d', 8}};
    BinaryVm vm(64 * 1024);
    for (const Case &c : cases) {
        size_t align = 0;
        EXPECT_EQ(vl_binary_get_size('@', c.code, &align), c.size);
        EXPECT_EQ(align, c.size);
        EXPECT_EQ(vl_binary_get_size('<', c.code, &align), c.size);
        EXPECT_EQ(align, 1u);
        EXPECT_EQ(vl_binary_get_size('>', c.code, &align), c.size);
    }
    // 's' is refused as an item code although struct formats accept it; 'P', 'n' and '?' are
    // CPython codes that are refused here.
    for (char bad : {'z', 's', 'P', 'n', '?'}) {
        vl_obj_t exc = catch_raise([&] { vl_binary_get_size('<', bad, nullptr); });
        EXPECT_EQ(exc_text(exc), "ValueError: bad typecode") << bad;
    }
    // '=' is refused as the byte order of an item even with the valid code 'b';
    // struct.calcsize('=') still gives 0, as that format has no items.
    vl_obj_t exc = catch_raise([&] { vl_binary_get_size('=', 'b', nullptr); });
    EXPECT_EQ(exc_text(exc), "ValueError: bad typecode");
    exc = catch_raise([&] { vl_binary_get_size('<', VL_BYTEARRAY_TYPECODE, nullptr); });
    EXPECT_EQ(exc_text(exc), "ValueError: bad typecode");
}

// Random formats and values: CPython writes the expected bytes and tuples as a program
// the interpreter runs.
TEST(BinaryStruct, PackAndUnpackAgreeWithCPython) {
    // For each of 750 formats the program makes four checks: calcsize, pack, unpack, and
    // unpack_from at offset 3 with a spare byte after the data. 's' gets from 0 to two more bytes
    // than its count, which covers both zero padding and cutting. 'l' and 'L' are left out of the
    // native formats, where CPython takes the host's long, often eight bytes against four here.
    std::string program = run_cpython(R"PY(
import random, struct
random.seed(5)
ranges = {'b': (-128, 127), 'B': (0, 255), 'h': (-2**15, 2**15 - 1), 'H': (0, 2**16 - 1),
          'i': (-2**31, 2**31 - 1), 'I': (0, 2**32 - 1), 'l': (-2**31, 2**31 - 1), 'L': (0, 2**32 - 1),
          'q': (-2**63, 2**63 - 1), 'Q': (0, 2**64 - 1)}
def value(c):
    # (value, source text). Floats are dyadic values every float format holds exactly
    # (the board's 30-bit floats too), written as quotients so that the program's text
    # gives them exactly.
    if c in 'efd':
        k, d = random.randint(-2048, 2048), random.choice((1, 2, 8, 64))
        return k / d, '(%d / %d)' % (k, d)
    lo, hi = ranges[c]
    pick = random.random()
    if pick < 0.2:
        v = random.choice((lo, hi, 0, lo + 1, hi - 1))
    elif pick < 0.5:
        v = random.randint(max(lo, -300), min(hi, 300))
    else:
        v = random.randint(lo, hi)
    return v, repr(v)
def source(v):
    if isinstance(v, float):
        return '(%d / %d)' % v.as_integer_ratio()
    return repr(v)
print('import struct')
print('def check(n, got, want):')
print('    if got != want:')
print('        raise AssertionError((n, got, want))')
n = 0
for prefix in ('<', '>', '!', '@', ''):
    for _ in range(150):
        codes = 'bBhHiIlLqQefdxs' if prefix not in ('@', '') else 'bBhHiIqQefdxs'
        items = []
        for _ in range(random.randint(1, 5)):
            c = random.choice(codes)
            # (A zero count aligns in CPython's native formats but not on the board.)
            counts = ('', '', '2', '3', '0') if prefix not in ('@', '') else ('', '', '2', '3')
            count = random.choice(counts) if c != 's' else str(random.randint(0, 6))
            items.append(count + c)
        fmt = prefix + ''.join(items)
        vals = []
        texts = []
        for it in items:
            c = it[-1]
            k = int(it[:-1]) if it[:-1] else 1
            if c == 's':
                b = bytes(random.getrandbits(8) for _ in range(random.randint(0, k + 2)))
                vals.append(b)
                texts.append(repr(b))
            elif c != 'x':
                for _ in range(k):
                    v, t = value(c)
                    vals.append(v)
                    texts.append(t)
        packed = struct.pack(fmt, *vals)
        n += 1
        unpacked = '(' + ''.join(source(v) + ', ' for v in struct.unpack(fmt, packed)) + ')'
        print('check(%d, struct.calcsize(%r), %d)' % (n, fmt, struct.calcsize(fmt)))
        print('check(%d, struct.pack(%r, %s), %r)' % (n, fmt, ', '.join(texts), packed))
        print('check(%d, struct.unpack(%r, %r), %s)' % (n, fmt, packed, unpacked))
        print('check(%d, struct.unpack_from(%r, %r, 3), %s)' % (n, fmt, b'abc' + packed + b'z', unpacked))
)PY");
    ASSERT_GT(program.size(), 10000u) << "the reference CPython gave no program";
    BinaryVm vm;
    // run_in_vm returns an empty string when the program ends normally, otherwise the error text;
    // a failed check shows the number of its format.
    EXPECT_EQ(run_in_vm(program), "");
}

// Native 'bi' is 1 byte, 3 of padding and 4, so 8, against 5 with '<'. A negative offset counts
// from the end: -2 in b'12345' reads 0x34, 0x35 as 0x3534, while -6 lies before the start and
// raises. unpack wants exactly the format's size, unpack_from only enough bytes after the offset.
// A count too long for 32 bits is reported as 4294967295 bytes, not wrapped to a small size.
TEST(BinaryStruct, ErrorsAndEdges) {
    BinaryVm vm(256 * 1024);
    struct Case {
        const char *code;
        const char *error; // "" when the statement must run
    } cases[] = {
        {"struct.pack('B', 256)", "OverflowError: value must fit in 1 byte(s)"},
        {"struct.pack('B', -1)", "OverflowError: value must fit in 1 byte(s)"},
        {"struct.pack('b', -129)", "OverflowError: value must fit in 1 byte(s)"},
        {"struct.pack('<h', 40000)", "OverflowError: value must fit in 2 byte(s)"},
        {"struct.pack('<Q', -1)", "OverflowError: value must fit in 8 byte(s)"},
        {"struct.pack('<Q', 2**64)", "OverflowError: value must fit in 8 byte(s)"},
        {"struct.pack('<q', 2**63)", "OverflowError: value must fit in 8 byte(s)"},
        {"assert struct.pack('<q', -2**63) == b'\\0' * 7 + b'\\x80'", ""},
        {"assert struct.calcsize('bi') == 8 and struct.calcsize('<bi') == 5", ""},
        {"assert struct.calcsize('=') == 0", ""},
        {"struct.calcsize('=b')", "ValueError: bad typecode"},
        {"struct.calcsize('=3s')", "ValueError: bad typecode"},
        {"struct.calcsize('<z')", "ValueError: bad typecode"},
        {"struct.calcsize('<3')", "ValueError: bad typecode"},
        {"struct.calcsize('<i i')", "ValueError: bad typecode"},
        {"struct.calcsize('<99999999999999999999b')", "MemoryError: memory allocation failed, allocating 4294967295 bytes"},
        {"struct.pack('<2i', 1)", "ValueError: values length must be 2"},
        {"struct.pack('<i', 1, 2)", "ValueError: values length must be 1"},
        {"struct.unpack('<i', b'12345')", "RuntimeError: unpack requires a buffer of 4 bytes"},
        {"struct.unpack('<i', b'123')", "RuntimeError: unpack requires a buffer of 4 bytes"},
        {"assert struct.unpack_from('<i', b'12345') == (0x34333231,)", ""},
        {"assert struct.unpack_from('<h', b'12345', offset=-2) == (0x3534,)", ""},
        {"struct.unpack_from('<i', b'12345', 2)", "RuntimeError: buffer too small"},
        {"struct.unpack_from('<i', b'12345', -6)", "RuntimeError: buffer too small"},
        {"struct.unpack_from('<i', b'12345', 6)", "RuntimeError: buffer too small"},
        {"b = bytearray(6); struct.pack_into('<h', b, -2, 0x102); assert b == bytearray(b'\\0\\0\\0\\0\\x02\\x01')", ""},
        {"b = bytearray(6); struct.pack_into('<i', b, 3, 1)", "RuntimeError: Buffer too small"},
        {"b = bytearray(6); struct.pack_into('<i', b, -7, 1)", "RuntimeError: Buffer too small"},
        {"struct.pack_into('<i', b'1234', 0, 1)", "TypeError: object with buffer protocol required"},
        {"assert struct.pack('<e', 65504.0) == b'\\xff\\x7b' and struct.unpack('<e', b'\\xff\\x7b') == (65504.0,)", ""},
        {"assert struct.pack('<e', 1e9) == b'\\x00\\x7c'", ""},
        {"assert struct.pack('<3s', b'abcdef') == b'abc' and struct.pack('<5s', b'ab') == b'ab\\0\\0\\0'", ""},
        {"assert struct.pack('>I', 0x01020304) == b'\\1\\2\\3\\4' and struct.pack('!H', 258) == b'\\1\\2'", ""},
        {"assert struct.pack('@bq', 1, 2) == b'\\1' + b'\\0' * 7 + b'\\2' + b'\\0' * 7", ""},
        {"assert struct.unpack('<Q', b'\\xff' * 8) == (2**64 - 1,) and struct.unpack('<I', b'\\xff' * 4) == (2**32 - 1,)", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run_in_vm(std::string("import struct\n") + c.code + "\n"), c.error) << c.code;
    }
}

} // namespace
