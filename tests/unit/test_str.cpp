// The text types below the Python level: UTF-8 helpers and character classes, searching,
// code-point indexing, construction (interning, taking over buffers, sharing between str
// and bytes), printed forms, the in-memory streams' buffer rules, and the methods under a
// collection before every allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap_fixture.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "test_obj_util.h"

namespace {

// Only the pointer type changes and no length goes with it, so a caller whose text may hold a NUL
// must pass the length separately.
const uint8_t *u8(const char *s) {
    return reinterpret_cast<const uint8_t *>(s);
}

// Google Test builds a new fixture object for every TEST_F, so each test in this group works in
// its own 48 KiB heap.
class StrTest : public ::testing::Test {
  protected:
    StrTest() : heap(48 * 1024) {}
    ObjHeap heap;
};

// Calls a function object through the call slot of its type, with args.size() positional and 0
// keyword arguments. The slot is used without a check, so fun_obj must point to an object whose
// type has one. The argument array belongs to the initializer list and lives until the whole call
// expression ends, which covers the call made here.
vl_obj_t call(const void *fun_obj, std::initializer_list<vl_obj_t> args) {
    vl_obj_t f = vl_obj_from_ptr(fun_obj);
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(f), call)(f, args.size(), 0, args.begin());
}

vl_obj_t str(const char *s) {
    return vl_obj_new_str(s, strlen(s));
}

// Copies by length, not up to the first NUL, so embedded zero bytes stay in the result. The copy
// is a std::string, which later collections cannot touch. The tests use it on both str and bytes
// objects.
std::string text(vl_obj_t o) {
    size_t len;
    const char *d = vl_obj_str_get_data_no_check(o, &len);
    return std::string(d, len);
}

// ---- UTF-8 and character classes -------------------------------------------------------

TEST(Utf8, CheckAcceptsOnlyWellFormedText) {
    // The length is stored next to the bytes because strlen would stop at once on the "\x00" row
    // and give 0 instead of 1.
    struct Case {
        const char *bytes;
        size_t len;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"\xc3\xa9", 2, true},                 // U+00E9
        {"\xe2\x82\xac", 3, true},             // U+20AC
        {"\xf0\x9f\x98\x80", 4, true},         // U+1F600
        {"\xf4\x8f\xbf\xbf", 4, true},         // U+10FFFF
        {"\xef\xbf\xbf", 3, true},             // U+FFFF
        {"\x00", 1, true},                     // NUL is a character
        {"\xc3", 1, false},                    // truncated
        {"\xe2\x82", 2, false},                // truncated
        {"\xa9", 1, false},                    // lone continuation
        {"a\x80", 2, false},                   // continuation after ASCII
        {"\xc3\x28", 2, false},                // no continuation
        {"\xc0\x80", 2, false},                // overlong NUL
        {"\xc1\xbf", 2, false},                // overlong
        {"\xe0\x80\x80", 3, false},            // overlong
        {"\xf0\x80\x80\x80", 4, false},        // overlong
        {"\xed\xa0\x80", 3, false},            // surrogate U+D800
        {"\xed\xbf\xbf", 3, false},            // surrogate U+DFFF
        {"\xf4\x90\x80\x80", 4, false},        // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", 5, false},    // five-byte form
        {"\xff", 1, false},
    };
    for (const Case &c : cases) {
        // PrintToString escapes bytes that do not print, so a failing row with malformed text
        // still gives a readable message.
        EXPECT_EQ(utf8_check(u8(c.bytes), c.len), c.valid) << testing::PrintToString(std::string(c.bytes, c.len));
    }
}

