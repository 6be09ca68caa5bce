// Number text: the integer parser (int(), integer literals, compiled module files) and the
// decimal parser (float(), complex(), float and imaginary literals, JSON, settings).
#pragma once

#include <cstddef>

#include "py/obj.h"

struct vl_lexer_t;

// Parses an integer in `base` (0: from the prefix, else 2 to 36) with optional white
// space around it, one sign and `_` separators. Returns a small integer or an int object.
// Invalid text raises ValueError, or SyntaxError at the lexer's token when `lex` is given.
vl_obj_t vl_parse_num_integer(const char *str, size_t len, int base, vl_lexer_t *lex);

// Consumes a base prefix (0x, 0o, 0b) when it agrees with *base (0 or the same base) and
// returns the characters consumed (0 or 2). With *base 0: a leading 0 without a prefix
// gives the marker base 1 (only zeros may follow), no leading 0 gives 10.
size_t vl_parse_num_base(const char *str, size_t len, int *base);

// Parses a decimal number: a float, or with allow_imag a `j` suffix making it imaginary,
// with force_complex a complex result (and a second imaginary part, "1+2j").
vl_obj_t vl_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vl_lexer_t *lex);

// Reads [digits][.digits][(e|E)[+|-]digits] from str; returns the position after it, or
// null when an exponent marker is not followed by digits. When no mantissa digit is
// present nothing is consumed (the result is str and *result 0).
const char *vl_parse_float_internal(const char *str, size_t len, vl_float_t *result);

// num * 10^dec_exp.
vl_float_t vl_decimal_exp(vl_float_t num, int dec_exp);
