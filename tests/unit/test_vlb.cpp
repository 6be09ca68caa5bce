// Compiled module files: writing and loading give the same module; every refusal of a
// damaged or crafted file is a ValueError (or MemoryError), never a crash or a hang; the
// verifier's checks one by one; the reader is closed however loading ends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "py/bcformat.h"
#include "py/builtinimport.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/parse.h"
#include "py/runtime_ops.h"
#include "test_vm_support.h"

namespace {

// googletest builds a new VlbTest object for each test, so every test body starts with its own VM,
// made with the argument 96 * 1024 = 98304, and that VM goes away with the object. Nothing kept in
// the VM passes from one test to the next.
class VlbTest : public ::testing::Test {
  protected:
    VlbTest() : vm(96 * 1024) {}
    VmFixture vm;
};

// The print callback behind every save here: env must point to a live std::string. It appends by
// length, not up to a terminator, because the module bytes contain zeros.
void append_to_string(void *env, const char *str, size_t len) {
    static_cast<std::string *>(env)->append(str, len);
}

// Compiles `src` (source name "m.py") and writes it; the bytes of the .vlb file. A
// compile error gives "".
std::string compile_to_vlb(const char *src) {
    // The buffer is static and therefore shared by all calls, so it is cleared first; otherwise a
    // second module would be appended to the first. The return statement copies it, so a caller's
    // bytes do not change when another source is compiled.
    static std::string out;
    out.clear();
    vl_obj_t exc = catch_raise([&] {
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("m.py"), src, strlen(src), 0);
        vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
        vl_compiled_module_t cm;
        cm.context = vl_module_context_new(VL_STATE_VM(dict_main));
        cm.rc = vl_compile_to_raw_code(&tree, qstr_from_str("m.py"), false, cm.context);
        vl_print_t print = {&out, append_to_string};
        vl_raw_code_save(&cm, &print);
    });
    // Whatever was written to the buffer before a raise is dropped here, so callers need only test
    // for an empty string to notice a failure.
    if (exc != VL_OBJ_NULL) {
        return "";
    }
    return out;
}

// Loads bytes and runs the module in a fresh globals dict; returns the exception text
// ("" when none) and leaves the globals in *globals_out.
std::string load_and_run(const std::string &bytes, vl_obj_t *globals_out, bool run = true) {
    vl_obj_t globals = vl_obj_new_dict(4);
    // The new globals dict goes into a root slot before anything else can allocate, as the
    // collection below must not free it. Each call overwrites slot 0, so a dict handed out by an
    // earlier call loses this root.
    heap_roots[0] = vl_obj_to_ptr(globals);
    *globals_out = globals;
    vl_obj_t exc = catch_raise([&] {
        vl_compiled_module_t cm;
        cm.context = vl_module_context_new(vl_obj_to_ptr<vl_obj_dict_t>(globals));
        cm.rc = nullptr;
        vl_raw_code_load_mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &cm);
        // The constant table starts on a word: the collector sees its handles (a
        // collection here frees any constant it cannot see).
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cm.context->constants.obj_table) % sizeof(vl_obj_t), 0u);
        gc_collect();
        // With run false the function stops after loading, checking and collecting. The crafted
        // and corrupted modules use that mode, since one that gets accepted may still contain an
        // endless loop or other code that is pointless to execute.
        if (run) {
            // The module's top-level code stores its names through the current globals and locals,
            // so both are pointed at the fresh dict for the call. That is how the names end up in
            // *globals_out.
            vl_obj_dict_t *old_globals = vl_globals_get();
            vl_globals_set(vl_obj_to_ptr<vl_obj_dict_t>(globals));
            vl_locals_set(vl_obj_to_ptr<vl_obj_dict_t>(globals));
            vl_call_function_0(vl_obj_new_fun_from_raw_code(cm.rc, cm.context, nullptr));
            vl_globals_set(old_globals);
            vl_locals_set(old_globals);
        }
    });
    if (exc == VL_OBJ_NULL) {
        return "";
    }
    return exc_text(exc);
}

// The vstr owns a growing buffer that the print object writes to. The text is copied out by length
// before vstr_clear releases that buffer, so the result does not depend on it.
std::string repr_of(vl_obj_t o) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 32, &print);
    vl_obj_print_helper(&print, o, PRINT_REPR);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

// A plain lookup, which adds no entry. A missing name gives "<missing>", which equals none of the
// expected reprs, so the comparison fails with a readable message instead of following a null
// pointer.
std::string global_repr(vl_obj_t globals, const char *name) {
    vl_map_elem_t *e = vl_map_lookup(vl_obj_dict_get_map(globals), vl_obj_new_qstr(qstr_from_str(name)), VL_MAP_LOOKUP);
    return e == nullptr ? "<missing>" : repr_of(e->value);
}

