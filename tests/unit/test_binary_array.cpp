// array, bytearray and memoryview: growth rules seen in the record, views that outlive a
// move or a shrink of their object, constructors fed by lying lengths, overflow-checked
// sizes, casts, slices and comparisons.
#include <gtest/gtest.h>

#include <string>

#include "py/objarray.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "test_binary_support.h"

namespace {

// Calls a type object as a constructor, with positional arguments only. The list's array lives
// until the full call expression ends, so args.begin() stays valid for the call.
vl_obj_t call_type(const vl_obj_type_t *type, std::initializer_list<vl_obj_t> args) {
    return vl_call_function_n_kw(vl_obj_from_ptr(type), args.size(), 0, args.begin());
}

// An append with no spare slot makes room for eight more items and uses one. Nine appends
// therefore grow the array twice, at the first and the ninth, and end with 16 slots: 9 used and 7
// free.
TEST(BinaryArray, AppendsGrowEightItemsAtATime) {
    BinaryVm vm(64 * 1024);
    vl_obj_t a = call_type(&vl_type_array, {vl_obj_new_str("h", 1)});
    // The array is entered in heap_roots so that a collection during an append still finds it.
    heap_roots[1] = vl_obj_to_ptr(a);
    vl_obj_array_t *rec = vl_obj_to_ptr<vl_obj_array_t>(a);
    EXPECT_EQ(rec->len, 0u);
    EXPECT_EQ(rec->free, 0u);
    int reallocations = 0;
    for (int i = 0; i < 9; i++) {
        // free is read before the call because the append itself changes it; 0 means that this
        // append has to grow the storage.
        size_t free_before = rec->free;
        vl_call_function_2(vl_obj_from_ptr(&vl_array_append_obj), a, vl_obj_new_small_int(i * 1000));
        if (free_before == 0) {
            reallocations++;
        }
    }
    EXPECT_EQ(reallocations, 2);
    EXPECT_EQ(rec->len, 9u);
    EXPECT_EQ(rec->free, 7u);
    const int16_t *items = static_cast<const int16_t *>(rec->items);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(items[i], i * 1000);
    }
    // Spare slots are zero.
    for (int i = 9; i < 16; i++) {
        EXPECT_EQ(items[i], 0);
    }
}

// Extending by a buffer adds just the space needed. The script also feeds the array to itself:
// a.extend(a) must copy the five items it had at the start, wherever the storage goes, and
// memoryview(a)[2:4] must still give 3 and 4 when its own object grows. The lengths run 3, 5, 10,
// 12, 13.
TEST(BinaryArray, ExtendByBufferReallocatesExactly) {
    BinaryVm vm(64 * 1024);
    EXPECT_EQ(run_in_vm(R"PY(
import array
a = array.array('i', [1, 2, 3])
a.extend(array.array('i', [4, 5]))
assert list(a) == [1, 2, 3, 4, 5]
a.extend(a)
assert list(a) == [1, 2, 3, 4, 5, 1, 2, 3, 4, 5]
a.extend(memoryview(a)[2:4])
assert list(a)[-2:] == [3, 4]
a += array.array('i', [9])
assert a[-1] == 9 and len(a) == 13
)PY"),
              "");
    vl_obj_t a = call_type(&vl_type_bytearray, {vl_obj_new_small_int(3)});
    heap_roots[1] = vl_obj_to_ptr(a);
    vl_obj_array_t *rec = vl_obj_to_ptr<vl_obj_array_t>(a);
    // Three zero bytes and five more make exactly 8 with free at 0, whereas an append would have
    // left spare slots.
    vl_call_function_2(vl_obj_from_ptr(&vl_array_extend_obj), a, vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>("abcde"), 5));
    EXPECT_EQ(rec->len, 8u);
    EXPECT_EQ(rec->free, 0u);
}

