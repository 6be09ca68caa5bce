// The parser: tree shapes after rewriting (single children, parentheses, tuples of
// constants, doc strings), constant folding and its guards, const(), error kinds and
// positions, deep nesting without native recursion, memory pressure.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

// A heap larger than the board's, from the host allocator: deep nesting needs rule-stack
// entries (16 per level of parentheses), and some cases build large trees.
class Parse : public ::testing::Test {
protected:
    static constexpr size_t kHeapBytes = 4 * 1024 * 1024;
    static constexpr size_t kPystackBytes = 2048;
    void *heap_ = nullptr;
    void *pystack_ = nullptr;
    void SetUp() override {
        port_heap_init();
        // The collector scans the native stack up to this address, so it is set before the heap
        // exists and anything can trigger a collection.
        VL_STATE_THREAD(stack_top) = reinterpret_cast<char *>(port_stack_get_top());
        heap_ = malloc(kHeapBytes);
        pystack_ = malloc(kPystackBytes);
        ASSERT_NE(heap_, nullptr);
        gc_init(heap_, static_cast<char *>(heap_) + kHeapBytes);
        vl_pystack_init(pystack_, static_cast<char *>(pystack_) + kPystackBytes);
        qstr_init();
        // The root slots are global. A pointer left by an earlier test would refer to a heap that
        // has since been freed.
        for (void *&r : heap_roots) {
            r = nullptr;
        }
        gc_set_board_roots_hook(heap_fixture_collect_roots);
    }
    void TearDown() override {
        // The host blocks are freed last, once the interned strings, the collector and its root
        // hook have all been shut down.
        qstr_reset();
        gc_deinit();
        gc_set_board_roots_hook(nullptr);
        free(heap_);
        free(pystack_);
    }
};

// Adapts vstr_add_strn to the printer's callback signature; d is the vstr stored in the
// vl_print_t.
void vstr_strn(void *d, const char *s, size_t n) {
    vstr_add_strn((vstr_t *)d, s, n);
}

std::string describe_exception(vl_obj_t exc) {
    vstr_t v;
    vstr_init(&v, 16);
    vl_print_t print = {&v, vstr_strn};
    vl_printf(&print, "ERROR %s: ", vl_obj_get_type_str(exc));
    vl_obj_print_helper(&print, exc, PRINT_STR);
    size_t n = 0;
    uintptr_t *values = nullptr;
    vl_obj_exception_get_traceback(exc, &n, &values);
    // The line is read from the second-last traceback value, so with three values it is index 1.
    // An exception without a traceback gets no suffix, as the unicode name escape case in
    // ErrorKindsAndPositions expects.
    if (n >= 3) {
        vl_printf(&print, " (line %u)", (unsigned)values[n - 2]);
    }
    std::string out(v.buf, v.len);
    vstr_clear(&v);
    return out;
}

// Parses src and returns the dump of the tree, or "ERROR Type: message (line N)".
std::string parse(const std::string &src, vl_parse_input_kind_t kind = VL_PARSE_FILE_INPUT) {
    // The bytes belong to the caller's std::string and not to the collected heap, so the reader is
    // told to keep them. src outlives the lexer because parsing ends before this function returns.
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), VL_READER_MEM_KEEP);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_parse_tree_t tree = vl_parse(lex, kind);
        // Only vl_parse runs under the handler. A raise jumps without running destructors, so the
        // std::string is built after the pop.
        nlr_pop();
        vstr_t v;
        vstr_init(&v, 64);
        vl_parse_node_dump(&v, tree.root);
        // The text is copied out before the vstr and the tree give up their memory.
        std::string out(v.buf, v.len);
        vstr_clear(&v);
        vl_parse_tree_clear(&tree);
        return out;
    }
    // Reached only by a raise, which has already unlinked the handler, so there is no nlr_pop on
    // this path.
    return describe_exception(vl_obj_from_ptr(nlr.ret_val));
}

// Turns "(eval_input 7 (eval_input_2))" into "7". Text of another form, such as an "ERROR ..."
// line, comes back unchanged, so the eval tables can also hold expected errors.
std::string eval(const std::string &src) {
    std::string t = parse(src, VL_PARSE_EVAL_INPUT);
    // Strip the eval_input wrapper: "(eval_input X (eval_input_2))".
    const std::string head = "(eval_input ";
    const std::string tail = " (eval_input_2))";
    // The size test has to come before the second compare: on a shorter string the unsigned
    // subtraction would wrap and compare would throw.
    if (t.compare(0, head.size(), head) == 0 && t.size() > head.size() + tail.size()
        && t.compare(t.size() - tail.size(), tail.size(), tail) == 0) {
        return t.substr(head.size(), t.size() - head.size() - tail.size());
    }
    return t;
}