// The text load_and_run returns for a refused module. The tests compare the whole string, so
// another ValueError, or the same type with a different message, counts as a failure.
const char *const kIncompatible = "ValueError: incompatible .vlb file";

// Compiles one source that covers many kinds of constant and several kinds of function, loads it
// into a fresh dict, runs it and compares the resulting globals. Running matters: a constant
// restored wrongly, or a child function attached in the wrong place, shows up as a wrong value.
TEST_F(VlbTest, RoundTripKeepsConstantsAndBehaviour) {
    const char *src =
        "s = 'text \\u00e9\\u4e2d'\n"
        "b = b'\\x00\\xffbytes'\n"
        "e = b''\n"
        "big = 123456789012345678901234567890\n"
        "neg = -98765432109876543210\n"
        "f = 1.5\n"
        "t = (1, ('x', (2.5, None)), True, ...)\n"
        "def fn(a, b=3, *c, d=4, **k):\n"
        "    return a + b + d + len(c) + len(k)\n"
        "r = fn(1, d=10)\n"
        "def gen(n):\n"
        "    for i in range(n):\n"
        "        yield i * i\n"
        "g = list(gen(4))\n"
        "def outer():\n"
        "    x = 7\n"
        "    def inner():\n"
        "        return x * 2\n"
        "    return inner()\n"
        "o = outer()\n"
        "try:\n"
        "    raise KeyError('k')\n"
        "except KeyError as err:\n"
        "    caught = err.args\n"
        "small = 1073741823\n";
    std::string bytes = compile_to_vlb(src);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(0, 4), std::string("B\x06\x03\x1f", 4)) << "magic, version, sub-version 3, 31-bit small ints";
    vl_obj_t g;
    ASSERT_EQ(load_and_run(bytes, &g), "");
    // The values follow from the source: r is 1 + 3 + 10 with nothing in *c or **k, so 14; g holds
    // the squares of 0 to 3; o is 7 * 2 through a closure. The value of small, 1073741823, is 2^30
    // - 1, the largest number a signed 31-bit small int can hold.
    const struct {
        const char *name;
        const char *repr;
    } want[] = {
        {"s", "'text \xc3\xa9\xe4\xb8\xad'"},
        {"b", "b'\\x00\\xffbytes'"},
        {"e", "b''"},
        {"big", "123456789012345678901234567890"},
        {"neg", "-98765432109876543210"},
        {"f", "1.5"},
        {"t", "(1, ('x', (2.5, None)), True, Ellipsis)"},
        {"r", "14"},
        {"g", "[0, 1, 4, 9]"},
        {"o", "14"},
        {"caught", "('k',)"},
        {"small", "1073741823"},
    };
    for (const auto &w : want) {
        EXPECT_EQ(global_repr(g, w.name), w.repr) << w.name;
    }
    // Writing the loaded module again gives the same bytes.
    vl_compiled_module_t cm;
    // The second load needs a context of its own but is not run. Equal bytes show that loading
    // keeps everything the writer puts out, and that the writer's output does not depend on
    // whether the module came from the compiler or from a file.
    cm.context = vl_module_context_new(vl_obj_to_ptr<vl_obj_dict_t>(g));
    vl_raw_code_load_mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &cm);
    std::string again;
    vl_print_t print = {&again, append_to_string};
    vl_raw_code_save(&cm, &print);
    EXPECT_EQ(again, bytes);
}

// This test loads and calls the module itself because load_and_run returns only the text of an
// exception, and the traceback has to be printed from the exception object.
TEST_F(VlbTest, TracebacksOfLoadedCodeNameTheSourceAndLines) {
    std::string bytes = compile_to_vlb("x = 1\n\ndef f():\n    raise ValueError('deep')\nf()\n");
    ASSERT_FALSE(bytes.empty());
    vl_obj_t g;
    vl_obj_t globals = vl_obj_new_dict(4);
    heap_roots[1] = vl_obj_to_ptr(globals);
    vl_obj_t exc = catch_raise([&] {
        vl_compiled_module_t cm;
        cm.context = vl_module_context_new(vl_obj_to_ptr<vl_obj_dict_t>(globals));
        vl_raw_code_load_mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &cm);
        vl_call_function_0(vl_obj_new_fun_from_raw_code(cm.rc, cm.context, nullptr));
    });
    (void)g;
    ASSERT_NE(exc, VL_OBJ_NULL);
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 64, &print);
    vl_obj_print_exception(&print, exc);
    EXPECT_EQ(std::string(vstr.buf, vstr.len),
              "Traceback (most recent call last):\n  File \"m.py\", line 5, in <module>\n"
              "  File \"m.py\", line 4, in f\nValueError: deep\n");
    vstr_clear(&vstr);
}

