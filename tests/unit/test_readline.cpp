// The console's line editor, the continuation rule, completion and the execution
// routine's return codes, driven byte by byte without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/objdict.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/repl.h"
#include "test_vm_support.h"

namespace {

struct EditResult {
    int code;
    std::string line;
};

// Feeds the bytes to a fresh line (after `before`, already in the buffer) until readline
// finishes.
EditResult edit(const std::string &keys, const std::string &before = "") {
    vstr_t line;
    vstr_init(&line, 16);
    vstr_add_strn(&line, before.data(), before.size());
    readline_init(&line, ">>> ");
    int r = -1;
    for (unsigned char c : keys) {
        r = readline_process_char(c);
        if (r >= 0) {
            break;
        }
    }
    EditResult out{r, std::string(line.buf + before.size(), line.len - before.size())};
    vstr_clear(&line);
    return out;
}

struct ReadlineTest : ::testing::Test {
    VmFixture vm;
    void SetUp() override {
        readline_init0();
    }
};

TEST_F(ReadlineTest, EditingKeys) {
    struct Case {
        const char *name;
        std::string keys;
        int code;
        std::string line;
    } cases[] = {
        {"plain", "abc\r", 0, "abc"},
        {"left twice then insert", "abc\x1b[D\x1b[DX\r", 0, "aXbc"},
        {"right at end does nothing", "ab\x1b[C\x1b[CZ\r", 0, "abZ"},
        {"home and end", "bc\x1b[HA\x1b[FD\r", 0, "AbcD"},
        {"home and end, ESC O", "bc\x1bOHA\x1bOFD\r", 0, "AbcD"},
        {"home and end, ESC [1~ [4~", "bc\x1b[1~A\x1b[4~D\r", 0, "AbcD"},
        {"home and end, ESC [7~ [8~", "bc\x1b[7~A\x1b[8~D\r", 0, "AbcD"},
        {"ctrl-a / ctrl-e with text", "bc\x01" "A\x05" "D\r", 0, "AbcD"},
        {"backspace", "abc\x7f\x08x\r", 0, "ax"},
        {"backspace at start", "\x1b[Dq\x1b[H\x7f\r", 0, "q"},
        {"delete at cursor", "abc\x1b[H\x1b[3~\r", 0, "bc"},
        {"delete at end", "abc\x1b[3~\r", 0, "abc"},
        {"four spaces go at once", "x    \x7f\r", 0, "x"},
        {"three spaces go one by one", "x   \x7f\r", 0, "x  "},
        {"utf-8 backspace takes the whole character", "a\xc3\xa9\x7f\r", 0, "a"},
        {"utf-8 left moves over the whole character", "\xe2\x82\xac\x1b[Da\r", 0, "a\xe2\x82\xac"},
        {"utf-8 delete takes the whole character", "\xf0\x9f\x90\x8dz\x1b[H\x1b[3~\r", 0, "z"},
        {"unknown escape sequences do nothing", "a\x1b[Zb\x1b[9~c\x1bxd\r", 0, "abcd"},
        {"control characters with text are ignored", "a\x02\x04\x06\x0b" "b\r", 0, "ab"},
        {"ctrl-c cancels", "abc\x03", 3, "abc"},
        {"ctrl-a on empty line", "\x01", 1, ""},
        {"ctrl-b on empty line", "\x02", 2, ""},
        {"ctrl-d on empty line", "\x04", 4, ""},
        {"ctrl-e on empty line", "\x05", 5, ""},
        {"tab after a space inserts four spaces", "a \t\r", 0, "a     "},
        {"tab at the line start inserts four spaces", "\tx\r", 0, "    x"},
    };
    for (const Case &c : cases) {
        EditResult r = edit(c.keys);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
    }
}

TEST_F(ReadlineTest, HistoryKeepsEightDistinctLinesNewestFirst) {
    // Up with no history does nothing.
    EXPECT_EQ(edit("\x1b[Ax\r").line, "x");
    readline_init0();
    for (int i = 1; i <= 9; i++) {
        edit("line" + std::to_string(i) + "\r");
    }
    EXPECT_STREQ(readline_history(0), "line9");
    EXPECT_STREQ(readline_history(7), "line2") << "the 9th line pushed the oldest out";
    EXPECT_EQ(readline_history(8), nullptr);
    // Empty lines and a repeat of the newest are not added.
    edit("\r");
    edit("line9\r");
    EXPECT_STREQ(readline_history(0), "line9");
    EXPECT_STREQ(readline_history(1), "line8");

    EXPECT_EQ(edit("\x1b[A\r").line, "line9");
    // A recalled older line is entered again: it becomes the newest (line2 drops out).
    EXPECT_EQ(edit("\x1b[A\x1b[A\x1b[A\r").line, "line7");
    EXPECT_STREQ(readline_history(0), "line7");
    EXPECT_STREQ(readline_history(1), "line9");
    EXPECT_STREQ(readline_history(7), "line3");
    // Up past the oldest stays on the oldest.
    EXPECT_EQ(edit(std::string(30, '\x1b') + "\r").line, ""); // bare ESCs: nothing
    std::string ups;
    for (int i = 0; i < 12; i++) {
        ups += "\x1b[A";
    }
    EXPECT_EQ(edit(ups + "\r").line, "line3");
    // Down comes back, and past the newest gives the empty line.
    EXPECT_EQ(edit("\x1b[A\x1b[A\x1b[B\r").line, "line3");
    EXPECT_EQ(edit("\x1b[A\x1b[B\r").line, "");
    // An entry recalled and edited is a new line.
    EXPECT_EQ(edit("\x1b[A!\r").line, "line3!");
    EXPECT_STREQ(readline_history(0), "line3!");
    EXPECT_STREQ(readline_history(1), "line3");
}

TEST_F(ReadlineTest, AutoIndentAndTheFirstSpaceRule) {
    // A new statement ending in ':' gets one level on its continuation line.
    EXPECT_EQ(edit("if x:\r").line, "if x:");
    EXPECT_EQ(edit("\r", "if x:\n").line, "    ");
    EXPECT_EQ(edit("pass\r", "if x:\n").line, "    pass");
    // The indent of the last line carries over; ':' adds a level.
    EXPECT_EQ(edit("\r", "if x:\n    for i in y:\n").line, "        ");
    EXPECT_EQ(edit("\r", "if x:\n    pass\n").line, "    ");
    // A blank line keeps the level; a blank line after a blank line gets no indent (the
    // block ends).
    EXPECT_EQ(edit("\r", "if x:\n    pass\n    \n").line, "    ");
    EXPECT_EQ(edit("\r", "if x:\n    pass\n    \n    \n").line, "");
    // A space right after the automatic indent replaces one level (pasted text brings
    // its own); a tab there is ignored; other keys keep it.
    EXPECT_EQ(edit("    y\r", "if x:\n").line, "    y");
    EXPECT_EQ(edit(" y\r", "if x:\n").line, " y");
    EXPECT_EQ(edit("\ty\r", "if x:\n").line, "    y");
    // Backspace right after the indent takes the whole level.
    EXPECT_EQ(edit("\x7fz\r", "if x:\n").line, "z");
}

TEST_F(ReadlineTest, ContinuationRule) {
    struct Case {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"(1,", true},
        {"'(1,'", false},
        {"[1, {2:", true},
        {"f(1)\n", false},
        {"\"\"\"abc", true},
        {"'''abc", true},
        {"'''abc'''", false},
        {"x = \"\"\"a\nb\"\"\"", false},
        {"'a\\'(", false},
        {"\"(\\\"\"", false},
        {"x = 1 + \\", true},
        {"if x:", true},
        {"if x:\n    pass", true},
        {"if x:\n    pass\n", false},
        {"while True:", true},
        {"for i in r:", true},
        {"try:", true},
        {"with f:", true},
        {"def f():", true},
        {"class C:", true},
        {"async def f():", true},
        {"@decorator", true},
        {"iffy = 1", false},
        {"definition = 2", false},
        {"classes = []", false},
        {"if(x): y", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vl_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

std::string complete(const std::string &text, size_t *result) {
    const char *compl_str = nullptr;
    *result = vl_repl_autocomplete(text.data(), text.size(), &vl_sys_stdout_print, &compl_str);
    if (*result == 0 || *result == size_t(-1)) {
        return "";
    }
    return std::string(compl_str, *result);
}

TEST_F(ReadlineTest, CompletionOfNamesAttributesAndImport) {
    vl_obj_t main_dict = vl_obj_from_ptr(VL_STATE_VM(dict_main));
    vl_obj_dict_store(main_dict, vl_obj_new_qstr(qstr_from_str("my_unique_variable")), vl_obj_new_small_int(1));
    vl_obj_dict_store(main_dict, vl_obj_new_qstr(qstr_from_str("my_other_one")), vl_obj_new_small_int(2));
    size_t r;
    EXPECT_EQ(complete("imp", &r), "ort ");
    // "i" starts other names (int, iter ...): they are listed, "import " is not offered.
    EXPECT_EQ(complete("i", &r), "");
    EXPECT_EQ(r, size_t(-1));
    EXPECT_EQ(complete("impo", &r), "rt ");
    EXPECT_EQ(complete("my_u", &r), "nique_variable");
    EXPECT_EQ(complete("x = my_u", &r), "nique_variable") << "the word before the cursor";
    // Two names share "my_": nothing to add, the list is printed.
    EXPECT_EQ(complete("my_", &r), "");
    EXPECT_EQ(r, size_t(-1));
    // Attributes through a dotted path; a missing part completes nothing.
    EXPECT_EQ(complete("my_unique_variable.no_such.x", &r), "");
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(complete("zzqq_no_such", &r), "");
    EXPECT_EQ(r, 0u);
    // Module names after "import ".
    EXPECT_EQ(complete("import sy", &r), "s");
}

TEST_F(ReadlineTest, ExecutionReturnCodes) {
    struct Case {
        const char *source;
        int code;
        int line;
    } cases[] = {
        {"x = 1", 0, 0},
        {"raise SystemExit", 0x100, -2},
        {"raise SystemExit(3)", 0x103, -2},
        {"raise SystemExit(259)", 0x103, -2},
        {"raise SystemExit('bye')", 0x101, -2},
        {"x = 1\nraise ValueError('v')", 1, 2},
        {"raise KeyboardInterrupt", 130, 1},
        {"def f(:", 1, 1},
    };
    for (const Case &c : cases) {
        pyexec_result_t result = {};
        const int rc = pyexec_str(c.source, strlen(c.source), &result);
        EXPECT_EQ(rc, c.code) << c.source;
        EXPECT_EQ(result.return_code, c.code) << c.source;
        if (c.line >= 0) {
            EXPECT_EQ(result.exception_line, c.line) << c.source;
        }
        if (c.line > 0) {
            EXPECT_STREQ(result.exception_filename, "<stdin>") << c.source;
            EXPECT_NE(result.exception, VL_OBJ_NULL);
        }
    }
    // The reload exception ends a run with the reload code.
    pyexec_result_t result = {};
    const char *loop = "while True:\n    pass\n";
    VL_STATE_THREAD(vl_pending_exception) = vl_obj_from_ptr(VL_STATE_VM(vl_reload_exception));
    EXPECT_EQ(pyexec_str(loop, strlen(loop), &result), PYEXEC_RESULT_RELOAD);
}

} // namespace
