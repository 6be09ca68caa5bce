// The generic stream layer over the stream protocol (vl_stream_p_t): read, readinto,
// readline, readlines, write, seek, tell, flush and close for any object whose type has
// the protocol, plus helpers for native code.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Flags of vl_get_stream_raise: the operations the caller needs.
enum : int {
    VL_STREAM_OP_READ = 1,
    VL_STREAM_OP_WRITE = 2,
    VL_STREAM_OP_IOCTL = 4,
};

// The stream protocol of o, or null.
const vl_stream_p_t *vl_get_stream(vl_obj_t o);
// As above; OSError "stream operation not supported" unless o has all the operations in flags.
const vl_stream_p_t *vl_get_stream_raise(vl_obj_t o, int flags);

inline bool vl_is_nonblocking_error(int errcode) {
    return errcode == 11 /* EAGAIN */;
}

// Loops until size bytes are moved or the stream reports 0 or an error. Returns the bytes
// moved; *errcode is 0 or the error (stops at the first error).
vl_uint_t vl_stream_rw(vl_obj_t stream, void *buf, vl_uint_t size, int *errcode, bool write);
#define vl_stream_read_exactly(stream, buf, size, err) vl_stream_rw((stream), (buf), (size), (err), false)
#define vl_stream_write_exactly(stream, buf, size, err) vl_stream_rw((stream), const_cast<void *>(static_cast<const void *>(buf)), (size), (err), true)

// Write helpers for native code (raise OSError on error).
vl_obj_t vl_stream_write(vl_obj_t self, const void *buf, size_t len, int flags);
void vl_stream_write_adaptor(void *self, const char *buf, size_t len);
// Seek: returns the new position (raises OSError on error).
int64_t vl_stream_seek(vl_obj_t stream, int64_t offset, int whence);
// Close (raises OSError on error).
void vl_stream_close(vl_obj_t stream);

// The Python-level methods (for types' locals tables).
extern const vl_obj_fun_builtin_var_t vl_stream_read_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_readinto_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_unbuffered_readline_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_unbuffered_readlines_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_write_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_seek_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_tell_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_flush_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_close_obj;
extern const vl_obj_fun_builtin_var_t vl_stream___exit___obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream___enter___obj;

// The methods of a file object (read ... tell, __del__ closing it quietly, the context
// manager), all through the stream protocol: the locals of every file type.
extern const vl_obj_dict_t vl_stream_file_locals_dict;

// The iternext of VL_TYPE_ITER_STREAM types: the next line, null at the end.
vl_obj_t vl_stream_unbuffered_iter(vl_obj_t self);