// A minimal module by hand: one string entry ("m.py"), no objects, and a function of
// `code` (signature n_state 1, prelude: the name only).
std::string minimal(const std::string &code, uint8_t sig = 0x00, const std::string &extra_tables = "") {
    // The function is the signature byte, 0x02, one zero and the code. 0x02 is (1 << 1) | 0, one
    // byte of prelude info and no cell slots, and the zero is the name, string index 0. So
    // "\x51\x63" becomes a function of 5 bytes.
    std::string fun = std::string(1, char(sig)) + "\x02" + std::string(1, '\0') + code;
    std::string out("B\x06\x03\x1f", 4);
    // The two count bytes are the number of strings and the number of objects. extra_tables
    // replaces both; it is not added to them. A caller that raises the object count has to insert
    // the object bytes itself, at offset 12, just behind the string entry.
    out += extra_tables.empty() ? std::string("\x01\x00", 2) : extra_tables;
    // The entry starts with the length shifted left by one, 4 << 1 = 8; a set low bit would mean a
    // string id instead. The explicit size 6 keeps the closing zero byte, which is part of the
    // entry.
    out += std::string("\x08m.py\0", 6);
    uint8_t buf[8];
    // The low three bits of this number are the code kind and the children bit, all zero here. For
    // a function of 5 bytes it is 5 << 3 = 40, a single byte at offset 12, which is why the
    // crafted cases replace exactly that byte.
    size_t n = vl_encode_uint_to_buf(buf, fun.size() << 3);
    out.append(reinterpret_cast<char *>(buf), n);
    out += fun;
    return out;
}

TEST_F(VlbTest, HeaderRefusals) {
    const std::string good = minimal("\x51\x63"); // return None
    vl_obj_t g;
    // The body must load and run under the normal header first. Only then does a refusal in the
    // loop below say something about the header.
    ASSERT_EQ(load_and_run(good, &g), "");
    struct Case {
        std::string header;
        const char *error;
    } cases[] = {
        {std::string("V\x06\x03\x1f", 4), "ValueError: this .vlb file is from an older firmware; compile it again"},
        {std::string("B\x06\x07\x1f", 4), "ValueError: native code in .vlb file is not supported"},
        {std::string("B\x06\x83\x1f", 4), "ValueError: native code in .vlb file is not supported"},
        {std::string("B\x06\x04\x1f", 4), kIncompatible}, // native bits without sub-version 3
        {std::string("C\x06\x03\x1f", 4), kIncompatible},
        {std::string("B\x05\x03\x1f", 4), kIncompatible},
        {std::string("B\x07\x03\x1f", 4), kIncompatible},
        {std::string("B\x06\x03\x20", 4), kIncompatible}, // 32-bit small ints
        {std::string("B\x06\x07\x20", 4), kIncompatible},
        {std::string("B\x06\x03\xff", 4), kIncompatible},
    };
    // Only the first four bytes differ between the cases. The third holds the sub-version in its
    // low two bits and the native bits above: 0x07 is native with sub-version 3, 0x04 native with
    // sub-version 0. The pair 0x07, 0x20 expects the general message, so an unsuitable small-int
    // width outweighs the native-code message.
    for (const Case &c : cases) {
        std::string bytes = c.header + good.substr(4);
        EXPECT_EQ(load_and_run(bytes, &g), c.error) << testing::PrintToString(c.header);
    }
    // Sub-versions other than 3 are accepted (bytecode only, small ints fit).
    EXPECT_EQ(load_and_run(std::string("B\x06\x00\x1f", 4) + good.substr(4), &g), "");
    // 0x10 states small ints of 16 bits, which fit into 31, so a narrower width than the reader's
    // own is accepted while 32 is not.
    EXPECT_EQ(load_and_run(std::string("B\x06\x03\x10", 4) + good.substr(4), &g), "");
}

