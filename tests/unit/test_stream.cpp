// The generic stream layer over a native stream type backed by a byte buffer, with
// switchable text mode, short reads, would-block and error results.
#include <gtest/gtest.h>

#include "heap_fixture.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "test_obj_util.h"

namespace {

// A stream in memory whose faults can be dialled in. data, len and pos are the contents and the
// place in them, the buffer made by make() holds 256 bytes, and the remaining fields either steer
// the callbacks or count calls to them.
struct mem_stream_t {
    vl_obj_base_t base;
    uint8_t *data; // GC block (not scanned: pure bytes)
    size_t len;
    size_t pos;
    size_t chunk;     // at most this many bytes per read/write call
    int fail_errno;   // the next operation fails with this (0: none)
    int would_block;  // reads at the end report EAGAIN instead of end-of-stream
    // This and flushed are counters, not flags, so a test can tell one call from two.
    int closed;
    int flushed;
};

// Checks for a planned failure first, then for would-block, and only then copies the smallest of
// the bytes left, the size asked for and chunk. A result of 0 means the end of the stream.
vl_uint_t mem_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    mem_stream_t *s = vl_obj_to_ptr<mem_stream_t>(self_in);
    if (s->fail_errno != 0) {
        *errcode = s->fail_errno;
        // The failure is used up by one call, so the next operation works again without the test
        // resetting anything. The position has not moved.
        s->fail_errno = 0;
        return VL_STREAM_ERROR;
    }
    size_t n = s->len - s->pos;
    // Only a read that finds nothing left reports would-block; while bytes remain they are handed
    // out as usual.
    if (n == 0 && s->would_block) {
        *errcode = 11;
        return VL_STREAM_ERROR;
    }
    if (n > size) {
        n = size;
    }
    // This cap is what makes short reads: with chunk 3, a request for 4 bytes gets 3, and the
    // caller has to ask again for the last one.
    if (n > s->chunk) {
        n = s->chunk;
    }
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return vl_uint_t(n);
}

vl_uint_t mem_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    mem_stream_t *s = vl_obj_to_ptr<mem_stream_t>(self_in);
    if (s->fail_errno != 0) {
        *errcode = s->fail_errno;
        s->fail_errno = 0;
        return VL_STREAM_ERROR;
    }
    size_t n = size < s->chunk ? size : s->chunk;
    // Keeps the write inside the 256-byte block: at position 254 a write of 3 bytes is cut to 2.
    if (s->pos + n > 256) {
        n = 256 - s->pos;
    }
    memcpy(s->data + s->pos, buf, n);
    s->pos += n;
    // Overwriting in the middle must not shorten the contents, so len grows only when the write
    // passes the old end.
    if (s->pos > s->len) {
        s->len = s->pos;
    }
    return vl_uint_t(n);
}

vl_uint_t mem_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    mem_stream_t *s = vl_obj_to_ptr<mem_stream_t>(self_in);
    switch (request) {
        case VL_STREAM_FLUSH:
            s->flushed++;
            return 0;
        case VL_STREAM_CLOSE:
            s->closed++;
            return 0;
        case VL_STREAM_SEEK: {
            vl_stream_seek_t *seek = reinterpret_cast<vl_stream_seek_t *>(arg);
            // Any whence other than 0 or 1 takes the length as its base here; values above 2 are
            // then turned down by the next check, before the position changes.
            int64_t base = seek->whence == 0 ? 0 : seek->whence == 1 ? int64_t(s->pos) : int64_t(s->len);
            int64_t p = base + seek->offset;
            if (p < 0 || seek->whence > 2) {
                *errcode = 22;
                return VL_STREAM_ERROR;
            }
            s->pos = size_t(p);
            // The caller reads the new absolute position from the same structure it passed in.
            seek->offset = p;
            return 0;
        }
        default:
            *errcode = 22;
            return VL_STREAM_ERROR;
    }
}

// The three tables share their callbacks and differ only in flags: the fifth value is set for
// text, the last two for the serial style. Differences in behaviour between the types therefore
// come from the generic layer.
const vl_stream_p_t mem_stream_p = {0, mem_read, mem_write, mem_ioctl, 0, 0, 0, 0};
const vl_stream_p_t mem_text_stream_p = {0, mem_read, mem_write, mem_ioctl, 1, 0, 0, 0};
const vl_stream_p_t mem_serial_stream_p = {0, mem_read, mem_write, mem_ioctl, 0, 0, 1, 1};