TEST(Utf8, DecodeCountAndStep) {
    // One character of each encoded length and then an ASCII one: 1 + 2 + 3 + 4 + 1 = 11 bytes for
    // 5 code points. A step of the wrong size at any character would put every later check off.
    const char *s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    const unichar expect[] = {'a', 0xe9, 0x20ac, 0x1f600, 'z'};
    const size_t lens[] = {1, 2, 3, 4, 1};
    const uint8_t *p = u8(s);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(utf8_get_char(p), expect[i]) << i;
        const uint8_t *n = utf8_next_char(p);
        EXPECT_EQ(size_t(n - p), lens[i]) << i;
        // p still points at the start of character i here, so its index must be i. The euro sign,
        // for example, starts at byte 3 and has index 2.
        EXPECT_EQ(utf8_ptr_to_index(u8(s), p), i);
        p = n;
    }
    EXPECT_EQ(utf8_charlen(u8(s), strlen(s)), 5u);
    // The count follows the length argument and not the terminator: the text is not empty, yet
    // length 0 gives 0 characters.
    EXPECT_EQ(utf8_charlen(u8(s), 0), 0u);
}

TEST(CharClasses, FollowTheAsciiTable) {
    // The loop runs past 127 on purpose. None of the ranges below reach that far, so the values
    // 128 to 255 are expected to have no class and to keep their case.
    for (unichar c = 0; c < 256; c++) {
        const bool ascii = c < 128;
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        // 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
        const bool space = c == ' ' || (c >= 9 && c <= 13);
        // The control characters 9 to 13 count as printing here, unlike with isprint in the C
        // locale.
        const bool print = ascii && ((c >= 9 && c <= 13) || (c >= 0x20 && c <= 0x7e));
        const bool xdigit = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(unichar_isdigit(c), digit) << c;
        EXPECT_EQ(unichar_isupper(c), upper) << c;
        EXPECT_EQ(unichar_islower(c), lower) << c;
        EXPECT_EQ(unichar_isalpha(c), upper || lower) << c;
        EXPECT_EQ(unichar_isspace(c), space) << c;
        EXPECT_EQ(unichar_isprint(c), print) << c;
        EXPECT_EQ(unichar_isxdigit(c), xdigit) << c;
        EXPECT_EQ(unichar_isident(c), upper || lower || digit || c == '_') << c;
        // Upper and lower case lie 32 apart in ASCII: 'a' is 97 and 'A' is 65. Anything that is
        // not a lower-case letter must come back unchanged.
        EXPECT_EQ(unichar_toupper(c), lower ? c - 32 : c) << c;
        EXPECT_EQ(unichar_tolower(c), upper ? c + 32 : c) << c;
        // The value is asked for only when c is a hex digit; the test sets no expectation for
        // other input.
        if (xdigit) {
            // Setting bit 0x20 folds a letter to lower case, so one formula serves both cases: 'F'
            // is 0x46, becomes 0x66, and 0x66 - 'a' + 10 = 15.
            const int want = digit ? int(c - '0') : int((c | 0x20) - 'a' + 10);
            EXPECT_EQ(unichar_xdigit_value(c), want) << c;
        }
    }
    // Code points past ASCII have no class, whatever their low byte.
    for (unichar c : {unichar(0x130), unichar(0x161), unichar(0x2028), unichar(0x1f600)}) {
        // The low bytes are chosen to mislead a lookup that cuts the code point to 8 bits: 0x130
        // would become '0', 0x161 would become 'a' and 0x2028 would become '('.
        EXPECT_FALSE(unichar_isalpha(c) || unichar_isspace(c) || unichar_isdigit(c) || unichar_isprint(c)) << c;
    }
}

// ---- Searching and indexing ------------------------------------------------------------

TEST(FindSubbytes, FirstOrLastMatch) {
    // Direction 1 asks for the first match and -1 for the last. An empty needle matches at offset
    // 0 going forward and at the end of the text for -1 and 0. Matches may overlap: "aa" in "aaa"
    // is found at 0 from the left and at 1 from the right. The fields are std::string so that a
    // row can hold a NUL.
    struct Case {
        std::string hay;
        std::string needle;
        int direction;
        int at; // -1: none
    } cases[] = {
        {"hello", "l", 1, 2},     {"hello", "l", -1, 3},  {"hello", "lo", 1, 3},  {"hello", "x", 1, -1},
        {"hello", "", 1, 0},      {"hello", "", -1, 5},   {"hello", "", 0, 5},    {"", "", 1, 0},
        {"", "a", 1, -1},         {"ab", "abc", 1, -1},   {"aaa", "aa", 1, 0},    {"aaa", "aa", -1, 1},
        {"abcabc", "abc", -1, 3}, {"ababa", "aba", 1, 0}, {"xxxy", "xy", 1, 2},   {"yxxx", "yx", -1, 0},
        {"hello", "hello", -1, 0}, {std::string("a\0b", 3), std::string("\0", 1), 1, 1},
        {"abab", "ba", -1, 1},    {"ab", "b", -1, 1},     {"ab", "a", -1, 0},
    };
    for (const Case &c : cases) {
        const uint8_t *h = u8(c.hay.data());
        const uint8_t *r = find_subbytes(h, c.hay.size(), u8(c.needle.data()), c.needle.size(), c.direction);
        // A null result means no match. It is turned into -1 before the subtraction, since an
        // offset from a null pointer has no meaning.
        const int at = r == nullptr ? -1 : int(r - h);
        EXPECT_EQ(at, c.at) << c.hay << " / " << c.needle << " dir " << c.direction;
    }
}

