// MessagePack: values to bytes and back. Both directions recurse and check the native
// stack, so deeply nested data ends in RuntimeError instead of overrunning the stack;
// lengths read from the stream are never trusted for allocation (data is read in pieces
// and containers grow as their items arrive).
#include "shared-module/msgpack/__init__.h"

#include <bit>
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objseq.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stream.h"

namespace {

// State of one pack or unpack call, passed down through the recursion. The stream functions are
// looked up once, and errcode holds a meaningful value only after one of them returned
// VL_STREAM_ERROR.
struct msgpack_stream_t {
    vl_obj_t stream_obj;
    vl_uint_t (*read)(vl_obj_t obj, void *buf, vl_uint_t size, int *errcode);
    vl_uint_t (*write)(vl_obj_t obj, const void *buf, vl_uint_t size, int *errcode);
    int errcode;
};

// ---- writing ---------------------------------------------------------------------------

void write_bytes(msgpack_stream_t *s, const void *buf, size_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    // A stream may accept fewer bytes than offered, so the rest is offered again until everything
    // is written.
    while (len > 0) {
        vl_uint_t n = s->write(s->stream_obj, p, vl_uint_t(len), &s->errcode);
        if (n == VL_STREAM_ERROR) {
            vl_raise_OSError(s->errcode);
        }
        // A stream that accepts nothing would keep this loop running forever, so it ends in
        // EOFError.
        if (n == 0) {
            vl_raise_msg(&vl_type_EOFError, nullptr);
        }
        p += n;
        len -= n;
    }
}

void write1(msgpack_stream_t *s, uint8_t b) {
    write_bytes(s, &b, 1);
}

// Writes a code byte and the low n bytes of v, highest first. n must be at most 4 to fit buf.
// Negative numbers arrive in two's complement: -100 with n = 1 gives the byte 9c.
void write_be(msgpack_stream_t *s, uint8_t code, uint32_t v, size_t n) {
    uint8_t buf[5];
    buf[0] = code;
    for (size_t i = 0; i < n; i++) {
        buf[1 + i] = uint8_t(v >> (8 * (n - 1 - i)));
    }
    write_bytes(s, buf, 1 + n);
}

// One of three consecutive codes with a 1-, 2- or 4-byte length.
void write_size(msgpack_stream_t *s, uint8_t code, size_t size) {
    // A str of 200 bytes (code d9) gets the header d9 c8, one of 300 bytes da 01 2c, and one of
    // 70000 bytes db 00 01 11 70.
    if (size < 256) {
        write_be(s, code, uint32_t(size), 1);
    } else if (size > 0xffff) {
        write_be(s, code + 2, uint32_t(size), 4);
    } else {
        write_be(s, code + 1, uint32_t(size), 2);
    }
}

// An integer in the small-integer range (also an int object holding such a value).
bool small_int_value(vl_obj_t obj, vl_int_t *x) {
    if (vl_obj_is_small_int(obj)) {
        *x = vl_obj_small_int_value(obj);
        return true;
    }
    // x is written by the conversion before its range is tested, so the caller may use it only
    // when the result is true.
    return vl_obj_is_type(obj, &vl_type_int) && mpz_as_int_checked(&vl_obj_to_ptr<vl_obj_int_t>(obj)->mpz, x) &&
           vl_small_int_fits(*x);
}

// Writes the header for obj and then its content, calling itself for list, tuple and dict items.
// Each header carries the final length or count and cannot be taken back, so an exception midway
// leaves a partial value in the stream.
void pack(vl_obj_t obj, msgpack_stream_t *s, vl_obj_t default_fn) {
    vl_cstack_check();
    vl_int_t x;
    if (small_int_value(obj, &x)) {
        // The value is its own code byte here: 5 becomes 05 and -5 becomes fb. Larger magnitudes
        // take the first signed format that holds them, so 200 is written as d1 00 c8.
        if (x >= -31 && x <= 127) {
            write1(s, uint8_t(x));
        } else if (x >= -128 && x <= 127) {
            write_be(s, 0xd0, uint32_t(x), 1);
        } else if (x >= -32768 && x <= 32767) {
            write_be(s, 0xd1, uint32_t(x), 2);
        } else {
            write_be(s, 0xd2, uint32_t(x), 4);
        }
    } else if (vl_obj_is_str(obj)) {
        size_t len;
        const char *data = vl_obj_str_get_data(obj, &len);
        // Up to 31 bytes the length sits in the low five bits of the code: "abc" starts with a3.
        // The length counts bytes, not characters.
        if (len <= 31) {
            write1(s, uint8_t(0xa0 | len));
        } else {
            write_size(s, 0xd9, len);
        }
        write_bytes(s, data, len);
    } else if (vl_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        const mod_msgpack_extype_obj_t *ext = vl_obj_to_ptr<const mod_msgpack_extype_obj_t>(obj);
        vl_buffer_info_t info;
        vl_get_buffer_raise(ext->data, &info, VL_BUFFER_READ);
        const size_t len = info.len;
        // Data of 1, 2, 4, 8 or 16 bytes has a code that implies the length. Other sizes, zero
        // included, need an explicit length: 3 bytes start with c7 03.
        switch (len) {
            case 1:
                write1(s, 0xd4);
                break;
            case 2:
                write1(s, 0xd5);
                break;
            case 4:
                write1(s, 0xd6);
                break;
            case 8:
                write1(s, 0xd7);
                break;
            case 16:
                write1(s, 0xd8);
                break;
            default:
                write_size(s, 0xc7, len);
                break;
        }
        // The type code follows the length, which is the order read_ext expects. Only its low byte
        // is kept, so -1 becomes ff.
        write1(s, uint8_t(ext->code));
        // The data is fetched again: writing may have run Python code.
        vl_get_buffer_raise(ext->data, &info, VL_BUFFER_READ);
        write_bytes(s, info.buf, info.len < len ? info.len : len);
    } else if (vl_obj_is_type(obj, &vl_type_tuple) || vl_obj_is_type(obj, &vl_type_list)) {
        size_t len;
        vl_obj_t *items;
        vl_obj_get_array(obj, &len, &items);
        if (len <= 15) {
            write1(s, uint8_t(0x90 | len));
        } else if (len <= 0xffff) {
            write_be(s, 0xdc, uint32_t(len), 2);
        } else {
            write_be(s, 0xdd, uint32_t(len), 4);
        }
        for (size_t i = 0; i < len; i++) {
            // The list may change while its items are packed (default may run code).
            vl_obj_get_array(obj, &len, &items);
            if (i >= len) {
                vl_raise_RuntimeError(VL_ERROR_TEXT("list changed size during iteration"));
            }
            pack(items[i], s, default_fn);
        }
    } else if (vl_obj_is_type(obj, &vl_type_dict)) {
        vl_map_t *map = &vl_obj_to_ptr<vl_obj_dict_t>(obj)->map;
        // The count goes out in the header before any pair, so exactly this many pairs must
        // follow.
        const size_t count = map->used;
        if (count < 16) {
            write1(s, uint8_t(0x80 | count));
        } else if (count <= 0xffff) {
            write_be(s, 0xde, uint32_t(count), 2);
        } else {
            write_be(s, 0xdf, uint32_t(count), 4);
        }
        size_t cur = 0, written = 0;
        vl_map_elem_t *elem;
        while ((elem = vl_map_iter_next(map, &cur)) != nullptr) {
            // Taken before the key is packed, because packing can run Python code that changes the
            // dict and makes elem stale.
            const vl_obj_t value = elem->value;
            pack(elem->key, s, default_fn);
            pack(value, s, default_fn);
            // Leaves before the iterator touches a map whose size has changed. A change during the
            // last pair does no harm, since written has already reached count; an earlier one
            // leaves it short and raises below.
            if (++written == count || map->used != count) {
                break;
            }
        }
        if (written != count) {
            vl_raise_RuntimeError(VL_ERROR_TEXT("dictionary changed size during iteration"));
        }
    } else if (vl_obj_is_float(obj)) {
        // The bit pattern is sent as a 32-bit float: 1.0 becomes ca 3f 80 00 00. bit_cast compiles
        // only while the runtime's float is 4 bytes wide.
        const uint32_t bits = std::bit_cast<uint32_t>(vl_obj_float_value(obj));
        write_be(s, 0xca, bits, 4);
    } else if (obj == vl_const_none) {
        write1(s, 0xc0);
    } else if (obj == vl_const_false) {
        write1(s, 0xc2);
    } else if (obj == vl_const_true) {
        write1(s, 0xc3);
    } else {
        vl_buffer_info_t info;
        // Other objects that offer a readable buffer are written as binary data. An int outside
        // the small-integer range that offers none goes on to default_fn.
        if (vl_get_buffer(obj, &info, VL_BUFFER_READ)) {
            write_size(s, 0xc4, info.len);
            const size_t len = info.len;
            // Fetched again because writing the header may have run Python code that moved or
            // resized the buffer.
            vl_get_buffer_raise(obj, &info, VL_BUFFER_READ);
            write_bytes(s, info.buf, info.len < len ? info.len : len);
        } else if (default_fn == vl_const_none) {
            vl_raise_ValueError(VL_ERROR_TEXT("no default packer"));
        } else {
            // None is passed down in place of default_fn, so what the callable returns, and
            // anything nested in it, must be packable directly. This also keeps a callable that
            // returns its own argument from being called over and over.
            pack(vl_call_function_1(default_fn, obj), s, vl_const_none);
        }
    }
}

// ---- reading ---------------------------------------------------------------------------

void read_bytes(msgpack_stream_t *s, void *buf, size_t size) {
    // Zero-length strings and binaries must not reach the stream, where reading nothing would look
    // like its end.
    if (size == 0) {
        return;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    size_t got = 0;
    while (got < size) {
        vl_uint_t n = s->read(s->stream_obj, p + got, vl_uint_t(size - got), &s->errcode);
        if (n == VL_STREAM_ERROR) {
            vl_raise_OSError(s->errcode);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    // EOFError means the stream ended before the first byte of this read; an end partway through
    // is reported as a short read. Both can occur inside a value, since one value takes several
    // reads.
    if (got == 0) {
        vl_raise_msg(&vl_type_EOFError, nullptr);
    }
    if (got < size) {
        vl_raise_ValueError(VL_ERROR_TEXT("short read"));
    }
}

// Assembles n bytes, highest first, so 01 2c gives 300. n must be at most 8, and callers cast the
// unsigned result when the format is signed.
uint64_t read_be(msgpack_stream_t *s, size_t n) {
    uint8_t buf[8];
    read_bytes(s, buf, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v = (v << 8) | buf[i];
    }
    return v;
}

// `len` bytes, read in pieces of at most 256 so that a false length in the data cannot
// make us allocate more than the stream holds.
void read_data(msgpack_stream_t *s, size_t len, vstr_t *vstr) {
    vstr_init(vstr, len < 256 ? len + 1 : 256);
    // A length of 600 is read as 256, 256 and 88 bytes. If the stream ends early, read_bytes
    // raises before the next piece is added.
    while (len > 0) {
        size_t n = len < 256 ? len : 256;
        char *dst = vstr_add_len(vstr, n);
        read_bytes(s, dst, n);
        len -= n;
    }
}

vl_obj_t read_str(msgpack_stream_t *s, size_t len) {
    vstr_t vstr;
    read_data(s, len, &vstr);
    // Text must be valid UTF-8 (UnicodeError otherwise).
    return vl_obj_new_str_from_vstr(&vstr);
}

vl_obj_t read_bin(msgpack_stream_t *s, size_t len) {
    vstr_t vstr;
    read_data(s, len, &vstr);
    return vl_obj_new_bytes_from_vstr(&vstr);
}

vl_obj_t unpack(msgpack_stream_t *s, vl_obj_t ext_hook, bool use_list);

vl_obj_t read_array(msgpack_stream_t *s, size_t n, vl_obj_t ext_hook, bool use_list) {
    // Grown item by item: a count claimed by the data is not allocated up front.
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; i++) {
        vl_obj_list_append(list, unpack(s, ext_hook, use_list));
    }
    // The list serves as a growing buffer in both cases; a tuple is made from it only at the end,
    // when the number of items is settled.
    if (use_list) {
        return list;
    }
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(list, &len, &items);
    return vl_obj_new_tuple(len, items);
}

vl_obj_t read_map(msgpack_stream_t *s, size_t n, vl_obj_t ext_hook, bool use_list) {
    // n comes from the data, so it only serves as a size hint up to 16; beyond that the dict grows
    // as pairs arrive.
    vl_obj_t dict = vl_obj_new_dict(n < 16 ? n : 16);
    for (size_t i = 0; i < n; i++) {
        // Two separate statements fix the reading order. As arguments of a single call, C++ could
        // evaluate them either way round and swap key and value.
        vl_obj_t key = unpack(s, ext_hook, use_list);
        vl_obj_t value = unpack(s, ext_hook, use_list);
        vl_obj_dict_store(dict, key, value);
    }
    return dict;
}

// The caller has already consumed the length, so the type code is next and then len bytes of data.
// The code is signed: ff is -1.
vl_obj_t read_ext(msgpack_stream_t *s, size_t len, vl_obj_t ext_hook) {
    const int8_t code = int8_t(read_be(s, 1));
    vl_obj_t data = read_bin(s, len);
    // The hook's return value takes the place of the extension value; without a hook an ExtType
    // object carries the code and data.
    if (ext_hook != vl_const_none) {
        return vl_call_function_2(ext_hook, vl_obj_new_small_int(code), data);
    }
    mod_msgpack_extype_obj_t *o = vl_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return vl_obj_from_ptr(o);
}

// Reads one value: the code byte gives the type and either the length itself or the size of the
// length field that follows. Nested items come back here through read_array and read_map, which is
// why the stack is checked on entry.
vl_obj_t unpack(msgpack_stream_t *s, vl_obj_t ext_hook, bool use_list) {
    vl_cstack_check();
    const uint8_t code = uint8_t(read_be(s, 1));
    // The byte is the number itself: 7f is 127, e0 is -32 and ff is -1.
    if (code <= 0x7f || code >= 0xe0) {
        return vl_obj_new_small_int(int8_t(code));
    }
    // The low bits hold the count or length: 82 is a map of two pairs, 93 an array of three items,
    // and a5 a string of five bytes.
    if ((code & 0xf0) == 0x80) {
        return read_map(s, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xf0) == 0x90) {
        return read_array(s, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xe0) == 0xa0) {
        return read_str(s, code & 0x1f);
    }
    switch (code) {
        case 0xc0:
            return vl_const_none;
        case 0xc2:
            return vl_const_false;
        case 0xc3:
            return vl_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            // Consecutive codes double the width of the length field: c4, c5 and c6 shift 1 by 0,
            // 1 and 2, giving 1, 2 and 4 bytes. The ext, unsigned and str cases use the same step
            // from their own first code.
            return read_bin(s, size_t(read_be(s, size_t(1) << (code - 0xc4))));
        case 0xc7:
        case 0xc8:
        case 0xc9:
            return read_ext(s, size_t(read_be(s, size_t(1) << (code - 0xc7))), ext_hook);
        case 0xca:
            return vl_obj_new_float(std::bit_cast<float>(uint32_t(read_be(s, 4))));
        case 0xcb:
            // A 64-bit float is converted to the runtime's float type and may lose precision.
            return vl_obj_new_float(vl_float_t(std::bit_cast<double>(read_be(s, 8))));
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf:
            return vl_obj_new_int_from_ull(read_be(s, size_t(1) << (code - 0xcc)));
        case 0xd0:
            // The cast to the signed type of the same width restores the sign: d0 9c gives -100.
            // The wider signed cases work alike.
            return vl_obj_new_small_int(int8_t(read_be(s, 1)));
        case 0xd1:
            return vl_obj_new_small_int(int16_t(read_be(s, 2)));
        case 0xd2:
            return vl_obj_new_int_from_ll(int32_t(read_be(s, 4)));
        case 0xd3:
            return vl_obj_new_int_from_ll(int64_t(read_be(s, 8)));
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8:
            // Here the shift gives the data length itself, not the width of a length field: d4
            // means 1 byte and d8 means 16.
            return read_ext(s, size_t(1) << (code - 0xd4), ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb:
            return read_str(s, size_t(read_be(s, size_t(1) << (code - 0xd9))));
        case 0xdc:
        case 0xdd:
            return read_array(s, size_t(read_be(s, code == 0xdc ? 2 : 4)), ext_hook, use_list);
        case 0xde:
        case 0xdf:
            return read_map(s, size_t(read_be(s, code == 0xde ? 2 : 4)), ext_hook, use_list);
        default:
            // Only c1 gets here; every other code is handled above.
            vl_raise_ValueError(VL_ERROR_TEXT("Invalid format"));
    }
}

// Raises if the object does not support the wanted operation, so pack and unpack fail before any
// data moves. Only the function for that operation should be used afterwards.
void stream_for(vl_obj_t stream, int op, msgpack_stream_t *s) {
    const vl_stream_p_t *proto = vl_get_stream_raise(stream, op);
    s->stream_obj = stream;
    s->read = proto->read;
    s->write = proto->write;
    s->errcode = 0;
}

} // namespace

void common_hal_msgpack_pack(vl_obj_t obj, vl_obj_t stream, vl_obj_t default_fn) {
    msgpack_stream_t s;
    stream_for(stream, VL_STREAM_OP_WRITE, &s);
    pack(obj, &s, default_fn);
}

// Reads no further than the end of one value, so repeated calls can take successive values from
// the same stream.
vl_obj_t common_hal_msgpack_unpack(vl_obj_t stream, vl_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s;
    stream_for(stream, VL_STREAM_OP_READ, &s);
    return unpack(&s, ext_hook, use_list);
}
