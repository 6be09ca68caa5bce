// The text types `str` and `bytes`: constructors, accessors, printed forms, the byte-string
// methods shared with `bytearray` (and the two of `array`), formatting and the in-memory
// streams StringIO/BytesIO.
//
// A text value is an interned string (a handle with an id, no memory) or a vl_obj_str_t.
// Both forms behave alike to Python code and every function here accepts both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"

// ---- Construction ----------------------------------------------------------------------

// Checks UTF-8 (UnicodeError without a message when invalid); the interned handle when the
// text is interned, else a new str owning a copy. (vl_obj_new_str is declared in obj.h.)
vl_obj_t vl_obj_new_str_from_cstr(const char *s);
// Interns the bytes; no UTF-8 check.
vl_obj_t vl_obj_new_str_via_qstr(const char *data, size_t len);
// str -> vl_obj_new_str; bytearray -> a new bytearray with a copy; any other -> bytes.
vl_obj_t vl_obj_new_str_of_type(const vl_obj_type_t *type, const uint8_t *data, size_t len);
// Takes over the buffer of vstr (left without one). For str: the interned handle when the
// content is interned. No UTF-8 check.
vl_obj_t vl_obj_new_str_type_from_vstr(const vl_obj_type_t *type, vstr_t *vstr);
// UTF-8 check (UnicodeError), then vl_obj_new_str_type_from_vstr(str).
vl_obj_t vl_obj_new_str_from_vstr(vstr_t *vstr);
// For text known to be valid UTF-8.
vl_obj_t vl_obj_new_str_from_utf8_vstr(vstr_t *vstr);
vl_obj_t vl_obj_new_bytes(const uint8_t *data, size_t len);
vl_obj_t vl_obj_new_bytes_from_vstr(vstr_t *vstr);
vl_obj_t vl_obj_new_bytes_of_zeros(size_t len);

// The shared empty bytes object.
extern const vl_obj_str_t vl_const_empty_bytes_obj;
#define vl_const_empty_bytes (vl_obj_from_ptr(&vl_const_empty_bytes_obj))

// ---- Access ----------------------------------------------------------------------------

// True for an interned string or an object whose type's binary operation is the text one
// (str, bytes).
bool vl_obj_is_str_or_bytes(vl_obj_t o);
// Bytes and byte length of an interned string or a str, bytes or bytearray object (the
// array record keeps its len and items where the text record keeps len and data). The
// type is not checked.
const char *vl_obj_str_get_data_no_check(vl_obj_t o, size_t *len);
// A 0-terminated text of a str or bytes value (else the implicit-conversion TypeError).
const char *vl_obj_str_get_str(vl_obj_t o);
// vl_obj_str_get_data (checked), then interning; returns the interned handle.
vl_obj_t vl_obj_str_intern_checked(vl_obj_t o);
// The number of characters of a str value (bytes for other values).
size_t vl_obj_str_charlen(vl_obj_t o);

// TypeError "can't convert '%q' object to %q implicitly".
VL_NORETURN void vl_str_bad_implicit_conversion(vl_obj_t o);
// Accepts arg when its type is self_type, or when both are bytes-like (bytes, bytearray)
// and one of them is a bytearray; else the implicit-conversion TypeError.
void vl_str_check_arg_type(const vl_obj_type_t *self_type, vl_obj_t arg);

// Pointer to the byte that index `index` denotes (code points for str, bytes otherwise);
// for a slice bound, positions off either end are clamped.
const uint8_t *vl_str_index_to_ptr(const vl_obj_type_t *type, const uint8_t *data, size_t len, vl_obj_t index,
                                   bool is_slice);
// First (direction > 0) or last (direction <= 0) match of needle in haystack, or null.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction);

// Number of characters before ptr.
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);

// ---- Printing --------------------------------------------------------------------------

// The quoted body (quote character included) of a text; also used for bytearray.
void vl_str_print_quoted(const vl_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
// JSON form: double quotes, \" \\ \n \r \t and \u00XX for other control bytes.
void vl_str_print_json(const vl_print_t *print, const uint8_t *data, size_t len);

// ---- Operators, methods, formatting -----------------------------------------------------

vl_obj_t vl_obj_str_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
// The `format` method: args[0] is the format (str or bytes).
vl_obj_t vl_obj_str_format(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs);
// Appends the expansion of fmt[0, top) to result; args[0] is the format object, args[1..]
// the positional arguments; *arg_i is the automatic field counter (-1 after a manual one).
void vl_obj_str_format_helper(vstr_t *result, const char *fmt, const char *top, int *arg_i, size_t n_args,
                              const vl_obj_t *args, vl_map_t *kwargs);
// `fmt % args` for a str or bytes format.
vl_obj_t vl_obj_str_modulo_format(vl_obj_t fmt, vl_obj_t args);

// hex([sep]) with a result of `type`; fromhex(data) giving an object of the class `type_in`.
vl_obj_t vl_obj_bytes_hex(size_t n_args, const vl_obj_t *args, const vl_obj_type_t *type);
vl_obj_t vl_obj_bytes_fromhex(vl_obj_t type_in, vl_obj_t data);

// Method tables. The one ordered table of 32 methods (append and extend of the array
// layer, then hex .. islower, then encode) seen through windows:
//   array: 1-2, bytearray: 1-31, bytes: 3-31, str: 6-32.
// The bytearray and array types use the first two dicts as their locals.
extern const vl_obj_dict_t vl_obj_array_locals_dict;
extern const vl_obj_dict_t vl_obj_bytearray_locals_dict;
extern const vl_obj_dict_t vl_obj_bytes_locals_dict;
extern const vl_obj_dict_t vl_obj_str_locals_dict;

// Methods by themselves (every one takes self first; self may be a str, bytes or bytearray).
extern const vl_obj_fun_builtin_var_t vl_str_find_obj, vl_str_rfind_obj, vl_str_index_obj, vl_str_rindex_obj;
extern const vl_obj_fun_builtin_var_t vl_str_split_obj, vl_str_rsplit_obj, vl_str_startswith_obj,
    vl_str_endswith_obj, vl_str_strip_obj, vl_str_lstrip_obj, vl_str_rstrip_obj, vl_str_replace_obj,
    vl_str_count_obj, vl_str_hex_obj, vl_str_decode_obj, vl_str_encode_obj, vl_str_format_obj,
    vl_str_splitlines_obj;
extern const vl_obj_fun_builtin_fixed_t vl_str_join_obj, vl_str_partition_obj, vl_str_rpartition_obj,
    vl_str_center_obj, vl_str_lower_obj, vl_str_upper_obj, vl_str_isspace_obj, vl_str_isalpha_obj,
    vl_str_isdigit_obj, vl_str_isupper_obj, vl_str_islower_obj;

// The bytes constructor's conversion of one argument (bytes(x)): used by bytearray too.
vl_obj_t vl_obj_bytes_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);

// ---- In-memory streams -----------------------------------------------------------------

struct vl_obj_stringio_t {
    vl_obj_base_t base;
    vstr_t *vstr; // null once closed
    size_t pos;
    vl_obj_t ref_obj; // str/bytes whose bytes the buffer borrows, or null
};

extern const vl_obj_type_t vl_type_stringio;
extern const vl_obj_type_t vl_type_bytesio;
// The io module (StringIO, BytesIO; open and the file types join from the file layer).
extern const vl_obj_module_t vl_module_io;