TEST_F(StrTest, CodePointIndexing) {
    // h, e-acute, euro sign, a four-byte character, o: 11 bytes.
    const char *s = "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80o";
    const size_t len = strlen(s);
    // Byte offset at which each of the five characters starts; index 3, the four-byte character,
    // starts at 6 and the final o at 10.
    const size_t starts[] = {0, 1, 3, 6, 10};
    for (int i = -5; i < 5; i++) {
        // A negative index counts from the end, so 5 is added: -1 becomes 4 and must land on byte
        // 10, and -5 becomes 0.
        const size_t want = starts[i < 0 ? i + 5 : i];
        // Inside the text an index gives the same pointer whether it is used as an element or as a
        // slice bound; the two differ only past the ends.
        for (bool slice : {false, true}) {
            const uint8_t *p = vl_str_index_to_ptr(&vl_type_str, u8(s), len, vl_obj_new_small_int(i), slice);
            EXPECT_EQ(size_t(p - u8(s)), want) << i << " slice " << slice;
        }
    }
    // Off either end: clamped for a slice bound, IndexError for an element.
    struct Off {
        int index;
        size_t slice_at;
    } offs[] = {{5, 11}, {6, 11}, {1000, 11}, {-6, 0}, {-1000, 0}};
    for (const Off &o : offs) {
        const uint8_t *p = vl_str_index_to_ptr(&vl_type_str, u8(s), len, vl_obj_new_small_int(o.index), true);
        EXPECT_EQ(size_t(p - u8(s)), o.slice_at) << o.index;
        EXPECT_EQ(raised_text([&] {
                      vl_str_index_to_ptr(&vl_type_str, u8(s), len, vl_obj_new_small_int(o.index), false);
                  }),
                  "IndexError: string index out of range")
            << o.index;
    }
    // The type of the index is checked too: None raises TypeError here, not IndexError.
    EXPECT_EQ(raised_text([&] { vl_str_index_to_ptr(&vl_type_str, u8(s), len, vl_const_none, false); }),
              "TypeError: string indices must be integers, not NoneType");
    // bytes count bytes.
    const uint8_t *p = vl_str_index_to_ptr(&vl_type_bytes, u8(s), len, vl_obj_new_small_int(-1), false);
    // Counted in bytes, index -1 is the last of the 11 bytes, at offset 10.
    EXPECT_EQ(size_t(p - u8(s)), len - 1);
    // The empty text: every slice bound is its start.
    EXPECT_EQ(vl_str_index_to_ptr(&vl_type_str, u8(""), 0, vl_obj_new_small_int(3), true), u8(""));
}

// ---- Construction ----------------------------------------------------------------------