TEST_F(VlbTest, CraftedTablesAndCodeAreRefused) {
    vl_obj_t g;
    struct Case {
        // Offsets to keep in mind: bytes 0 to 3 are the header, 4 and 5 the counts, 6 to 11 the
        // string entry, and the code record starts at 12. With "\x51\x63" the module has 18 bytes,
        // so substr(0, 15) cuts into the function, and the count ff ff ff 7f asks for 268435455
        // objects.
        const char *what;
        // Jump operands of one byte are biased by 0x40 and count from the next instruction. In
        // "\x42\x3f\x10\x00\x63" that is 2 - 1 = 1, the operand itself; 0x50 leads to 2 + 16 = 18,
        // past the end, and 0x00 to 2 - 64. The int operand 84 80 80 80 00 is 4 * 2^28 = 2^30, one
        // more than the largest small int.
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"header only", std::string("B\x06\x03\x1f", 4)},
        {"no string entries", std::string("B\x06\x03\x1f\x00\x00", 6)},
        {"over-long uint", std::string("B\x06\x03\x1f\x81\x80\x80\x80\x80\x80\x00\x00", 12)},
        {"huge object count", std::string("B\x06\x03\x1f\x01\xff\xff\xff\x7f", 9)},
        {"string id 0", std::string("B\x06\x03\x1f\x01\x00\x01", 7)},
        {"string id past the fixed pools", std::string("B\x06\x03\x1f\x01\x00\x92\x73", 8)},
        {"string entry past the end", std::string("B\x06\x03\x1f\x01\x00\x10m.p", 11)},
        {"string of 300 bytes", std::string("B\x06\x03\x1f\x01\x00\x84\x58", 8) + std::string(300, 'a') + std::string(1, '\0')},
        {"invalid UTF-8 name", std::string("B\x06\x03\x1f\x01\x00\x04\xff\xfe\0", 10)},
        {"object kind 0", minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, std::string(1, '\0'))},
        {"object kind 11", minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, std::string(1, '\x0b'))},
        {"bad int text", minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, std::string("\x07\x02" "1x\0", 5))},
        {"empty int text", minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, std::string("\x07\x00\0", 3))},
        {"invalid UTF-8 str", minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, std::string("\x05\x01\xc3\0", 4))},
        {"code kind 1", minimal("\x51\x63").replace(12, 1, std::string(1, char((5 << 3) | 1)))},
        {"children bit with no children", minimal("\x51\x63").replace(12, 1, std::string(1, char((5 << 3) | 4)))},
        {"trailing data", minimal("\x51\x63") + "x"},
        {"truncated code", minimal("\x51\x63").substr(0, 15)},
        // Code the verifier refuses.
        {"undefined opcode", minimal("\x51\x00\x63")},
        {"falls off the end", minimal("\x51\x59")},
        {"string index out of range", minimal(std::string("\x10\x05\x63", 3))},
        {"constant index out of range", minimal(std::string("\x23\x00\x63", 3))},
        {"child index out of range", minimal(std::string("\x32\x00\x63", 3))},
        {"local slot out of range", minimal(std::string("\xb5\x63", 2))},
        {"local slot N out of range", minimal(std::string("\x24\x05\x63", 3))},
        {"jump into an operand", minimal(std::string("\x42\x3f\x10\x00\x63", 5))},
        {"jump past the end", minimal(std::string("\x42\x50\x63", 3))},
        {"jump before the start", minimal(std::string("\x42\x00\x63", 3))},
        {"operand past the end", minimal(std::string("\x51\x63\x22", 3))},
        {"small int too large", minimal(std::string("\x22\x84\x80\x80\x80\x00\x63", 7))},
        {"over-long operand", minimal(std::string("\x24") + std::string(11, '\x80') + std::string("\x00\x63", 2))},
        {"arguments beyond the frame", minimal("\x51\x63", 0x02)},
    };
    for (const Case &c : cases) {
        std::string err = load_and_run(c.bytes, &g, false);
        EXPECT_TRUE(err == kIncompatible) << c.what << ": " << err;
    }
}

TEST_F(VlbTest, DeepNestingIsRefusedNotRecursedWithoutBound) {
    vl_obj_t g;
    // 40 nested tuples.
    std::string objs;
    // Each turn adds a tuple kind byte and a length of 1, so the next element sits one level
    // deeper, and the final "\x01" closes the innermost tuple. The round-trip test loads a tuple
    // nested three deep, so the pair of tests pins the limit only from both sides.
    for (int i = 0; i < 40; i++) {
        objs += std::string("\x0a\x01", 2);
    }
    objs += "\x01";
    std::string bytes = minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, objs);
    EXPECT_EQ(load_and_run(bytes, &g, false), kIncompatible);
    // 100 nested code records, each with one child.
    std::string fun("\x00\x02\x00\x51\x63", 5);
    std::string chain;
    // Every record but the last has the children bit, (5 << 3) | 4 = 44, and a child count of 1
    // after its 5 bytes; the last is a plain 40. The function is the same one that HeaderRefusals
    // loads successfully, which leaves the depth as the reason for the refusal.
    for (int i = 0; i < 100; i++) {
        chain += std::string(1, char((5 << 3) | 4)) + fun + "\x01";
    }
    chain += std::string(1, char(5 << 3)) + fun;
    bytes = std::string("B\x06\x03\x1f\x01\x00\x08m.py\0", 12) + chain;
    EXPECT_EQ(load_and_run(bytes, &g, false), kIncompatible);
}