// A view reaches its bytes through the object at each access instead of keeping an address, so
// writes through m and tail land in b after its storage has moved. The bounds are checked at the
// access too. With b cut to 4 bytes, tail (items 8 to 11) raises ValueError for reading, writing
// and copying, but m[0:4] still works although m was made over 16. A view also keeps its length
// when the object grows: v stays at 4 items while a reaches 104.
TEST(BinaryArray, ViewsFollowTheirObjectAcrossMovesAndShrinks) {
    BinaryVm vm(256 * 1024);
    EXPECT_EQ(run_in_vm(R"PY(
b = bytearray(b'0123456789abcdef')
m = memoryview(b)
tail = m[8:12]
b.extend(bytes(4000))          # the storage moves
m[0] = 65
tail[0] = 66
assert b[0] == 65 and b[8] == 66
assert bytes(tail) == b'B9ab'
b.extend(b'!' * 4000)
assert m[15] == ord('f') and len(m) == 16
del b[4:]                      # shrinks below the views
assert len(b) == 4
try:
    tail[0]
    raise AssertionError('read past the end')
except ValueError as e:
    assert str(e) == 'memoryview: underlying buffer was resized'
try:
    tail[0] = 1
    raise AssertionError('wrote past the end')
except ValueError:
    pass
try:
    bytes(tail)
    raise AssertionError('copied past the end')
except ValueError:
    pass
assert m[0:4] == b'A123'
import array
a = array.array('I', range(4))
v = memoryview(a)
for i in range(100):
    a.append(i)
v[3] = 77
assert a[3] == 77 and list(v) == [0, 1, 2, 77]
)PY"),
              "");
}

TEST(BinaryArray, ViewOffsetsFitTheRecord) {
    // A bytearray over 17 MiB of the test's own memory: a view may start at item 0xffffff
    // but not beyond (the offset is 24 bits of the record).
    BinaryVm vm(128 * 1024);
    // 17 MiB is 0x1100000 bytes, so both 0xffffff and 0x1000000 are indexes inside the data; the
    // second fails because of the offset field, not because of the range.
    size_t n = 17 * 1024 * 1024;
    uint8_t *mem = static_cast<uint8_t *>(calloc(n, 1));
    ASSERT_NE(mem, nullptr);
    mem[0xffffff] = 7;
    mem[n - 1] = 9;
    vl_obj_t b = vl_obj_new_bytearray_by_ref(n, mem);
    heap_roots[1] = vl_obj_to_ptr(b);
    vl_obj_t m = vl_obj_new_memoryview_of(b);
    heap_roots[2] = vl_obj_to_ptr(m);
    // Values are taken inside the handlers and checked outside them (no test assertion
    // lives in a frame a raise may cross).
    vl_obj_t got[3] = {};
    vl_obj_t exc = catch_raise([&] {
        // VL_OBJ_SENTINEL in the value position makes this a read. The slice starts at the last
        // offset that fits, so its item 0 is the 7 at mem[0xffffff] and its item -1 the 9 at mem[n
        // - 1].
        vl_obj_t v = vl_obj_subscr(m, vl_obj_new_slice(vl_obj_new_small_int(0xffffff), vl_const_none, vl_const_none),
                                   VL_OBJ_SENTINEL);
        got[0] = vl_obj_subscr(v, vl_obj_new_small_int(0), VL_OBJ_SENTINEL);
        got[1] = vl_obj_subscr(v, vl_obj_new_small_int(-1), VL_OBJ_SENTINEL);
        // A view of the view keeps the offset.
        got[2] = vl_obj_subscr(vl_obj_new_memoryview_of(v), vl_obj_new_small_int(0), VL_OBJ_SENTINEL);
    });
    // got is filled only when nothing was raised, so a raise ends the test here.
    ASSERT_EQ(exc, VL_OBJ_NULL) << exc_text(exc);
    EXPECT_EQ(got[0], vl_obj_new_small_int(7));
    EXPECT_EQ(got[1], vl_obj_new_small_int(9));
    EXPECT_EQ(got[2], vl_obj_new_small_int(7));
    exc = catch_raise([&] {
        vl_obj_subscr(m, vl_obj_new_slice(vl_obj_new_small_int(0x1000000), vl_const_none, vl_const_none),
                      VL_OBJ_SENTINEL);
    });
    EXPECT_EQ(exc_text(exc), "OverflowError: memoryview offset too large");
    // Growing the borrowed bytearray copies it into a block of its own; the caller's
    // memory is left alone.
    vl_obj_array_t *rec = nullptr;
    exc = catch_raise([&] {
        // These four borrowed bytes end in the 9 and leave no spare slot, so the append must move
        // to new storage; the 9 is then at index 3 and the new 1 at index 4.
        vl_obj_t small = vl_obj_new_bytearray_by_ref(4, mem + n - 4);
        heap_roots[3] = vl_obj_to_ptr(small);
        vl_call_function_2(vl_obj_from_ptr(&vl_array_append_obj), small, vl_obj_new_small_int(1));
        rec = vl_obj_to_ptr<vl_obj_array_t>(small);
    });
    ASSERT_EQ(exc, VL_OBJ_NULL) << exc_text(exc);
    EXPECT_NE(rec->items, static_cast<void *>(mem + n - 4));
    EXPECT_EQ(rec->len, 5u);
    EXPECT_EQ(static_cast<uint8_t *>(rec->items)[3], 9);
    EXPECT_EQ(static_cast<uint8_t *>(rec->items)[4], 1);
    heap_roots[3] = nullptr;
    EXPECT_EQ(mem[n - 1], 9);
    // The roots are cleared before free, because the bytearray and its view still point into mem
    // and must not be reached afterwards.
    heap_roots[1] = heap_roots[2] = nullptr;
    free(mem);
}