TEST_F(StrTest, InternedTextsNeedNoObject) {
    vl_obj_t known = vl_obj_new_str("format", 6);
    EXPECT_TRUE(vl_obj_is_qstr(known)) << "an interned text comes back as its id";
    EXPECT_EQ(vl_obj_qstr_value(known), VL_QSTR_format);
    // This text has no entry among the interned ones, so a real str object is made and its fields
    // can be looked at below. The id case above has no such object to inspect.
    vl_obj_t fresh = vl_obj_new_str("no such interned text", 21);
    ASSERT_TRUE(vl_obj_is_type(fresh, &vl_type_str));
    const vl_obj_str_t *s = vl_obj_to_ptr<const vl_obj_str_t>(fresh);
    EXPECT_EQ(s->hash, qstr_compute_hash(s->data, s->len)) << "the hash is computed when the object is made";
    EXPECT_EQ(s->data[s->len], 0) << "owned bytes end with a 0 byte";
    // The two values come from different constructors, so the comparison has to go by content,
    // whichever form each of them returned.
    EXPECT_TRUE(vl_obj_str_equal(fresh, vl_obj_new_str_via_qstr("no such interned text", 21)));
    // The texts have equal length and differ only in the case of the last letter, so comparing
    // lengths alone would not tell them apart.
    EXPECT_FALSE(vl_obj_str_equal(fresh, str("no such interned texT")));
    // The exception carries no message, so nothing follows the colon and space.
    EXPECT_EQ(raised_text([] { vl_obj_new_str("\xc3", 1); }), "UnicodeError: ");
    EXPECT_EQ(raised_text([] { vl_obj_new_str_from_cstr("ok\xed\xa0\x80"); }), "UnicodeError: ");
    // The shared empty bytes carries its real hash: hashing it never writes to it.
    EXPECT_EQ(vl_const_empty_bytes_obj.hash, qstr_compute_hash(u8(""), 0));
    EXPECT_EQ(vl_obj_hash(vl_const_empty_bytes), vl_int_t(qstr_compute_hash(u8(""), 0)));
    // A null pointer is accepted with length 0, and the result is the shared empty object itself,
    // compared by handle.
    EXPECT_EQ(vl_obj_new_bytes(nullptr, 0), vl_const_empty_bytes);
}