// src is a C string, so a source with an embedded NUL cannot go in a table and needs a direct
// parse call with an explicit length.
struct Case {
    const char *src;
    const char *tree;
};

// Uses a non-fatal check, so one bad row does not hide the later ones; the source is printed
// because all rows fail on the same line.
void check_eval(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        EXPECT_EQ(eval(c.src), c.tree) << "source: " << c.src;
    }
}

void check_file(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.src), c.tree) << "source: " << c.src;
    }
}

// A file may be empty, while eval input needs an expression and single input needs at least a
// newline. That lone newline collapses to its token.
TEST_F(Parse, EmptyInput) {
    EXPECT_EQ(parse(""), "(file_input -)");
    EXPECT_EQ(parse("", VL_PARSE_EVAL_INPUT), "ERROR SyntaxError: invalid syntax (line 1)");
    EXPECT_EQ(parse("", VL_PARSE_SINGLE_INPUT), "ERROR SyntaxError: invalid syntax (line 1)");
    EXPECT_EQ(parse("\n", VL_PARSE_SINGLE_INPUT), "<NEWLINE>");
}

TEST_F(Parse, ParenthesesAndTuples) {
    // A leading '#' in a dump marks a constant held as an object, unlike a small integer or
    // interned string leaf. A tuple becomes one such object only if all its items are constant:
    // (1, 2) folds, (1, x, 2) keeps its tree. Lists are mutable and are not folded, and [1,] keeps
    // a testlist_comp that [1] does not have.
    check_eval({
        {"(1)", "1"},
        {"((((x))))", "x"},
        {"()", "(atom_paren -)"},
        {"(1,)", "#(1,)"},
        {"(1, 2)", "#(1, 2)"},
        {"(1, 2, 3)", "#(1, 2, 3)"},
        {"(1, 2, 3,)", "#(1, 2, 3)"},
        {"(1, 'a', None, ..., (), (2,))", "#(1, 'a', None, Ellipsis, (), (2,))"},
        {"(x, 1)", "(atom_paren (testlist_comp x 1))"},
        {"(1, x, 2)", "(atom_paren (testlist_comp 1 x 2))"},
        {"(x,)", "(atom_paren (testlist_comp x))"},
        {"(x for x in y)", "(atom_paren (testlist_comp x (comp_for x y - -)))"},
        {"[1]", "(atom_bracket 1)"},
        {"[1,]", "(atom_bracket (testlist_comp 1))"},
        {"[1, 2, 3]", "(atom_bracket (testlist_comp 1 2 3))"},
        {"[]", "(atom_bracket -)"},
        {"{}", "(atom_brace -)"},
        {"{1, 2}", "(atom_brace (dictorsetmaker 1 (dictorsetmaker_list 2)))"},
        {"{1: 2}", "(atom_brace (dictorsetmaker_item 1 2))"},
        {"a[1, 2]", "(atom_expr_normal a (trailer_bracket #(1, 2)))"},
        {"a[1:2, ::3]", "(atom_expr_normal a (trailer_bracket (subscriptlist (subscript_2 1 (subscript_3 2)) (subscript_3 (subscript_3c 3)))))"},
        {"1, 2", "#(1, 2)"},
    });
    // Tuples without parentheses fold in the same way, both as an assigned value and after return.
    // One name among the items, as in "1, y", is enough to stop it.
    check_file({
        {"x = 1, 2\n", "(expr_stmt x #(1, 2))"},
        {"x = 1,\n", "(expr_stmt x #(1,))"},
        {"x = 1, y\n", "(expr_stmt x (testlist_star_expr 1 y))"},
        {"a, *b = c\n", "(expr_stmt (testlist_star_expr a (star_expr b)) c)"},
        {"def f():\n return 1, 2\n", "(funcdef f - - (return_stmt #(1, 2)) -)"},
    });
}