VL_DEFINE_CONST_OBJ_TYPE(mem_stream_type, VL_QSTR_object, VL_TYPE_ITER_STREAM, protocol, &mem_stream_p);
VL_DEFINE_CONST_OBJ_TYPE(mem_text_stream_type, VL_QSTR_object, VL_TYPE_ITER_STREAM, protocol, &mem_text_stream_p);
VL_DEFINE_CONST_OBJ_TYPE(mem_serial_stream_type, VL_QSTR_object, VL_TYPE_FLAG_NONE, protocol, &mem_serial_stream_p);

class StreamTest : public ::testing::Test {
  protected:
    StreamTest() : heap(32 * 1024) {}

    // The default chunk of 1000 is larger than the 256-byte buffer, so it never shortens a
    // transfer. The content must fit into those 256 bytes; it is copied without a check.
    vl_obj_t make(const char *content, const vl_obj_type_t *type = &mem_stream_type, size_t chunk = 1000) {
        mem_stream_t *s = vl_obj_malloc(mem_stream_t, type);
        // The stream object is not in heap_roots yet, so this allocation must not start a
        // collection that could free it.
        s->data = static_cast<uint8_t *>(m_malloc_without_collect(256));
        s->len = strlen(content);
        memcpy(s->data, content, s->len);
        s->pos = 0;
        s->chunk = chunk;
        // Each call reuses slots 0 and 1, so a stream made earlier in the same test loses its
        // roots and should be finished with by then.
        heap_roots[0] = s;
        heap_roots[1] = s->data;
        return vl_obj_from_ptr(s);
    }
    static mem_stream_t *st(vl_obj_t o) {
        return vl_obj_to_ptr<mem_stream_t>(o);
    }
    ObjHeap heap;
};

vl_obj_t callm(const vl_obj_base_t &fun_obj, std::initializer_list<vl_obj_t> args) {
    vl_obj_t f = vl_obj_from_ptr(&fun_obj);
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(f), call)(f, args.size(), 0, args.begin());
}
// Function objects of different struct types are passed by their base member, so one helper can
// call them all.
#define CALL(obj, ...) callm((obj).base, {__VA_ARGS__})

vl_obj_t si(vl_int_t v) {
    return vl_obj_new_small_int(v);
}

TEST_F(StreamTest, ReadSizesAndShortReads) {
    // With chunk 3, reading 4 bytes takes 3 and then 1. The seven bytes left, "o world", arrive as
    // 3, 3 and 1.
    vl_obj_t s = make("hello world", &mem_stream_type, 3);
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s, si(4))), "b'hell'") << "short reads are joined";
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s, si(0))), "b''");
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s)), "b'o world'") << "no size: to the end";
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s)), "b''");
    vl_obj_t s2 = make("abc");
    // A size of -1 means the same as no size: read to the end.
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s2, si(-1))), "b'abc'");
}

TEST_F(StreamTest, TextStreamsCountCharactersAndKeepThemWhole) {
    // "aé€b": é is 2 bytes, € is 3; read 1-byte chunks to split every character.
    vl_obj_t s = make("a\xc3\xa9\xe2\x82\xac" "b", &mem_text_stream_type, 1);
    // On a text stream the size counts characters: 2 of them are 3 bytes here, collected in three
    // one-byte reads.
    vl_obj_t r = CALL(vl_stream_read_obj, s, si(2));
    EXPECT_EQ(vl_obj_get_type(r), &vl_type_str);
    EXPECT_EQ(print_obj(r, PRINT_STR), "a\xc3\xa9");
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s, si(1)), PRINT_STR), "\xe2\x82\xac");
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s), PRINT_STR), "b");
}

