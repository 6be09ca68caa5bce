// zlib decompression (see __init__.h). The inflater's state and window are blocks on the
// interpreter's heap for the duration of the call (reachable from the stream record on
// this frame). The output starts at the input's length rounded up to 16 bytes and grows
// each time the inflater fills it: by 256 bytes while it is small (as much as the board's
// heap usually allows), by an eighth of its size once that is more, so that a large output
// is not reallocated (and its block walked) every 256 bytes; at the end it is cut to fit.
#include "shared-module/zlib/__init__.h"

#include <zlib.h>

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"

namespace {

voidpf heap_zalloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    size_t bytes;
    if (__builtin_mul_overflow(size_t(items), size_t(size), &bytes)) {
        return Z_NULL;
    }
    // Scanned: the state block holds the pointer to the window block.
    return m_malloc_maybe(bytes);
}

void heap_zfree(voidpf opaque, voidpf address) {
    (void)opaque;
    m_free(address);
}

constexpr size_t kGrowBy = 256;

size_t growth(size_t alloc) {
    size_t eighth = alloc / 8;
    return eighth > kGrowBy ? eighth : kGrowBy;
}

uInt clamp_uint(size_t v) {
    if constexpr (sizeof(size_t) > sizeof(uInt)) {
        if (v > size_t(~uInt(0))) {
            return ~uInt(0);
        }
    }
    return uInt(v);
}

} // namespace

uint8_t *shared_module_zlib_decompress(vl_obj_t data, vl_int_t wbits, size_t *out_len, int *status) {
    vl_buffer_info_t in;
    vl_get_buffer_raise(data, &in, VL_BUFFER_READ);
    int window = wbits >= 16 ? 16 + MAX_WBITS : wbits < 0 ? -MAX_WBITS : MAX_WBITS;

    size_t alloc = vl_size_add(in.len, 15) & ~size_t(15);
    if (alloc == 0) {
        alloc = 16;
    }
    uint8_t *out = m_new_data(uint8_t, alloc);

    z_stream strm;
    memset(&strm, 0, sizeof strm);
    strm.zalloc = heap_zalloc;
    strm.zfree = heap_zfree;
    int ret = inflateInit2(&strm, window);
    if (ret != Z_OK) {
        if (ret == Z_MEM_ERROR) {
            m_malloc_fail(sizeof(z_stream));
        }
        *status = ret;
        return nullptr;
    }
    size_t produced = 0;
    for (;;) {
        // The input is asked for again before every step: an allocation may have run a
        // finaliser that changed it.
        vl_get_buffer_raise(data, &in, VL_BUFFER_READ);
        size_t consumed = size_t(strm.total_in);
        if (consumed > in.len) {
            ret = Z_DATA_ERROR;
            break;
        }
        size_t avail_in = in.len - consumed;
        strm.next_in = static_cast<Bytef *>(in.buf) + consumed;
        strm.avail_in = clamp_uint(avail_in);
        if (produced == alloc) {
            size_t more = growth(alloc);
            out = static_cast<uint8_t *>(m_realloc(out, vl_size_add(alloc, more)));
            alloc += more;
        }
        size_t room = alloc - produced;
        strm.next_out = out + produced;
        strm.avail_out = clamp_uint(room);
        uInt before_out = strm.avail_out;
        ret = inflate(&strm, Z_NO_FLUSH);
        produced += before_out - strm.avail_out;
        if (ret == Z_STREAM_END) {
            ret = Z_OK;
            break;
        }
        if (ret == Z_MEM_ERROR) {
            inflateEnd(&strm);
            m_malloc_fail(32768);
        }
        if (ret == Z_NEED_DICT) {
            ret = Z_DATA_ERROR; // no preset dictionary can be given
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            break;
        }
        if (strm.avail_out != 0 && (ret == Z_BUF_ERROR || (strm.avail_in == 0 && consumed + avail_in == in.len))) {
            // Room left and all input taken, but no end of stream: cut short.
            ret = Z_BUF_ERROR;
            break;
        }
    }
    inflateEnd(&strm);
    if (ret != Z_OK) {
        m_free(out);
        *status = ret;
        return nullptr;
    }
    if (produced != alloc) {
        out = static_cast<uint8_t *>(m_realloc(out, produced == 0 ? 1 : produced));
    }
    *out_len = produced;
    return out;
}
