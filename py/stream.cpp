// The generic stream layer: Python-level read/readinto/readline/readlines/write/seek/
// tell/flush/close over any type with the stream protocol, and helpers for native code.
#include "py/stream.h"

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"

// Python-level stream methods and native helpers both look up an object's protocol table and call
// its read, write or ioctl entry. A driver signals failure by returning VL_STREAM_ERROR and
// storing a code. Errors that only mean "nothing right now" become None, an empty result or a
// short one, and others are generally raised as OSError. Counted transfers of bytes go through
// vl_stream_rw, which repeats short reads and writes, while line and text reads take one byte at a
// time from the driver. Seek, flush and close are ioctl requests.
const vl_stream_p_t *vl_get_stream(vl_obj_t o) {
    return static_cast<const vl_stream_p_t *>(vl_proto_get(0, o));
}

// `flags` may combine several operations, and each one asked for must have its entry in the table.
// Callers can then call those entries without a null test.
const vl_stream_p_t *vl_get_stream_raise(vl_obj_t o, int flags) {
    const vl_stream_p_t *s = vl_get_stream(o);
    if (s == nullptr || ((flags & VL_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & VL_STREAM_OP_WRITE) && s->write == nullptr) || ((flags & VL_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        vl_raise_OSError_msg(VL_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// Repeats the driver call until `size` bytes are moved, the stream ends or an error occurs. The
// count and the code must be read together: if 4 of 10 bytes arrive before an error, the result is
// 4 and *errcode is set. The end of the stream gives a short count with *errcode 0.
vl_uint_t vl_stream_rw(vl_obj_t stream, void *buf_in, vl_uint_t size, int *errcode, bool write) {
    const vl_stream_p_t *s = vl_get_stream_raise(stream, write ? VL_STREAM_OP_WRITE : VL_STREAM_OP_READ);
    uint8_t *buf = static_cast<uint8_t *>(buf_in);
    *errcode = 0;
    vl_uint_t done = 0;
    while (size > 0) {
        vl_uint_t n = write ? s->write(stream, buf, size, errcode) : s->read(stream, buf, size, errcode);
        if (n == VL_STREAM_ERROR) {
            return done;
        }
        if (n == 0) {
            // End of stream (read) or nothing accepted (write).
            *errcode = 0;
            return done;
        }
        // A driver that reports more than it was asked for must not make the unsigned `size` wrap
        // round, which would keep the loop running past the buffer.
        if (n > size) {
            n = size;
        }
        *errcode = 0;
        buf += n;
        size -= n;
        done += n;
    }
    return done;
}

namespace {

// A text stream's bytes become a str only when they are valid UTF-8 (UnicodeError
// otherwise: a seek into the middle of a character, bytes written into a text stream).
vl_obj_t new_result(const vl_stream_p_t *s, const uint8_t *data, size_t len) {
    if (s->is_text) {
        return vl_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    return vl_obj_new_str_copy(&vl_type_bytes, data, len);
}

// The value a read returns when a non-blocking stream has nothing.
vl_obj_t nothing_available(const vl_stream_p_t *s) {
    // Streams with this flag report "no data" as an empty str or bytes object, so their callers
    // needn't handle None.
    if (s->pyserial_dont_return_none_compatibility) {
        return new_result(s, nullptr, 0);
    }
    return vl_const_none;
}

size_t arg_size(vl_obj_t o) {
    vl_int_t v = vl_obj_get_int(o);
    // A negative size means no limit. SIZE_MAX stands for that, and stream_read_generic tests for
    // this exact value.
    return v < 0 ? SIZE_MAX : size_t(v);
}

// Reads everything up to the end of the stream.
vl_obj_t stream_readall(vl_obj_t self, const vl_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, 128);
    for (;;) {
        const size_t chunk = 256;
        // The buffer grows by a full chunk before the read, and the part left unfilled is cut off
        // afterwards: a read of 100 bytes drops 156. `p` is taken afresh on each turn because
        // growing may move the buffer.
        char *p = vstr_add_len(&vstr, chunk);
        int err;
        vl_uint_t n = s->read(self, p, chunk, &err);
        if (n == VL_STREAM_ERROR) {
            // A failed read delivered nothing, so the whole chunk goes before the length is
            // tested.
            vstr_cut_tail_bytes(&vstr, chunk);
            if (vl_is_nonblocking_error(err)) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return nothing_available(s);
                }
                // Data gathered before the stream ran dry is returned, and the non-blocking error
                // is dropped.
                break;
            }
            vl_raise_OSError(err);
        }
        vstr_cut_tail_bytes(&vstr, chunk - (n > chunk ? chunk : n));
        if (n == 0) {
            break;
        }
    }
    vl_obj_t r = new_result(s, reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len);
    vstr_clear(&vstr);
    return r;
}

// Bytes of the UTF-8 sequence a lead byte starts.
size_t utf8_seq_len(uint8_t c) {
    // The high bits of the lead byte give the length: 0xE2 masked with 0xF0 is 0xE0, so it starts
    // a sequence of three bytes.
    if (c < 0x80) {
        return 1;
    }
    if ((c & 0xe0) == 0xc0) {
        return 2;
    }
    if ((c & 0xf0) == 0xe0) {
        return 3;
    }
    if ((c & 0xf8) == 0xf0) {
        return 4;
    }
    // A stray continuation byte or an invalid lead counts as a single unit, so the reader still
    // advances. Validity is settled when the str is made.
    return 1;
}

vl_obj_t stream_read_generic(size_t n_args, const vl_obj_t *args) {
    vl_obj_t self = args[0];
    const vl_stream_p_t *s = vl_get_stream_raise(self, VL_STREAM_OP_READ);
    size_t size;
    // None counts as no argument at all, so on a stream with the serial flag read(None) reads one
    // byte while read(-1) reads to the end.
    if (n_args > 1 && args[1] != vl_const_none) {
        size = arg_size(args[1]);
    } else if (s->pyserial_read_compatibility) {
        // Like a serial port: read() reads one byte.
        size = 1;
    } else {
        size = SIZE_MAX;
    }
    if (size == SIZE_MAX) {
        return stream_readall(self, s);
    }
    // A zero size is answered without touching the driver, so it can neither wait nor fail.
    if (size == 0) {
        return new_result(s, nullptr, 0);
    }
    if (!s->is_text) {
        vstr_t vstr;
        vstr_init_len(&vstr, size);
        int err;
        vl_uint_t n = vl_stream_rw(self, vstr.buf, vl_uint_t(size), &err, false);
        // An error matters only when nothing was read. After a partial read the bytes are returned
        // and the code is dropped, since raising would lose them.
        if (err != 0 && n == 0) {
            vstr_clear(&vstr);
            if (vl_is_nonblocking_error(err)) {
                return nothing_available(s);
            }
            vl_raise_OSError(err);
        }
        vl_obj_t r = new_result(s, reinterpret_cast<const uint8_t *>(vstr.buf), n);
        vstr_clear(&vstr);
        return r;
    }
    // Text: `size` counts characters; a character split by the read is completed.
    vstr_t vstr;
    vstr_init(&vstr, size);
    size_t chars = 0;
    size_t pending = 0; // continuation bytes still owed by the last character
    // A character is counted at its lead byte, so the loop must also wait for the bytes still
    // owed. For size 1 and the bytes C3 A9, C3 sets chars to 1 and pending to 1, and A9 brings
    // pending to 0 and ends the loop.
    while (chars < size || pending > 0) {
        uint8_t c;
        int err;
        vl_uint_t n = s->read(self, &c, 1, &err);
        if (n == VL_STREAM_ERROR) {
            // None is returned only if no byte at all has been collected. Otherwise the break
            // below hands over what there is.
            if (vl_is_nonblocking_error(err) && vstr.len == 0) {
                vstr_clear(&vstr);
                return nothing_available(s);
            }
            if (vl_is_nonblocking_error(err)) {
                break;
            }
            vstr_clear(&vstr);
            vl_raise_OSError(err);
        }
        if (n == 0) {
            break;
        }
        vstr_add_byte(&vstr, c);
        // A byte that isn't a continuation while some are owed falls through and starts a new
        // character, which replaces the old debt.
        if (pending > 0 && (c & 0xc0) == 0x80) {
            pending--;
            continue;
        }
        pending = utf8_seq_len(c) - 1;
        chars++;
    }
    vl_obj_t r = new_result(s, reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len);
    vstr_clear(&vstr);
    return r;
}

vl_obj_t stream_readinto(size_t n_args, const vl_obj_t *args) {
    vl_obj_t self = args[0];
    const vl_stream_p_t *s = vl_get_stream_raise(self, VL_STREAM_OP_READ);
    vl_buffer_info_t info;
    vl_get_buffer_raise(args[1], &info, VL_BUFFER_WRITE);
    size_t len = info.len;
    // The optional count can only shorten the transfer. A larger or negative one leaves the
    // buffer's own length as the limit.
    if (n_args > 2) {
        size_t want = arg_size(args[2]);
        if (want < len) {
            len = want;
        }
    }
    int err;
    vl_uint_t n = vl_stream_rw(self, info.buf, vl_uint_t(len), &err, false);
    if (err != 0 && n == 0) {
        if (vl_is_nonblocking_error(err)) {
            // Here the serial flag picks a count of 0 over None, in line with the number that a
            // successful call returns.
            return s->pyserial_readinto_compatibility ? vl_obj_new_small_int(0) : vl_const_none;
        }
        vl_raise_OSError(err);
    }
    return vl_obj_new_int_from_uint(n);
}

vl_obj_t stream_readline(size_t n_args, const vl_obj_t *args) {
    vl_obj_t self = args[0];
    const vl_stream_p_t *s = vl_get_stream_raise(self, VL_STREAM_OP_READ);
    size_t max = SIZE_MAX;
    if (n_args > 1 && args[1] != vl_const_none) {
        max = arg_size(args[1]);
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    // The limit is tested before each read, so a maximum of 0 returns an empty result without
    // calling the driver.
    while (vstr.len < max) {
        uint8_t c;
        int err;
        // Bytes are taken singly because there is nowhere to keep what follows the newline: a
        // larger read would swallow the start of the next line.
        vl_uint_t n = s->read(self, &c, 1, &err);
        if (n == VL_STREAM_ERROR) {
            if (vl_is_nonblocking_error(err)) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return nothing_available(s);
                }
                break;
            }
            vstr_clear(&vstr);
            vl_raise_OSError(err);
        }
        if (n == 0) {
            break;
        }
        vstr_add_byte(&vstr, c);
        // The newline has already been added and stays in the result. That lets callers tell a
        // blank line, of length 1, from the end of the stream, of length 0.
        if (c == '\n') {
            break;
        }
    }
    vl_obj_t r = new_result(s, reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len);
    vstr_clear(&vstr);
    return r;
}

// A minimal growing list for readlines.
vl_obj_t list_new() {
    vl_obj_list_t *l = vl_obj_malloc(vl_obj_list_t, &vl_type_list);
    l->alloc = 4;
    l->len = 0;
    // The pointer is cleared before m_new, since that allocation may start a collection while the
    // list is already reachable, and the collector must not follow a stray value.
    l->items = nullptr;
    l->items = m_new(vl_obj_t, 4);
    return vl_obj_from_ptr(l);
}

void list_append(vl_obj_t list, vl_obj_t item) {
    vl_obj_list_t *l = vl_obj_to_ptr<vl_obj_list_t>(list);
    // Capacity doubles when full, from 4 to 8 to 16, so appending many lines copies each item only
    // a few times on average.
    if (l->len == l->alloc) {
        size_t n = vl_size_mul(l->alloc, 2);
        l->items = m_renew(vl_obj_t, l->items, l->alloc, n);
        l->alloc = n;
    }
    l->items[l->len++] = item;
}

vl_obj_t stream_readlines(vl_obj_t self) {
    vl_obj_t lines = list_new();
    for (;;) {
        vl_obj_t line = stream_readline(1, &self);
        // An empty line means the end and None means no data for now. Either one stops the loop,
        // and the lines read so far are returned.
        if (line == vl_const_none || vl_obj_len(line) == vl_obj_new_small_int(0)) {
            break;
        }
        list_append(lines, line);
    }
    return lines;
}

vl_obj_t stream_write_method(size_t n_args, const vl_obj_t *args) {
    vl_obj_t self = args[0];
    vl_get_stream_raise(self, VL_STREAM_OP_WRITE);
    vl_buffer_info_t info;
    const char *data;
    size_t len;
    // A str is written from its stored bytes directly, so the offset and maximum below count bytes
    // and not characters.
    if (vl_obj_is_str(args[1])) {
        data = vl_obj_str_get_data(args[1], &len);
    } else {
        vl_get_buffer_raise(args[1], &info, VL_BUFFER_READ);
        data = static_cast<const char *>(info.buf);
        len = info.len;
    }
    // write(buf), write(buf, max_len), write(buf, off, max_len).
    size_t off = 0;
    size_t max = SIZE_MAX;
    // `n_args` includes the stream itself, so 3 means one extra number, the maximum, and 4 means
    // offset then maximum. For 10 bytes, write(buf, 2, 3) sends the bytes at 2, 3 and 4.
    if (n_args == 3) {
        max = arg_size(args[2]);
    } else if (n_args > 3) {
        off = arg_size(args[2]);
        max = arg_size(args[3]);
        // Clamping the offset keeps the unsigned subtraction below from wrapping. An offset past
        // the end writes nothing.
        if (off > len) {
            off = len;
        }
    }
    len -= off;
    if (max < len) {
        len = max;
    }
    return vl_stream_write(self, data + off, len, 0);
}

vl_obj_t stream_seek(size_t n_args, const vl_obj_t *args) {
    // Without a third argument the offset counts from the start of the stream.
    int whence = n_args > 2 ? int(vl_obj_get_int(args[2])) : 0;
    vl_int_t offset = vl_obj_get_int(args[1]);
    int64_t pos = vl_stream_seek(args[0], offset, whence);
    if (pos >= 0 && pos <= int64_t(VL_SMALL_INT_MAX)) {
        return vl_obj_new_small_int(vl_int_t(pos));
    }
    return vl_obj_new_int_from_uint(vl_uint_t(pos));
}

vl_obj_t stream_tell(vl_obj_t self) {
    // The position is found by seeking 0 bytes from the current place, so tell needs a driver
    // whose ioctl supports seeking.
    vl_obj_t args[3] = {self, vl_obj_new_small_int(0), vl_obj_new_small_int(1)};
    return stream_seek(3, args);
}

vl_obj_t stream_flush(vl_obj_t self) {
    const vl_stream_p_t *s = vl_get_stream_raise(self, VL_STREAM_OP_IOCTL);
    int err;
    if (s->ioctl(self, VL_STREAM_FLUSH, 0, &err) == VL_STREAM_ERROR) {
        vl_raise_OSError(err);
    }
    return vl_const_none;
}

vl_obj_t stream_close(vl_obj_t self) {
    vl_stream_close(self);
    return vl_const_none;
}

vl_obj_t stream___exit__(size_t n_args, const vl_obj_t *args) {
    (void)n_args;
    // The exception details passed by a with statement are ignored. Returning None, which is
    // false, lets an exception from the block carry on after the close.
    vl_stream_close(args[0]);
    return vl_const_none;
}

vl_obj_t stream___enter__(vl_obj_t self) {
    return self;
}

} // namespace

vl_obj_t vl_stream_write(vl_obj_t self, const void *buf, size_t len, int flags) {
    (void)flags;
    vl_get_stream_raise(self, VL_STREAM_OP_WRITE);
    int err;
    // The const is cast away only because vl_stream_rw serves both directions. With `write` true
    // it passes the buffer to the driver's write entry alone.
    vl_uint_t n = vl_stream_rw(self, const_cast<void *>(buf), vl_uint_t(len), &err, true);
    // A non-blocking stop after some bytes returns their count, and None means that none were
    // accepted. Any other error is raised even after a partial write, unlike in the read methods.
    if (err != 0) {
        if (vl_is_nonblocking_error(err)) {
            if (n == 0) {
                return vl_const_none;
            }
        } else {
            vl_raise_OSError(err);
        }
    }
    return vl_obj_new_int_from_uint(n);
}

// Lets a stream serve as the output of code that knows only a raw pointer and a text callback. The
// count is discarded, so a short write goes unreported, while a real error still raises.
void vl_stream_write_adaptor(void *self, const char *buf, size_t len) {
    vl_stream_write(vl_obj_from_ptr(self), buf, len, 0);
}

int64_t vl_stream_seek(vl_obj_t stream, int64_t offset, int whence) {
    const vl_stream_p_t *s = vl_get_stream_raise(stream, VL_STREAM_OP_IOCTL);
    // This struct carries the request in and the answer out: the driver replaces `offset` with the
    // new position, which is returned below. It lives on the stack, so it is valid only during the
    // ioctl call.
    vl_stream_seek_t seek = {offset, whence};
    int err;
    if (s->ioctl(stream, VL_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek), &err) == VL_STREAM_ERROR) {
        vl_raise_OSError(err);
    }
    return seek.offset;
}

void vl_stream_close(vl_obj_t stream) {
    const vl_stream_p_t *s = vl_get_stream_raise(stream, VL_STREAM_OP_IOCTL);
    int err;
    if (s->ioctl(stream, VL_STREAM_CLOSE, 0, &err) == VL_STREAM_ERROR) {
        vl_raise_OSError(err);
    }
}

vl_obj_t vl_stream_unbuffered_iter(vl_obj_t self) {
    vl_obj_t line = stream_readline(1, &self);
    if (line == vl_const_none || vl_obj_len(line) == vl_obj_new_small_int(0)) {
        // The null handle ends the iteration. A non-blocking stream with no data yet ends it in
        // the same way.
        return VL_OBJ_NULL;
    }
    return line;
}

// The argument limits here and below include the stream itself, so read takes at most one size.
// The functions index `args` on the strength of these limits.
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_read_obj, 1, 2, stream_read_generic);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_readinto_obj, 2, 3, stream_readinto);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_unbuffered_readline_obj, 1, 2, stream_readline);
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_unbuffered_readlines_obj, stream_readlines);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_write_obj, 2, 4, stream_write_method);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_seek_obj, 2, 3, stream_seek);
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_tell_obj, stream_tell);
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_flush_obj, stream_flush);
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_close_obj, stream_close);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream___exit___obj, 1, 4, stream___exit__);
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream___enter___obj, stream___enter__);

// ---- File objects ----------------------------------------------------------------------

namespace {

// Collection closes a file that is still open; an error then has no one to go to.
vl_obj_t stream___del__(vl_obj_t self) {
    // This uses the lookup that doesn't raise, and tests the entries itself, because an object
    // without a usable ioctl must be passed over quietly during collection.
    const vl_stream_p_t *s = vl_get_stream(self);
    if (s != nullptr && s->ioctl != nullptr) {
        int err;
        s->ioctl(self, VL_STREAM_CLOSE, 0, &err);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(stream___del___obj, stream___del__);

// A type using this table gets all the methods whatever its driver supports. One whose protocol
// entry is missing raises OSError when called, except for __del__, which does nothing, and
// __enter__, which needs no driver.
const vl_rom_map_elem_t file_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&vl_stream_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_seek), VL_ROM_PTR(&vl_stream_seek_obj)},
    {VL_ROM_QSTR(VL_QSTR_tell), VL_ROM_PTR(&vl_stream_tell_obj)},
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&stream___del___obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&vl_stream___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&vl_stream___exit___obj)},
};

} // namespace

VL_DEFINE_CONST_DICT(vl_stream_file_locals_dict, file_locals_table);

