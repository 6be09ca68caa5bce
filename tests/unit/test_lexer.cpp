// The lexer's own rules: token kinds and numbering, keywords, operators, indentation with
// tab stops, line ends, literal joining, escapes and their errors, numbers as text,
// f-string injection, __debug__ and the error tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

class Lexer : public ::testing::Test {
protected:
    HeapFixture heap{64 * 1024, 2048};
};

std::string escaped(const char *s, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

// The kinds of the token stream, with the text of names, numbers, strings and bytes in
// parentheses, separated by spaces (END included).
std::string lex_all(const std::string &src, int optimise = 0, bool positions = false) {
    VL_STATE_VM(vl_optimise_value) = (uint8_t)optimise;
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), VL_READER_MEM_KEEP);
    std::string out;
    for (int guard = 0; guard < 10000; guard++) {
        if (!out.empty()) {
            out += ' ';
        }
        if (positions) {
            out += std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column) + ":";
        }
        out += vl_token_kind_name(lex->tok_kind);
        if (lex->tok_kind >= VL_TOKEN_NAME && lex->tok_kind <= VL_TOKEN_BYTES) {
            out += "(" + escaped(lex->vstr.buf, lex->vstr.len) + ")";
        }
        if (lex->tok_kind == VL_TOKEN_END) {
            break;
        }
        vl_lexer_to_next(lex);
    }
    vl_lexer_free(lex);
    VL_STATE_VM(vl_optimise_value) = 0;
    return out;
}

// The first token of `src` (its kind and text).
std::string first_token(const std::string &src) {
    std::string all = lex_all(src);
    return all.substr(0, all.find(' '));
}

struct Case {
    const char *src;
    const char *tokens;
};

void check_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        EXPECT_EQ(lex_all(c.src), c.tokens) << "source: " << escaped(c.src, strlen(c.src));
    }
}

TEST_F(Lexer, TokenKindNumberingIsFixed) {
    // The grammar tables and the compiler's operator arithmetic rely on these.
    EXPECT_EQ(VL_TOKEN_NEWLINE, 5u);
    EXPECT_EQ(VL_TOKEN_ELLIPSIS, 13u);
    EXPECT_EQ(VL_TOKEN_KW_FALSE, 14u);
    EXPECT_EQ(VL_TOKEN_KW___DEBUG__, 17u);
    EXPECT_EQ(VL_TOKEN_KW_YIELD, 49u);
    EXPECT_EQ(VL_TOKEN_OP_ASSIGN, 50u);
    EXPECT_EQ(VL_TOKEN_OP_LESS - 52, 0u);
    EXPECT_EQ(VL_TOKEN_OP_NOT_EQUAL - 52, 5u);
    EXPECT_EQ(VL_TOKEN_OP_DBL_LESS - 36, 25u);
    EXPECT_EQ(VL_TOKEN_OP_PERCENT - 36, 33u);
    EXPECT_EQ(VL_TOKEN_OP_MINUS - 63, 1u);
    EXPECT_EQ(VL_TOKEN_DEL_PLUS_EQUAL - 62, 14u);
    EXPECT_EQ(VL_TOKEN_DEL_PAREN_OPEN, 84u);
    EXPECT_EQ(VL_TOKEN_DEL_MINUS_MORE, 95u);
    EXPECT_EQ(VL_TOKEN_NUMBER_OF, 96u);
}

