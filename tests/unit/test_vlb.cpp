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

class VlbTest : public ::testing::Test {
  protected:
    VlbTest() : vm(96 * 1024) {}
    VmFixture vm;
};

void append_to_string(void *env, const char *str, size_t len) {
    static_cast<std::string *>(env)->append(str, len);
}

// Compiles `src` (source name "m.py") and writes it; the bytes of the .vlb file. A
// compile error gives "".
std::string compile_to_vlb(const char *src) {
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
    if (exc != VL_OBJ_NULL) {
        return "";
    }
    return out;
}

// Loads bytes and runs the module in a fresh globals dict; returns the exception text
// ("" when none) and leaves the globals in *globals_out.
std::string load_and_run(const std::string &bytes, vl_obj_t *globals_out, bool run = true) {
    vl_obj_t globals = vl_obj_new_dict(4);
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
        if (run) {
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

std::string repr_of(vl_obj_t o) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 32, &print);
    vl_obj_print_helper(&print, o, PRINT_REPR);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

std::string global_repr(vl_obj_t globals, const char *name) {
    vl_map_elem_t *e = vl_map_lookup(vl_obj_dict_get_map(globals), vl_obj_new_qstr(qstr_from_str(name)), VL_MAP_LOOKUP);
    return e == nullptr ? "<missing>" : repr_of(e->value);
}

const char *const kIncompatible = "ValueError: incompatible .vlb file";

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
    cm.context = vl_module_context_new(vl_obj_to_ptr<vl_obj_dict_t>(g));
    vl_raw_code_load_mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &cm);
    std::string again;
    vl_print_t print = {&again, append_to_string};
    vl_raw_code_save(&cm, &print);
    EXPECT_EQ(again, bytes);
}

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
    std::string fun = std::string(1, char(sig)) + "\x02" + std::string(1, '\0') + code;
    std::string out("B\x06\x03\x1f", 4);
    out += extra_tables.empty() ? std::string("\x01\x00", 2) : extra_tables;
    out += std::string("\x08m.py\0", 6);
    uint8_t buf[8];
    size_t n = vl_encode_uint_to_buf(buf, fun.size() << 3);
    out.append(reinterpret_cast<char *>(buf), n);
    out += fun;
    return out;
}

TEST_F(VlbTest, HeaderRefusals) {
    const std::string good = minimal("\x51\x63"); // return None
    vl_obj_t g;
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
    for (const Case &c : cases) {
        std::string bytes = c.header + good.substr(4);
        EXPECT_EQ(load_and_run(bytes, &g), c.error) << testing::PrintToString(c.header);
    }
    // Sub-versions other than 3 are accepted (bytecode only, small ints fit).
    EXPECT_EQ(load_and_run(std::string("B\x06\x00\x1f", 4) + good.substr(4), &g), "");
    EXPECT_EQ(load_and_run(std::string("B\x06\x03\x10", 4) + good.substr(4), &g), "");
}

TEST_F(VlbTest, CraftedTablesAndCodeAreRefused) {
    vl_obj_t g;
    struct Case {
        const char *what;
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
    for (int i = 0; i < 40; i++) {
        objs += std::string("\x0a\x01", 2);
    }
    objs += "\x01";
    std::string bytes = minimal("\x51\x63", 0, std::string("\x01\x01", 2)).insert(12, objs);
    EXPECT_EQ(load_and_run(bytes, &g, false), kIncompatible);
    // 100 nested code records, each with one child.
    std::string fun("\x00\x02\x00\x51\x63", 5);
    std::string chain;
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
        m[at] = char(m[at] ^ (1 << (rng() % 8)));
        std::string err = load_and_run(m, &g, false);
        if (!err.empty()) {
            refused++;
            ASSERT_TRUE(err.rfind("ValueError", 0) == 0 || err.rfind("MemoryError", 0) == 0) << err;
        }
    }
    EXPECT_GT(refused, 1000u);
}

// A reader over a buffer that counts its closes.
struct counting_reader_t {
    const std::string *bytes;
    size_t pos;
    int closes;
};
uintptr_t counting_readbyte(void *data) {
    counting_reader_t *r = static_cast<counting_reader_t *>(data);
    if (r->pos >= r->bytes->size()) {
        return VL_READER_EOF;
    }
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
        EXPECT_EQ(exc == VL_OBJ_NULL, bytes == &good);
        EXPECT_EQ(state.closes, 1);
    }
}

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
        ASSERT_FALSE(bytes.empty()) << src;
        vl_obj_t g;
        EXPECT_EQ(load_and_run(bytes, &g, false), "") << src;
    }
}

} // namespace