TEST_F(Parse, StatementShapes) {
    // A '-' stands for an optional part that is absent, which keeps the remaining children at
    // fixed positions: in (funcdef f - - ...) the parameters and the return annotation are both
    // missing. A trailing comma, as after z in the import list, leaves no trace.
    check_file({
        {"x = 1\n", "(expr_stmt x 1)"},
        {"x = y = z\n", "(expr_stmt x (expr_stmt_assign_list y z))"},
        {"x += 1\n", "(expr_stmt x (expr_stmt_augassign <DEL_PLUS_EQUAL> 1))"},
        {"x: int = 3\n", "(expr_stmt x (annassign int 3))"},
        {"import a.b as c, d\n", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"from .. import (x as y, z,)\n", "(import_from (one_or_more_period_or_ellipsis <DEL_PERIOD> <DEL_PERIOD>) (import_as_names (import_as_name x y) (import_as_name z -)))"},
        {"from . m import *\n", "(import_from (import_from_2b <DEL_PERIOD> m) <OP_STAR>)"},
        {"def f(a, b=1, *c, **d):\n    return a\n", "(funcdef f (typedargslist a (typedargslist_name b - 1) (typedargslist_star (tfpdef c -)) (typedargslist_dbl_star d -)) - (return_stmt a) -)"},
        {"class A(B):\n  pass\n", "(classdef A B (pass_stmt) -)"},
        {"if x:\n  a\nelif y:\n  b\nelse:\n  c\n", "(if_stmt x (expr_stmt a -) (if_stmt_elif y (expr_stmt b -)) (expr_stmt c -))"},
        {"while 1: break\n", "(while_stmt 1 (break_stmt) -)"},
        {"with a as b, c: pass\n", "(with_stmt (with_stmt_list (with_item a b) c) (pass_stmt))"},
        {"try:\n x\nexcept E as e:\n y\nfinally:\n z\n", "(try_stmt (expr_stmt x -) (try_stmt_except_and_more (try_stmt_except (try_stmt_as_name E e) (expr_stmt y -)) - (try_stmt_finally (expr_stmt z -))))"},
        {"@d\ndef f(): pass\n", "(decorated (decorator d -) (funcdef f - - (pass_stmt) -))"},
        {"@a.b(1)\ndef f(): pass\n", "(decorated (decorator (dotted_name a b) (trailer_paren 1)) (funcdef f - - (pass_stmt) -))"},
        {"x; y\n", "(simple_stmt_2 (expr_stmt x -) (expr_stmt y -))"},
        {"global a, b\n", "(global_stmt (name_list a b))"},
        {"del a\n", "(del_stmt a)"},
    });
    // A single trailer sits directly under atom_expr_normal, while two or more are grouped in
    // atom_expr_trailers. Likewise "not in" is one operator node, but "is not" is a comp_op_is
    // with a comp_op_is_not inside it.
    check_eval({
        {"lambda x, *, y=2: x", "(lambdef (varargslist x (varargslist_star -) (varargslist_name y 2)) x -)"},
        {"[x for x in y if x]", "(atom_bracket (testlist_comp x (comp_for x y (comp_if x -) -)))"},
        {"{a: b for a in c}", "(atom_brace (dictorsetmaker (dictorsetmaker_item a b) (comp_for a c - -)))"},
        {"f(a, *b, c=1, **d)", "(atom_expr_normal f (trailer_paren (arglist a (arglist_star b) (argument c 1) (arglist_dbl_star d))))"},
        {"x if y else z", "(test_if_expr x (test_if_else y z))"},
        {"a < b < c", "(comparison a <OP_LESS> b <OP_LESS> c)"},
        {"a not in b is not c", "(comparison a (comp_op_not_in) b (comp_op_is (comp_op_is_not)) c)"},
        {"a.b.c(d)[e]", "(atom_expr_normal a (atom_expr_trailers (trailer_period b) (trailer_period c) (trailer_paren d) (trailer_bracket e)))"},
        {"await x", "(atom_expr_await x -)"},
        {"(yield)", "(yield_expr -)"},
        {"(n := 3)", "(namedexpr_test n 3)"},
    });
}

TEST_F(Parse, DocStringsAndLoneConstants) {
    // A constant that forms a whole statement has no effect, so a pass_stmt takes its place. (1,
    // 2) qualifies because the tuple has already folded into a constant. Names and calls stay,
    // since evaluating them can raise or have side effects.
    check_file({
        {"'doc'\nx\n", "(file_input_2 (pass_stmt) (expr_stmt x -))"},
        {"1\n", "(pass_stmt)"},
        {"None\n", "(pass_stmt)"},
        {"...\n", "(pass_stmt)"},
        {"1.5\n", "(pass_stmt)"},
        {"'a very long doc string'\n", "(pass_stmt)"},
        {"(1, 2)\n", "(pass_stmt)"},
        {"x\n", "(expr_stmt x -)"},
        {"f()\n", "(expr_stmt (atom_expr_normal f (trailer_paren -)) -)"},
        {"def f():\n 'doc'\n return\n", "(funcdef f - - (suite_block_stmts (pass_stmt) (return_stmt -)) -)"},
    });
    // At the console a bare constant is kept so that it is echoed.
    EXPECT_EQ(parse("'doc'\n", VL_PARSE_SINGLE_INPUT), "(expr_stmt 'doc' -)");
    EXPECT_EQ(parse("1\n", VL_PARSE_SINGLE_INPUT), "(expr_stmt 1 -)");
}