TEST_F(VlbTest, EveryTruncationAndManyCorruptionsAreRefusedCleanly) {
    std::string bytes = compile_to_vlb(
        "def f(a, *b, **c):\n    return [x for x in b if x > a]\nclass_ = (1, 'two', 3.0, b'4')\n"
        "try:\n    y = f(1, 2, 3)\nfinally:\n    z = 1\n");
    ASSERT_FALSE(bytes.empty());
    vl_obj_t g;
    // Goes through every proper prefix, from no bytes to all but the last. The one expected
    // message also means that a cut must never pass for a shorter valid module, nor surface as a
    // different error.
    for (size_t len = 0; len < bytes.size(); len++) {
        EXPECT_EQ(load_and_run(bytes.substr(0, len), &g, false), kIncompatible) << "cut at " << len;
    }
    // Single-byte changes: loading either succeeds (the change kept the file valid) or
    // refuses the file; it never crashes, hangs or raises anything else.
    std::mt19937 rng(12345);
    size_t refused = 0;
    for (int i = 0; i < 3000; i++) {
        std::string m = bytes;
        size_t at = rng() % m.size();
        // XOR with a single set bit always alters the byte, so no variant is equal to the
        // original.
        m[at] = char(m[at] ^ (1 << (rng() % 8)));
        std::string err = load_and_run(m, &g, false);
        if (!err.empty()) {
            refused++;
            // rfind with position 0 tests for a prefix. MemoryError is allowed because a flipped
            // bit in a count or length can ask for more memory than the VM has.
            ASSERT_TRUE(err.rfind("ValueError", 0) == 0 || err.rfind("MemoryError", 0) == 0) << err;
        }
    }
    // Keeps the loop from passing without meaning: a loader that accepted nearly everything would
    // never reach the check on the error type.
    EXPECT_GT(refused, 1000u);
}

// A reader over a buffer that counts its closes.
struct counting_reader_t {
    // Borrowed, not owned: the string has to outlive the reader. pos is the next byte to hand out,
    // and closes counts the calls of counting_close.
    const std::string *bytes;
    size_t pos;
    int closes;
};
uintptr_t counting_readbyte(void *data) {
    counting_reader_t *r = static_cast<counting_reader_t *>(data);
    // At the end pos stays where it is, so further reads keep giving VL_READER_EOF.
    if (r->pos >= r->bytes->size()) {
        return VL_READER_EOF;
    }
    // The cast comes before the widening to uintptr_t. Where char is signed, a byte of 0xff would
    // otherwise be extended to a huge value instead of 255.
    return uint8_t((*r->bytes)[r->pos++]);
}
void counting_close(void *data) {
    static_cast<counting_reader_t *>(data)->closes++;
}

TEST_F(VlbTest, TheReaderIsClosedOnceHoweverLoadingEnds) {
    const std::string good = minimal("\x51\x63");
    const std::string bad = minimal("\x51\x00\x63");
    for (const std::string *bytes : {&good, &bad}) {
        counting_reader_t state = {bytes, 0, 0};
        vl_reader_t reader = {&state, counting_readbyte, counting_close};
        vl_compiled_module_t cm;
        cm.context = vl_module_context_new(VL_STATE_VM(dict_main));
        vl_obj_t exc = catch_raise([&] { vl_raw_code_load(&reader, &cm); });
        // One comparison covers both turns: no exception for good, an exception for bad.
        EXPECT_EQ(exc == VL_OBJ_NULL, bytes == &good);
        // Exactly one close is required on both paths. Zero would leave the reader open after an
        // error, and two would mean that the error path closes what normal completion has already
        // closed.
        EXPECT_EQ(state.closes, 1);
    }
}

// ---- The flow check: hand-made functions ---------------------------------------------------