// A length reported by __len__ is at most a hint; the number of items the iterator gives decides.
// Liar(2, 1000) must grow to all 1000 items (0 to 999 sum to 499500), and Liar(100, 3) must end at
// 3 without leaving zeros for the other 97.
TEST(BinaryArray, ConstructorsWithLyingLengths) {
    BinaryVm vm(256 * 1024);
    // A trial class statement decides whether the script below can run; on failure the test is
    // skipped and ends here.
    if (run_in_vm("class A:\n    pass\n") != "") {
        GTEST_SKIP() << "classes are not built yet";
    }
    EXPECT_EQ(run_in_vm(R"PY(
import array
class Liar:
    def __init__(self, n, real):
        self.n = n
        self.real = real
    def __len__(self):
        return self.n
    def __iter__(self):
        return iter(range(self.real))
a = array.array('i', Liar(2, 1000))
assert len(a) == 1000 and a[999] == 999 and sum(a) == 499500
b = bytearray(Liar(100, 3))
assert b == bytearray(b'\x00\x01\x02')
c = array.array('d', Liar(0, 20))
assert len(c) == 20 and c[19] == 19.0
)PY"),
              "");
}

// Several sizes would wrap in 32 bits: 8 * 2^29 is 2^32 and would become 0, and 10 * 2^30 would
// become 2^31. They must raise MemoryError rather than give a short block. bytearray(2**30) does
// not wrap and is simply more than the heap holds.
TEST(BinaryArray, SizesAreOverflowChecked) {
    BinaryVm vm(256 * 1024);
    struct Case {
        const char *code;
        const char *error_type;
    } cases[] = {
        {"bytearray(10) * (2**30)", "MemoryError"},
        {"array.array('q', [1]) * (2**29)", "MemoryError"},
        {"b = bytearray(10); b *= 2**30", "MemoryError"},
        {"bytearray(2**30)", "MemoryError"},
        {"array.array('Q', range(2**30))", "MemoryError"},
        {"bytearray(-1)", "ValueError"},
        {"struct.calcsize('<1073741824q')", "MemoryError"},
    };
    for (const Case &c : cases) {
        std::string got = run_in_vm(std::string("import array, struct\n") + c.code + "\n");
        // Only the type before the colon is compared, so the byte count in the message is free to
        // vary.
        EXPECT_EQ(got.substr(0, got.find(':')), c.error_type) << c.code << ": " << got;
    }
}