TEST_F(Parse, StringInterning) {
    // Up to 10 bytes are interned (a string leaf); longer ones only if already interned.
    EXPECT_EQ(eval("'abcdefghij'"), "'abcdefghij'");
    // Eleven bytes, one over the limit, and not interned before, so the literal becomes a constant
    // object.
    EXPECT_EQ(eval("'qwertyuiopa'"), "#'qwertyuiopa'");
    // Also eleven bytes, but reading the identifier on the first line has already interned the
    // same text, so the literal becomes a string leaf.
    EXPECT_EQ(parse("qwertyuiops = 1\nx = 'qwertyuiops'\n"), "(file_input_2 (expr_stmt qwertyuiops 1) (expr_stmt x 'qwertyuiops'))");
    // Bytes literals become constant objects even when short.
    EXPECT_EQ(eval("b'a'"), "#b'a'");
    EXPECT_EQ(eval("''"), "''");
    // Adjacent literals are joined into a single leaf.
    EXPECT_EQ(eval("'a' 'b'"), "'ab'");
}

TEST_F(Parse, Numbers) {
    // 1073741823 is 2**30 - 1, the largest value stored as a small integer leaf here; one more
    // needs an object. Underscores and base prefixes vanish in the value. "00" is accepted as
    // zero, while 012 is rejected below.
    check_eval({
        {"1073741823", "1073741823"},
        {"1073741824", "#1073741824"},
        {"0x10", "16"},
        {"0o17", "15"},
        {"0b101", "5"},
        {"1_000_000", "1000000"},
        {"1.5", "#1.5"},
        {"00", "0"},
        {"99999999999999999999", "#99999999999999999999"},
    });
    EXPECT_EQ(parse("x = 0x\n"), "ERROR SyntaxError: invalid syntax for integer with base 16 (line 1)");
    EXPECT_EQ(parse("\nx = 012\n"), "ERROR SyntaxError: invalid syntax for integer with base 0 (line 2)");
    EXPECT_EQ(parse("x = 1e\n"), "ERROR SyntaxError: invalid syntax for number (line 1)");
    EXPECT_EQ(parse("x = 1.2.3\n"), "ERROR SyntaxError: invalid syntax for number (line 1)");
}

TEST_F(Parse, ArithmeticFolding) {
    // The rows also pin precedence. -2 ** 2 is -(2 ** 2), so -4; 2 ** 3 ** 2 groups from the right
    // as 2 ** 9, so 512; -7 // 2 rounds down to -4; 6 & 3 ^ 1 is 2 ^ 1, so 3. A sum folds only
    // when every operand is a constant number: 1 + 2 + x stays whole although its first two terms
    // could be added. None and True are keyword tokens here, not numbers, so they block folding
    // too.
    check_eval({
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"7 // 2 % 3", "0"},
        {"-7 // 2", "-4"},
        {"1 << 3 | 1", "9"},
        {"6 & 3 ^ 1", "3"},
        {"12 >> 2", "3"},
        {"2 ** 3 ** 2", "512"},
        {"-2 ** 2", "-4"},
        {"~1", "-2"},
        {"--1", "1"},
        {"+-+1", "-1"},
        {"2 ** 30", "#1073741824"},
        {"1073741823 + 1", "#1073741824"},
        {"2 ** 64", "#18446744073709551616"},
        // Unfoldable: raising operations, complex results, non-numbers, matrix product.
        {"1 / 0", "(term 1 <OP_SLASH> 0)"},
        {"1 // 0", "(term 1 <OP_DBL_SLASH> 0)"},
        {"1 % 0", "(term 1 <OP_PERCENT> 0)"},
        {"1 @ 2", "(term 1 <OP_AT> 2)"},
        {"~1.5", "(factor_2 <OP_TILDE> #1.5)"},
        {"1 << -1", "(shift_expr 1 <OP_DBL_LESS> -1)"},
        {"1 + 'a'", "(arith_expr 1 <OP_PLUS> 'a')"},
        {"x + 1 + 2", "(arith_expr x <OP_PLUS> 1 <OP_PLUS> 2)"},
        {"1 + 2 + x", "(arith_expr 1 <OP_PLUS> 2 <OP_PLUS> x)"},
        {"-x", "(factor_2 <OP_MINUS> x)"},
        {"(-8) ** 0.5", "(power -8 #0.5)"},
        {"None + 1", "(arith_expr <KW_NONE> <OP_PLUS> 1)"},
        {"True + 1", "(arith_expr <KW_TRUE> <OP_PLUS> 1)"},
    });
}

