// The compiler: its fixed error messages (with their lines and scopes), the limits that
// must end in a compile-time error rather than wrong code, the shape of the code for the
// special forms, and compiled programs run on the interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/disasm.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/parse.h"
#include "test_vm_support.h"

namespace {

// An interpreter instance on a host-sized heap (the tests compile programs far larger
// than the board's heap holds).
class CompileTest : public ::testing::Test {
protected:
    // Freed in TearDown only after gc_deinit, because the heap and the frame stack live inside
    // these blocks.
    void *heap_ = nullptr;
    void *pystack_ = nullptr;
    void SetUp() override {
        // The largest sources below, a 70000-item tuple and 16400 if statements, are compiled but
        // never run, so they load the heap and not the frame stack.
        const size_t heap_bytes = 16 * 1024 * 1024;
        const size_t pystack_bytes = 16 * 1024;
        port_heap_init();
        VL_STATE_THREAD(stack_top) = reinterpret_cast<char *>(port_stack_get_top());
        heap_ = malloc(heap_bytes);
        pystack_ = malloc(pystack_bytes);
        ASSERT_NE(heap_, nullptr);
        ASSERT_NE(pystack_, nullptr);
        gc_init(heap_, static_cast<char *>(heap_) + heap_bytes);
        vl_pystack_init(pystack_, static_cast<char *>(pystack_) + pystack_bytes);
        qstr_init();
        // Clears pointers that an earlier test left behind; its heap is gone, and the hook
        // installed next exposes these slots to the collector.
        for (void *&r : heap_roots) {
            r = nullptr;
        }
        gc_set_board_roots_hook(heap_fixture_collect_roots);
        vl_init();
        // The stack top stays the thread's own: one taken in this frame (vl_stack_ctrl_init)
        // would leave the test body's locals above it, unseen by the collector.
        vl_stack_set_limit(600 * 1024);
    }
    // The interpreter is shut down and the hook removed while the blocks still exist; freeing them
    // first would leave the collector with dangling memory.
    void TearDown() override {
        qstr_reset();
        gc_deinit();
        gc_set_board_roots_hook(nullptr);
        free(heap_);
        free(pystack_);
    }
};

// On success text is the listing, and line and block keep their defaults. On failure ok stays
// false, and line and block are filled only when the exception has a traceback entry.
struct Outcome {
    bool ok = false;
    std::string text; // the listing, or "Type: message"
    size_t line = 0;  // of the error's traceback entry
    std::string block; // the scope named by the entry
};

// Parses and compiles src; the listing (without hex) or the error.
Outcome compile_src(const std::string &src, unsigned flags = 0) {
    Outcome out;
    vstr_t vstr;
    vl_print_t print;
    // The buffer sits outside the guarded lambda, so it is released below whether or not the
    // compile raised, and text printed before an error is dropped with it.
    vstr_init_print(&vstr, 256, &print);
    vl_obj_t exc = catch_raise([&] {
        vl_lexer_t *lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
        vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
        // The context holds the constant table that goes with the compiled code; the disassembler
        // is given that table together with the raw code.
        vl_module_context_t *ctx = vl_module_context_new(VL_STATE_VM(dict_main));
        vl_raw_code_t *rc = vl_compile_to_raw_code(&tree, VL_QSTR__lt_stdin_gt_, false, ctx);
        vl_disasm_module(&print, rc, &ctx->constants, flags);
    });
    if (exc == VL_OBJ_NULL) {
        out.ok = true;
        out.text.assign(vstr.buf, vstr.len);
    } else {
        out.text = exc_text(exc);
        size_t n;
        uintptr_t *values;
        vl_obj_exception_get_traceback(exc, &n, &values);
        // A traceback entry is three values: file, line and scope. With fewer than three, line
        // stays 0 and block empty, so a row that expects a position fails on it.
        if (n >= 3) {
            out.line = values[1];
            out.block = values[2] != 0 ? qstr_str(qstr(values[2])) : "";
        }
    }
    vstr_clear(&vstr);
    return out;
}

// Compiles and runs src in a fresh globals dict; the repr of global `r`, or the error.
std::string run_src(const std::string &src) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 64, &print);
    vl_obj_t exc = catch_raise([&] {
        vl_obj_t globals = vl_obj_new_dict(4);
        run_source_in(globals, src.data(), src.size());
        vl_map_elem_t *e = vl_map_lookup(&vl_obj_to_ptr<vl_obj_dict_t>(globals)->map, vl_obj_new_qstr(qstr_from_str("r")),
                                         VL_MAP_LOOKUP);
        // The program ran but never assigned r; the marker keeps that apart from a real repr.
        if (e == nullptr) {
            vl_print_str(&print, "<r unset>");
        } else {
            vl_obj_print_helper(&print, e->value, PRINT_REPR);
        }
    });
    // The prefix keeps an error apart from a repr: an uncaught ZeroDivisionError reads as "raised
    // ZeroDivisionError: ..." and cannot match an expected value such as 7.
    std::string s = exc == VL_OBJ_NULL ? std::string(vstr.buf, vstr.len) : "raised " + exc_text(exc);
    vstr_clear(&vstr);
    return s;
}

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += s;
    }
    return out;
}

