// The binary item codec (see py/binary.h).
#include "py/binary.h"

#include <bit>
#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

// Every size here is fixed by the typecode alone, so 'l' and 'L' take 4 bytes in native mode too.
// The mode decides only which typecodes are accepted and what alignment is reported. Callers that
// don't need the alignment pass a null palign.
size_t vl_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = 0;
    bool native = struct_type == VL_BINARY_NATIVE;
    if (!native && struct_type != '<' && struct_type != '>') {
        vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
    }
    switch (val_type) {
        case VL_BYTEARRAY_TYPECODE:
            // Breaking out with size still 0 sends this code to the "bad typecode" error below, so
            // it is accepted in native mode only.
            if (!native) {
                break;
            }
            size = 1;
            break;
        case 'b':
        case 'B':
        case 'x':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            break;
    }
    if (size == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = native ? size : 1;
    }
    return size;
}

// Reads from the most significant byte to the least, whatever the byte order: little-endian input
// starts at its last byte and steps backwards. Bytes 34 12 (hex) give 0x1234 when little-endian
// and 0x3412 when big-endian. The size must be 1 to 8, since the first byte is located from it. An
// unsigned 8-byte value comes back with the same bits and may look negative, so the caller has to
// cast it.
long long vl_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    int delta;
    if (!big_endian) {
        delta = -1;
        src += size - 1;
    } else {
        delta = 1;
    }
    uint64_t val = 0;
    // At this point src is on the most significant byte, so its top bit is the sign. Starting from
    // all ones leaves the bytes above the item filled: a signed single byte 0xfe becomes -2 rather
    // than 254.
    if (is_signed && (*src & 0x80) != 0) {
        val = ~uint64_t(0);
    }
    for (size_t i = 0; i < size; i++) {
        val = (val << 8) | *src;
        src += delta;
    }
    return static_cast<long long>(val);
}

// Stores the low size bytes of val and drops the rest without a range check; callers that care
// must check first. Size may not exceed 8, as a larger one would shift by 64 bits or more.
void vl_binary_set_int(size_t size, bool big_endian, uint8_t *dest, uint64_t val) {
    for (size_t i = 0; i < size; i++) {
        dest[big_endian ? size - 1 - i : i] = uint8_t(val >> (8 * i));
    }
}

// ---- Half-precision floats -------------------------------------------------------------

uint16_t vl_binary_float_to_half(float f) {
    uint32_t u = std::bit_cast<uint32_t>(f);
    uint16_t sign = uint16_t((u >> 16) & 0x8000);
    int e = int((u >> 23) & 0xff);
    uint32_t mant = u & 0x7fffff;
    if (e == 255) {
        // Infinity keeps a zero mantissa; a NaN keeps its top bits and stays a NaN.
        uint16_t m = uint16_t(mant >> 13);
        // A NaN whose set bits all lie in the 13 dropped ones would otherwise turn into infinity:
        // 0x7f800001 becomes 0x7e00 instead of 0x7c00.
        if (mant != 0 && m == 0) {
            m = 0x200;
        }
        return uint16_t(sign | 0x7c00 | m);
    }
    if (e <= 100) {
        // Below half the smallest subnormal (float subnormals and zero included).
        return sign;
    }
    if (e >= 113) {
        if (e >= 143) {
            return uint16_t(sign | 0x7c00);
        }
        // Exponent and mantissa in one word, so that the rounding carry moves into the
        // exponent (and from the largest finite value to infinity).
        uint32_t h = (uint32_t(e - 112) << 10) | (mant >> 13);
        // Adds the first dropped bit, so an exact tie rounds away from zero. For 65520 the word is
        // 0x7bff and that bit is 1, which gives 0x7c00, infinity.
        h += (mant >> 12) & 1;
        if (h >= 0x7c00) {
            h = 0x7c00;
        }
        return uint16_t(sign | h);
    }
    // Subnormal half: the value over 2^-24, rounded by the first bit shifted out; a
    // result of 0x400 is the smallest normal half, as encoded.
    uint32_t full = mant | 0x800000;
    unsigned shift = unsigned(126 - e); // 14 (e = 112) to 25 (e = 101)
    // Ties round away from zero here too. At e = 102 with a zero mantissa, 2^-25, the shift is 24:
    // the quotient is 0 and the rounding bit 1, giving the smallest subnormal.
    uint32_t h = (full >> shift) + ((full >> (shift - 1)) & 1);
    return uint16_t(sign | h);
}

