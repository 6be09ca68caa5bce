// The lexer: source bytes to Python tokens, one token per call, with a window of three
// characters. Besides tokenising it computes INDENT/DEDENT from an indentation stack,
// joins adjacent string literals into one token, rewrites f-strings into a str.format
// call by injecting source text, and reads `__debug__` as True or False.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

// Token kinds. The numbering is fixed: the grammar tables store kinds in 12 bits and the
// compiler derives operator codes from them by fixed offsets.
enum vl_token_kind_t : unsigned {
    VL_TOKEN_END = 0,
    VL_TOKEN_INVALID = 1,
    VL_TOKEN_DEDENT_MISMATCH = 2,
    VL_TOKEN_LONELY_STRING_OPEN = 3,
    VL_TOKEN_MALFORMED_FSTRING = 4,

    VL_TOKEN_NEWLINE = 5,
    VL_TOKEN_INDENT = 6,
    VL_TOKEN_DEDENT = 7,

    VL_TOKEN_NAME = 8,
    VL_TOKEN_INTEGER = 9,
    VL_TOKEN_FLOAT_OR_IMAG = 10,
    VL_TOKEN_STRING = 11,
    VL_TOKEN_BYTES = 12,

    VL_TOKEN_ELLIPSIS = 13,

    VL_TOKEN_KW_FALSE = 14,
    VL_TOKEN_KW_NONE,
    VL_TOKEN_KW_TRUE,
    VL_TOKEN_KW___DEBUG__,
    VL_TOKEN_KW_AND,
    VL_TOKEN_KW_AS,
    VL_TOKEN_KW_ASSERT,
    VL_TOKEN_KW_ASYNC,
    VL_TOKEN_KW_AWAIT,
    VL_TOKEN_KW_BREAK,
    VL_TOKEN_KW_CLASS,
    VL_TOKEN_KW_CONTINUE,
    VL_TOKEN_KW_DEF,
    VL_TOKEN_KW_DEL,
    VL_TOKEN_KW_ELIF,
    VL_TOKEN_KW_ELSE,
    VL_TOKEN_KW_EXCEPT,
    VL_TOKEN_KW_FINALLY,
    VL_TOKEN_KW_FOR,
    VL_TOKEN_KW_FROM,
    VL_TOKEN_KW_GLOBAL,
    VL_TOKEN_KW_IF,
    VL_TOKEN_KW_IMPORT,
    VL_TOKEN_KW_IN,
    VL_TOKEN_KW_IS,
    VL_TOKEN_KW_LAMBDA,
    VL_TOKEN_KW_NONLOCAL,
    VL_TOKEN_KW_NOT,
    VL_TOKEN_KW_OR,
    VL_TOKEN_KW_PASS,
    VL_TOKEN_KW_RAISE,
    VL_TOKEN_KW_RETURN,
    VL_TOKEN_KW_TRY,
    VL_TOKEN_KW_WHILE,
    VL_TOKEN_KW_WITH,
    VL_TOKEN_KW_YIELD, // 49

    VL_TOKEN_OP_ASSIGN = 50, // :=
    VL_TOKEN_OP_TILDE,
    VL_TOKEN_OP_LESS,
    VL_TOKEN_OP_MORE,
    VL_TOKEN_OP_DBL_EQUAL,
    VL_TOKEN_OP_LESS_EQUAL,
    VL_TOKEN_OP_MORE_EQUAL,
    VL_TOKEN_OP_NOT_EQUAL,
    VL_TOKEN_OP_PIPE = 58,
    VL_TOKEN_OP_CARET,
    VL_TOKEN_OP_AMPERSAND,
    VL_TOKEN_OP_DBL_LESS,
    VL_TOKEN_OP_DBL_MORE,
    VL_TOKEN_OP_PLUS,
    VL_TOKEN_OP_MINUS,
    VL_TOKEN_OP_STAR,
    VL_TOKEN_OP_AT,
    VL_TOKEN_OP_DBL_SLASH,
    VL_TOKEN_OP_SLASH,
    VL_TOKEN_OP_PERCENT,
    VL_TOKEN_OP_DBL_STAR = 70,