TEST_F(StreamTest, ReadlineReadlinesAndIteration) {
    vl_obj_t s = make("one\ntwo\n\nlast", &mem_stream_type, 2);
    EXPECT_EQ(print_obj(CALL(vl_stream_unbuffered_readline_obj, s)), "b'one\\n'");
    // The limit stops inside "two", and the rest of that line, "o\n", is what the next call starts
    // with.
    EXPECT_EQ(print_obj(CALL(vl_stream_unbuffered_readline_obj, s, si(2))), "b'tw'") << "limited";
    EXPECT_EQ(print_obj(CALL(vl_stream_unbuffered_readlines_obj, s)), "[b'o\\n', b'\\n', b'last']");
    vl_obj_t t = make("x\ny", &mem_text_stream_type);
    EXPECT_EQ(print_obj(vl_stream_unbuffered_iter(t)), "'x\\n'");
    EXPECT_EQ(print_obj(vl_stream_unbuffered_iter(t)), "'y'");
    // The end of the iteration is a null handle, not an exception.
    EXPECT_EQ(vl_stream_unbuffered_iter(t), VL_OBJ_NULL);
}

struct byte_buf_t {
    vl_obj_base_t base;
    uint8_t *data;
    size_t len;
};

// Hands out the object's own memory, not a copy, so whatever readinto stores shows up directly in
// b->data. The 0 returned means success.
int byte_buf_get_buffer(vl_obj_t self_in, vl_buffer_info_t *info, vl_uint_t flags) {
    (void)flags;
    byte_buf_t *b = vl_obj_to_ptr<byte_buf_t>(self_in);
    info->buf = b->data;
    info->len = b->len;
    info->typecode = 'B';
    return 0;
}
VL_DEFINE_CONST_OBJ_TYPE(byte_buf_type, VL_QSTR_object, VL_TYPE_FLAG_NONE, buffer, byte_buf_get_buffer);

TEST_F(StreamTest, ReadintoFillsABuffer) {
    vl_obj_t s = make("0123456789", &mem_stream_type, 4);
    byte_buf_t *b = vl_obj_malloc(byte_buf_t, &byte_buf_type);
    b->data = static_cast<uint8_t *>(m_malloc0(8));
    b->len = 8;
    // Slots 0 and 1 already hold the stream and its data, so the buffer object takes the next one.
    heap_roots[2] = b;
    vl_obj_t bo = vl_obj_from_ptr(b);
    EXPECT_EQ(CALL(vl_stream_readinto_obj, s, bo), si(8)) << "short reads are joined";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), 8), "01234567");
    EXPECT_EQ(CALL(vl_stream_readinto_obj, s, bo, si(1)), si(1)) << "at most nbytes";
    EXPECT_EQ(b->data[0], '8');
    // Nine of the ten bytes are gone by now, so only '9' is left to read.
    EXPECT_EQ(CALL(vl_stream_readinto_obj, s, bo), si(1));
    EXPECT_EQ(CALL(vl_stream_readinto_obj, s, bo), si(0)) << "end of stream";
    EXPECT_EQ(raised_text([&] { CALL(vl_stream_readinto_obj, s, vl_const_none); }),
              "TypeError: object with buffer protocol required");
    // The stream is at its end, so switching this on changes the answer for the same call from 0
    // to None.
    st(s)->would_block = 1;
    EXPECT_EQ(CALL(vl_stream_readinto_obj, s, bo), vl_const_none) << "would block with nothing read";
}

TEST_F(StreamTest, WriteSeekTellFlushClose) {
    vl_obj_t s = make("", &mem_stream_type, 3);
    vl_obj_t data = vl_obj_new_str_copy(&vl_type_bytes, reinterpret_cast<const uint8_t *>("abcdefgh"), 8);
    // Eight bytes go out as 3, 3 and 2.
    EXPECT_EQ(CALL(vl_stream_write_obj, s, data), si(8)) << "short writes are repeated";
    // Offset 5 and length 2 pick "fg". In the next call a single extra argument is the length, not
    // an offset, so 0 writes nothing.
    EXPECT_EQ(CALL(vl_stream_write_obj, s, data, si(5), si(2)), si(2)) << "offset and max length";
    EXPECT_EQ(CALL(vl_stream_write_obj, s, data, si(0)), si(0)) << "max length alone";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(st(s)->data), st(s)->len), "abcdefghfg");
    EXPECT_EQ(CALL(vl_stream_tell_obj, s), si(10));
    EXPECT_EQ(CALL(vl_stream_seek_obj, s, si(2)), si(2));
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s, si(3))), "b'cde'");
    // From the end 10 - 1 = 9, and then from there 9 - 2 = 7.
    EXPECT_EQ(CALL(vl_stream_seek_obj, s, si(-1), si(2)), si(9));
    EXPECT_EQ(CALL(vl_stream_seek_obj, s, si(-2), si(1)), si(7));
    EXPECT_EQ(raised_text([&] { CALL(vl_stream_seek_obj, s, si(-100)); }), "OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(CALL(vl_stream_flush_obj, s), vl_const_none);
    EXPECT_EQ(st(s)->flushed, 1);
    EXPECT_EQ(CALL(vl_stream_close_obj, s), vl_const_none);
    EXPECT_EQ(CALL(vl_stream___exit___obj, s, vl_const_none, vl_const_none, vl_const_none), vl_const_none);
    // Leaving the context closes the stream as well, so together with the explicit close the
    // counter stands at 2.
    EXPECT_EQ(st(s)->closed, 2);
    EXPECT_EQ(CALL(vl_stream___enter___obj, s), s);
}

