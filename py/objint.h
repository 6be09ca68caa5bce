// The `int` type: small integers live in the handle (31 bits); anything larger is an int
// object holding an arbitrary-precision number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/mpz.h"
#include "py/obj.h"

struct vl_obj_int_t {
    vl_obj_base_t base;
    mpz_t mpz;
};

#if defined(__i386__)
static_assert(sizeof(vl_obj_int_t) == 16, "an int object is one 16-byte block");
#endif

// ---- construction ----------------------------------------------------------------------
// vl_obj_new_int and vl_obj_new_int_from_uint (py/obj.h) give a small integer when the
// value fits. These always make an int object:
vl_obj_t vl_obj_new_int_from_ll(long long val);
vl_obj_t vl_obj_new_int_from_ull(unsigned long long val);
// Truncates toward zero; NaN: ValueError, infinity: OverflowError.
vl_obj_t vl_obj_new_int_from_float(vl_float_t val);
// Parses digits of `base` (and `_`) at *str, advancing *str past the characters used.
vl_obj_t vl_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);
// The unsigned value of len bytes.
vl_obj_t vl_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
// A new int object holding zero.
vl_obj_int_t *vl_obj_int_new_mpz();

// ---- access ----------------------------------------------------------------------------
// The value when |value| < 2^31, else OverflowError "overflow converting long int to
// machine word". o is a small integer or an int object.
vl_int_t vl_obj_int_get_checked(vl_obj_t o);
// The value modulo 2^32.
vl_int_t vl_obj_int_get_truncated(vl_obj_t o);
// The value as a 64-bit word, with the same OverflowError when it does not fit.
long long vl_obj_int_get_ll_checked(vl_obj_t o);
int vl_obj_int_sign(vl_obj_t o);
vl_float_t vl_obj_int_as_float_impl(vl_obj_t o);
inline vl_float_t vl_obj_int_as_float(vl_obj_t o) {
    return vl_obj_int_as_float_impl(o);
}

// Bytes the text of an integer of num_bits bits needs in `base` (2 to 16), with the
// prefix and a separator every 3 (base 10) or 4 digits when comma is not 0, including sign,
// terminator and one spare byte.
size_t vl_int_format_size(size_t num_bits, int base, const char *prefix, char comma);
// The text of o in base 2 to 16. *buf / *buf_size is the caller's buffer; when it is too
// small a heap buffer is allocated and returned through them (the caller frees it when it
// is not its own). Returns the first character; *fmt_size gets the length.
char *vl_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vl_obj_t o, int base,
                           const char *prefix, char base_char, char comma);
// Decimal text.
void vl_obj_int_print(const vl_print_t *print, vl_obj_t o);

// ---- the type's slots ------------------------------------------------------------------
vl_obj_t vl_obj_int_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
void vl_obj_int_print_slot(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind);
// Operations on an int object (small integers are handled by py/smallint.h).
vl_obj_t vl_obj_int_unary_op(vl_unary_op_t op, vl_obj_t o);
// lhs is an int (small or object); rhs anything.
vl_obj_t vl_obj_int_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
vl_obj_t vl_obj_int_binary_op_extra_cases(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);

// ---- bytes -----------------------------------------------------------------------------
// OverflowError "value must fit in %d byte(s)" when o does not fit nbytes.
void vl_obj_int_buffer_overflow_check(vl_obj_t o, size_t nbytes, bool is_signed);
void vl_small_int_buffer_overflow_check(vl_int_t v, size_t nbytes, bool is_signed);
// The low len bytes of o's two's-complement form.
void vl_obj_int_to_bytes_impl(vl_obj_t o, bool big_endian, size_t len, uint8_t *buf);
