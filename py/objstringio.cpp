// io.StringIO and io.BytesIO: in-memory streams over a text buffer.
//
// Both share one constructor, one locals table and one stream implementation; they differ
// in the stream protocol's text flag and in the type of getvalue(). A stream made from a
// str or bytes borrows that object's bytes until the first write.
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Error codes reported to the stream layer.
constexpr int VL_EINVAL = 22;
constexpr int VL_EFBIG = 27;

vl_obj_stringio_t *as_stringio(vl_obj_t o) {
    return vl_obj_to_ptr<vl_obj_stringio_t>(o);
}

VL_NORETURN void raise_closed() {
    vl_raise_ValueError(VL_ERROR_TEXT("I/O operation on closed file"));
}

// A null vstr is the closed marker, set by the close request. Every path that dereferences vstr
// must come through here first, or have tested the pointer itself.
void check_open(const vl_obj_stringio_t *o) {
    if (o->vstr == nullptr) {
        raise_closed();
    }
}

// Copies out at most what is left and advances pos by that amount. End of data is a plain 0, not
// an error. With 10 bytes stored and pos at 7, a request for 8 returns 3 and leaves pos at 10.
vl_uint_t stringio_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    (void)errcode;
    vl_obj_stringio_t *o = as_stringio(self_in);
    check_open(o);
    // pos may lie beyond len after a seek, so this test must come before the subtraction below,
    // which would otherwise wrap to a huge unsigned count.
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    size_t remaining = o->vstr->len - o->pos;
    if (size > remaining) {
        size = vl_uint_t(remaining);
    }
    memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

// A borrowed buffer becomes an owned copy (with room for at least `need` bytes).
void stringio_copy_on_write(vl_obj_stringio_t *o, size_t need) {
    const size_t len = o->vstr->len;
    // The capacity is the largest of len, need and 16. Five borrowed bytes with a write ending at
    // 8 get 16 bytes; a write ending at 20 gets 20.
    size_t alloc = len > need ? len : need;
    if (alloc < 16) {
        alloc = 16;
    }
    char *copy = static_cast<char *>(m_malloc_without_collect(alloc));
    if (len != 0) {
        memcpy(copy, o->vstr->buf, len);
    }
    // These fields change together, and only after the old bytes are copied. A null ref_obj is
    // what tells write and close that the stream owns its buffer.
    o->vstr->buf = copy;
    o->vstr->alloc = alloc;
    o->vstr->fixed_buf = false;
    o->ref_obj = VL_OBJ_NULL;
}

// Works in a fixed order: reject overflow, take ownership of the buffer, grow it, fill any gap,
// then copy and advance. Data overwrites in place, so writing "J" to a fresh stream over "hello"
// gives "Jello" with the length still 5.
vl_uint_t stringio_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    vl_obj_stringio_t *o = as_stringio(self_in);
    check_open(o);
    // Written as a subtraction because pos + size could wrap, and a wrapped end would pass the
    // capacity check below. Nothing has been modified yet when this fails.
    if (size > SIZE_MAX - o->pos) {
        *errcode = VL_EFBIG;
        return VL_STREAM_ERROR;
    }
    const size_t new_end = o->pos + size;
    if (o->ref_obj != VL_OBJ_NULL) {
        // `buf` may be the borrowed bytes themselves: they stay alive through ref_obj
        // until the copy is made, and the copy is made before anything is written.
        stringio_copy_on_write(o, new_end);
    }
    vstr_t *v = o->vstr;
    if (new_end > v->alloc) {
        // Doubling keeps repeated small writes from reallocating each time, and the guard stops
        // the doubling itself from wrapping. From 16, an end of 20 gives 32, while an end of 40
        // exceeds 32 and gives exactly 40.
        size_t alloc = v->alloc > SIZE_MAX / 2 ? new_end : v->alloc * 2;
        if (alloc < new_end) {
            alloc = new_end;
        }
        v->buf = static_cast<char *>(m_realloc(v->buf, alloc));
        v->alloc = alloc;
    }
    // A seek past the end leaves a gap that holds uninitialised memory. With len 3 and pos 5,
    // bytes 3 and 4 become zero before the new data lands at 5.
    if (o->pos > v->len) {
        memset(v->buf + v->len, 0, o->pos - v->len);
    }
    if (size != 0) {
        memmove(v->buf + o->pos, buf, size);
    }
    o->pos = new_end;
    // Overwriting inside the existing data must not shorten it, so len only ever grows here.
    if (new_end > v->len) {
        v->len = new_end;
    }
    return size;
}