TEST_F(StrTest, BuffersAreTakenOverNotCopied) {
    // Exactly len + 1: the buffer itself becomes the object's bytes.
    vstr_t v;
    // Eight characters and the closing 0 byte make 9, so the buffer has no room to spare.
    vstr_init(&v, 9);
    vstr_add_strn(&v, "abcdefgh", 8);
    // The address is saved first because the builder's own pointer is cleared by the hand-over;
    // comparing it with the object's data pointer is what shows that no copy was made.
    char *buf = v.buf;
    vl_obj_t o = vl_obj_new_bytes_from_vstr(&v);
    EXPECT_EQ(reinterpret_cast<const char *>(vl_obj_to_ptr<vl_obj_str_t>(o)->data), buf);
    EXPECT_EQ(v.buf, nullptr) << "the builder is left without a buffer";
    EXPECT_EQ(text(o), "abcdefgh");
    // A larger buffer is shrunk in place (the heap returns the same block when shrinking).
    vstr_init(&v, 64);
    // The text takes 16 bytes and a 0 byte, 17 of the 64 reserved, so there is a tail to give
    // back.
    vstr_add_strn(&v, "xyz not interned", 16);
    buf = v.buf;
    o = vl_obj_new_str_from_vstr(&v);
    ASSERT_TRUE(vl_obj_is_type(o, &vl_type_str));
    EXPECT_EQ(reinterpret_cast<const char *>(vl_obj_to_ptr<vl_obj_str_t>(o)->data), buf);
    EXPECT_EQ(text(o), "xyz not interned");
    // Interned content: the handle, and the buffer is released.
    vstr_init(&v, 16);
    // The text matches an id built into the interned pool, VL_QSTR_split, so no str object has to
    // own the buffer.
    vstr_add_str(&v, "split");
    o = vl_obj_new_str_from_vstr(&v);
    EXPECT_EQ(o, vl_obj_new_qstr(VL_QSTR_split));
    EXPECT_EQ(v.buf, nullptr);
    // Invalid text from a builder is an error, and the builder's buffer is released.
    vstr_init(&v, 16);
    // The byte 0xff cannot occur in UTF-8 at all, so the text fails the check although it starts
    // with a plain letter.
    vstr_add_strn(&v, "a\xff", 2);
    EXPECT_EQ(raised_text([&] { vl_obj_new_str_from_vstr(&v); }), "UnicodeError: ");
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(StrTest, StrAndBytesShareTheirBytes) {
    vl_obj_t s = str("shared text \xc3\xa9");
    // Stored in heap_roots so that the str stays reachable through the calls that follow; a local
    // handle is not counted on for that.
    heap_roots[0] = vl_obj_to_ptr<void>(s);
    vl_obj_t b = call(&vl_str_encode_obj, {s});
    ASSERT_TRUE(vl_obj_is_type(b, &vl_type_bytes));
    // Equal pointers, not just equal contents, are what prove the sharing. The hash can be carried
    // over as well because both objects cover the same bytes.
    EXPECT_EQ(vl_obj_to_ptr<vl_obj_str_t>(b)->data, vl_obj_to_ptr<vl_obj_str_t>(s)->data);
    EXPECT_EQ(vl_obj_to_ptr<vl_obj_str_t>(b)->hash, vl_obj_to_ptr<vl_obj_str_t>(s)->hash);
    vl_obj_t back = call(&vl_str_decode_obj, {b});
    ASSERT_TRUE(vl_obj_is_type(back, &vl_type_str));
    // After the round trip from str to bytes and back, the data still has its first address, so
    // neither direction copied it.
    EXPECT_EQ(vl_obj_to_ptr<vl_obj_str_t>(back)->data, vl_obj_to_ptr<vl_obj_str_t>(s)->data);
    // An interned str shares the pool's bytes.
    vl_obj_t kb = call(&vl_str_encode_obj, {vl_obj_new_qstr(VL_QSTR_format)});
    // Needed only because qstr_data reports a length through it; the test compares the addresses
    // alone.
    size_t len;
    EXPECT_EQ(reinterpret_cast<const void *>(vl_obj_to_ptr<vl_obj_str_t>(kb)->data),
              reinterpret_cast<const void *>(qstr_data(VL_QSTR_format, &len)));
    // Decoding interned bytes gives the interned handle.
    EXPECT_EQ(call(&vl_str_decode_obj, {kb}), vl_obj_new_qstr(VL_QSTR_format));
    // Sharing survives collections while either object is reachable.
    heap_roots[0] = vl_obj_to_ptr<void>(b);
    gc_collect();
    EXPECT_EQ(text(b), "shared text \xc3\xa9");
}

// ---- Printed forms ---------------------------------------------------------------------

TEST_F(StrTest, QuotedAndJsonForms) {
    // The repr uses double quotes only when the text has a single quote and no double one; with
    // both present it uses single quotes and escapes the inner one. A str shows é as it is, while
    // bytes escape each byte above ASCII. JSON escapes the double quote but not the single one,
    // and passes 0x7f through where repr writes \x7f.
    struct Case {
        const char *in;
        const char *repr_str;
        const char *repr_bytes;
        const char *json;
    } cases[] = {
        {"abc", "'abc'", "b'abc'", "\"abc\""},
        {"it's", "\"it's\"", "b\"it's\"", "\"it's\""},
        {"a'b\"c", "'a\\'b\"c'", "b'a\\'b\"c'", "\"a'b\\\"c\""},
        {"\n\r\t\\", "'\\n\\r\\t\\\\'", "b'\\n\\r\\t\\\\'", "\"\\n\\r\\t\\\\\""},
        {"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'", "b'\\x01\\x1f\\x7f'", "\"\\u0001\\u001f\x7f\""},
        {"\xc3\xa9", "'\xc3\xa9'", "b'\\xc3\\xa9'", "\"\xc3\xa9\""},
        {"\xc2\xa0\xc2\xad", "'\\xa0\\xad'", "b'\\xc2\\xa0\\xc2\\xad'", "\"\xc2\xa0\xc2\xad\""},
        {"\xe2\x80\xa8\xef\xbf\xbf", "'\\u2028\\uffff'", "b'\\xe2\\x80\\xa8\\xef\\xbf\\xbf'",
         "\"\xe2\x80\xa8\xef\xbf\xbf\""},
        {"", "''", "b''", "\"\""},
    };
    for (const Case &c : cases) {
        // str() and the strlen below both stop at a NUL, so the table cannot hold a row with one;
        // that case is checked on its own after the loop.
        vl_obj_t s = str(c.in);
        vl_obj_t b = vl_obj_new_bytes(u8(c.in), strlen(c.in));
        EXPECT_EQ(print_obj(s, PRINT_REPR), c.repr_str) << c.in;
        EXPECT_EQ(print_obj(s, PRINT_STR), c.in) << c.in;
        EXPECT_EQ(print_obj(b, PRINT_REPR), c.repr_bytes) << c.in;
        EXPECT_EQ(print_obj(b, PRINT_STR), c.repr_bytes) << "str() of bytes is its representation";
        // The raw form gives the bytes back with neither prefix, quotes nor escapes.
        EXPECT_EQ(print_obj(b, PRINT_RAW), c.in) << c.in;
        EXPECT_EQ(print_obj(s, PRINT_JSON), c.json) << c.in;
    }
    // A NUL character inside text.
    EXPECT_EQ(print_obj(vl_obj_new_str("a\0b", 3)), "'a\\x00b'");
}

// ---- In-memory streams -----------------------------------------------------------------

vl_obj_t make_io(const vl_obj_type_t *type, std::initializer_list<vl_obj_t> args) {
    // Builds a stream the way a constructor call would, through the make_new slot of its type,
    // with positional arguments only.
    return VL_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

TEST_F(StrTest, StreamsBorrowUntilTheFirstWrite) {
    vl_obj_t src = str("borrowed bytes here");
    // The source is rooted as well as the stream, because its bytes are compared again after the
    // write.
    heap_roots[0] = vl_obj_to_ptr<void>(src);
    vl_obj_t io = make_io(&vl_type_stringio, {src});
    heap_roots[1] = vl_obj_to_ptr<void>(io);
    vl_obj_stringio_t *o = vl_obj_to_ptr<vl_obj_stringio_t>(io);
    EXPECT_EQ(o->ref_obj, src);
    // While the borrow lasts, the stream's vstr points straight at the data of the source object,
    // so a write at this stage must not go to that buffer.
    EXPECT_EQ(reinterpret_cast<const void *>(o->vstr->buf),
              reinterpret_cast<const void *>(vl_obj_to_ptr<vl_obj_str_t>(src)->data));
    const vl_stream_p_t *p = vl_get_stream(io);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->is_text);
    int err = 0;
    char buf[8];
    // Eight bytes take in exactly "borrowed" and leave the position at 8, on the space. The write
    // below therefore replaces that space with X and leaves the rest of the text in place.
    EXPECT_EQ(p->read(io, buf, 8, &err), 8u);
    EXPECT_EQ(std::string(buf, 8), "borrowed");
    EXPECT_EQ(o->ref_obj, src) << "reading keeps the borrow";
    EXPECT_EQ(p->write(io, "X", 1, &err), 1u);
    EXPECT_EQ(o->ref_obj, VL_OBJ_NULL) << "the first write makes a copy";
    EXPECT_NE(reinterpret_cast<const void *>(o->vstr->buf),
              reinterpret_cast<const void *>(vl_obj_to_ptr<vl_obj_str_t>(src)->data));
    EXPECT_EQ(text(src), "borrowed bytes here") << "the source is unchanged";
    EXPECT_EQ(std::string(o->vstr->buf, o->vstr->len), "borrowedXbytes here");
}

TEST_F(StrTest, StreamPositionsAndErrorCodes) {
    vl_obj_t io = make_io(&vl_type_bytesio, {vl_obj_new_bytes(u8("abc"), 3)});
    heap_roots[0] = vl_obj_to_ptr<void>(io);
    const vl_stream_p_t *p = vl_get_stream(io);
    EXPECT_FALSE(p->is_text);
    vl_obj_stringio_t *o = vl_obj_to_ptr<vl_obj_stringio_t>(io);
    // The rows run in order on one stream over three bytes, so a row with whence 1 starts from the
    // position the row before it left. Adding or moving a row changes what later relative rows
    // must expect.
    struct Seek {
        int64_t offset;
        int whence;
        bool ok;
        int64_t pos; // expected position (ok) or error code
    } seeks[] = {
        {5, 0, true, 5},        {-1, 0, false, 22},     {-2, 1, true, 3},          {-100, 1, true, 0},
        {1, 2, true, 4},        {-10, 2, true, 0},      {7, 1, true, 7},           {-3, 5, true, 0},
        {9, 5, true, 9},        {INT64_MAX, 1, false, 22}, {INT64_MAX, 2, false, 22},
    };
    // The path of the position: 5, then -1 is refused and it stays at 5, 5 - 2 = 3, 3 - 100 stops
    // at 0, 3 + 1 = 4 from the end, 3 - 10 stops at 0, 0 + 7 = 7, then 0 and 9 with whence 5. The
    // two INT64_MAX rows would overflow when added to 9 or to the length 3, so they give error 22.
    for (const Seek &s : seeks) {
        vl_stream_seek_t arg = {s.offset, s.whence};
        int err = 0;
        // The request structure goes in as an integer and works both ways: on success its offset
        // is replaced by the new absolute position, which is read back below.
        vl_uint_t r = p->ioctl(io, VL_STREAM_SEEK, reinterpret_cast<uintptr_t>(&arg), &err);
        if (s.ok) {
            EXPECT_EQ(r, 0u) << s.offset << "/" << s.whence;
            EXPECT_EQ(arg.offset, s.pos) << s.offset << "/" << s.whence;
            EXPECT_EQ(int64_t(o->pos), s.pos);
        } else {
            EXPECT_EQ(r, VL_STREAM_ERROR) << s.offset << "/" << s.whence;
            EXPECT_EQ(err, s.pos);
        }
    }
    int err = 0;
#if SIZE_MAX == 0xffffffffu
    // Past the word: refused, not truncated.
    vl_stream_seek_t far = {int64_t(1) << 33, 0};
    // 1 << 33 cut to 32 bits would be 0, a valid position, so without the check the seek would
    // seem to succeed.
    EXPECT_EQ(p->ioctl(io, VL_STREAM_SEEK, reinterpret_cast<uintptr_t>(&far), &err), VL_STREAM_ERROR);
    EXPECT_EQ(err, 22);
#endif
    // A write whose end would overflow the word fails with 27 and changes nothing.
    o->pos = SIZE_MAX - 1;
    err = 0;
    // The end would be SIZE_MAX - 1 + 4, which wraps round to 2. That is below the current length
    // of 3, so a plain comparison of sizes would miss the overflow.
    EXPECT_EQ(p->write(io, "wxyz", 4, &err), VL_STREAM_ERROR);
    EXPECT_EQ(err, 27);
    EXPECT_EQ(o->vstr->len, 3u);
    // A write past the end fills the gap with zeros.
    o->pos = 5;
    // With length 3 and position 5, bytes 3 and 4 are the gap and Z lands at 5, for a new length
    // of 6.
    EXPECT_EQ(p->write(io, "Z", 1, &err), 1u);
    EXPECT_EQ(std::string(o->vstr->buf, o->vstr->len), std::string("abc\0\0Z", 6));
    // Unknown requests fail with 22; close releases the buffer; closing twice is harmless.
    EXPECT_EQ(p->ioctl(io, 99, 0, &err), VL_STREAM_ERROR);
    EXPECT_EQ(err, 22);
    EXPECT_EQ(p->ioctl(io, VL_STREAM_CLOSE, 0, &err), 0u);
    EXPECT_EQ(o->vstr, nullptr);
    EXPECT_EQ(p->ioctl(io, VL_STREAM_CLOSE, 0, &err), 0u);
    char buf[4];
    // On a closed stream the error is raised as an exception, not handed back through err like the
    // failures above.
    EXPECT_EQ(raised_text([&] { p->read(io, buf, 4, &err); }), "ValueError: I/O operation on closed file");
    vl_stream_seek_t end = {0, 2};
    // Whence 2 needs the length of the contents, and the vstr that held it is null after the
    // close.
    EXPECT_EQ(raised_text([&] { p->ioctl(io, VL_STREAM_SEEK, reinterpret_cast<uintptr_t>(&end), &err); }),
              "ValueError: I/O operation on closed file")
        << "a seek from the end never reads the released buffer";
}

// ---- Methods under a collection before every allocation ---------------------------------

TEST_F(StrTest, MethodsKeepTheirObjectsAcrossCollections) {
    // Switched on before the first object is made, so that each method below is tried with
    // collections running between its own allocations.
    gc_set_stress(true);
    vl_obj_t s = str("alpha, beta,gamma ,  delta epsilon,zeta \xc3\xa9ta");
    heap_roots[0] = vl_obj_to_ptr<void>(s);
    vl_obj_t comma = vl_obj_new_str(",", 1);
    vl_obj_t parts = call(&vl_str_split_obj, {s, comma});
    // The list is rooted because it is used again later, by the join and once more by the %
    // formatting at the end.
    heap_roots[1] = vl_obj_to_ptr<void>(parts);
    EXPECT_EQ(print_obj(parts), "['alpha', ' beta', 'gamma ', '  delta epsilon', 'zeta \xc3\xa9ta']");
    vl_obj_t joined = call(&vl_str_join_obj, {str(" | "), parts});
    heap_roots[2] = vl_obj_to_ptr<void>(joined);
    EXPECT_EQ(text(joined), "alpha |  beta | gamma  |   delta epsilon | zeta \xc3\xa9ta");
    vl_obj_t replaced = call(&vl_str_replace_obj, {joined, str(" | "), str("/")});
    EXPECT_EQ(text(replaced), "alpha/ beta/gamma /  delta epsilon/zeta \xc3\xa9ta");
    // With a limit of 2 only the two rightmost commas split, so the first item keeps the other
    // two.
    vl_obj_t r2 = call(&vl_str_rsplit_obj, {s, comma, vl_obj_new_small_int(2)});
    EXPECT_EQ(print_obj(r2), "['alpha, beta,gamma ', '  delta epsilon', 'zeta \xc3\xa9ta']");
    // Without a separator the text splits at runs of whitespace. The comma that stands between
    // spaces becomes a word of its own, and the double space gives no empty item.
    vl_obj_t words = call(&vl_str_split_obj, {s});
    EXPECT_EQ(print_obj(words), "['alpha,', 'beta,gamma', ',', 'delta', 'epsilon,zeta', '\xc3\xa9ta']");
    // The second argument is a set of characters, not a prefix. Both accented letters start with
    // the byte 0xc3, so the strip has to compare whole characters.
    vl_obj_t stripped = call(&vl_str_strip_obj, {str("\xc3\xa9\xc3\xa8x\xc3\xa9"), str("\xc3\xa9\xc3\xa8")});
    EXPECT_EQ(text(stripped), "x");
    // Element 0 is the format string itself, so the count of 4 passed below means three values.
    // "ab" is padded on the left to 8; 2.5 becomes "2.500", five characters centred in 7, with one
    // space on each side.
    vl_obj_t fmt_args[] = {str("{:>8}|{:^7.3f}|{!r}|{x}"), str("ab"), vl_obj_new_float(2.5f), str("q")};
    // A flat row of key and value: one entry takes two slots. The array stays in scope until the
    // formatting below is done.
    vl_obj_t kw_table[2] = {vl_obj_new_qstr(qstr_from_str("x")), vl_obj_new_small_int(42)};
    vl_map_t kw;
    vl_map_init_fixed_table(&kw, 1, kw_table);
    vl_obj_t formatted = vl_obj_str_format(4, fmt_args, &kw);
    EXPECT_EQ(text(formatted), "      ab| 2.500 |'q'|42");
    vl_obj_t pct_args[] = {parts, vl_obj_new_small_int(-42), vl_obj_new_small_int(255)};
    // The sign counts towards the width, so -42 under %05d gives "-0042"; the other dash before it
    // in the result comes from the format string. The list goes through %s in its printed form.
    vl_obj_t pct = vl_obj_str_binary_op(VL_BINARY_OP_MODULO, str("%s-%05d-%x"), vl_obj_new_tuple(3, pct_args));
    EXPECT_EQ(text(pct), "['alpha', ' beta', 'gamma ', '  delta epsilon', 'zeta \xc3\xa9ta']--0042-ff");
    // The checks above are EXPECT, which carry on after a mismatch, so this line is still reached
    // when one of them fails.
    gc_set_stress(false);
}

} // namespace
