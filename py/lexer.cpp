// The lexer. See py/lexer.h.
#include "py/lexer.h"

#include <cstring>

#include "py/message.h"
#include "py/runtime.h"
#include "py/vlstate.h"

namespace {

constexpr size_t INDENT_LEVEL_INIT = 10;
constexpr size_t INDENT_LEVEL_GROW = 8;
constexpr size_t VSTR_INIT = 32;

inline bool is_end(const vl_lexer_t *lex) {
    return lex->chr0 == VL_LEXER_EOF;
}

inline bool is_physical_newline(const vl_lexer_t *lex) {
    return lex->chr0 == '\n';
}

inline bool is_char(const vl_lexer_t *lex, vl_lexer_char_t c) {
    return lex->chr0 == c;
}

inline bool is_char_or(const vl_lexer_t *lex, vl_lexer_char_t c1, vl_lexer_char_t c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}

inline bool is_char_or3(const vl_lexer_t *lex, vl_lexer_char_t c1, vl_lexer_char_t c2,
                        vl_lexer_char_t c3) {
    return lex->chr0 == c1 || lex->chr0 == c2 || lex->chr0 == c3;
}

inline bool is_char_following(const vl_lexer_t *lex, vl_lexer_char_t c) {
    return lex->chr1 == c;
}

inline bool is_char_following_or(const vl_lexer_t *lex, vl_lexer_char_t c1, vl_lexer_char_t c2) {
    return lex->chr1 == c1 || lex->chr1 == c2;
}

inline bool is_char_following_following_or(const vl_lexer_t *lex, vl_lexer_char_t c1,
                                           vl_lexer_char_t c2) {
    return lex->chr2 == c1 || lex->chr2 == c2;
}

inline bool is_char_and(const vl_lexer_t *lex, vl_lexer_char_t c1, vl_lexer_char_t c2) {
    return lex->chr0 == c1 && lex->chr1 == c2;
}

// Character classes on window characters (which may be the end-of-input value).
inline bool c_is_space(vl_lexer_char_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool c_is_digit(vl_lexer_char_t c) {
    return c >= '0' && c <= '9';
}
inline bool c_is_alpha(vl_lexer_char_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool c_is_xdigit(vl_lexer_char_t c) {
    return c_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool c_is_ident_head(vl_lexer_char_t c) {
    return c_is_alpha(c) || c == '_' || (c >= 0x80 && c <= 0xff);
}
inline bool c_is_ident_tail(vl_lexer_char_t c) {
    return c_is_ident_head(c) || c_is_digit(c);
}
inline unsigned xdigit_value(vl_lexer_char_t c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

inline bool is_whitespace(const vl_lexer_t *lex) {
    return c_is_space(lex->chr0);
}
inline bool is_digit(const vl_lexer_t *lex) {
    return c_is_digit(lex->chr0);
}
inline bool is_following_digit(const vl_lexer_t *lex) {
    return c_is_digit(lex->chr1);
}
inline bool is_head_of_identifier(const vl_lexer_t *lex) {
    return c_is_ident_head(lex->chr0);
}
inline bool is_tail_of_identifier(const vl_lexer_t *lex) {
    return c_is_ident_tail(lex->chr0);
}

vl_lexer_char_t read_reader_byte(vl_lexer_t *lex) {
    uintptr_t b = lex->reader.readbyte(lex->reader.data);
    if (b == VL_READER_EOF) {
        return VL_LEXER_EOF;
    }
    return (vl_lexer_char_t)b;
}

void next_char(vl_lexer_t *lex) {
    // Position of the character leaving chr0. Injected f-string text does not move the
    // position: it belongs to the end of the literal that produced it.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = (((lex->column + 7) / 8) * 8) + 1;
        } else {
            lex->column += 1;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // The injected text is used up: back to the source.
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
        }
        return;
    }

    lex->chr2 = read_reader_byte(lex);

    if (lex->chr1 == '\r') {
        // CR LF and a lone CR are one newline.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_reader_byte(lex);
        }
    }

    // Every source ends with a newline.
    if (lex->chr2 == VL_LEXER_EOF && lex->chr1 != VL_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Pushes an indentation column; false when the column does not fit the 16-bit stack.
bool indent_push(vl_lexer_t *lex, size_t indent) {
    if (indent > VL_LEXER_MAX_INDENT) {
        return false;
    }
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        size_t new_alloc = vl_size_add(lex->alloc_indent_level, INDENT_LEVEL_GROW);
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, new_alloc);
        lex->alloc_indent_level = new_alloc;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
    return true;
}

size_t indent_top(const vl_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

void indent_pop(vl_lexer_t *lex) {
    lex->num_indent_level -= 1;
}

// Skips blanks, comments and line continuations. Returns true when it stopped at a
// physical newline (only with stop_at_newline and outside brackets).
bool skip_whitespace(vl_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_whitespace(lex)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char_and(lex, '\\', '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// Reads exactly num_digits hexadecimal digits after the escape letter (chr0 is on the
// letter). On success the digits are consumed and chr0 is the last digit.
bool get_hex(vl_lexer_t *lex, size_t num_digits, uint32_t *result) {
    uint32_t num = 0;
    while (num_digits-- != 0) {
        if (!c_is_xdigit(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) + xdigit_value(lex->chr0);
    }
    *result = num;
    return true;
}

bool is_string_or_bytes(const vl_lexer_t *lex) {
    return is_char_or(lex, '\'', '\"')
           || (is_char_or3(lex, 'r', 'u', 'b') && is_char_following_or(lex, '\'', '\"'))
           || (is_char(lex, 'f') && is_char_following_or(lex, '\'', '\"'))
           || ((is_char_and(lex, 'r', 'b') || is_char_and(lex, 'b', 'r') || is_char_and(lex, 'r', 'f')
                || is_char_and(lex, 'f', 'r'))
               && is_char_following_following_or(lex, '\'', '\"'));
}

// Whether the literal starting at chr0 (is_string_or_bytes holds) is a bytes literal.
bool literal_is_bytes(const vl_lexer_t *lex) {
    return lex->chr0 == 'b' || (lex->chr0 == 'r' && lex->chr1 == 'b');
}

// The expression of one f-string replacement field: chr0 is the opening brace (not
// doubled). Copies it into fstring_args and puts the field's braces into the format
// string. Returns false for a malformed replacement field.
bool parse_fstring_field(vl_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, '(');
    size_t expr_start = lex->fstring_args.len;
    next_char(lex); // the brace
    intptr_t depth = 0;
    while (!is_end(lex)) {
        vl_lexer_char_t c = lex->chr0;
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's')
                && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        if (c == 0) {
            // A NUL byte would end the injected text early and silently drop the rest of
            // the call.
            return false;
        }
        vstr_add_byte(&lex->fstring_args, (uint8_t)c);
        next_char(lex);
    }
    size_t expr_len = lex->fstring_args.len - expr_start;
    if (expr_len > 0 && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // {expr=}: the expression text and the '=' go into the format string too.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + expr_start, expr_len);
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
    }
    vstr_add_strn(&lex->fstring_args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
    return true;
}

void append_escape_value(vl_lexer_t *lex, bool is_bytes, uint32_t value) {
    if (!is_bytes && value <= 0x10ffff) {
        vstr_add_char(&lex->vstr, value);
    } else if (is_bytes && value <= 0xff) {
        vstr_add_byte(&lex->vstr, (uint8_t)value);
    } else if (lex->tok_kind == VL_TOKEN_STRING || lex->tok_kind == VL_TOKEN_BYTES) {
        // Out of range for the literal's kind (an earlier error kind is kept).
        lex->tok_kind = VL_TOKEN_INVALID;
    }
}

// chr0 is the backslash of an escape in a non-raw literal.
void parse_escape(vl_lexer_t *lex, bool is_bytes) {
    next_char(lex); // the backslash
    vl_lexer_char_t c = lex->chr0;
    uint32_t value;
    switch (c) {
        case VL_LEXER_EOF:
            // Nothing follows: the backslash stays, the loop ends at the end of input.
            vstr_add_byte(&lex->vstr, '\\');
            return;
        case '\n':
            // Continuation inside the literal.
            next_char(lex);
            return;
        case '\\':
        case '\'':
        case '"':
            value = c;
            break;
        case 'a':
            value = 0x07;
            break;
        case 'b':
            value = 0x08;
            break;
        case 't':
            value = 0x09;
            break;
        case 'n':
            value = 0x0a;
            break;
        case 'v':
            value = 0x0b;
            break;
        case 'f':
            value = 0x0c;
            break;
        case 'r':
            value = 0x0d;
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                // Not an escape in bytes: both characters stay.
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                next_char(lex);
                return;
            }
            [[fallthrough]];
        case 'x':
            if (!get_hex(lex, c == 'x' ? 2 : c == 'u' ? 4 : 8, &value)) {
                lex->tok_kind = VL_TOKEN_INVALID;
                next_char(lex);
                return;
            }
            break;
        case 'N':
            vl_raise_NotImplementedError(VL_ERROR_TEXT("unicode name escapes"));
        default:
            if (c >= '0' && c <= '7') {
                value = c - '0';
                for (int i = 0; i < 2 && lex->chr1 >= '0' && lex->chr1 <= '7'; i++) {
                    next_char(lex);
                    value = value * 8 + (lex->chr0 - '0');
                }
            } else {
                // Not an escape: the backslash and the byte both stay.
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                next_char(lex);
                return;
            }
            break;
    }
    append_escape_value(lex, is_bytes, value);
    next_char(lex);
}

// One or more adjacent string/bytes literals; chr0 starts the first one.
void parse_string_literals(vl_lexer_t *lex) {
    bool kind_set = false;
    for (;;) {
        bool is_raw = false;
        bool is_bytes = false;
        bool is_fstring = false;

        // Prefix.
        if (is_char(lex, 'u')) {
            next_char(lex);
        } else {
            while (lex->chr0 == 'r' || lex->chr0 == 'b' || lex->chr0 == 'f') {
                if (lex->chr0 == 'r') {
                    is_raw = true;
                } else if (lex->chr0 == 'b') {
                    is_bytes = true;
                } else {
                    is_fstring = true;
                }
                next_char(lex);
            }
        }
        if (!kind_set) {
            lex->tok_kind = is_bytes ? VL_TOKEN_BYTES : VL_TOKEN_STRING;
            kind_set = true;
        }

        if (is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // An f-string inside an injected replacement field would append to the
                // text that is being read.
                lex->tok_kind = VL_TOKEN_MALFORMED_FSTRING;
            } else if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
            }
        }

        vl_lexer_char_t quote_char = is_char(lex, '"') ? '"' : '\'';
        next_char(lex);
        size_t num_quotes = 1;
        if (is_char_and(lex, quote_char, quote_char)) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }

        size_t n_closing = 0;
        while (!is_end(lex) && (num_quotes > 1 || !is_char(lex, '\n')) && n_closing < num_quotes) {
            if (is_char(lex, quote_char)) {
                n_closing += 1;
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
                continue;
            }
            n_closing = 0;
            if (is_fstring && is_char(lex, '{') && lex->tok_kind != VL_TOKEN_MALFORMED_FSTRING) {
                if (is_char_following(lex, '{')) {
                    vstr_add_byte(&lex->vstr, '{');
                    next_char(lex);
                    vstr_add_byte(&lex->vstr, '{');
                    next_char(lex);
                } else if (!parse_fstring_field(lex)) {
                    lex->tok_kind = VL_TOKEN_MALFORMED_FSTRING;
                }
                // chr0 is now the field's terminator: the normal loop copies it.
                continue;
            }
            if (is_char(lex, '\\')) {
                if (is_raw) {
                    // The backslash and the next byte stay; that byte never closes.
                    vstr_add_byte(&lex->vstr, '\\');
                    next_char(lex);
                    if (!is_end(lex)) {
                        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                        next_char(lex);
                    }
                } else {
                    parse_escape(lex, is_bytes);
                }
                continue;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            next_char(lex);
        }

        if (n_closing < num_quotes) {
            lex->tok_kind = VL_TOKEN_LONELY_STRING_OPEN;
        }
        vstr_cut_tail_bytes(&lex->vstr, n_closing);

        skip_whitespace(lex, true);
        if (!is_string_or_bytes(lex)) {
            break;
        }
        if (lex->tok_kind != VL_TOKEN_STRING && lex->tok_kind != VL_TOKEN_BYTES) {
            break; // an error kind ends the token
        }
        if (literal_is_bytes(lex) != (lex->tok_kind == VL_TOKEN_BYTES)) {
            break; // the other kind starts a new token
        }
    }
}

const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(sizeof(tok_kw) / sizeof(tok_kw[0]) == 36, "keyword table");

// Compares the bytes [s, s + len) with a NUL-terminated keyword like strcmp.
int kw_compare(const char *s, size_t len, const char *kw) {
    size_t i = 0;
    for (; i < len && kw[i] != 0; i++) {
        if ((uint8_t)s[i] != (uint8_t)kw[i]) {
            return (uint8_t)s[i] < (uint8_t)kw[i] ? -1 : 1;
        }
    }
    if (i == len) {
        return kw[i] == 0 ? 0 : -1;
    }
    return 1;
}

void parse_name(vl_lexer_t *lex) {
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (is_tail_of_identifier(lex));

    lex->tok_kind = VL_TOKEN_NAME;
    for (size_t i = 0; i < sizeof(tok_kw) / sizeof(tok_kw[0]); i++) {
        int cmp = kw_compare(lex->vstr.buf, lex->vstr.len, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (vl_token_kind_t)(VL_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == VL_TOKEN_KW___DEBUG__) {
                lex->tok_kind = VL_STATE_VM(vl_optimise_value) == 0 ? VL_TOKEN_KW_TRUE : VL_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp < 0) {
            break; // sorted table: no later entry can match
        }
    }
}

void parse_number(vl_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = VL_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = VL_TOKEN_INTEGER;
        vl_lexer_char_t p = lex->chr1;
        if (is_char(lex, '0')
            && (p == 'b' || p == 'B' || p == 'o' || p == 'O' || p == 'x' || p == 'X')) {
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        vl_lexer_char_t c = lex->chr0;
        if ((c == 'e' || c == 'E') && !forced_integer) {
            lex->tok_kind = VL_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (c_is_alpha(c) || c_is_digit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = VL_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

// Operators and delimiters. Each group starts with a plain character; "eX" means a
// further X ends the token here, "cX" that a further X extends it and matching goes on
// with the entries after it. '!' and '.' are handled specially.
const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

const uint8_t tok_enc_kind[] = {
    VL_TOKEN_DEL_PAREN_OPEN, VL_TOKEN_DEL_PAREN_CLOSE,
    VL_TOKEN_DEL_BRACKET_OPEN, VL_TOKEN_DEL_BRACKET_CLOSE,
    VL_TOKEN_DEL_BRACE_OPEN, VL_TOKEN_DEL_BRACE_CLOSE,
    VL_TOKEN_DEL_COMMA, VL_TOKEN_DEL_SEMICOLON, VL_TOKEN_OP_TILDE,

    VL_TOKEN_DEL_COLON, VL_TOKEN_OP_ASSIGN,
    VL_TOKEN_OP_LESS, VL_TOKEN_OP_LESS_EQUAL, VL_TOKEN_OP_DBL_LESS, VL_TOKEN_DEL_DBL_LESS_EQUAL,
    VL_TOKEN_OP_MORE, VL_TOKEN_OP_MORE_EQUAL, VL_TOKEN_OP_DBL_MORE, VL_TOKEN_DEL_DBL_MORE_EQUAL,
    VL_TOKEN_OP_STAR, VL_TOKEN_DEL_STAR_EQUAL, VL_TOKEN_OP_DBL_STAR, VL_TOKEN_DEL_DBL_STAR_EQUAL,
    VL_TOKEN_OP_PLUS, VL_TOKEN_DEL_PLUS_EQUAL,
    VL_TOKEN_OP_MINUS, VL_TOKEN_DEL_MINUS_EQUAL, VL_TOKEN_DEL_MINUS_MORE,
    VL_TOKEN_OP_AMPERSAND, VL_TOKEN_DEL_AMPERSAND_EQUAL,
    VL_TOKEN_OP_PIPE, VL_TOKEN_DEL_PIPE_EQUAL,
    VL_TOKEN_OP_SLASH, VL_TOKEN_DEL_SLASH_EQUAL, VL_TOKEN_OP_DBL_SLASH, VL_TOKEN_DEL_DBL_SLASH_EQUAL,
    VL_TOKEN_OP_PERCENT, VL_TOKEN_DEL_PERCENT_EQUAL,
    VL_TOKEN_OP_CARET, VL_TOKEN_DEL_CARET_EQUAL,
    VL_TOKEN_OP_AT, VL_TOKEN_DEL_AT_EQUAL,
    VL_TOKEN_DEL_EQUAL, VL_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per encoded operator");

void parse_operator(vl_lexer_t *lex) {
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    for (; *t != 0 && !is_char(lex, (uint8_t)*t); t += 1) {
        if (*t == 'e' || *t == 'c') {
            t += 1;
        }
        tok_enc_index += 1;
    }

    next_char(lex);

    if (*t == 0) {
        // A character that starts no token (also a NUL byte).
        lex->tok_kind = VL_TOKEN_INVALID;
        return;
    }
    if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = VL_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = VL_TOKEN_INVALID;
        }
        return;
    }
    if (*t == '.') {
        if (is_char_and(lex, '.', '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = VL_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = VL_TOKEN_DEL_PERIOD;
        }
        return;
    }

    // Walk the group's e/c pairs, taking the longest match.
    t += 1;
    size_t kind_index = tok_enc_index;
    size_t entry = tok_enc_index;
    for (; *t == 'e' || *t == 'c'; t += 2) {
        entry += 1;
        if (*t == 'e') {
            if (is_char(lex, (uint8_t)t[1])) {
                next_char(lex);
                kind_index = entry;
                break;
            }
        } else {
            if (!is_char(lex, (uint8_t)t[1])) {
                break;
            }
            next_char(lex);
            kind_index = entry;
        }
    }
    lex->tok_kind = (vl_token_kind_t)tok_enc_kind[kind_index];

    if (lex->tok_kind == VL_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == VL_TOKEN_DEL_BRACKET_OPEN
        || lex->tok_kind == VL_TOKEN_DEL_BRACE_OPEN) {
        lex->nested_bracket_level += 1;
    } else if (lex->tok_kind == VL_TOKEN_DEL_PAREN_CLOSE
               || lex->tok_kind == VL_TOKEN_DEL_BRACKET_CLOSE
               || lex->tok_kind == VL_TOKEN_DEL_BRACE_CLOSE) {
        lex->nested_bracket_level -= 1;
    }
}

} // namespace

void vl_lexer_to_next(vl_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // The string token that collected the f-string arguments has been consumed: the
        // next tokens come from ".format(args...)".
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);

    bool had_physical_newline = skip_whitespace(lex, true);

    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = VL_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = VL_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        skip_whitespace(lex, false);
        lex->tok_kind = VL_TOKEN_NEWLINE;

        size_t num_spaces = is_end(lex) ? 0 : lex->column - 1;
        if (num_spaces == indent_top(lex)) {
            // same block
        } else if (num_spaces > indent_top(lex)) {
            if (indent_push(lex, num_spaces)) {
                lex->emit_dent += 1;
            } else {
                // Deeper than the stack's 16-bit columns: an error, never a truncated
                // column that could match a different block. Reported at the line that
                // is indented so deep.
                lex->tok_kind = VL_TOKEN_INVALID;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        } else {
            while (num_spaces < indent_top(lex)) {
                indent_pop(lex);
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                // Reported at the line that dedents to no outer level.
                lex->tok_kind = VL_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = VL_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_literals(lex);
    } else if (is_head_of_identifier(lex)) {
        parse_name(lex);
    } else if (is_digit(lex) || (is_char(lex, '.') && is_following_digit(lex))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

vl_lexer_t *vl_lexer_new(qstr src_name, vl_reader_t reader) {
    vl_lexer_t *lex = m_new0(vl_lexer_t, 1);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2; // three advances bring it to 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = INDENT_LEVEL_INIT;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, VSTR_INIT);
    vstr_init(&lex->fstring_args, 0);
    lex->fstring_args_idx = 0;

    // The window starts as end of input, so that an empty source gives no newline.
    lex->chr0 = lex->chr1 = lex->chr2 = VL_LEXER_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);

    vl_lexer_to_next(lex);

    // An indented first line fails in the parser with "unexpected indent".
    if (lex->tok_column != 1 && lex->tok_kind != VL_TOKEN_NEWLINE) {
        lex->tok_kind = VL_TOKEN_INDENT;
    }
    return lex;
}

vl_lexer_t *vl_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    vl_reader_t reader;
    vl_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return vl_lexer_new(src_name, reader);
}

void vl_lexer_free(vl_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(vl_lexer_t, lex);
}

const char *vl_token_kind_name(unsigned kind) {
    static const char *const names[] = {
        "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING",
        "NEWLINE", "INDENT", "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES",
        "ELLIPSIS",
        "KW_FALSE", "KW_NONE", "KW_TRUE", "KW___DEBUG__", "KW_AND", "KW_AS", "KW_ASSERT",
        "KW_ASYNC", "KW_AWAIT", "KW_BREAK", "KW_CLASS", "KW_CONTINUE", "KW_DEF", "KW_DEL",
        "KW_ELIF", "KW_ELSE", "KW_EXCEPT", "KW_FINALLY", "KW_FOR", "KW_FROM", "KW_GLOBAL",
        "KW_IF", "KW_IMPORT", "KW_IN", "KW_IS", "KW_LAMBDA", "KW_NONLOCAL", "KW_NOT", "KW_OR",
        "KW_PASS", "KW_RAISE", "KW_RETURN", "KW_TRY", "KW_WHILE", "KW_WITH", "KW_YIELD",
        "OP_ASSIGN", "OP_TILDE", "OP_LESS", "OP_MORE", "OP_DBL_EQUAL", "OP_LESS_EQUAL",
        "OP_MORE_EQUAL", "OP_NOT_EQUAL", "OP_PIPE", "OP_CARET", "OP_AMPERSAND", "OP_DBL_LESS",
        "OP_DBL_MORE", "OP_PLUS", "OP_MINUS", "OP_STAR", "OP_AT", "OP_DBL_SLASH", "OP_SLASH",
        "OP_PERCENT", "OP_DBL_STAR",
        "DEL_PIPE_EQUAL", "DEL_CARET_EQUAL", "DEL_AMPERSAND_EQUAL", "DEL_DBL_LESS_EQUAL",
        "DEL_DBL_MORE_EQUAL", "DEL_PLUS_EQUAL", "DEL_MINUS_EQUAL", "DEL_STAR_EQUAL",
        "DEL_AT_EQUAL", "DEL_DBL_SLASH_EQUAL", "DEL_SLASH_EQUAL", "DEL_PERCENT_EQUAL",
        "DEL_DBL_STAR_EQUAL",
        "DEL_PAREN_OPEN", "DEL_PAREN_CLOSE", "DEL_BRACKET_OPEN", "DEL_BRACKET_CLOSE",
        "DEL_BRACE_OPEN", "DEL_BRACE_CLOSE", "DEL_COMMA", "DEL_COLON", "DEL_PERIOD",
        "DEL_SEMICOLON", "DEL_EQUAL", "DEL_MINUS_MORE",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == VL_TOKEN_NUMBER_OF, "one name per kind");
    if (kind >= VL_TOKEN_NUMBER_OF) {
        return "?";
    }
    return names[kind];
}