// A comma-separated list of names a0, a1, ...
std::string names(const char *prefix, size_t from, size_t n, const char *sep = ", ") {
    // The separator goes between names only, so names("k", 0, 2, "=1, ") is "k0=1, k1" and the
    // caller adds the last "=1". With n at 0 the result is empty.
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            out += sep;
        }
        out += prefix + std::to_string(from + i);
    }
    return out;
}

// ---- The fixed messages --------------------------------------------------------------------

TEST_F(CompileTest, EveryFixedErrorMessageIsASyntaxErrorAtItsLine) {
    struct Case {
        const char *src;
        const char *error;
        size_t line;
        const char *block;
    } cases[] = {
        {"def f(a, a):\n    pass\n", "argument name reused", 1, "f"},
        {"def f(**k, a):\n    pass\n", "invalid syntax", 1, "f"},
        {"def f(*a, *b):\n    pass\n", "invalid syntax", 1, "f"},
        {"x = 1\nawait x\n", "'await' outside function", 2, "<module>"},
        {"x = 1\nyield x\n", "'yield' outside function", 2, "<module>"},
        {"class C:\n    yield 1\n", "'yield' outside function", 2, "C"},
        {"async def f():\n    yield from g\n", "'yield from' inside async function", 2, "f"},
        {"s = {1, 2: 3}\n", "expecting just a value for set", 1, "<module>"},
        {"d = {1: 2, 3}\n", "expecting key:value for dict", 1, "<module>"},
        {"f(**a, *b)\n", "* arg after **", 1, "<module>"},
        {"f(1=2)\n", "LHS of keyword arg must be an id", 1, "<module>"},
        {"f(**a, b)\n", "positional arg after **", 1, "<module>"},
        {"f(a=1, b)\n", "positional arg after keyword arg", 1, "<module>"},
        {"def f():\n    return super().g()\n", "super() can't find self", 2, "f"},
        {"x = 1\n*x\n", "*x must be assignment target", 2, "<module>"},
        {"f() = 1\n", "can't assign to expression", 1, "<module>"},
        {"(a, b) += 1\n", "can't assign to expression", 1, "<module>"},
        {"(a.b := 1)\n", "can't assign to expression", 1, "<module>"},
        {"async for x in y:\n    pass\n", "async for/with outside async function", 1, "<module>"},
        {"def f():\n    async with a:\n        pass\n", "async for/with outside async function", 2, "f"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", "default 'except' must be last", 3, "<module>"},
        {"x = 1\nglobal x\n", "identifier redefined as global", 2, "<module>"},
        {"def f():\n    x = 1\n    global x\n", "identifier redefined as global", 3, "f"},
        {"def f():\n    x = 1\n    def g():\n        x = 2\n        nonlocal x\n", "identifier redefined as nonlocal", 5,
         "g"},
        {"def f():\n    from m import *\n", "import * not at module level", 2, "f"},
        {"x = 1\nbreak\n", "'break'/'continue' outside loop", 2, "<module>"},
        {"while x:\n    def f():\n        continue\n", "'break'/'continue' outside loop", 3, "f"},
        {"del f()\n", "can't delete expression", 1, "<module>"},
        {"del (x for x in y)\n", "can't delete expression", 1, "<module>"},
        {"@velin.native\ndef f():\n    pass\n", "invalid velin decorator", 1, "<module>"},
        {"def f(a=1, b):\n    pass\n", "non-default argument follows default argument", 1, "<module>"},
        {"*a, *b = c\n", "multiple *x in assignment", 1, "<module>"},
        {"nonlocal x\n", "can't declare nonlocal in outer code", 1, "<module>"},
        {"return 1\n", "'return' outside function", 1, "<module>"},
        {"class C:\n    return 1\n", "'return' outside function", 2, "C"},
        {"def f():\n    nonlocal x\n", "no binding for nonlocal 'x' found", 2, "f"},
        {"x = 1\ndef f():\n    nonlocal x\n", "no binding for nonlocal 'x' found", 3, "f"},
        // An error in a later scope names that scope.
        {"def g():\n    pass\ndef f():\n    pass\n    break\n", "'break'/'continue' outside loop", 5, "f"},
    };
    for (const Case &c : cases) {
        // These are EXPECT checks, so one wrong row is reported with its source and the rest still
        // run.
        Outcome o = compile_src(c.src);
        EXPECT_FALSE(o.ok) << c.src;
        EXPECT_EQ(o.text, std::string("SyntaxError: ") + c.error) << c.src;
        EXPECT_EQ(o.line, c.line) << c.src;
        EXPECT_EQ(o.block, c.block) << c.src;
    }
}

TEST_F(CompileTest, TheFirstErrorWins) {
    Outcome o = compile_src("x = 1\nbreak\nreturn 2\n");
    EXPECT_EQ(o.text, "SyntaxError: 'break'/'continue' outside loop");
    EXPECT_EQ(o.line, 2u);
}

// ---- Limits that must not miscompile ---------------------------------------------------------

TEST_F(CompileTest, CallArgumentCountsAbove255AreCompileErrors) {
    // 255 positional or keyword arguments pass and 256 fail, because a count byte holds at most
    // 255; the method call fails the same way at 256. In the star rows b follows 29 or 30 names,
    // so its zero-based position is 29 or 30 and its bit is 1 << 29 or 1 << 30.
    struct Case {
        std::string src;
        bool ok;
    } cases[] = {
        {"f(" + names("a", 0, 255) + ")\n", true},
        {"f(" + names("a", 0, 256) + ")\n", false},
        {"f(" + names("k", 0, 255, "=1, ") + "=1)\n", true},
        {"f(" + names("k", 0, 256, "=1, ") + "=1)\n", false},
        {"o.m(" + names("a", 0, 256) + ")\n", false},
        // The star bit set must fit a small integer: a * argument at position 30 cannot.
        {"f(" + names("a", 0, 29) + ", *b)\n", true},
        {"f(" + names("a", 0, 30) + ", *b)\n", false},
    };
    for (const Case &c : cases) {
        Outcome o = compile_src(c.src);
        EXPECT_EQ(o.ok, c.ok) << c.src.substr(0, 60);
        if (!c.ok) {
            EXPECT_EQ(o.text, "SyntaxError: too many args");
        }
    }
    // 255 positional arguments: the count byte is exact.
    Outcome o = compile_src("f(" + names("a", 0, 255) + ")\n");
    EXPECT_NE(o.text.find("CALL_FUNCTION pos 255 kw 0"), std::string::npos);
}

// The limit applies to each side of the starred target by itself: 255 left plus 255 right makes
// 510 names and still compiles, while 256 on either side does not.
TEST_F(CompileTest, StarUnpackingWithMoreThan255OnASideIsACompileError) {
    struct Case {
        std::string src;
        bool ok;
    } cases[] = {
        {names("a", 0, 255) + ", *s = x\n", true},
        {names("a", 0, 256) + ", *s = x\n", false},
        {"*s, " + names("a", 0, 255) + " = x\n", true},
        {"*s, " + names("a", 0, 256) + " = x\n", false},
        // Without a starred target any count is fine.
        {names("a", 0, 300) + " = x\n", true},
    };
    for (const Case &c : cases) {
        Outcome o = compile_src(c.src);
        EXPECT_EQ(o.ok, c.ok) << c.src.substr(0, 60);
        if (!c.ok) {
            EXPECT_EQ(o.text, "SyntaxError: too many expressions in star-unpacking assignment");
        }
    }
    Outcome o = compile_src(names("a", 0, 255) + ", *s, " + names("b", 0, 255) + " = x\n");
    ASSERT_TRUE(o.ok);
    EXPECT_NE(o.text.find("UNPACK_EX left 255 right 255"), std::string::npos);
    // 300 would not fit one byte, so finding it in the listing shows that a plain unpack carries a
    // wider count.
    o = compile_src(names("a", 0, 300) + " = x\n");
    EXPECT_NE(o.text.find("UNPACK_SEQUENCE 300"), std::string::npos);
}

TEST_F(CompileTest, ClosuresOver256CellsOrCellsBeyondSlot255AreSyntaxErrors) {
    // 256 variables captured by one inner function.
    std::string src = "def f():\n    " + names("a", 0, 256, " = ") + " = 0\n    def g():\n        return " +
                      names("a", 0, 256, " + ") + "\n    return g\n";
    // The chained assignment a0 = a1 = ... = 0 makes each name a local of f, and the sum in g
    // captures them all, so g closes over exactly as many cells as names() produced.
    Outcome o = compile_src(src);
    EXPECT_EQ(o.text, "SyntaxError: too many variables closed over");
    // 255 is fine.
    src = "def f():\n    " + names("a", 0, 255, " = ") + " = 0\n    def g():\n        return " +
          names("a", 0, 255, " + ") + "\n    return g\n";
    o = compile_src(src);
    EXPECT_TRUE(o.ok) << o.text.substr(0, 200);
    // One cell, but its slot comes after 300 plain locals.
    src = "def f():\n    " + names("a", 0, 300, " = ") + " = 0\n    late = 1\n    def g():\n        return late\n" +
          "    return g\n";
    // Cells are numbered after the plain locals: a0 to a299 and g take slots 0 to 300, which puts
    // late at 301, past the last slot a closure can name.
    o = compile_src(src);
    EXPECT_EQ(o.text, "SyntaxError: too many variables closed over");
    // A parameter keeps its low slot even when it is a cell.
    src = "def f(p):\n    " + names("a", 0, 300, " = ") + " = 0\n    def g():\n        return p\n    return g\n";
    // p stays at slot 0, so the 300 locals do not push it out of range.
    o = compile_src(src);
    EXPECT_TRUE(o.ok) << o.text.substr(0, 200);
}

TEST_F(CompileTest, DeeplyNestedExpressionsRaiseInsteadOfOverflowingTheStack) {
    // A small native stack for the compiler, so that the nesting needed stays modest.
    vl_stack_set_limit(48 * 1024);
    // Not folded by the parser: a name at the bottom.
    for (const char *open_close : {"-(|)", "[|]", "f(|)", "not |"}) {
        // The bar marks where the nesting goes: "-(|)" splits into "-(" and ")", and 4000 copies
        // of each surround y. For "not |" the closing half is empty.
        std::string oc = open_close;
        size_t bar = oc.find('|');
        std::string src = "x = " + repeat(oc.substr(0, bar), 4000) + "y" + repeat(oc.substr(bar + 1), 4000) + "\n";
        // 48 KiB shared by 4000 levels is about 12 bytes for each, less than a recursive call
        // needs, so the stack check has to raise before the native stack is used up.
        Outcome o = compile_src(src);
        EXPECT_FALSE(o.ok) << open_close;
        EXPECT_EQ(o.text, "RuntimeError: maximum recursion depth exceeded") << open_close;
    }
    // And the compiler still works afterwards.
    Outcome o = compile_src("x = -(-(y))\n");
    // The low limit is still in force here, and two levels fit in it. SetUp sets the usual one
    // again for the next test.
    EXPECT_TRUE(o.ok) << o.text;
}

TEST_F(CompileTest, TooDeepStacksAndBlockNestingAreCompileErrors) {
    // All items are pushed before the tuple is built, so the item count is also the stack depth:
    // 70000 is refused and 1000 is fine.
    Outcome o = compile_src("x = (" + repeat("y, ", 70000) + ")\n");
    EXPECT_EQ(o.text, "SyntaxError: too many values on the stack");
    o = compile_src("x = (" + repeat("y, ", 1000) + ")\n");
    EXPECT_TRUE(o.ok);
    // break out of 128 with-blocks: the unwind count has 7 bits.
    o = compile_src("while x:\n    with " + names("a", 0, 128) + ":\n        break\n");
    EXPECT_EQ(o.text, "SyntaxError: too many statically nested blocks");
    // Each manager in the with statement is a block of its own. A break from inside 127 of them
    // still fits, as 127 is the largest 7-bit number.
    o = compile_src("while x:\n    with " + names("a", 0, 127) + ":\n        break\n");
    EXPECT_TRUE(o.ok) << o.text.substr(0, 200);
}

TEST_F(CompileTest, TooManyLabelsIsACompileError) {
    // Each if needs two labels; labels are 15-bit numbers.
    std::string body;
    // 16400 if statements at two labels each ask for 32800, just over the 32768 values that 15
    // bits give.
    for (int i = 0; i < 16400; i++) {
        body += "    if x:\n        pass\n";
    }
    Outcome o = compile_src("def f():\n" + body);
    EXPECT_EQ(o.text, "SyntaxError: too many labels");
}

// ---- The shape of the code ---------------------------------------------------------------------

bool contains(const std::string &text, const std::string &what) {
    // A plain substring search: "STORE_DEREF 2" would also be found in "STORE_DEREF 20", which is
    // why some patterns end in a newline to pin the number.
    return text.find(what) != std::string::npos;
}

// A range loop turns into a counter only when the direction of the comparison is known while
// compiling: range(10) uses <, a step of -2 uses >. A variable step leaves the sign open, and a
// step of 0 must raise at run time, so both call the real range. So do starred arguments and a
// tuple target, which a single counter cannot serve.
TEST_F(CompileTest, SpecialFormsCompileToTheirAllocationFreeShapes) {
    // In a call with stars, bit i is set when argument i is a starred one: print(*a, *b) gives 1 +
    // 2 = 3, and print(x, *a, k=1, **d) gives 2. For a relative import the small integer is the
    // number of leading dots, 3 for "..." and 1 for ".m".
    struct Case {
        const char *src;
        std::vector<const char *> present;
        // The present strings may appear anywhere and in any order; the absent ones must not occur
        // even in a nested scope, because the text covers the whole module.
        std::vector<const char *> absent;
    } cases[] = {
        // The two-item swap builds no tuple.
        {"a, b = b, a\n", {"ROT_TWO"}, {"BUILD_TUPLE", "UNPACK_SEQUENCE"}},
        {"a, b, c = c, b, a\n", {"BUILD_TUPLE 3", "UNPACK_SEQUENCE 3"}, {}},
        // for over range: no range object, no iterator.
        {"for i in range(10):\n    pass\n", {"BINARY_OP <", "BINARY_OP +="}, {"range", "GET_ITER", "FOR_ITER"}},
        {"for i in range(10, 0, -2):\n    pass\n", {"BINARY_OP >", "LOAD_CONST_SMALL_INT -2"}, {"range"}},
        {"for i in range(0, 10, 0):\n    pass\n", {"LOAD_NAME range", "GET_ITER_STACK", "FOR_ITER"}, {}},
        {"for i in range(n, m, k):\n    pass\n", {"LOAD_NAME range", "FOR_ITER"}, {}},
        {"for i in range(*a):\n    pass\n", {"FOR_ITER"}, {}},
        {"for i, j in range(3):\n    pass\n", {"FOR_ITER"}, {}},
        // while True: no test at the bottom.
        {"while True:\n    f()\n", {"JUMP -> 0000"}, {"POP_JUMP_IF"}},
        // Constant conditions.
        {"if False:\n    f()\n", {}, {"LOAD_NAME f", "POP_JUMP_IF"}},
        {"if 1:\n    f()\nelse:\n    g()\n", {"LOAD_NAME f"}, {"LOAD_NAME g", "POP_JUMP_IF"}},
        // Method calls: two stack items, no bound method.
        {"o.m(1)\n", {"LOAD_METHOD m", "CALL_METHOD pos 1 kw 0"}, {"LOAD_ATTR"}},
        // not in / is not: in / is then not.
        {"x = a not in b\n", {"BINARY_OP in", "UNARY_OP not"}, {}},
        {"x = a is not b\n", {"BINARY_OP is", "UNARY_OP not"}, {}},
        // The star bit set.
        {"print(*a, *b)\n", {"LOAD_CONST_SMALL_INT 3", "CALL_FUNCTION_VAR_KW pos 2 kw 0"}, {}},
        {"print(x, *a, k=1, **d)\n", {"LOAD_CONST_SMALL_INT 2", "LOAD_NULL", "CALL_FUNCTION_VAR_KW pos 2 kw 2"}, {}},
        // Keyword-only defaults: a null for the positional ones, a one-entry dict.
        {"def f(a, *, b=1):\n    pass\n", {"LOAD_NULL", "BUILD_MAP 0", "STORE_MAP", "MAKE_FUNCTION_DEFARGS"}, {}},
        {"def f(a=1):\n    pass\n", {"BUILD_TUPLE 1", "LOAD_NULL", "MAKE_FUNCTION_DEFARGS"}, {"BUILD_MAP"}},
        // del a.b: load null, rotate two, store attribute.
        {"del a.b\n", {"LOAD_NULL", "ROT_TWO", "STORE_ATTR b"}, {}},
        {"del a[1]\n", {"LOAD_NULL", "ROT_THREE", "STORE_SUBSCR"}, {}},
        // Dict display: a size hint, value before key.
        {"d = {a: b, c: d}\n", {"BUILD_MAP 2"}, {}},
        // OrderedDict of a literal: items stored one by one into the result.
        {"d = OrderedDict({a: 1, b: 2})\n", {"CALL_FUNCTION pos 0 kw 0", "STORE_MAP"}, {"BUILD_MAP"}},
        // assert
        {"assert x, 'm'\n", {"LOAD_GLOBAL AssertionError", "RAISE_OBJ"}, {}},
        // imports
        {"import a.b.c\n", {"IMPORT_NAME a.b.c", "STORE_NAME a"}, {"LOAD_ATTR"}},
        {"import a.b.c as d\n", {"IMPORT_NAME a.b.c", "LOAD_ATTR b", "LOAD_ATTR c", "STORE_NAME d"}, {}},
        {"from ... import x\n", {"LOAD_CONST_SMALL_INT 3", "IMPORT_NAME \n", "IMPORT_FROM x"}, {}},
        {"from .m import x as y, z\n", {"LOAD_CONST_SMALL_INT 1", "IMPORT_NAME m", "STORE_NAME y", "STORE_NAME z"}, {}},
        {"from m import *\n", {"LOAD_CONST_STRING *", "IMPORT_STAR"}, {}},
    };
    for (const Case &c : cases) {
        Outcome o = compile_src(c.src);
        // Stops at the first row that fails to compile, since o.text is then an error message and
        // a search for absent opcodes in it would pass for nothing.
        ASSERT_TRUE(o.ok) << c.src << o.text;
        for (const char *p : c.present) {
            EXPECT_TRUE(contains(o.text, p)) << c.src << "--- missing: " << p << "\n" << o.text;
        }
        for (const char *a : c.absent) {
            EXPECT_FALSE(contains(o.text, a)) << c.src << "--- unexpected: " << a << "\n" << o.text;
        }
    }
}

TEST_F(CompileTest, ScopesCellsAndFreeVariables) {
    // x is a cell of f (slot after the plain locals), free in h at slot 0, passed through g.
    Outcome o = compile_src("def f():\n    y = 0\n    x = 1\n    def g():\n        def h():\n            return x\n"
                            "        return h\n    return g\n");
    ASSERT_TRUE(o.ok) << o.text;
    // f: locals y (0), g (1); the cell x (2).
    size_t f_at = o.text.find("code f\n");
    size_t g_at = o.text.find("code g\n");
    size_t h_at = o.text.find("code h\n");
    ASSERT_NE(f_at, std::string::npos);
    ASSERT_NE(g_at, std::string::npos);
    ASSERT_NE(h_at, std::string::npos);
    // The blocks are listed in the order f, g, h, so the text between two headers belongs to one
    // scope and a match in another cannot satisfy the checks.
    std::string f = o.text.substr(f_at, g_at - f_at);
    std::string g = o.text.substr(g_at, h_at - g_at);
    std::string h = o.text.substr(h_at);
    EXPECT_TRUE(contains(f, "cells: 2\n")) << f;
    EXPECT_TRUE(contains(f, "STORE_DEREF 2")) << f;
    EXPECT_TRUE(contains(f, "MAKE_CLOSURE child 0 g cells 1")) << f;
    // g passes x through: it is g's free variable 0, loaded as the cell itself.
    EXPECT_TRUE(contains(g, "pos 1,")) << g;
    // g has no parameters in the source; its one positional argument is the captured cell, passed
    // in front, which is why it has slot 0.
    EXPECT_TRUE(contains(g, "LOAD_FAST 0")) << g;
    EXPECT_TRUE(contains(g, "MAKE_CLOSURE child 0 h cells 1")) << g;
    EXPECT_TRUE(contains(h, "LOAD_DEREF 0")) << h;
    EXPECT_TRUE(contains(h, "args: *\n")) << h;

    // A comprehension's loop variable is its own; := binds in the enclosing function.
    o = compile_src("def f(a):\n    r = [(y := v) for v in a]\n    return y\n");
    ASSERT_TRUE(o.ok) << o.text;
    size_t lc_at = o.text.find("code <listcomp>\n");
    ASSERT_NE(lc_at, std::string::npos);
    std::string lc = o.text.substr(lc_at);
    // y is bound by := inside the comprehension but belongs to f, so f must hold it in a cell and
    // make the comprehension a closure over it.
    f = o.text.substr(o.text.find("code f\n"), lc_at - o.text.find("code f\n"));
    EXPECT_TRUE(contains(lc, "STORE_DEREF 0")) << lc; // y, free here
    EXPECT_TRUE(contains(lc, "STORE_FAST")) << lc;    // v, local here
    EXPECT_TRUE(contains(f, "LOAD_DEREF")) << f;      // y, a cell of f
    EXPECT_TRUE(contains(f, "MAKE_CLOSURE")) << f;

    // x = 1 in a function makes x local for the whole function.
    o = compile_src("def f():\n    print(x)\n    x = 1\n");
    ASSERT_TRUE(o.ok);
    // The read of x comes before the assignment but is still a local access, so at run time it
    // finds an unset local and never falls back to a global.
    EXPECT_TRUE(contains(o.text, "LOAD_FAST 0")) << o.text;
    EXPECT_FALSE(contains(o.text, "LOAD_NAME x")) << o.text;
    EXPECT_FALSE(contains(o.text, "LOAD_GLOBAL x")) << o.text;

    // super() makes __class__ a cell of the class.
    o = compile_src("class C(B):\n    def m(self):\n        return super().m()\n");
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_TRUE(contains(o.text, "LOAD_SUPER_METHOD m")) << o.text;
    size_t c_at = o.text.find("code C\n");
    ASSERT_NE(c_at, std::string::npos);
    std::string cls = o.text.substr(c_at, o.text.find("code m\n") - c_at);
    // __class__ is the only cell, at slot 0. The class body returns that cell, as the LOAD_FAST 0
    // check shows; super() in m reaches the class through it.
    EXPECT_TRUE(contains(cls, "cells: 0\n")) << cls;
    EXPECT_TRUE(contains(cls, "LOAD_FAST 0\n")) << cls; // returns the cell
    EXPECT_TRUE(contains(cls, "STORE_NAME __module__")) << cls;
    EXPECT_TRUE(contains(cls, "STORE_NAME __qualname__")) << cls;
}

TEST_F(CompileTest, ConsoleInputPrintsExpressionStatements) {
    struct Case {
        const char *src;
        bool prints;
    } cases[] = {
        {"x + 1\n", true},
        {"'text'\n", true}, // a bare constant is echoed in the console
        {"x = 1\n", false},
        {"def f():\n    x\n\n", false}, // only at module level
    };
    for (const Case &c : cases) {
        vstr_t vstr;
        vl_print_t print;
        vstr_init_print(&vstr, 256, &print);
        vl_obj_t exc = catch_raise([&] {
            vl_lexer_t *lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, c.src, strlen(c.src), 0);
            // Console input uses the single-input grammar here and passes true to the compiler
            // below; compile_src() uses file input and false.
            vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_SINGLE_INPUT);
            vl_module_context_t *ctx = vl_module_context_new(VL_STATE_VM(dict_main));
            vl_raw_code_t *rc = vl_compile_to_raw_code(&tree, VL_QSTR__lt_stdin_gt_, true, ctx);
            vl_disasm_module(&print, rc, &ctx->constants, 0);
        });
        // The text is copied and the buffer released before the ASSERT, which would leave the test
        // at once and skip the release.
        std::string text(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        ASSERT_EQ(exc, VL_OBJ_NULL) << c.src;
        EXPECT_EQ(contains(text, "LOAD_NAME __repl_print__"), c.prints) << c.src << text;
    }
}