TEST_F(Lexer, EveryOperatorAndDelimiter) {
    struct Op {
        const char *text;
        unsigned kind;
    };
    const Op ops[] = {
        {"(", 84}, {")", 85}, {"[", 86}, {"]", 87}, {"{", 88}, {"}", 89}, {",", 90}, {";", 93},
        {"~", 51}, {":", 91}, {":=", 50}, {"<", 52}, {"<=", 55}, {"<<", 61}, {"<<=", 74},
        {">", 53}, {">=", 56}, {">>", 62}, {">>=", 75}, {"*", 65}, {"*=", 78}, {"**", 70},
        {"**=", 83}, {"+", 63}, {"+=", 76}, {"-", 64}, {"-=", 77}, {"->", 95}, {"&", 60},
        {"&=", 73}, {"|", 58}, {"|=", 71}, {"/", 68}, {"/=", 81}, {"//", 67}, {"//=", 80},
        {"%", 69}, {"%=", 82}, {"^", 59}, {"^=", 72}, {"@", 66}, {"@=", 79}, {"=", 94},
        {"==", 54}, {"!=", 57}, {"...", 13}, {".", 92},
    };
    for (const Op &op : ops) {
        // Followed by a name so that the longest match must stop at the operator's end.
        // An unbalanced bracket leaves the final newline inside brackets (no token).
        bool bracket = strchr("()[]{}", op.text[0]) != nullptr;
        std::string src = std::string("a ") + op.text + " b";
        std::string want = std::string("NAME(a) ") + vl_token_kind_name(op.kind) + " NAME(b)" + (bracket ? " END" : " NEWLINE END");
        EXPECT_EQ(lex_all(src), want) << op.text;
    }
    check_cases({
        {"a :=b", "NAME(a) OP_ASSIGN NAME(b) NEWLINE END"},
        {"**==", "DEL_DBL_STAR_EQUAL DEL_EQUAL NEWLINE END"},
        {"<<<", "OP_DBL_LESS OP_LESS NEWLINE END"},
        {"..", "DEL_PERIOD DEL_PERIOD NEWLINE END"},
        {"....", "ELLIPSIS DEL_PERIOD NEWLINE END"},
        {"->>", "DEL_MINUS_MORE OP_MORE NEWLINE END"},
        // Characters that start no token are consumed as INVALID.
        {"$ x", "INVALID NAME(x) NEWLINE END"},
        {"?", "INVALID NEWLINE END"},
        {"`", "INVALID NEWLINE END"},
        {"! x", "INVALID NAME(x) NEWLINE END"},
    });
    EXPECT_EQ(lex_all(std::string("a\0b", 3)), "NAME(a) INVALID NAME(b) NEWLINE END");
}