vl_uint_t stringio_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    vl_obj_stringio_t *o = as_stringio(self_in);
    switch (request) {
        // Writes go straight into the buffer, so there is nothing pending to push out.
        case VL_STREAM_FLUSH:
            return 0;
        // The new position is stored in the stream and also handed back through s->offset, so a
        // relative seek by 0 reports the current position. Positions beyond the end are accepted;
        // the buffer is not touched until a write.
        case VL_STREAM_SEEK: {
            check_open(o);
            vl_stream_seek_t *s = reinterpret_cast<vl_stream_seek_t *>(arg);
            int64_t base = 0;
            if (s->whence == 1) {
                base = int64_t(o->pos);
            } else if (s->whence == 2) {
                base = int64_t(o->vstr->len);
            }
            int64_t pos;
            if (s->whence == 0) {
                // A negative absolute position does not exist.
                if (s->offset < 0) {
                    *errcode = VL_EINVAL;
                    return VL_STREAM_ERROR;
                }
                pos = s->offset;
            } else if (s->whence == 1 || s->whence == 2) {
                if (s->offset >= 0) {
                    // Signed overflow is undefined behaviour, so the sum is tested before it is
                    // formed.
                    if (s->offset > INT64_MAX - base) {
                        *errcode = VL_EINVAL;
                        return VL_STREAM_ERROR;
                    }
                    pos = base + s->offset;
                } else {
                    pos = base + s->offset; // both fit: base >= 0
                    // A relative seek that lands before the start is clamped, unlike a negative
                    // absolute one: from position 3, an offset of -10 gives 0.
                    if (pos < 0) {
                        pos = 0;
                    }
                }
            } else {
                pos = s->offset < 0 ? 0 : s->offset;
            }
            // pos is non-negative by now, so the cast keeps its value. The test matters where
            // size_t is narrower than 64 bits and the assignment below would truncate.
            if (uint64_t(pos) > uint64_t(SIZE_MAX)) {
                *errcode = VL_EINVAL;
                return VL_STREAM_ERROR;
            }
            o->pos = size_t(pos);
            s->offset = pos;
            return 0;
        }
        case VL_STREAM_CLOSE:
            // Closing twice is harmless, since the second call finds vstr already null.
            if (o->vstr != nullptr) {
                if (o->ref_obj == VL_OBJ_NULL) {
                    vstr_free(o->vstr);
                } else {
                    // Only the descriptor belongs to the stream here; the bytes are part of the
                    // str or bytes object held in ref_obj and must not be freed.
                    m_free(o->vstr);
                }
                o->vstr = nullptr;
                o->ref_obj = VL_OBJ_NULL;
            }
            return 0;
        default:
            *errcode = VL_EINVAL;
            return VL_STREAM_ERROR;
    }
}

void stringio_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    // Does not touch vstr, so a closed stream can still be printed.
    vl_printf(print, vl_obj_get_type(self_in) == &vl_type_stringio ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>",
              unsigned(uintptr_t(self_in)));
}

// Serves both types through the type argument. The optional argument is either a capacity, a str
// or bytes to borrow, or another buffer object to copy; pos starts at 0 in each case.
vl_obj_t stringio_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    vl_obj_stringio_t *o = vl_obj_malloc(vl_obj_stringio_t, type);
    // The fields are set before the next allocation, so a collection during it does not meet stray
    // pointers in the object.
    o->vstr = nullptr;
    o->pos = 0;
    o->ref_obj = VL_OBJ_NULL;
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return vl_obj_from_ptr(o);
    }
    vl_obj_t init = args[0];
    // An integer only reserves space and adds no content. A negative one falls back to 16.
    if (vl_obj_is_small_int(init) || vl_obj_is_type(init, &vl_type_int)) {
        vl_int_t n = vl_obj_get_int(init);
        o->vstr = vstr_new(n < 0 ? 16 : size_t(n));
        return vl_obj_from_ptr(o);
    }
    if (vl_obj_is_str_or_bytes(init)) {
        size_t len;
        const char *data = vl_obj_str_get_data_no_check(init, &len);
        vstr_t *v = m_new_obj(vstr_t);
        v->alloc = len;
        v->len = len;
        v->buf = const_cast<char *>(data);
        v->fixed_buf = true;
        o->vstr = v;
        // Keeps the borrowed bytes alive and makes the first write copy them, so the immutable
        // source object is never altered.
        o->ref_obj = init;
        return vl_obj_from_ptr(o);
    }
    vl_buffer_info_t info;
    vl_get_buffer_raise(init, &info, VL_BUFFER_READ);
    o->vstr = vstr_new(info.len);
    vl_obj_t self = vl_obj_from_ptr(o);
    // Read the buffer again: the allocation may have moved nothing, but it may have run a
    // collection, and the object's record is what stays valid.
    vl_get_buffer_raise(init, &info, VL_BUFFER_READ);
    int err = 0;
    // The error code needs no check: pos is 0, so the overflow test cannot fail. The write leaves
    // pos at the end, hence the rewind after it.
    stringio_write(self, info.buf, vl_uint_t(info.len), &err);
    o->pos = 0;
    return self;
}

// Returns the whole content regardless of pos, and leaves pos alone.
vl_obj_t stringio_getvalue(vl_obj_t self_in) {
    vl_obj_stringio_t *o = as_stringio(self_in);
    check_open(o);
    const bool text = vl_obj_get_type(self_in) == &vl_type_stringio;
    const vl_obj_type_t *want = text ? &vl_type_str : &vl_type_bytes;
    // An unwritten stream can hand back its source object without copying, but only if the type
    // matches. A StringIO made from bytes fails this test and builds a str below.
    if (o->ref_obj != VL_OBJ_NULL && vl_obj_get_type(o->ref_obj) == want) {
        return o->ref_obj;
    }
    if (text) {
        // Checked: bytes written or a cut in the middle of a character cannot make an
        // invalid str.
        return vl_obj_new_str(o->vstr->buf, o->vstr->len);
    }
    return vl_obj_new_bytes(reinterpret_cast<const uint8_t *>(o->vstr->buf), o->vstr->len);
}
VL_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// The generic stream methods reach the buffer through the protocol tables below; getvalue is the
// one entry implemented here.
const vl_rom_map_elem_t stringio_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_seek), VL_ROM_PTR(&vl_stream_seek_obj)},
    {VL_ROM_QSTR(VL_QSTR_tell), VL_ROM_PTR(&vl_stream_tell_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&vl_stream_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_getvalue), VL_ROM_PTR(&stringio_getvalue_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&vl_stream___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&vl_stream___exit___obj)},
};
VL_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

const vl_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
const vl_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_stringio, VL_QSTR_StringIO, VL_TYPE_ITER_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    protocol, &stringio_stream_p,
    locals_dict, &stringio_locals_dict);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytesio, VL_QSTR_BytesIO, VL_TYPE_ITER_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    protocol, &bytesio_stream_p,
    locals_dict, &stringio_locals_dict);