// The shift rows meet at a 1024-bit limit: 3 takes 2 bits, so 3 << 1022 needs 1024 and folds,
// while 3 << 1023 needs 1025 and does not. The count alone can rule a shift out, so even 0 <<
// 99999999 stays. Powers of 0, 1 and -1 cannot grow and fold for huge exponents. (2 ** 64) ** 2
// would need only 129 bits, yet it is left because its base is no longer a small integer.
TEST_F(Parse, PowerAndShiftFoldingIsBounded) {
    // Large results are left to run time: compiling never hangs on them.
    check_eval({
        {"2 ** 100000000", "(power 2 100000000)"},
        {"10 ** 1000", "(power 10 1000)"},
        {"1 << 100000000", "(shift_expr 1 <OP_DBL_LESS> 100000000)"},
        {"(2 ** 64) ** 2", "(power #18446744073709551616 2)"},
        {"2 ** 99999999999999999999", "(power 2 #99999999999999999999)"},
        {"1 << 99999999999999999999", "(shift_expr 1 <OP_DBL_LESS> #99999999999999999999)"},
        // Small ones and trivial bases still fold.
        {"2 ** 500", "#3273390607896141870013189696827599152216642046043064789483291368096133796404674554883270092325904157150886684127560071009217256545885393053328527589376"},
        {"(-1) ** 100000000", "1"},
        {"1 ** 99999999", "1"},
        {"0 ** 99999999", "0"},
        {"0 << 99999999", "(shift_expr 0 <OP_DBL_LESS> 99999999)"},
        {"3 << 1023", "(shift_expr 3 <OP_DBL_LESS> 1023)"},
        {"3 << 1022", "#134826985114673693079697889309176855021348273420672992955072560868299506854125722349531357991805652015840085409903545018244092326610812466869635572979605593283325920068649113957226664700934570589589812214063754326628613011756847161105434832905620427872512883013439723679960434453859787228626517247218168102912"},
        {"1 << 1000", "#10715086071862673209484250490600018105614048117055336074437503883703510511249361224931983788156958581275946729175531468251871452856923140435984577574698574803934567774824230985421074605062371141877954182153046474983581941267398767559165543946077062914571196477686542167660429831652624386837205668069376"},
    });
}

// Whether the float type's arithmetic is in the build (folding goes through the same
// operations as run time).
bool float_arithmetic_available() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_binary_op(VL_BINARY_OP_ADD, vl_obj_new_float(1.5f), vl_obj_new_small_int(1));
        nlr_pop();
        return true;
    }
    return false;
}

TEST_F(Parse, FloatFolding) {
    if (!float_arithmetic_available()) {
        GTEST_SKIP() << "float arithmetic is not in the build yet; folding of floats waits on it";
    }
    // 1 / 2 and 2 ** -1 have integer operands but float results, so they belong behind the skip as
    // well. 2.0 ** 1000 folds to inf because floats are single precision, with a range that ends
    // just below 2 ** 128; a double would hold the value. Division by zero would raise, so it is
    // left for run time.
    check_eval({
        {"1 / 2", "#0.5"},
        {"2 ** -1", "#0.5"},
        {"1.5 * 2", "#3.0"},
        {"-1.5", "#-1.5"},
        {"2.0 ** 1000", "#inf"},
        {"~1.5", "(factor_2 <OP_TILDE> #1.5)"},
        {"1.0 / 0", "(term #1.0 <OP_SLASH> 0)"},
    });
}

} // namespace

// As a weak symbol this links even when no errno module is defined, and its address is then null.
// It must be declared outside the unnamed namespace, or it would name a different, local object.
extern const vl_obj_module_t vl_module_errno __attribute__((weak));