TEST_F(Lexer, Keywords) {
    const char *kws[] = {"False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
                         "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
                         "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
                         "or", "pass", "raise", "return", "try", "while", "with", "yield"};
    for (size_t i = 0; i < sizeof(kws) / sizeof(kws[0]); i++) {
        unsigned want = VL_TOKEN_KW_FALSE + i;
        if (want == VL_TOKEN_KW___DEBUG__) {
            want = VL_TOKEN_KW_TRUE;
        }
        EXPECT_EQ(first_token(kws[i]), vl_token_kind_name(want)) << kws[i];
    }
    // Near misses and case are names.
    for (const char *name : {"Fals", "Falsey", "none", "TRUE", "an", "ands", "yields", "_", "__debug",
                             "__debug__x", "z", "async_", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_EQ(first_token(name), "NAME(" + escaped(name, strlen(name)) + ")") << name;
    }
}

TEST_F(Lexer, DebugFollowsOptimisationLevel) {
    EXPECT_EQ(lex_all("__debug__", 0), "KW_TRUE NEWLINE END");
    EXPECT_EQ(lex_all("__debug__", 1), "KW_FALSE NEWLINE END");
    EXPECT_EQ(lex_all("__debug__", 2), "KW_FALSE NEWLINE END");
}

TEST_F(Lexer, LineEndsAndFinalNewline) {
    check_cases({
        {"", "END"},
        {"x", "NAME(x) NEWLINE END"},
        {"x\n", "NAME(x) NEWLINE END"},
        {"x\ry", "NAME(x) NEWLINE NAME(y) NEWLINE END"},
        {"x\r\ny\r\n", "NAME(x) NEWLINE NAME(y) NEWLINE END"},
        {"x\r\r\ny", "NAME(x) NEWLINE NAME(y) NEWLINE END"},
        {"x # c", "NAME(x) NEWLINE END"},
        {"x # c\n\n# d\n   \n\t\ny\n", "NAME(x) NEWLINE NAME(y) NEWLINE END"},
        {"\n\n# only comments\n", "NEWLINE END"},
        {"(a,\n b)\n", "DEL_PAREN_OPEN NAME(a) DEL_COMMA NAME(b) DEL_PAREN_CLOSE NEWLINE END"},
        {"[\n]\n{\n}", "DEL_BRACKET_OPEN DEL_BRACKET_CLOSE NEWLINE DEL_BRACE_OPEN DEL_BRACE_CLOSE NEWLINE END"},
        {"a \\\n b", "NAME(a) NAME(b) NEWLINE END"},
        {"a \\\r\n b", "NAME(a) NAME(b) NEWLINE END"},
        // Unbalanced closers make the depth negative: newlines are then no tokens either.
        {")\nx", "DEL_PAREN_CLOSE NAME(x) END"},
    });
    EXPECT_EQ(lex_all("a\r\nb\rc\n", 0, true), "1:1:NAME(a) 1:2:NEWLINE 2:1:NAME(b) 2:2:NEWLINE 3:1:NAME(c) 3:2:NEWLINE 4:1:END");
}

TEST_F(Lexer, IndentationAndTabStops) {
    check_cases({
        {"if x:\n  y\nz\n", "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) NEWLINE DEDENT NAME(z) NEWLINE END"},
        // A tab moves to the next multiple of 8: one tab is the same level as 8 spaces.
        {"if x:\n\ty\n        z\n", "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) NEWLINE NAME(z) NEWLINE DEDENT END"},
        {"if x:\n   \ty\n\tz\n", "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) NEWLINE NAME(z) NEWLINE DEDENT END"},
        // Two levels closed at once, and at the end of input.
        {"a:\n b:\n  c\nd\n", "NAME(a) DEL_COLON NEWLINE INDENT NAME(b) DEL_COLON NEWLINE INDENT NAME(c) NEWLINE DEDENT DEDENT NAME(d) NEWLINE END"},
        {"a:\n b:\n  c", "NAME(a) DEL_COLON NEWLINE INDENT NAME(b) DEL_COLON NEWLINE INDENT NAME(c) NEWLINE DEDENT DEDENT END"},
        // Dedenting to a column that was never a level.
        {"if x:\n    y\n  z\n", "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) DEDENT_MISMATCH DEDENT NAME(z) NEWLINE END"},
        // An indented first line.
        {"  x\n", "INDENT NEWLINE END"},
        {"\n  x\n", "NEWLINE INDENT NAME(x) NEWLINE DEDENT END"},
        // Blank and comment lines do not count, whatever their indentation.
        {"a:\n b\n      # c\n\n b\n", "NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE NAME(b) NEWLINE DEDENT END"},
    });
    EXPECT_EQ(lex_all("\tx", 0, true), "1:9:INDENT 1:10:NEWLINE 2:1:END");
    EXPECT_NE(lex_all("a:\n \tb\n", 0, true).find("2:9:NAME(b)"), std::string::npos);
    EXPECT_NE(lex_all("a:\n        \tb\n", 0, true).find("2:17:NAME(b)"), std::string::npos);
    // Dedent errors are reported at the line that dedents.
    EXPECT_NE(lex_all("if x:\n    y\n  z\n", 0, true).find("3:3:DEDENT_MISMATCH"), std::string::npos);
}

TEST_F(Lexer, DeepIndentationGrowsTheStack) {
    std::string src;
    std::string want;
    const int depth = 40; // beyond the initial capacity of 10 and several growth steps
    for (int i = 0; i < depth; i++) {
        src += std::string(i, ' ') + "if x:\n";
        want += std::string(i == 0 ? "" : "INDENT ") + "KW_IF NAME(x) DEL_COLON NEWLINE ";
    }
    src += std::string(depth, ' ') + "pass\n";
    want += "INDENT KW_PASS NEWLINE";
    for (int i = 0; i < depth; i++) {
        want += " DEDENT";
    }
    want += " END";
    EXPECT_EQ(lex_all(src), want);
}

TEST_F(Lexer, IndentationBeyondSixteenBitColumnsIsAnError) {
    // 65535 columns fit the stack; one more must not be truncated into another level.
    std::string ok = "if x:\n" + std::string(65535, ' ') + "y\n";
    EXPECT_EQ(lex_all(ok), "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) NEWLINE DEDENT END");
    std::string deep = "if x:\n" + std::string(65536, ' ') + "y\n";
    std::string got = lex_all(deep, 0, true);
    EXPECT_EQ(got.substr(0, got.find(' ', got.find("INVALID"))), "1:1:KW_IF 1:4:NAME(x) 1:5:DEL_COLON 2:65537:INVALID");
    // 65536 columns must not match the level 0 (65536 truncated to 16 bits).
    EXPECT_EQ(got.find("DEDENT"), std::string::npos);
}

TEST_F(Lexer, StringLiteralsAndJoining) {
    check_cases({
        {"'a'", "STRING(a) NEWLINE END"},
        {"\"a'b\"", "STRING(a'b) NEWLINE END"},
        {"'a' 'b'", "STRING(ab) NEWLINE END"},
        {"'a' \"b\" '''c''' u'd'", "STRING(abcd) NEWLINE END"},
        {"'a' # c\n", "STRING(a) NEWLINE END"},
        {"'a' \\\n 'b'", "STRING(ab) NEWLINE END"},
        {"('a'\n 'b')", "DEL_PAREN_OPEN STRING(ab) DEL_PAREN_CLOSE NEWLINE END"},
        {"'a'\n'b'", "STRING(a) NEWLINE STRING(b) NEWLINE END"},
        {"'a' b'b'", "STRING(a) BYTES(b) NEWLINE END"},
        {"b'a' 'b' b'c'", "BYTES(a) STRING(b) BYTES(c) NEWLINE END"},
        {"b'a' rb'\\n' Br'x'", "BYTES(a\\x5cn) NAME(Br) STRING(x) NEWLINE END"},
        {"U'a' R'b' F'c' B'd'", "NAME(U) STRING(a) NAME(R) STRING(b) NAME(F) STRING(c) NAME(B) STRING(d) NEWLINE END"},
        {"'''a\n''b'''", "STRING(a\\x0a''b) NEWLINE END"},
        {"\"\"\"a\"\"b\"\"\"", "STRING(a\"\"b) NEWLINE END"},
        {"''", "STRING() NEWLINE END"},
        {"''''''", "STRING() NEWLINE END"},
        // A single-quoted literal open at the end of its line; the newline stays a token.
        {"'abc\nx", "LONELY_STRING_OPEN NEWLINE NAME(x) NEWLINE END"},
        {"'''abc", "LONELY_STRING_OPEN END"},
        // After an error kind, no further literal joins.
        {"'abc\n'd'", "LONELY_STRING_OPEN NEWLINE STRING(d) NEWLINE END"},
        {"'\\x4' 'b'", "INVALID STRING(b) NEWLINE END"},
    });
}

TEST_F(Lexer, Escapes) {
    check_cases({
        {"'\\n\\t\\r\\a\\b\\f\\v\\\\\\'\\\"'", "STRING(\\x0a\\x09\\x0d\\x07\\x08\\x0c\\x0b\\x5c'\") NEWLINE END"},
        {"'\\x41\\u0042\\U00000043'", "STRING(ABC) NEWLINE END"},
        {"'\\u0041'", "STRING(A) NEWLINE END"},
        {"'\\u00e9\\U0001F600'", "STRING(\\xc3\\xa9\\xf0\\x9f\\x98\\x80) NEWLINE END"},
        {"'\\101\\0\\7\\08'", "STRING(A\\x00\\x07\\x008) NEWLINE END"},
        {"'\\777'", "STRING(\\xc7\\xbf) NEWLINE END"},
        {"'\\1234'", "STRING(S4) NEWLINE END"},
        {"'\\q\\8'", "STRING(\\x5cq\\x5c8) NEWLINE END"},
        {"'a\\\nb'", "STRING(ab) NEWLINE END"},
        // Hex escapes need exactly their digits.
        {"'\\x4'", "INVALID NEWLINE END"},
        {"'\\xg0'", "INVALID NEWLINE END"},
        {"'\\u004'", "INVALID NEWLINE END"},
        {"'\\U0010FFFF'", "STRING(\\xf4\\x8f\\xbf\\xbf) NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        // Bytes: \u and \U are no escapes; values above 255 are errors.
        {"b'\\u0041'", "BYTES(\\x5cu0041) NEWLINE END"},
        {"b'\\U00000041'", "BYTES(\\x5cU00000041) NEWLINE END"},
        {"b'\\xff\\377\\0'", "BYTES(\\xff\\xff\\x00) NEWLINE END"},
        {"b'\\777'", "INVALID NEWLINE END"},
        {"b'\\400'", "INVALID NEWLINE END"},
        // Raw literals keep the backslash and the next byte, which never closes.
        {"r'\\n'", "STRING(\\x5cn) NEWLINE END"},
        {"r'\\''", "STRING(\\x5c') NEWLINE END"},
        {"r'a\\\nb'", "STRING(a\\x5c\\x0ab) NEWLINE END"},
        {"rb'\\x'", "BYTES(\\x5cx) NEWLINE END"},
        {"r'\\N{DASH}'", "STRING(\\x5cN{DASH}) NEWLINE END"},
        // Non-ASCII bytes pass through.
        {"'\xc3\xa9'", "STRING(\\xc3\\xa9) NEWLINE END"},
    });
}

// Runs the lexer over src and returns the message of the exception it raised ("" if none).
std::string lex_error(const char *src) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex_all(src);
        nlr_pop();
        return "";
    }
    vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
    vstr_t v;
    vstr_init(&v, 16);
    vl_print_t print = {&v, [](void *d, const char *s, size_t n) { vstr_add_strn((vstr_t *)d, s, n); }};
    vl_printf(&print, "%s: ", vl_obj_get_type_str(exc));
    vl_obj_print_helper(&print, exc, PRINT_STR);
    std::string out(v.buf, v.len);
    vstr_clear(&v);
    return out;
}