TEST_F(StreamTest, ErrorsAndWouldBlock) {
    vl_obj_t s = make("abc");
    st(s)->fail_errno = 5;
    EXPECT_EQ(raised_text([&] { CALL(vl_stream_read_obj, s, si(2)); }), "OSError: [Errno 5] Input/output error");
    st(s)->fail_errno = 28;
    // Any text will do: the planned failure comes before a byte is copied, so the contents stay
    // "abc".
    vl_obj_t data = vl_obj_new_qstr(VL_QSTR_dict);
    EXPECT_EQ(raised_text([&] { CALL(vl_stream_write_obj, s, data); }),
              "OSError: [Errno 28] No space left on device");
    // Would block with nothing read: None; with something read: what was read.
    st(s)->would_block = 1;
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, s)), "b'abc'");
    EXPECT_EQ(CALL(vl_stream_read_obj, s), vl_const_none);
    EXPECT_EQ(CALL(vl_stream_unbuffered_readline_obj, s), vl_const_none);
    // A serial-style stream reads one byte by default and never returns None.
    vl_obj_t u = make("xy", &mem_serial_stream_type);
    st(u)->would_block = 1;
    // The chunk would allow both bytes at once, so the single byte comes from the default size of
    // a serial-style stream.
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, u)), "b'x'");
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, u)), "b'y'");
    EXPECT_EQ(print_obj(CALL(vl_stream_read_obj, u)), "b''");
    // Objects without the stream protocol.
    EXPECT_EQ(raised_text([&] { CALL(vl_stream_read_obj, vl_const_none); }),
              "OSError: stream operation not supported");
    EXPECT_EQ(vl_get_stream(vl_const_none), nullptr);
    EXPECT_EQ(vl_get_stream(s), &mem_stream_p);
}

TEST_F(StreamTest, NativeHelpers) {
    vl_obj_t s = make("", &mem_stream_type, 2);
    // Pairs the stream with the adaptor, so formatted output passes through mem_write, at most 2
    // bytes at a time.
    vl_print_t print = {vl_obj_to_ptr<void>(s), vl_stream_write_adaptor};
    vl_printf(&print, "n=%d", 42);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(st(s)->data), st(s)->len), "n=42");
    // Starts at -1 so that the 0 checked below must have been stored by the call.
    int err = -1;
    char buf[8];
    // Printing left the position at 4, the end, so it has to go back to 0 before there is anything
    // to read.
    vl_stream_seek(s, 0, 0);
    EXPECT_EQ(vl_stream_read_exactly(s, buf, 8, &err), 4u) << "stops at the end";
    EXPECT_EQ(err, 0);
    // Set before the seek on purpose: mem_ioctl does not look at fail_errno, so the failure is
    // still waiting when the read comes.
    st(s)->fail_errno = 9;
    vl_stream_seek(s, 0, 0);
    EXPECT_EQ(vl_stream_read_exactly(s, buf, 8, &err), 0u);
    EXPECT_EQ(err, 9);
    EXPECT_EQ(raised_text([&] { vl_stream_write_exactly(vl_const_none, "x", 1, &err); }),
              "OSError: stream operation not supported");
}

} // namespace