namespace {

TEST_F(Parse, ModuleConstantsFoldOnlyForErrno) {
    // Other modules' attributes, and longer chains, are always loaded at run time.
    check_eval({
        {"os.ENOENT", "(atom_expr_normal os (trailer_period ENOENT))"},
        {"errno.ENOENT.real", "(atom_expr_normal errno (atom_expr_trailers (trailer_period ENOENT) (trailer_period real)))"},
        {"errno.errorcode", "(atom_expr_normal errno (trailer_period errorcode))"},
        {"errno.NOSUCHNAME", "(atom_expr_normal errno (trailer_period NOSUCHNAME))"},
    });
    // The rows above expect no folding and so hold with or without the module. Only the ones below
    // need its table.
    if (&vl_module_errno == nullptr) {
        GTEST_SKIP() << "the errno module is not in the build yet; errno.X folding waits on it";
    }
    // The looked-up value is an ordinary integer leaf, so it takes part in further folding: EIO is
    // 5, and 5 + 1 gives 6.
    check_eval({
        {"errno.ENOENT", "2"},
        {"errno.EIO + 1", "6"},
    });
}

TEST_F(Parse, LogicalFolding) {
    // Operands that cannot decide the result are dropped from the left, and a deciding constant
    // cuts off everything after it: "0 or 0 or x" is x, and "x or 1 or y" keeps x and 1 but loses
    // y. In "x or False" the False stays, because it is the result when x is false. The value
    // itself is kept and not turned into a boolean, so "1 and 2" gives 2 and "'' and x" gives the
    // empty string. Only "not" produces True or False.
    check_eval({
        {"True or x", "<KW_TRUE>"},
        {"1 or x", "1"},
        {"False or x", "x"},
        {"0 or 0 or x", "x"},
        {"x or False", "(or_test x <KW_FALSE>)"},
        {"x or 1 or y", "(or_test x 1)"},
        {"x and False and y", "(and_test x <KW_FALSE>)"},
        {"1 and 2", "2"},
        {"x and 1", "(and_test x 1)"},
        {"() or x", "x"},
        {"'' and x", "''"},
        {"not False", "<KW_TRUE>"},
        {"not 0", "<KW_TRUE>"},
        {"not 'a'", "<KW_FALSE>"},
        {"not ()", "<KW_TRUE>"},
        {"not x", "(not_test_2 x)"},
        {"not not 1", "<KW_TRUE>"},
    });
}

TEST_F(Parse, ConstBindings) {
    // Substitution happens while parsing, so a use ahead of the definition stays a name, as in the
    // third row. Constants can build on earlier ones: X is 5, so const(X * 2) folds to 10. A name
    // with a leading underscore loses its assignment, which becomes a pass_stmt, while other names
    // keep theirs and stay visible at run time. A substituted string appears as a constant object,
    // '#'abc'', though the definition holds a string leaf.
    check_file({
        {"X = const(5)\ny = X\n", "(file_input_2 (expr_stmt X 5) (expr_stmt y 5))"},
        {"_X = const(5)\ny = _X\n", "(file_input_2 (pass_stmt) (expr_stmt y 5))"},
        {"y = X\nX = const(1)\nz = X\n", "(file_input_2 (expr_stmt y X) (expr_stmt X 1) (expr_stmt z 1))"},
        {"X = const(2 + 3)\nY = const(X * 2)\nz = (X, Y)\n", "(file_input_2 (expr_stmt X 5) (expr_stmt Y 10) (expr_stmt z #(5, 10)))"},
        {"X = const(2 ** 40)\ny = X\n", "(file_input_2 (expr_stmt X #1099511627776) (expr_stmt y #1099511627776))"},
        {"X = const('abc')\ny = X\n", "(file_input_2 (expr_stmt X 'abc') (expr_stmt y #'abc'))"},
        {"X = const((1, 2))\ny = X\n", "(file_input_2 (expr_stmt X #(1, 2)) (expr_stmt y #(1, 2)))"},
        // Attribute names are not substituted.
        {"X = const(1)\na.X = X\n", "(file_input_2 (expr_stmt X 1) (expr_stmt (atom_expr_normal a (trailer_period X)) 1))"},
        // A call of another name, or with a non-call trailer, is an ordinary statement.
        {"X = konst(1)\n", "(expr_stmt X (atom_expr_normal konst (trailer_paren 1)))"},
        {"X = const[1]\n", "(expr_stmt X (atom_expr_normal const (trailer_bracket 1)))"},
    });
    EXPECT_EQ(parse("X = const(y)\n"), "ERROR SyntaxError: not a constant (line 1)");
    EXPECT_EQ(parse("x = 1\n\nX = const(\n  1 + y)\n"), "ERROR SyntaxError: not a constant (line 3)");
    // Two arguments are refused with the same message, even though each of them is constant.
    EXPECT_EQ(parse("X = const(1, 2)\n"), "ERROR SyntaxError: not a constant (line 1)");
}

TEST_F(Parse, ErrorKindsAndPositions) {
    check_file({
        {"x = (1 +\n", "ERROR SyntaxError: invalid syntax (line 2)"},
        {"x = 1 +\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"\n\n\nx = )\n", "ERROR SyntaxError: invalid syntax (line 4)"},
        {"  x = 1\n", "ERROR IndentationError: unexpected indent (line 1)"},
        {"x = 1\n    y = 2\n", "ERROR IndentationError: unexpected indent (line 2)"},
        {"if x:\n    y\n  z\n", "ERROR IndentationError: unindent doesn't match any outer indent level (line 3)"},
        {"if x:\npass\n", "ERROR SyntaxError: invalid syntax (line 2)"},
        {"x = $\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"x = !y\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"x = 'abc\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"x = '\\x4'\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"x = 'a' b'b'\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"x = f'{f\"{y}\"}'\n", "ERROR SyntaxError: malformed f-string (line 1)"},
        {"import a.\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"def f(:\n  pass\n", "ERROR SyntaxError: invalid syntax (line 1)"},
        {"x = '\\N{BULLET}'\n", "ERROR NotImplementedError: unicode name escapes"},
        {"for x in y:\n", "ERROR SyntaxError: invalid syntax (line 2)"},
    });
    // The explicit length of 12 keeps the NUL and the text after it in the source; built from a
    // plain C string, the source would stop at the NUL.
    EXPECT_EQ(parse(std::string("x = f'{y\0}'\n", 12)), "ERROR SyntaxError: malformed f-string (line 1)");
    EXPECT_EQ(parse("x = 1 y\n", VL_PARSE_SINGLE_INPUT), "ERROR SyntaxError: invalid syntax (line 1)");
    EXPECT_EQ(parse("1 +", VL_PARSE_EVAL_INPUT), "ERROR SyntaxError: invalid syntax (line 1)");
    // Eval input may end in newlines but not in a second expression, so the error falls on the 2.
    EXPECT_EQ(parse("1\n2", VL_PARSE_EVAL_INPUT), "ERROR SyntaxError: invalid syntax (line 2)");
}

// A parser that called itself for each level would use native stack in proportion to depth.
// Pending rules are kept on the heap instead, and at 16 entries a level 1000 parentheses need
// about 16000 of them.
TEST_F(Parse, DeepNestingUsesNoNativeRecursion) {
    const int depth = 1000;
    EXPECT_EQ(eval(std::string(depth, '(') + "1" + std::string(depth, ')')), "1");
    EXPECT_EQ(eval(std::string(depth, '(') + "x" + std::string(depth, ')') + " + 1"), "(arith_expr x <OP_PLUS> 1)");
    // The depth is even, so the minus signs cancel out and the result is 1.
    EXPECT_EQ(eval(std::string(depth, '-') + "1"), "1");
    // Unlike parentheses, brackets leave a node for each level, so counting the nodes shows that
    // none was lost. The search resumes at p + 1 to step past the match just counted.
    std::string lists = eval(std::string(depth, '[') + std::string(depth, ']'));
    size_t count = 0;
    for (size_t p = lists.find("(atom_bracket"); p != std::string::npos; p = lists.find("(atom_bracket", p + 1)) {
        count++;
    }
    EXPECT_EQ(count, (size_t)depth);
    std::string src;
    // Level i is indented by i spaces, so each "if" is the only statement in the body of the one
    // before it, and the final "pass" sits 100 deep.
    for (int i = 0; i < 100; i++) {
        src += std::string(i, ' ') + "if x:\n";
    }
    src += std::string(100, ' ') + "pass\n";
    std::string ifs = parse(src);
    EXPECT_EQ(ifs.compare(0, 22, "(if_stmt x (if_stmt x "), 0) << ifs.substr(0, 40);
    // An error deep inside is still reported.
    EXPECT_EQ(eval(std::string(depth, '(') + "1 +" + std::string(depth, ')')), "ERROR SyntaxError: invalid syntax (line 1)");
}

TEST_F(Parse, ManyStatementsAndChunks) {
    // Enough nodes to need many chunk growths; every statement survives in order.
    std::string src;
    for (int i = 0; i < 1000; i++) {
        // The names differ while the strings repeat in a cycle of seven: 999 % 7 is 5, which is
        // why the last statement is expected to hold 'x5'.
        src += "v" + std::to_string(i) + " = f(" + std::to_string(i) + ", 'x" + std::to_string(i % 7) + "')\n";
    }
    std::string t = parse(src);
    // Fatal, because the searches below mean little if parsing failed. Only the first 80
    // characters are printed, as the full dump is very long.
    ASSERT_EQ(t.compare(0, 13, "(file_input_2"), 0) << t.substr(0, 80);
    EXPECT_NE(t.find("(expr_stmt v0 (atom_expr_normal f (trailer_paren (arglist 0 'x0'))))"), std::string::npos);
    EXPECT_NE(t.find("(expr_stmt v999 (atom_expr_normal f (trailer_paren (arglist 999 'x5'))))"), std::string::npos);
}

TEST_F(Parse, LexerIsFreedOnSuccessAndOnError) {
    for (const char *src : {"x = 1\n", "x = (\n"}) {
        size_t len = strlen(src);
        // The source is copied to the collected heap so that the reader can own it; gc_nbytes can
        // then tell whether it was released.
        char *buf = m_new_data(char, len);
        memcpy(buf, src, len);
        // Passing len as the last argument, where other tests pass VL_READER_MEM_KEEP, hands the
        // buffer to the reader to free.
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), buf, len, len);
        nlr_buf_t nlr;
        // There is no else branch: for "x = (" the raise lands after this block, and both sources
        // go on to the same check.
        if (nlr_push(&nlr) == 0) {
            vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
            nlr_pop();
            vl_parse_tree_clear(&tree);
            EXPECT_EQ(tree.chunk, nullptr);
        }
        // The reader's owned buffer is released with the lexer either way.
        EXPECT_EQ(gc_nbytes(buf), 0u) << src;
    }
}

class ParseSmallHeap : public ::testing::Test {
protected:
    HeapFixture heap{8 * 1024, 2048};
};

TEST_F(ParseSmallHeap, UnableToInitParserWhenTheHeapIsFull) {
    const char *src = "x = 1\n";
    // Created before the heap is filled, since it allocates too. The failure then has to come from
    // vl_parse and not from building the lexer.
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), VL_READER_MEM_KEEP);
    // Fill the heap with a chain of blocks reachable from a root.
    void **head = nullptr;
    // m_malloc_maybe returns null when memory runs out instead of raising, and that ends the loop.
    // The root is updated after each block, so a collection started by a later request finds the
    // whole chain and cannot free any of it.
    while (void **blk = (void **)m_malloc_maybe(16)) {
        blk[0] = head;
        head = blk;
        heap_roots[0] = head;
    }
    nlr_buf_t nlr;
    bool raised = false;
    if (nlr_push(&nlr) == 0) {
        vl_parse(lex, VL_PARSE_FILE_INPUT);
        nlr_pop();
    } else {
        raised = true;
    }
    // Release the heap before looking at the exception (describing it allocates).
    heap_roots[0] = nullptr;
    head = nullptr;
    ASSERT_TRUE(raised);
    vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
    // With the root cleared the chain is garbage, and collecting it makes room for the vstr that
    // describe_exception allocates. exc is still held on the stack, where the collector finds it.
    gc_collect();
    std::string got = describe_exception(exc);
    // rfind with position 0 is a prefix test; the message and line after the type are left open.
    EXPECT_TRUE(got.rfind("ERROR MemoryError", 0) == 0) << got;
}

TEST_F(ParseSmallHeap, OutOfMemoryWhileParsingRaisesMemoryError) {
    // A long list outgrows the heap (8 KiB and what it can grow from the board's outer
    // heap): MemoryError, never a crash or a partial tree.
    std::string src = "x = [";
    for (int i = 0; i < 40000; i++) {
        // Each name is new, so the loop consumes memory for interned strings as well as for tree
        // nodes.
        src += "a" + std::to_string(i) + ", ";
    }
    src += "]\n";
    std::string got = parse(src);
    EXPECT_TRUE(got.rfind("ERROR MemoryError", 0) == 0) << got.substr(0, 80);
    // The heap is usable afterwards.
    gc_collect();
    // The failed parse leaves no lasting hold on the heap: after a collection there is room for a
    // new lexer, tree and dump.
    EXPECT_EQ(parse("y = 2\n"), "(expr_stmt y 2)");
}

} // namespace