TEST_F(Lexer, UnicodeNameEscapesRaise) {
    EXPECT_EQ(lex_error("'\\N{BULLET}'"), "NotImplementedError: unicode name escapes");
    EXPECT_EQ(lex_error("b'\\N{BULLET}'"), "NotImplementedError: unicode name escapes");
    EXPECT_EQ(lex_error("r'\\N{BULLET}'"), "");
}

TEST_F(Lexer, NumbersAreKeptAsText) {
    check_cases({
        {"1_000", "INTEGER(1000) NEWLINE END"},
        {"0x1e3", "INTEGER(0x1e3) NEWLINE END"},
        {"0X1E3", "INTEGER(0X1E3) NEWLINE END"},
        {"0b1_0", "INTEGER(0b10) NEWLINE END"},
        {"0o17", "INTEGER(0o17) NEWLINE END"},
        {"1e3", "FLOAT_OR_IMAG(1e3) NEWLINE END"},
        {"1E+3", "FLOAT_OR_IMAG(1e+3) NEWLINE END"},
        {"1e-3j", "FLOAT_OR_IMAG(1e-3j) NEWLINE END"},
        {"1.", "FLOAT_OR_IMAG(1.) NEWLINE END"},
        {".5", "FLOAT_OR_IMAG(.5) NEWLINE END"},
        {"2j", "FLOAT_OR_IMAG(2j) NEWLINE END"},
        {"2J", "FLOAT_OR_IMAG(2J) NEWLINE END"},
        {"1__2", "INTEGER(12) NEWLINE END"},
        // Not validated here: the parser's number conversion rejects these.
        {"12abc", "INTEGER(12abc) NEWLINE END"},
        {"1.2.3", "FLOAT_OR_IMAG(1.2.3) NEWLINE END"},
        {"0x", "INTEGER(0x) NEWLINE END"},
        // A sign ends the number unless it follows the exponent letter.
        {"1+2", "INTEGER(1) OP_PLUS INTEGER(2) NEWLINE END"},
        {"0x1e+2", "INTEGER(0x1e) OP_PLUS INTEGER(2) NEWLINE END"},
        {"x.y", "NAME(x) DEL_PERIOD NAME(y) NEWLINE END"},
        {"1 .real", "INTEGER(1) DEL_PERIOD NAME(real) NEWLINE END"},
    });
}