TEST_F(CompileTest, ExceptAsUnbindsTheNameEvenOnError) {
    Outcome o = compile_src("try:\n    f()\nexcept E as e:\n    g(e)\n");
    ASSERT_TRUE(o.ok) << o.text;
    // The handler body runs under a finally block that deletes e, so the name goes away even when
    // g(e) raises.
    EXPECT_TRUE(contains(o.text, "SETUP_FINALLY")) << o.text;
    EXPECT_TRUE(contains(o.text, "DELETE_NAME e")) << o.text;
    EXPECT_TRUE(contains(o.text, "BINARY_OP exception-match")) << o.text;
}

TEST_F(CompileTest, ConstantsAreSharedOnlyWhenStrictlyEqual) {
    // Six assignments need four constants: 1.5, 0.0, -0.0 and (1, 2.5). The two zeros compare
    // equal in Python but differ in sign, so sharing them could change a program's result.
    Outcome o = compile_src("a = 1.5\nb = 1.5\nc = 0.0\nd = -0.0\ne = (1, 2.5)\nf = (1, 2.5)\n");
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_TRUE(contains(o.text, "constants 4\n")) << o.text;
    // Small ints -16..47 are one byte; 48 and -17 use the sint form.
    o = compile_src("a = 47\nb = 48\nc = -17\nd = -16\n", VL_DISASM_HEX);
    ASSERT_TRUE(o.ok) << o.text;
    // The one-byte form is 0x80 plus the value: 47 gives 0xaf and -16 gives 0x70.
    EXPECT_TRUE(contains(o.text, "af             LOAD_CONST_SMALL_INT 47")) << o.text;
    EXPECT_TRUE(contains(o.text, "22 30          LOAD_CONST_SMALL_INT 48")) << o.text;
    // The number after the opcode is seven bits in two's complement: -17 is 128 - 17 = 111, or
    // 0x6f, and 48 is plain 0x30.
    EXPECT_TRUE(contains(o.text, "22 6f          LOAD_CONST_SMALL_INT -17")) << o.text;
    EXPECT_TRUE(contains(o.text, "70             LOAD_CONST_SMALL_INT -16")) << o.text;
}