// An assignment whose source is the target itself must use the bytes from before the change:
// b[0:1] = b gives 'abcdef' + 'bcdef', and b[2:2] = memoryview(b)[0:3] gives 'ab' + 'abc' +
// 'cdef'. A cast needs offset and length to be multiples of the new item size: from offset 2, six
// bytes make 3 'h' items, while offset 1 is refused. Comparison depends on the pair of typecodes:
// 'H' < 'h' and 'i' == 'I' work, 'h' < 'h' and 'h' == 'i' raise NotImplementedError.
TEST(BinaryArray, Behaviour) {
    BinaryVm vm(256 * 1024);
    struct Case {
        // Backslashes are doubled so that C++ leaves one for the interpreter's own parser, which
        // then turns the escape into a single byte.
        const char *code;
        const char *error; // "" when the statement must run
    } cases[] = {
        // construction
        {"array.array('x')", "ValueError: bad typecode"},
        {"array.array('z', [1])", "ValueError: bad typecode"},
        {"array.array('i', b'123')", "ValueError: bytes length not a multiple of item size"},
        {"assert list(array.array('h', b'\\x01\\x00\\xff\\xff')) == [1, -1]", ""},
        {"assert bytearray() == b'' and bytearray(3) == b'\\0\\0\\0'", ""},
        {"bytearray('abc')", "TypeError: string argument without an encoding"},
        {"assert bytearray('h\\xe9', 'utf-8') == b'h\\xc3\\xa9'", ""},
        {"bytearray(3, 'x')", "TypeError: encoding without a string argument"},
        {"assert bytearray([1, 2, 255]) == b'\\x01\\x02\\xff'", ""},
        {"bytearray([256])", "OverflowError: value must fit in 1 byte(s)"},
        {"array.array('b', [128])", "OverflowError: value must fit in 1 byte(s)"},
        {"array.array('H', [-1])", "OverflowError: value must fit in 2 byte(s)"},
        {"assert list(array.array('Q', [2**64 - 1])) == [2**64 - 1]", ""},
        {"assert list(array.array('q', [-2**63])) == [-2**63]", ""},
        {"assert list(array.array('I', [2**32 - 1])) == [4294967295]", ""},
        {"assert bytearray(memoryview(b'xy')) == b'xy'", ""},
        // printing
        {"assert repr(bytearray(b'a\\'\\n\\x80')) == \"bytearray(b\\\"a'\\\\n\\\\x80\\\")\"", ""},
        {"assert repr(array.array('h')) == \"array('h')\" and repr(array.array('B', [1, 2])) == \"array('B', [1, 2])\"", ""},
        // items and slices
        {"b = bytearray(b'abc'); b[1] = 0x42; assert b == b'aBc' and b[-1] == 99", ""},
        {"b = bytearray(b'abc'); b[3]", "IndexError: index out of range"},
        {"b = bytearray(b'abcdef'); assert b[1:3] == b'bc' and repr(b[1:3]) == \"bytearray(b'bc')\"", ""},
        {"b = bytearray(b'abcdef'); assert b[::-1] == b'fedcba' and b[::2] == b'ace'", ""},
        {"b = bytearray(b'abcdef'); b[1:3] = b'XYZW'; assert b == b'aXYZWdef'", ""},
        {"b = bytearray(b'abcdef'); b[1:5] = b''; assert b == b'af'", ""},
        {"b = bytearray(b'abcdef'); b[0:1] = b; assert b == b'abcdefbcdef'", ""},
        {"b = bytearray(b'abcdef'); b[2:2] = memoryview(b)[0:3]; assert b == b'ababccdef'", ""},
        {"b = bytearray(b'abcdef'); del b[1:3]; assert b == b'adef'", ""},
        {"b = bytearray(b'abcdef'); b[::2] = b'xyz'", "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {"b = bytearray(b'abcdef'); b[0:2] = [1, 2]", "NotImplementedError: array/bytes required on right side"},
        {"a = array.array('h', [1, 2, 3]); a[0:1] = bytearray(b'xy')", "ValueError: lhs and rhs should be compatible"},
        {"a = array.array('h', [1, 2, 3]); a[0:1] = array.array('H', [7, 8]); assert list(a) == [7, 8, 2, 3]", ""},
        {"a = array.array('h', [1, 2, 3]); a[0:1] = b'xy'", "NotImplementedError: array/bytes required on right side"},
        // memoryview
        {"m = memoryview(b'abc'); m[0] = 1", "TypeError: 'memoryview' object doesn't support item assignment"},
        {"m = memoryview(b'abc'); assert m[1] == 98 and len(m) == 3 and bytes(m[1:]) == b'bc'", ""},
        {"b = bytearray(8); m = memoryview(b); m[2:4] = b'xy'; assert b[2:4] == b'xy'", ""},
        {"b = bytearray(8); m = memoryview(b); m[2:4] = b'xyz'", "ValueError: lhs and rhs should be compatible"},
        {"b = bytearray(8); m = memoryview(b); m += b'x'", "TypeError: unsupported types for __add__: 'memoryview', 'bytes'"},
        {"b = bytearray(8); m = memoryview(b)[1:7]; c = m.cast('h'); c[0] = -1; assert b[1:3] == b'\\xff\\xff'", "TypeError: memoryview: offset is not a multiple of itemsize"},
        {"b = bytearray(8); m = memoryview(b)[2:8]; c = m.cast('h'); c[0] = -1; assert b[2:4] == b'\\xff\\xff' and len(c) == 3", ""},
        {"b = bytearray(8); memoryview(b)[0:6].cast('i')", "TypeError: memoryview: length is not a multiple of itemsize"},
        {"a = array.array('i', [1, -2]); m = memoryview(a).cast('B'); assert len(m) == 8 and m[4] == 0xfe", ""},
        {"m = memoryview(memoryview(b'abcdef')[2:]); assert bytes(m) == b'cdef'", ""},
        {"m = memoryview(array.array('h', [1, 2, 3])); assert list(m) == [1, 2, 3] and m[-1] == 3", ""},
        {"memoryview(5)", "TypeError: object with buffer protocol required"},
        // operators
        {"assert bytearray(b'ab') + b'cd' == b'abcd' and bytearray(b'ab') * 3 == b'ababab'", ""},
        {"b = bytearray(b'ab'); b *= 2; assert b == b'abab'; b *= 0; assert b == b''", ""},
        {"assert list(array.array('h', [1]) + array.array('h', [2])) == [1, 2]", ""},
        {"array.array('h', [1]) + b'abc'", "ValueError: bytes length not a multiple of item size"},
        {"assert bytearray(b'abc') < b'abd' and bytearray(b'ab') <= b'ab' and bytearray(b'b') > b'abc'", ""},
        {"assert bytearray(b'abc') != 5 and not (bytearray(b'abc') == 5)", ""},
        {"array.array('f', [1.0]) == array.array('f', [1.0])", "NotImplementedError"},
        {"array.array('h', [1]) == array.array('i', [1])", "NotImplementedError"},
        {"array.array('h', [1]) < array.array('h', [2])", "NotImplementedError"},
        {"assert array.array('H', [1]) < array.array('h', [2])", ""},
        {"assert array.array('i', [1, 2]) == array.array('I', [1, 2])", ""},
        {"assert b'bc' in bytearray(b'abcd') and bytearray(b'x') not in bytearray(b'abcd')", ""},
        {"assert b'a' not in array.array('b', [97])", ""},
        {"5 in bytearray(b'abc')", "NotImplementedError"},
        {"assert None not in bytearray(b'abc')", ""},
        {"hash(bytearray(b'a'))", "TypeError: unsupported type for __hash__: 'bytearray'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run_in_vm(std::string("import array\n") + c.code + "\n"), c.error) << c.code;
    }
}

} // namespace