TEST_F(Lexer, FStringsAreInjected) {
    const char *format_open = "DEL_PERIOD NAME(format) DEL_PAREN_OPEN";
    auto arg = [](const char *name) { return std::string("DEL_PAREN_OPEN NAME(") + name + ") DEL_PAREN_CLOSE DEL_COMMA"; };
    EXPECT_EQ(lex_all("f'a{x}b{y:>3}'"),
              std::string("STRING(a{}b{:>3}) ") + format_open + " " + arg("x") + " " + arg("y") + " DEL_PAREN_CLOSE NEWLINE END");
    EXPECT_EQ(lex_all("f'{x!r:>4}'"), std::string("STRING({!r:>4}) ") + format_open + " " + arg("x") + " DEL_PAREN_CLOSE NEWLINE END");
    EXPECT_EQ(lex_all("f'{x!s}'"), std::string("STRING({!s}) ") + format_open + " " + arg("x") + " DEL_PAREN_CLOSE NEWLINE END");
    EXPECT_EQ(lex_all("f'{a!=b}'"),
              std::string("STRING({}) ") + format_open + " DEL_PAREN_OPEN NAME(a) OP_NOT_EQUAL NAME(b) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END");
    EXPECT_EQ(lex_all("f'{{}}'"), std::string("STRING({{}}) ") + format_open + " DEL_PAREN_CLOSE NEWLINE END");
    EXPECT_EQ(lex_all("f''"), std::string("STRING() ") + format_open + " DEL_PAREN_CLOSE NEWLINE END");
    // {expr=} puts the expression text and the '=' into the format string.
    EXPECT_EQ(lex_all("f'{a=}'"), std::string("STRING(a={}) ") + format_open + " " + arg("a") + " DEL_PAREN_CLOSE NEWLINE END");
    // A nested replacement field in the format field is one more argument.
    EXPECT_EQ(lex_all("f'{x:{w}.{p}}'"),
              std::string("STRING({:{}.{}}) ") + format_open + " " + arg("x") + " " + arg("w") + " " + arg("p") + " DEL_PAREN_CLOSE NEWLINE END");
    // Brackets count, parentheses do not.
    EXPECT_EQ(lex_all("f'{d[\"k:\"]}'"),
              std::string("STRING({}) ") + format_open + " DEL_PAREN_OPEN NAME(d) DEL_BRACKET_OPEN STRING(k:) DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END");
    // Adjacent f-strings share one argument list; plain parts join in.
    EXPECT_EQ(lex_all("f'{a}' 'b' f'{c}'"),
              std::string("STRING({}b{}) ") + format_open + " " + arg("a") + " " + arg("c") + " DEL_PAREN_CLOSE NEWLINE END");
    // The injected tokens do not move the position of what follows.
    std::string pos = lex_all("x = f'{a}'\ny\n", 0, true);
    EXPECT_NE(pos.find("2:1:NAME(y)"), std::string::npos) << pos;
    std::string multi = lex_all("x = f'''{a\n}'''\ny\n", 0, true);
    EXPECT_NE(multi.find("3:1:NAME(y)"), std::string::npos) << multi;
}