// ---- Compiled code runs ---------------------------------------------------------------------------

TEST_F(CompileTest, CompiledProgramsRun) {
    // Several programs fold the order of events into decimal digits. range(10, 0, -3) visits 10,
    // 7, 4 and 1, so s goes 10, 107, 1074, 10741, and the range arguments logged as 13 show that 1
    // was evaluated before 3.
    struct Case {
        const char *src;
        // The finally rows count how often the cleanup runs: leaving the loop at i == 2 gives 3,
        // because the breaking round counts too, and four rounds ended by continue give 40. A
        // return in finally replaces the pending one, so that f gives 2.
        const char *r;
    } cases[] = {
        {"a = 3\nr = a * 2 + 1\n", "7"},
        {"a = 1\nb = 2\na, b = b, a\nr = a * 10 + b\n", "21"},
        {"a = 2\nr = 1 < a < 3\n", "True"},
        {"a = 5\nr = 1 < a < 3\n", "False"},
        {"a = 2\nr = 3 > a > 1 > 0\n", "True"},
        {"a = 0\nr = 5 if a else 7\n", "7"},
        {"a = 0\nb = 3\nr = a or b\n", "3"},
        {"a = 0\nb = 3\nr = a and b\n", "0"},
        {"a = 2\nr = not a\n", "False"},
        {"s = 0\nfor i in range(5):\n    s += i\nr = s\n", "10"},
        {"s = 0\nfor i in range(10, 0, -3):\n    s = s * 10 + i\nr = s\n", "10741"},
        {"s = 0\nfor i in range(10):\n    if i == 3:\n        break\n    s += 1\nelse:\n    s = 100\nr = s\n", "3"},
        {"s = 0\nfor i in range(3):\n    s += 1\nelse:\n    s += 100\nr = s\n", "103"},
        {"s = 0\nfor i in range(6):\n    if i % 2:\n        continue\n    s += i\nr = s\n", "6"},
        {"s = 0\nn = 4\nfor i in range(1, n):\n    s = s * 10 + i\nr = s\n", "123"},
        // range arguments run in source order.
        {"def f(x):\n    global log\n    log = log * 10 + x\n    return x\nlog = 0\nfor i in range(f(1), f(3)):\n"
         "    pass\nr = log\n",
         "13"},
        {"i = 0\nwhile i < 10:\n    i += 3\nr = i\n", "12"},
        {"i = 0\nwhile True:\n    i += 1\n    if i > 4:\n        break\nr = i\n", "5"},
        {"i = 0\nwhile i < 3:\n    i += 1\nelse:\n    i = 50\nr = i\n", "50"},
        {"def f(a, b=2, *, c=3):\n    return a * 100 + b * 10 + c\nr = f(1, c=5)\n", "125"},
        {"def f(a, b=2, *, c=3):\n    return a * 100 + b * 10 + c\nr = f(1, 4)\n", "143"},
        {"def f(a, *rest, **kw):\n    return a\nr = f(7, 8, 9, x=1)\n", "7"},
        {"def f(a, b, c):\n    return a * 100 + b * 10 + c\nt = (1, 2)\nr = f(*t, 3)\n", "123"},
        {"def f(a, b, c):\n    return a * 100 + b * 10 + c\nd = {'b': 5, 'c': 6}\nr = f(1, **d)\n", "156"},
        {"f = lambda x, y=2: x * y\nr = f(4)\n", "8"},
        {"def f():\n    x = 1\n    def g():\n        return x + 1\n    return g()\nr = f()\n", "2"},
        {"def f():\n    x = 1\n    def g():\n        nonlocal x\n        x = 5\n    g()\n    return x\nr = f()\n", "5"},
        {"def f():\n    x = 3\n    def g():\n        def h():\n            return x\n        return h()\n    return g()\n"
         "r = f()\n",
         "3"},
        {"def f(a):\n    def g():\n        return a * 2\n    return g()\nr = f(21)\n", "42"},
        {"def f():\n    global g\n    g = 4\nf()\nr = g\n", "4"},
        {"try:\n    raise ValueError\nexcept ValueError as e:\n    r = 1\n", "1"},
        {"try:\n    raise ValueError\nexcept ValueError as e:\n    pass\ntry:\n    e\n    r = 0\nexcept NameError:\n"
         "    r = 1\n",
         "1"},
        {"try:\n    raise KeyError\nexcept (ValueError, TypeError):\n    r = 1\nexcept KeyError:\n    r = 2\n", "2"},
        {"try:\n    r = 1\nexcept ValueError:\n    r = 2\nelse:\n    r = 3\n", "3"},
        {"def f():\n    try:\n        return 1\n    finally:\n        return 2\nr = f()\n", "2"},
        {"def f():\n    try:\n        return 1\n    finally:\n        pass\nr = f()\n", "1"},
        {"s = 0\nfor i in range(5):\n    try:\n        if i == 2:\n            break\n    finally:\n        s += 1\nr = s\n",
         "3"},
        {"s = 0\nfor i in range(4):\n    try:\n        continue\n    finally:\n        s += 10\nr = s\n", "40"},
        {"def f():\n    try:\n        1 // 0\n    except ZeroDivisionError:\n        return 9\nr = f()\n", "9"},
        {"x = 1\ndel x\ntry:\n    x\n    r = 0\nexcept NameError:\n    r = 1\n", "1"},
        {"try:\n    assert 0, 5\n    r = 0\nexcept AssertionError:\n    r = 1\n", "1"},
        {"d = {1: 2}\nd[1] += 5\nr = d[1]\n", "7"},
        {"d = {'a': 1, 'b': 2}\nr = d['b']\n", "2"},
        {"a = 1\nb = 2\nr = {a: b}[1]\n", "2"},
        {"def f(x):\n    return x\nr = f(x=6)\n", "6"},
        {"def f():\n    x = 1\n    return x\nr = f()\n", "1"},
        {"a = b = 4\nr = a + b\n", "8"},
        {"def f(*, k):\n    return k\nr = f(k=3)\n", "3"},
    };
    for (const Case &c : cases) {
        // An uncaught exception or a missing r also comes back as text, so it shows up as a
        // mismatch and the remaining rows still run.
        EXPECT_EQ(run_src(c.src), c.r) << c.src;
    }
}

} // namespace
