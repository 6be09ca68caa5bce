// The file source of the lexer: a file opened through the virtual file system ("rb"),
// read in fills of up to 255 bytes.
#include <cstring>

#include "extmod/vfs.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// The stream's answer to the buffer-size request.
constexpr vl_uint_t kStreamGetBufferSize = 11;

uintptr_t vfs_readbyte(void *data) {
    vl_reader_vfs_t *reader = static_cast<vl_reader_vfs_t *>(data);
    if (reader->bufpos >= reader->buflen) {
        if (reader->buflen < reader->bufsize) {
            // The last fill was short: the end of the file.
            return VL_READER_EOF;
        }
        int err;
        vl_uint_t n = vl_stream_rw(reader->file, reader->buf, reader->bufsize, &err, false);
        if (err != 0 || n == 0) {
            reader->buflen = 0;
            reader->bufpos = 0;
            reader->bufsize = 1; // any later call answers EOF at once
            return VL_READER_EOF;
        }
        reader->buflen = uint8_t(n);
        reader->bufpos = 0;
    }
    return reader->buf[reader->bufpos++];
}

void vfs_close(void *data) {
    vl_reader_vfs_t *reader = static_cast<vl_reader_vfs_t *>(data);
    vl_stream_close(reader->file);
    m_free(reader);
}

} // namespace

void vl_reader_new_file(vl_reader_t *reader, qstr filename) {
    vl_obj_t file = vl_vfs_open_path(vl_obj_new_qstr(filename), "rb");
    const vl_stream_p_t *s = vl_get_stream_raise(file, VL_STREAM_OP_READ | VL_STREAM_OP_IOCTL);
    int err = 0;
    vl_uint_t answer = s->ioctl(file, kStreamGetBufferSize, 0, &err);
    const uint8_t bufsize = vl_reader_vfs_bufsize(answer == VL_STREAM_ERROR ? -1 : intptr_t(answer));
    vl_reader_vfs_t *rf = static_cast<vl_reader_vfs_t *>(m_malloc(vl_size_add(sizeof(vl_reader_vfs_t), bufsize)));
    rf->file = file;
    rf->bufsize = bufsize;
    rf->bufpos = 0;
    vl_uint_t n = vl_stream_rw(file, rf->buf, bufsize, &err, false);
    if (err != 0) {
        vl_stream_close(file);
        vl_raise_OSError(err);
    }
    rf->buflen = uint8_t(n);
    reader->data = rf;
    reader->readbyte = vfs_readbyte;
    reader->close = vfs_close;
}

vl_lexer_t *vl_lexer_new_from_file(qstr filename) {
    vl_reader_t reader;
    vl_reader_new_file(&reader, filename);
    return vl_lexer_new(filename, reader);
}