TEST_F(Lexer, MalformedFStrings) {
    // An f-string inside a replacement field would write into the text being injected.
    EXPECT_EQ(first_token("f'{f\"{x}\"}'"), "STRING({})");
    EXPECT_NE(lex_all("f'{f\"{x}\"}'").find("MALFORMED_FSTRING"), std::string::npos);
    EXPECT_NE(lex_all("f'{x:{f\"a\"}}'").find("MALFORMED_FSTRING"), std::string::npos);
    // A NUL byte in a field would end the injected text early.
    EXPECT_EQ(first_token(std::string("f'{x\0y}'", 8)), "MALFORMED_FSTRING");
    // A NUL byte in the literal part is ordinary text.
    EXPECT_EQ(first_token(std::string("f'a\0b'", 6)), "STRING(a\\x00b)");
    // Plain strings inside fields are fine.
    EXPECT_EQ(lex_all("f'{\"a\"}'"),
              "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN STRING(a) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END");
}

TEST_F(Lexer, EndRepeats) {
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), "x", 1, VL_READER_MEM_KEEP);
    for (int i = 0; i < 3; i++) {
        vl_lexer_to_next(lex);
    }
    EXPECT_EQ(lex->tok_kind, VL_TOKEN_END);
    vl_lexer_to_next(lex);
    EXPECT_EQ(lex->tok_kind, VL_TOKEN_END);
    vl_lexer_free(lex);
    vl_lexer_free(nullptr);
}

TEST_F(Lexer, MemoryReaderFreesOwnedBuffer) {
    // A heap buffer handed over with its size is freed on close; the reader hands out
    // every byte and then the end value.
    char *buf = m_new_data(char, 3);
    memcpy(buf, "a\xff", 2);
    vl_reader_t reader;
    vl_reader_new_mem(&reader, (const uint8_t *)buf, 2, 3);
    EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'a');
    EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)0xff);
    EXPECT_EQ(reader.readbyte(reader.data), VL_READER_EOF);
    EXPECT_EQ(reader.readbyte(reader.data), VL_READER_EOF);
    EXPECT_NE(gc_nbytes(buf), 0u);
    reader.close(reader.data);
    EXPECT_EQ(gc_nbytes(buf), 0u);
}

TEST_F(Lexer, FileReaderBufferSize) {
    const struct {
        intptr_t ioctl;
        unsigned size;
    } cases[] = {{-1, 25}, {0, 25}, {1, 9}, {8, 9}, {9, 9}, {100, 100}, {255, 255}, {256, 255}, {100000, 255}};
    for (const auto &c : cases) {
        EXPECT_EQ(vl_reader_vfs_bufsize(c.ioctl), c.size) << c.ioctl;
    }
}

} // namespace