// The signature bytes of a function (as the emitter writes them).
std::string sig_bytes(size_t n_state, size_t E = 0, size_t A = 0, size_t D = 0) {
    // n_state must be at least 1, since the field stores n_state - 1 and zero would wrap around.
    size_t S = n_state - 1;
    size_t F = 0;
    size_t K = 0;
    std::string out;
    // The first byte has room for four bits of S, one of E and two of A, and none for D, so a
    // single default already forces a second byte. sig_bytes(2) is 0x08, while sig_bytes(2, 0, 1,
    // 1) is 0x89 0x01.
    uint8_t z = uint8_t(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // A byte is written with the continuation bit only once it is known that something is left;
    // the last one goes out after the loop without it. Every field shifts right on each turn, so
    // the loop ends. F and K stay zero and only hold their places in the layout.
    while (S | E | F | A | K | D) {
        out += char(0x80 | z);
        z = uint8_t(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    out += char(z);
    return out;
}

// Function data: the signature, the prelude (name and the n_params parameter names all
// string 0, no line table), the cell slots, the code.
std::string fun_data(const std::string &sig, const std::string &code, const std::string &cells = "",
                     size_t n_params = 0) {
    // The two limits keep the size byte to one byte and its parts apart: the low bit holds the
    // number of cell slots, so at most one, and 63 << 1 | 1 = 127 is the largest value in seven
    // bits. With one parameter n_info is 2 and the byte is 0x04.
    const size_t n_info = 1 + n_params;
    EXPECT_LT(n_info, 64u);
    EXPECT_LT(cells.size(), 2u);
    return sig + char((n_info << 1) | cells.size()) + std::string(n_info, '\0') + cells + code;
}

// A code record with its children.
std::string record(const std::string &data, const std::vector<std::string> &children = {}) {
    uint8_t buf[8];
    std::string out;
    // The encoder fills buf while the arguments are evaluated, before append reads it. The 4 added
    // for a record with children announces the count byte written after the data; without children
    // no count may follow.
    out.append(reinterpret_cast<char *>(buf), vl_encode_uint_to_buf(buf, (data.size() << 3) | (children.empty() ? 0 : 4)));
    out += data;
    if (!children.empty()) {
        out += char(children.size());
        for (const std::string &c : children) {
            out += c;
        }
    }
    return out;
}

// A module of one string ("m.py") and no constants around the code record.
std::string module_of(const std::string &rec) {
    return std::string("B\x06\x03\x1f\x01\x00\x08m.py\0", 12) + rec;
}

std::string one_fun(size_t n_state, const std::string &code, size_t E = 0, const std::string &cells = "") {
    return module_of(record(fun_data(sig_bytes(n_state, E), code, cells)));
}

// Most faults stand next to a nearly identical function that is valid. A verifier that refused too
// much would therefore fail here as surely as one that missed a fault.
TEST_F(VlbTest, FlowCheckRefusesEachFaultAndAcceptsItsRepair) {
    // A child of one parameter with one default, returning it; and one reading its first
    // parameter as a closure's cell.
    const std::string child_default = record(fun_data(sig_bytes(2, 0, 1, 1), "\xb0\x63", "", 1));
    const std::string child_deref = record(fun_data(sig_bytes(2, 0, 1), std::string("\x25\x00\x63", 3), "", 1));
    struct Case {
        // Slots are shared by stack and locals. "\x51\xc1\x51\x63" writes local 1, so two slots
        // are locals and one stack value needs a third: n_state 2 is refused, 3 passes. In
        // "\x52\x44\x41\x51\x51\x63" the jump skips one push, 3 + 1 = 4, so depth 0 meets depth 1.
        // In "\x51\x42\x3d" the jump goes to 3 - 3 = 0 and each round leaves one more value.
        const char *what;
        // The operands of 0x48, 0x49 and 0x4b are plain forward distances without the bias. In
        // "\x51\x51\x51\x51\x4b\x03\x59\x42\x3b\x51\x63" the loop instruction at 4 leaves for 6 +
        // 3 = 9, and the jump at 7 returns to 9 - 5 = 4. The four values before it fill the slots
        // of an iterator, so what they are decides whether the loop is allowed.
        std::string bytes;
        // True when loading must succeed. Such a module is only loaded here, so true says that the
        // verifier lets it through, not what it does when run.
        bool valid;
    } cases[] = {
        // The value stack stays within its slots.
        {"overflow: two values in one slot", one_fun(1, "\x51\x51\x59\x63"), false},
        {"two values in two slots", one_fun(2, "\x51\x51\x59\x63"), true},
        {"underflow: pop of nothing", one_fun(1, "\x59\x51\x63"), false},
        {"the stack reaches a local slot", one_fun(2, "\x51\xc1\x51\x63"), false},
        {"the stack below the local slots", one_fun(3, "\x51\xc1\x51\x63"), true},
        // Every path into a point brings the same depth.
        {"depth 1 and 0 meet", one_fun(3, "\x52\x44\x41\x51\x51\x63"), false},
        {"depth 0 and 0 meet", one_fun(3, "\x52\x44\x42\x51\x59\x51\x63"), true},
        {"a loop that grows the stack", one_fun(8, "\x51\x42\x3d"), false},
        {"a jump into a handler with a deeper stack", one_fun(4, "\x48\x04\x51\x51\x42\x40\x63", 1), false},
        {"a jump into a handler with the handler's depth", one_fun(4, "\x48\x03\x51\x42\x40\x63", 1), true},
        // Handler entries: within the prelude's bound, never popped when there are none.
        {"two handlers, room for one", one_fun(2, "\x48\x04\x48\x02\x51\x63\x63", 1), false},
        {"two handlers, room for two", one_fun(2, "\x48\x04\x48\x02\x51\x63\x63", 2), true},
        {"END_FINALLY without a handler", one_fun(2, "\x51\x5d\x51\x63"), false},
        {"POP_EXCEPT_JUMP without a handler", one_fun(2, std::string("\x4a\x00\x51\x63", 4)), false},
        {"an unwind through more handlers than there are", one_fun(3, std::string("\x40\x40\x02\x51\x63", 5)), false},
        {"an unwind through none", one_fun(3, std::string("\x40\x40\x00\x51\x63", 5)), true},
        // Markers: END_FINALLY finds None, an exception or a genuine pending return/jump.
        {"a finally clause ends on None or the exception", one_fun(3, "\x49\x01\x51\x5d\x51\x63", 1), true},
        {"a small int posing as a pending jump", one_fun(3, "\x49\x01\x51\x85\x5d\x51\x63", 1), false},
        {"a negative int posing as a pending return", one_fun(3, "\x49\x01\x51\x7f\x5d\x51\x63", 1), false},
        {"a str posing as an exception", one_fun(3, std::string("\x49\x01\x51\x10\x00\x5d\x51\x63", 8), 1), false},
        {"a copy of a pending jump's count", one_fun(6, std::string("\x49\x04\x40\x40\x01\x51\x57\x5d\x51\x63", 10), 1), false},
        // Iterator slots: only what GET_ITER_STACK made (or an object under a null).
        {"four Nones posing as an iterator", one_fun(5, "\x51\x51\x51\x51\x4b\x03\x59\x42\x3b\x51\x63"), false},
        {"an iterator object under a null", one_fun(5, "\x53\x51\x51\x51\x4b\x03\x59\x42\x3b\x51\x63"), true},
        {"an iterator kept on the stack", one_fun(5, "\x51\x5f\x4b\x03\x59\x42\x3b\x51\x63"), true},
        {"a copy of an iterator slot", one_fun(6, "\x51\x5f\x57\x59\x59\x59\x59\x59\x51\x63"), false},
        {"an iterator slot stored in a local", one_fun(6, "\x51\x5f\xc0\x59\x59\x59\x51\x63"), false},
        {"an iterator slot rotated", one_fun(6, "\x51\x5f\x5a\x59\x59\x59\x59\x51\x63"), false},
        // Cells.
        {"LOAD_DEREF of a plain local", one_fun(2, std::string("\x25\x00\x63", 3)), false},
        {"LOAD_DEREF of a cell", one_fun(2, std::string("\x25\x00\x63", 3), 0, std::string(1, '\0')), true},
        {"a cell slot overwritten", one_fun(2, "\x51\xc0\x51\x63", 0, std::string(1, '\0')), false},
        {"a plain slot written", one_fun(2, "\x51\xc0\x51\x63"), true},
        {"a closure over a non-cell",
         module_of(record(fun_data(sig_bytes(3), std::string("\x51\x20\x00\x01\x59\x51\x63", 7), std::string(1, '\0')),
                          {child_deref})),
         false},
        {"a closure over a cell",
         module_of(record(fun_data(sig_bytes(3), std::string("\xb0\x20\x00\x01\x59\x51\x63", 7), std::string(1, '\0')),
                          {child_deref})),
         true},
        {"a function reading a free variable it was not given",
         module_of(record(fun_data(sig_bytes(3), std::string("\x32\x00\x59\x51\x63", 5)), {child_deref})), false},
        // Defaults: what the child's prelude promises.
        {"a function with a default made without defaults",
         module_of(record(fun_data(sig_bytes(3), std::string("\x32\x00\x59\x51\x63", 5)), {child_default})), false},
        {"a function with its one default",
         module_of(record(fun_data(sig_bytes(3), std::string("\x51\x2a\x01\x53\x33\x00\x59\x51\x63", 9)), {child_default})),
         true},
        {"a function given two defaults for one",
         module_of(record(fun_data(sig_bytes(4), std::string("\x51\x51\x2a\x02\x53\x33\x00\x59\x51\x63", 10)),
                          {child_default})),
         false},
        {"keyword defaults the child does not take",
         module_of(record(fun_data(sig_bytes(3), std::string("\x51\x2a\x01\x2c\x00\x33\x00\x59\x51\x63", 10)),
                          {child_default})),
         false},
        // Nulls and typed operands.
        {"a null returned", one_fun(2, "\x53\x63"), false},
        {"an attribute of a null", one_fun(2, std::string("\x53\x13\x00\x63", 4)), false},
        {"a null keyword name", one_fun(4, std::string("\x51\x53\x51\x34\x82\x00\x63", 7)), false},
        {"a str keyword name", one_fun(4, std::string("\x51\x10\x00\x51\x34\x82\x00\x63", 8)), true},
        {"a comprehension store into None", one_fun(3, std::string("\x51\x51\x2f\x04\x51\x63", 6)), false},
        {"a comprehension store into a list", one_fun(3, std::string("\x2b\x00\x51\x2f\x04\x51\x63", 7)), true},
    };
    for (const Case &c : cases) {
        vl_obj_t g;
        std::string err = load_and_run(c.bytes, &g, false);
        EXPECT_EQ(err, c.valid ? "" : kIncompatible) << c.what;
    }
}

TEST_F(VlbTest, AcceptedHandMadeCodeRunsSafely) {
    // What the flow check lets through is safe to run: an iterator object under a null
    // (None is not one: TypeError), a finally clause over an exception, an unwind jump.
    struct Case {
        // In the second case the handler is at 2 + 2 = 4. Raising None at offset 3 produces the
        // TypeError, END_FINALLY at 4 finds that exception and raises it again, and it leaves the
        // module. The last case jumps by 0 through no handlers, to the instruction that follows,
        // and returns None.
        std::string bytes;
        const char *error;
    } cases[] = {
        {one_fun(5, "\x53\x51\x51\x51\x4b\x03\x59\x42\x3b\x51\x63"), "TypeError: 'NoneType' object isn't an iterator"},
        {one_fun(3, std::string("\x49\x02\x51\x65\x5d\x51\x63", 7), 1), "TypeError: exceptions must derive from BaseException"},
        {one_fun(3, std::string("\x40\x40\x00\x51\x63", 5)), ""},
    };
    for (const Case &c : cases) {
        vl_obj_t g;
        EXPECT_EQ(load_and_run(c.bytes, &g, true), c.error);
    }
}

// The counterpart to the refusals: the verifier must not be stricter than the compiler. The
// programs are loaded but not run, as some could not finish, such as the one that opens a file
// 'f'. The integer program takes both ends of the small-int range, -2^30 and 2^30 - 1, and the
// first value above it.
TEST_F(VlbTest, VerifierAcceptsWhatTheCompilerMakes) {
    const char *programs[] = {
        "x = 1\n",
        "for i in range(3):\n    if i:\n        break\n    continue\nelse:\n    pass\n",
        "with open('f') as h:\n    pass\n",
        "try:\n    pass\nexcept (KeyError, ValueError) as e:\n    raise\nelse:\n    pass\nfinally:\n    y = 2\n",
        "def g():\n    x = yield 1\n    yield from g()\n    return x\n",
        "async def h():\n    await h()\n",
        "a, *b, c = [1, 2, 3, 4]\nd = {k: v for k, v in ((1, 2),)}\ns = {1, 2}\nsl = a[1:2:3]\n",
        "def f(*, k=1, **kw):\n    global q\n    q = lambda: k\n    return q\n",
        "class C:\n    def m(self):\n        return super().m()\n",
        "import sys\nfrom sys import path as p\n",
        "n = -1073741824\nm = 1073741823\nbig = 1073741824\n",
    };
    for (const char *src : programs) {
        std::string bytes = compile_to_vlb(src);
        // An empty result means that the source did not compile. Stopping here reports the program
        // itself, where the load below would only complain about an empty module.
        ASSERT_FALSE(bytes.empty()) << src;
        vl_obj_t g;
        EXPECT_EQ(load_and_run(bytes, &g, false), "") << src;
    }
}

} // namespace
