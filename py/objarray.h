// `array`, `bytearray` and `memoryview`: one record for all three.
//
// For an array or bytearray, `items` is its own heap block that the collector does not
// scan (or, for a bytearray made over a caller's memory, that memory: it is copied into a
// block of its own the first time it must grow), `len` items are in use and `free` spare
// slots follow them. For a memoryview, `obj` is the viewed object and `free` the offset,
// in items of the view's typecode, of its first item: every access asks the viewed object
// for its buffer again, so a view of a bytearray or array that has since grown (moved) or
// shrunk never reads or writes memory the object no longer owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct vl_obj_array_t {
    vl_obj_base_t base;
    // Low 7 bits: the typecode (VL_BYTEARRAY_TYPECODE for a bytearray). Bit 7: writable (a
    // memoryview) or borrowed storage (an array or bytearray over a caller's memory).
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    union {
        void *items;
        vl_obj_t obj;
    };
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vl_obj_array_t) == 16, "an array record is one 16-byte block");
#endif

inline constexpr size_t VL_ARRAY_TYPECODE_MASK = 0x7f;
inline constexpr size_t VL_ARRAY_FLAG_BIT = 0x80; // writable view / borrowed storage
inline constexpr size_t VL_ARRAY_FREE_MAX = 0xffffff;

extern const vl_obj_type_t vl_type_array;
extern const vl_obj_type_t vl_type_bytearray;
extern const vl_obj_type_t vl_type_memoryview;

// A new array of n zeroed items.
vl_obj_t vl_obj_new_array(char typecode, size_t n);
// A new bytearray holding a copy of the n bytes at items (null: zeros).
vl_obj_t vl_obj_new_bytearray(size_t n, const void *items);
// A bytearray over the caller's n bytes at items (not copied): the caller keeps the memory
// valid while the object is reachable; the bytearray copies it when it must grow.
vl_obj_t vl_obj_new_bytearray_by_ref(size_t n, void *items);
// A bytearray that takes over a heap block (not scanned) of n bytes from m_new_data.
vl_obj_t vl_obj_new_bytearray_take(size_t n, void *block);
// memoryview(obj): TypeError when obj has no buffer.
vl_obj_t vl_obj_new_memoryview_of(vl_obj_t obj);

// array.append(x) and array.extend(iterable), for array and bytearray.
extern const vl_obj_fun_builtin_fixed_t vl_array_append_obj;
extern const vl_obj_fun_builtin_fixed_t vl_array_extend_obj;

// The `array` module.
extern const vl_obj_module_t vl_module_array;
