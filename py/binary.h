// The binary item codec shared by `array`, `bytearray`, `memoryview` and `struct`: item
// sizes and alignment per typecode, reading and writing integers of 1 to 8 bytes in either
// byte order with range checks, and the float formats (half, single, double).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The internal typecode of a bytearray's items (bytes, printed as bytes).
inline constexpr char VL_BYTEARRAY_TYPECODE = 1;

// Struct types: '@' native (little-endian, aligned), '<' little-endian packed, '>' big-
// endian packed.
inline constexpr char VL_BINARY_NATIVE = '@';

// Size in bytes of one item of `val_type` under `struct_type`; *palign (may be null) gets
// its alignment (1 for '<' and '>'). Any other typecode or struct type: ValueError "bad
// typecode".
size_t vl_binary_get_size(char struct_type, char val_type, size_t *palign);

// True for a typecode whose values are signed (lower-case letters; the bytearray code is
// unsigned).
inline bool vl_binary_is_signed(char typecode) {
    return typecode > 'Z';
}
inline bool vl_binary_is_float(char typecode) {
    return typecode == 'e' || typecode == 'f' || typecode == 'd';
}

// The integer of `size` bytes (1 to 8) at src: bytes most-significant first for big-endian,
// sign-extended from the top byte when is_signed.
long long vl_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// Writes the low `size` bytes (1 to 8) of val in the given byte order.
void vl_binary_set_int(size_t size, bool big_endian, uint8_t *dest, uint64_t val);

// Half-precision conversions. Rounding adds the first dropped bit and carries into the
// exponent; values from 65520 up become infinity, tiny values signed zero or a subnormal.
uint16_t vl_binary_float_to_half(float f);
float vl_binary_half_to_float(uint16_t h);

// The value of one item (small int, int object or float) read from bytes at p.
vl_obj_t vl_binary_get_val_item(char typecode, bool big_endian, const uint8_t *p);
// Writes the value of `val` as one item of `typecode` at p, with the range checks
// (OverflowError "value must fit in %d byte(s)"); the float codes take any number.
void vl_binary_set_val_item(char typecode, bool big_endian, uint8_t *p, vl_obj_t val);

// Native-order item `index` of an array's storage.
vl_obj_t vl_binary_get_val_array(char typecode, const void *items, size_t index);
void vl_binary_set_val_array(char typecode, void *items, size_t index, vl_obj_t val);
// Stores a machine integer (no range check beyond truncation to the item size); not for
// float codes.
void vl_binary_set_val_array_from_int(char typecode, void *items, size_t index, vl_int_t val);

// struct: reads / writes one item at *ptr (advanced past it). With the native type the
// item is first aligned relative to p_base.
vl_obj_t vl_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr);
void vl_binary_set_val(char struct_type, char val_type, vl_obj_t val, uint8_t *p_base, uint8_t **ptr);