    VL_TOKEN_DEL_PIPE_EQUAL = 71,
    VL_TOKEN_DEL_CARET_EQUAL,
    VL_TOKEN_DEL_AMPERSAND_EQUAL,
    VL_TOKEN_DEL_DBL_LESS_EQUAL,
    VL_TOKEN_DEL_DBL_MORE_EQUAL,
    VL_TOKEN_DEL_PLUS_EQUAL,
    VL_TOKEN_DEL_MINUS_EQUAL,
    VL_TOKEN_DEL_STAR_EQUAL,
    VL_TOKEN_DEL_AT_EQUAL,
    VL_TOKEN_DEL_DBL_SLASH_EQUAL,
    VL_TOKEN_DEL_SLASH_EQUAL,
    VL_TOKEN_DEL_PERCENT_EQUAL,
    VL_TOKEN_DEL_DBL_STAR_EQUAL = 83,

    VL_TOKEN_DEL_PAREN_OPEN = 84,
    VL_TOKEN_DEL_PAREN_CLOSE,
    VL_TOKEN_DEL_BRACKET_OPEN,
    VL_TOKEN_DEL_BRACKET_CLOSE,
    VL_TOKEN_DEL_BRACE_OPEN,
    VL_TOKEN_DEL_BRACE_CLOSE,
    VL_TOKEN_DEL_COMMA,
    VL_TOKEN_DEL_COLON,
    VL_TOKEN_DEL_PERIOD,
    VL_TOKEN_DEL_SEMICOLON,
    VL_TOKEN_DEL_EQUAL,
    VL_TOKEN_DEL_MINUS_MORE = 95,

    VL_TOKEN_NUMBER_OF = 96,
};

static_assert(VL_TOKEN_KW_YIELD == 49, "keyword numbering");
static_assert(VL_TOKEN_OP_NOT_EQUAL == 57, "operator numbering");
static_assert(VL_TOKEN_OP_DBL_STAR == 70, "operator numbering");
static_assert(VL_TOKEN_DEL_DBL_STAR_EQUAL == 83, "augmented assignment numbering");
static_assert(VL_TOKEN_DEL_MINUS_MORE == 95, "delimiter numbering");

// A character of the window: a byte, the end-of-input value, or 0 (only as the end of
// injected f-string text).
typedef uint32_t vl_lexer_char_t;
#define VL_LEXER_EOF ((vl_lexer_char_t)(-1))

// Deepest indentation column the stack holds.
#define VL_LEXER_MAX_INDENT 0xffff

struct vl_lexer_t {
    qstr source_name;
    vl_reader_t reader;

    vl_lexer_char_t chr0, chr1, chr2;
    vl_lexer_char_t chr0_saved, chr1_saved, chr2_saved;

    size_t line;
    size_t column;

    intptr_t emit_dent;
    intptr_t nested_bracket_level;

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line;
    size_t tok_column;
    vl_token_kind_t tok_kind;
    vstr_t vstr;

    vstr_t fstring_args;
    size_t fstring_args_idx;
};

// Allocates a lexer over `reader` (taking ownership of it) and reads the first token.
vl_lexer_t *vl_lexer_new(qstr src_name, vl_reader_t reader);
vl_lexer_t *vl_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// File source plus vl_lexer_new, with the file name as source name. Defined with the file
// reader (see vl_reader_new_file).
vl_lexer_t *vl_lexer_new_from_file(qstr filename);
// Null is accepted and ignored.
void vl_lexer_free(vl_lexer_t *lex);
void vl_lexer_to_next(vl_lexer_t *lex);

// Name of a token kind for diagnostics and tools ("NAME", "OP_PLUS", ...).
const char *vl_token_kind_name(unsigned kind);
