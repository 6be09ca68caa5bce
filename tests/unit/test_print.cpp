// Text buffers and formatted printing.
#include <gtest/gtest.h>

#include <string>

#include "heap_fixture.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/print.h"

namespace {

// Checks the growable text buffer and the formatted printers by comparing the exact characters
// they produce. Capture joins a buffer to a printer, so whatever is printed lands in the buffer;
// the Printf tests clear it, print, and compare a copy of the text. The Vstr tests work on a
// buffer directly, without a printer. Each test declares its HeapFixture first, because the
// growable buffers take their memory from that heap.
struct Capture {
    vstr_t vstr;
    vl_print_t print;
    Capture() { vstr_init_print(&vstr, 16, &print); }
    std::string text() const { return std::string(vstr.buf, vstr.len); }
    void clear() { vstr.len = 0; }
};

TEST(Vstr, GrowthRulesAndEditing) {
    HeapFixture f;
    vstr_t v;
    vstr_init(&v, 0);
    // A requested size of 0 still allocates one byte, so the first character fits exactly and the
    // second is the one that forces growth: 1 + 1 + 16 is 18, rounded down to 16, plus 8 gives 24.
    EXPECT_EQ(v.alloc, 1u);
    vstr_add_byte(&v, 'a');
    EXPECT_EQ(v.alloc, 1u);
    vstr_add_byte(&v, 'b');
    EXPECT_EQ(v.alloc, 24u) << "((len + n + 16) & ~7) + 8 for 1 + 1";
    vstr_add_str(&v, "cdef");
    EXPECT_EQ(std::string(v.buf, v.len), "abcdef");

    vstr_ins_byte(&v, 0, 'X');
    vstr_ins_byte(&v, 100, 'Z'); // clamped to the end
    EXPECT_EQ(std::string(v.buf, v.len), "XabcdefZ");
    vstr_cut_out_bytes(&v, 1, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "XcdefZ");
    vstr_cut_out_bytes(&v, 10, 2); // past the end: nothing
    EXPECT_EQ(std::string(v.buf, v.len), "XcdefZ");
    vstr_cut_out_bytes(&v, 3, 100); // beyond the end: truncates at the position
    EXPECT_EQ(std::string(v.buf, v.len), "Xcd");
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_EQ(std::string(v.buf, v.len), "Xc");
    // Cutting more than the two bytes left empties the buffer instead of wrapping the length below
    // zero.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);

    // UTF-8 encoding of code points of each length.
    vstr_add_char(&v, 0x41);
    // The four code points take 1, 2, 3 and 4 bytes. 0xe9 is split into its top two bits and low
    // six bits, giving c3 a9.
    vstr_add_char(&v, 0xe9);
    vstr_add_char(&v, 0x20ac);
    vstr_add_char(&v, 0x1f40d);
    EXPECT_EQ(std::string(v.buf, v.len), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d");
    char *p = vstr_extend(&v, 5);
    // The pointer handed back is the start of the last 5 bytes of the allocation, whatever the
    // text length is. v.buf is read after the call because growing may move the buffer.
    EXPECT_EQ(p, v.buf + v.alloc - 5);
    vstr_clear(&v);
}

TEST(Vstr, AFixedBufferThatWouldGrowRaisesRuntimeError) {
    HeapFixture f;
    char buf[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof buf, buf);
    // Four bytes fill the array completely, which is allowed because no terminator is stored. The
    // fifth byte must raise and leave the length at 4.
    vstr_add_strn(&v, "abcd", 4);
    EXPECT_EQ(std::string(v.buf, v.len), "abcd");
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(&v, 'e');
        // FAIL returns from the test, so the handler has to be popped first.
        nlr_pop();
        FAIL() << "a fixed buffer grew";
    } else {
        EXPECT_TRUE(vl_obj_exception_match(vl_obj_t(uintptr_t(nlr.ret_val)), &vl_type_RuntimeError));
    }
    EXPECT_EQ(v.len, 4u);
}

TEST(Printf, Conversions) {
    HeapFixture f;
    Capture c;
    struct Case {
        std::string (*run)(Capture &);
        const char *expect;
    };
    // Arguments are forwarded to a variadic function with the type they have here, so callers must
    // match the conversion themselves: unsigned for %u, %x and %q, and a typed null pointer for
    // %s, since a bare nullptr would have a different type.
    auto fmt = [](Capture &cap, const char *format, auto... args) {
        cap.clear();
        vl_printf(&cap.print, format, args...);
        return cap.text();
    };
    EXPECT_EQ(fmt(c, "%5s|", "ab"), "   ab|");
    EXPECT_EQ(fmt(c, "%-5d|", 42), "42   |");
    // The width of 5 includes the sign, and the zeros go between the sign and the digits.
    EXPECT_EQ(fmt(c, "%05d", -42), "-0042");
    EXPECT_EQ(fmt(c, "%+d", 3), "+3");
    EXPECT_EQ(fmt(c, "% d", 3), " 3");
    EXPECT_EQ(fmt(c, "%.2s", "abc"), "ab");
    EXPECT_EQ(fmt(c, "%.*s", 1, "abc"), "a");
    EXPECT_EQ(fmt(c, "%x %X", 255u, 255u), "ff FF");
    EXPECT_EQ(fmt(c, "%u", 4294967295u), "4294967295");
    EXPECT_EQ(fmt(c, "%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(fmt(c, "%d", 0), "0");
    EXPECT_EQ(fmt(c, "%ld", 7), "7");
    EXPECT_EQ(fmt(c, "%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt(c, "%b %b", 1, 0), "true false");
    EXPECT_EQ(fmt(c, "%q", unsigned(VL_QSTR_print)), "print");
    EXPECT_EQ(fmt(c, "%.3q", unsigned(VL_QSTR___dir__)), "__d");
    EXPECT_EQ(fmt(c, "%s", static_cast<const char *>(nullptr)), "(null)");
    // The precision also limits the "(null)" replacement text, so a precision of 0 prints nothing.
    EXPECT_EQ(fmt(c, "[%.0s]", static_cast<const char *>(nullptr)), "[]");
    EXPECT_EQ(fmt(c, "100%%"), "100%");
    EXPECT_EQ(fmt(c, "%p", reinterpret_cast<void *>(0x1234abcd)), "0x1234abcd");
    EXPECT_EQ(fmt(c, "%P", reinterpret_cast<void *>(0xab)), "0xAB");
    // Message records must be firmware messages: the build stores only those.
    EXPECT_EQ(fmt(c, "%S!", VL_ERROR_TEXT("name too long")), "name too long!");
    EXPECT_EQ(fmt(c, "%.3S", VL_ERROR_TEXT("name too long")), "nam");
    EXPECT_EQ(fmt(c, "end%"), "end") << "a format ending after % prints nothing more";
    EXPECT_EQ(fmt(c, "end%-5"), "end");
    EXPECT_EQ(fmt(c, "%f", 1.5), "1.500000");
    EXPECT_EQ(fmt(c, "%g", 0.25), "0.25");
    EXPECT_EQ(fmt(c, "%08.3f", -1.5), "-001.500");

    c.clear();
    // The count includes padding: five characters for the padded string, one bar and three digits
    // make 9.
    int n = vl_printf(&c.print, "%5s|%d", "ab", 123);
    EXPECT_EQ(n, int(c.text().size())) << "the count of characters written";

    c.clear();
    vl_cprintf(&c.print, VL_ERROR_TEXT("%q must be %d-%d"), unsigned(VL_QSTR_list), 3, 7);
    EXPECT_EQ(c.text(), "list must be 3-7");
}

TEST(Printf, PaddingWithFillsSeparatorsAndAdjustment) {
    HeapFixture f;
    Capture c;
    auto pad = [&](const char *s, unsigned flags, char fill, int width) {
        c.clear();
        int n = vl_print_strn(&c.print, s, strlen(s), flags, fill, width);
        EXPECT_EQ(n, int(c.text().size()));
        return c.text();
    };
    // The separator character travels inside the flags word, shifted above the other flag bits.
    const unsigned comma = unsigned(',') << PF_FLAG_SEP_POS;
    const unsigned under = unsigned('_') << PF_FLAG_SEP_POS;
    EXPECT_EQ(pad("1,234", comma, '0', 9), "0,001,234");
    // Three zeros would reach width 8 but give ",001,234", so one more zero is added and the
    // result is 9 wide. The same happens at width 12, which gives 13 characters.
    EXPECT_EQ(pad("1,234", comma, '0', 8), "0,001,234") << "never a leading separator";
    EXPECT_EQ(pad("1,234", comma, '0', 12), "0,000,001,234");
    // Underscore groups have four digits, not three. Width 10 would start with the separator and
    // becomes 11, while width 9 ends on a full group and stays as it is.
    EXPECT_EQ(pad("1_2345", under, '0', 10), "0_0001_2345");
    EXPECT_EQ(pad("1_2345", under, '0', 9), "0001_2345");
    // Three fill characters are split as one on the left and two on the right: the odd one goes
    // right.
    EXPECT_EQ(pad("ab", PF_FLAG_CENTER_ADJUST, ' ', 5), " ab  ");
    EXPECT_EQ(pad("ab", PF_FLAG_LEFT_ADJUST, '*', 5), "ab***");
    EXPECT_EQ(pad("ab", 0, '*', 5), "***ab");
    // A fill of 0 means a space, not a zero byte.
    EXPECT_EQ(pad("ab", 0, 0, 4), "  ab");
    EXPECT_EQ(pad("abcdef", 0, ' ', 3), "abcdef") << "no truncation";
    EXPECT_EQ(pad("x", 0, ' ', 40), std::string(39, ' ') + "x");
    EXPECT_EQ(pad("7", 0, '0', 20), std::string(19, '0') + "7");
}

} // namespace

namespace {

TEST(Printf, IntegerObjectsWithSignPrefixPrecisionAndGrouping) {
    HeapFixture f;
    Capture c;
    auto p = [&](vl_obj_t x, int base, int base_char, unsigned flags, char fill, int width, int prec) {
        c.clear();
        int n = vl_print_vl_int(&c.print, x, base, base_char, flags, fill, width, prec);
        EXPECT_EQ(n, int(c.text().size()));
        return c.text();
    };
    const unsigned comma = unsigned(',') << PF_FLAG_SEP_POS;
    const vl_obj_t small = vl_obj_new_int(-1234);
    EXPECT_EQ(p(vl_obj_new_int(255), 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, -1), "0xff");
    EXPECT_EQ(p(vl_obj_new_int(255), 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, -1), "0XFF");
    // The prefix flag alone gives the C form of octal, a leading 0; the octal letter flag changes
    // it to 0o.
    EXPECT_EQ(p(vl_obj_new_int(8), 8, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, -1), "010");
    EXPECT_EQ(p(vl_obj_new_int(8), 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, ' ', 0, -1), "0o10");
    EXPECT_EQ(p(vl_obj_new_int(5), 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, -1), "0b101");
    EXPECT_EQ(p(small, 10, 'a', 0, '0', 8, -1), "-0001234");
    // The sign takes one of the 10 columns and the grouped digits are zero-filled to the other 9.
    EXPECT_EQ(p(small, 10, 'a', comma, '0', 10, -1), "-0,001,234") << "as format(-1234, '010,d')";
    EXPECT_EQ(p(vl_obj_new_int(42), 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 6, -1), "   +42");
    EXPECT_EQ(p(vl_obj_new_int(42), 10, 'a', PF_FLAG_LEFT_ADJUST, ' ', 5, -1), "42   ");
    EXPECT_EQ(p(vl_obj_new_int(42), 10, 'a', PF_FLAG_CENTER_ADJUST, '*', 6, -1), "**42**");
    // Precision works first and makes four digits, then the width adds two spaces.
    EXPECT_EQ(p(vl_obj_new_int(42), 10, 'a', 0, ' ', 6, 4), "  0042") << "a precision pads the digits";
    EXPECT_EQ(p(vl_obj_new_int(42), 10, 'a', 0, '0', 3, 6), "000042") << "zero fill: width becomes the precision";
    EXPECT_EQ(p(vl_const_true, 10, 'a', 0, ' ', 0, -1), "1") << "other objects go through int()";
    // A big integer: 2**70.
    const vl_obj_t big = vl_obj_new_int_from_ull(1ull << 63);
    // The value is 1 shifted left by 63. In hexadecimal it is an 8 and fifteen zeros, 18
    // characters with the prefix, so the width of 22 on the next line adds four spaces.
    EXPECT_EQ(p(big, 10, 'a', comma, ' ', 0, -1), "9,223,372,036,854,775,808");
    EXPECT_EQ(p(big, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 22, -1), "    0x8000000000000000");
}

} // namespace