float vl_binary_half_to_float(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t u;
    if (e == 31) {
        u = sign | 0x7f800000u | (mant << 13);
    } else if (e == 0) {
        if (mant == 0) {
            u = sign;
        } else {
            // Normalise: shift until bit 9 is set, then drop that leading bit.
            uint32_t fe = 112;
            // Ends because mant is nonzero here. For h = 1 it shifts nine times, so fe drops from
            // 112 to 103 and the result is 2^-24.
            while ((mant & 0x200) == 0) {
                mant <<= 1;
                fe--;
            }
            mant = (mant << 1) & 0x3ff;
            u = sign | (fe << 23) | (mant << 13);
        }
    } else {
        u = sign | ((e + 112) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(u);
}

// ---- Items -----------------------------------------------------------------------------

namespace {

vl_obj_t int_result(long long v, bool is_signed) {
    if (is_signed) {
        if (vl_small_int_fits(v)) {
            return vl_obj_new_small_int(vl_int_t(v));
        }
        return vl_obj_new_int_from_ll(v);
    }
    unsigned long long u = static_cast<unsigned long long>(v);
    // Compared as unsigned, so that an 8-byte value with its top bit set counts as large, not as a
    // negative small int.
    if (u <= static_cast<unsigned long long>(VL_SMALL_INT_MAX)) {
        return vl_obj_new_small_int(vl_int_t(u));
    }
    return vl_obj_new_int_from_ull(u);
}

} // namespace

vl_obj_t vl_binary_get_val_item(char typecode, bool big_endian, const uint8_t *p) {
    switch (typecode) {
        case 'e':
            // The float codes fetch their bytes as an unsigned integer and reinterpret the bits,
            // so byte order is handled in one place.
            return vl_obj_new_float(vl_binary_half_to_float(uint16_t(vl_binary_get_int(2, false, big_endian, p))));
        case 'f':
            return vl_obj_new_float(std::bit_cast<float>(uint32_t(vl_binary_get_int(4, false, big_endian, p))));
        case 'd':
            return vl_obj_new_float(
                vl_float_t(std::bit_cast<double>(uint64_t(vl_binary_get_int(8, false, big_endian, p)))));
        default: {
            // Native mode is passed just to look up the size, and it also admits the bytearray
            // code; byte order comes from big_endian alone.
            size_t size = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
            bool is_signed = vl_binary_is_signed(typecode);
            return int_result(vl_binary_get_int(size, is_signed, big_endian, p), is_signed);
        }
    }
}

void vl_binary_set_val_item(char typecode, bool big_endian, uint8_t *p, vl_obj_t val) {
    switch (typecode) {
        case 'e':
            vl_binary_set_int(2, big_endian, p, vl_binary_float_to_half(vl_obj_get_float(val)));
            return;
        case 'f':
            vl_binary_set_int(4, big_endian, p, std::bit_cast<uint32_t>(float(vl_obj_get_float(val))));
            return;
        case 'd':
            vl_binary_set_int(8, big_endian, p, std::bit_cast<uint64_t>(double(vl_obj_get_float(val))));
            return;
        default:
            break;
    }
    size_t size = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
    bool is_signed = vl_binary_is_signed(typecode);
    if (vl_obj_is_int(val) && !vl_obj_is_small_int(val)) {
        // An int object: range test, then its own two's-complement bytes.
        vl_obj_int_buffer_overflow_check(val, size, is_signed);
        vl_obj_int_to_bytes_impl(val, big_endian, size, p);
        return;
    }
    // Small ints arrive here, as does whatever non-int object vl_obj_get_int can convert. The
    // range check runs before any byte is written.
    vl_int_t v = vl_obj_get_int(val);
    vl_small_int_buffer_overflow_check(v, size, is_signed);
    uint64_t wide = uint64_t(int64_t(v)); // sign extension fills the high bytes
    if (!is_signed && v >= 0) {
        wide = uint64_t(uint32_t(v));
    }
    vl_binary_set_int(size, big_endian, p, wide);
}

// The index counts items, not bytes, and the caller must keep it within the array. Array items are
// read as little-endian, matching the setters below.
vl_obj_t vl_binary_get_val_array(char typecode, const void *items, size_t index) {
    size_t size = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
    return vl_binary_get_val_item(typecode, false, static_cast<const uint8_t *>(items) + index * size);
}

void vl_binary_set_val_array(char typecode, void *items, size_t index, vl_obj_t val) {
    size_t size = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
    vl_binary_set_val_item(typecode, false, static_cast<uint8_t *>(items) + index * size, val);
}

// Takes a plain integer, so no object is needed, and keeps only the low bytes that fit: 300 stored
// as 'B' becomes 44.
void vl_binary_set_val_array_from_int(char typecode, void *items, size_t index, vl_int_t val) {
    size_t size = vl_binary_get_size(VL_BINARY_NATIVE, typecode, nullptr);
    vl_binary_set_int(size, false, static_cast<uint8_t *>(items) + index * size, uint64_t(int64_t(val)));
}

namespace {

// Rounds up the offset from p_base, not the address itself, so the layout doesn't depend on where
// the buffer lies. Offset 5 with align 4 becomes 8. The mask works only for powers of two, which
// all the sizes are.
const uint8_t *align_ptr(char struct_type, size_t align, const uint8_t *p_base, const uint8_t *p) {
    if (struct_type == VL_BINARY_NATIVE && align > 1) {
        size_t off = size_t(p - p_base);
        off = (off + align - 1) & ~(align - 1);
        return p_base + off;
    }
    return p;
}

} // namespace

// Moves *ptr past both the padding and the item, so successive calls walk through a packed record.
// In native mode a 'b' followed by an 'i' reads offset 0, then offset 4, and leaves *ptr at 8.
// Only '>' selects big-endian; native mode reads little-endian.
vl_obj_t vl_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr) {
    size_t align;
    size_t size = vl_binary_get_size(struct_type, val_type, &align);
    const uint8_t *p = align_ptr(struct_type, align, p_base, *ptr);
    *ptr = p + size;
    return vl_binary_get_val_item(val_type, struct_type == '>', p);
}

void vl_binary_set_val(char struct_type, char val_type, vl_obj_t val, uint8_t *p_base, uint8_t **ptr) {
    size_t align;
    size_t size = vl_binary_get_size(struct_type, val_type, &align);
    // The cast only restores the write access that align_ptr's const signature hides, as the
    // pointer came from the mutable *ptr.
    uint8_t *p = const_cast<uint8_t *>(align_ptr(struct_type, align, p_base, *ptr));
    *ptr = p + size;
    // By now *ptr has already moved on, so it stays advanced even if converting val raises.
    vl_binary_set_val_item(val_type, struct_type == '>', p, val);
}
