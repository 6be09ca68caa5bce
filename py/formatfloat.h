// Float text: the shortest decimal form (at most 9 significant digits) that reads back as
// the same 30-bit float, with further requested precision padded with zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

// Writes f into buf (at least 19 bytes, 0-terminated) and returns the text's length.
// fmt: 'e', 'f' or 'g' (any other letter acts as 'e'); upper case gives an upper-case
// exponent letter and INF/NAN. prec: negative for the default 6, 99 for the repr form (9
// significant digits, exponent notation from 1e16), otherwise the precision. sign: 0, '+'
// or ' ', written before a non-negative value.
int vl_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// Format kinds of the digit writer.
enum : unsigned {
    VL_FMT_FLAG_EXP = 1,
    VL_FMT_FLAG_GENERAL = 2,
    VL_FMT_FLAG_FIXED = 4,
    VL_FMT_FLAG_UPPER = 0x20,
};

// The digit writer: writes the `num_digits`-digit integer `mantissa` (which rounding may
// have carried up to `mantissa_cap` = 10^num_digits) followed by `trailing_zeros` zeros, as
// a number whose first digit has the decimal weight 10^e, in the layout that `flags`
// selects, with `prec` digits after the point (fixed and exponent formats) or `prec`
// significant digits (general format, exponent notation from e >= `switch_limit` or
// e < -4). Writes at most up to `end` (exclusive, room for the terminator included) and
// returns the position after the text, which is 0-terminated.
char *vl_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *s, char *end, int num_digits,
                         int switch_limit, int trailing_zeros, int prec, int e, unsigned flags);
