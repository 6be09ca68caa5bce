// libFuzzer target for the binary-data parsers of outside input: zlib.decompress and
// struct.unpack / unpack_from (with the values packed again). Any bytes must either give a
// result or raise a Python exception, never crash, hang or touch memory they do not own;
// a successful decompression must equal what the system's zlib makes of the same stream,
// and a stream the system's zlib accepts must not be refused. Built outside the normal
// build by tests/fuzz/binary_fuzz.sh.
//
// Byte 0 selects the target: even: zlib (byte 1 picks the window bits: 0, 31 or -15;
// the rest is the stream); odd: struct (byte 1 is the format length n, the next n bytes
// the format, the rest the buffer). Every input runs on a fresh interpreter heap.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "py/moduletable.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "tests/fuzz/fuzz_vm.h"

namespace {
constexpr size_t HEAP_BYTES = 4 * 1024 * 1024;
FuzzMemory memory = {HEAP_BYTES, 8192};

// The reference: the system's zlib over the whole input at once. Empty optional on failure.
bool reference_inflate(const uint8_t *data, size_t size, int wbits, std::vector<uint8_t> *out) {
    z_stream s;
    memset(&s, 0, sizeof s);
    int window = wbits >= 16 ? 31 : wbits < 0 ? -15 : 15;
    if (inflateInit2(&s, window) != Z_OK) {
        return false;
    }
    s.next_in = const_cast<Bytef *>(data);
    s.avail_in = uInt(size);
    uint8_t chunk[4096];
    int ret;
    do {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        ret = inflate(&s, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - s.avail_out));
        if (out->size() > (HEAP_BYTES / 4)) {
            ret = Z_MEM_ERROR;
        }
    } while (ret == Z_OK && (s.avail_out == 0 || s.avail_in != 0));
    inflateEnd(&s);
    return ret == Z_STREAM_END;
}

struct zlib_result_t {
    bool ok;
    bool memory_error;
    size_t len;
    const uint8_t *bytes;
};

__attribute__((noinline)) void zlib_one(const uint8_t *data, size_t size, int wbits, volatile zlib_result_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t mod = vl_obj_from_ptr(&zlib_module);
        vl_obj_t fun = vl_load_attr(mod, VL_QSTR_decompress);
        vl_obj_t args[2] = {vl_obj_new_str_copy(&vl_type_bytes, data, size), vl_obj_new_small_int(wbits)};
        vl_obj_t out = vl_call_function_n_kw(fun, 2, 0, args);
        vl_buffer_info_t info;
        vl_get_buffer_raise(out, &info, VL_BUFFER_READ);
        res->ok = true;
        res->len = info.len;
        res->bytes = static_cast<const uint8_t *>(info.buf);
        nlr_pop();
    } else {
        vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
        res->memory_error = vl_obj_get_type(exc) == &vl_type_MemoryError;
        if (!res->memory_error && vl_obj_get_type(exc) != &vl_type_ValueError) {
            abort(); // only ValueError (or running out of heap) may come out
        }
    }
}

__attribute__((noinline)) void struct_one(const uint8_t *data, size_t size) {
    size_t n = data[0];
    if (n > size - 1) {
        n = size - 1;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t mod = vl_obj_from_ptr(&vl_module_struct);
        vl_obj_t fmt = vl_obj_new_str(reinterpret_cast<const char *>(data + 1), n);
        vl_obj_t buf = vl_obj_new_bytearray(size - 1 - n, data + 1 + n);
        vl_obj_t args[3] = {fmt, buf, vl_obj_new_small_int(0)};
        // unpack_from at offset 0, then at the offset the last byte names (negative too).
        vl_obj_t unpack_from = vl_load_attr(mod, VL_QSTR_unpack_from);
        vl_obj_t values = vl_call_function_n_kw(unpack_from, 2, 0, args);
        if (size - 1 - n > 0) {
            args[2] = vl_obj_new_small_int(int8_t(data[size - 1]));
            nlr_buf_t nlr2;
            if (nlr_push(&nlr2) == 0) {
                vl_call_function_n_kw(unpack_from, 3, 0, args);
                nlr_pop();
            }
        }
        // Packing the values again gives the bytes back for every packed format without
        // floats, pads and strings (30-bit floats, pad bytes, alignment gaps and the zero
        // fill of strings do not round-trip).
        vl_obj_t calcsize = vl_call_function_1(vl_load_attr(mod, VL_QSTR_calcsize), fmt);
        size_t len;
        vl_obj_t *items;
        vl_obj_get_array(values, &len, &items);
        vl_obj_t pack_args[300];
        if (len < 299) {
            pack_args[0] = fmt;
            memcpy(pack_args + 1, items, len * sizeof(vl_obj_t));
            vl_obj_t packed = vl_call_function_n_kw(vl_load_attr(mod, VL_QSTR_pack), len + 1, 0, pack_args);
            size_t plen;
            const char *p = vl_obj_str_get_data(packed, &plen);
            if (plen != size_t(vl_obj_get_int(calcsize))) {
                abort();
            }
            bool plain = n > 0 && (data[1] == '<' || data[1] == '>' || data[1] == '!') &&
                         memchr(data + 1, 'e', n) == nullptr && memchr(data + 1, 'f', n) == nullptr &&
                         memchr(data + 1, 'd', n) == nullptr && memchr(data + 1, 'x', n) == nullptr &&
                         memchr(data + 1, 's', n) == nullptr;
            if (plain && memcmp(p, data + 1 + n, plen) != 0) {
                abort();
            }
        }
        // unpack needs the exact size.
        vl_call_function_n_kw(vl_load_attr(mod, VL_QSTR_unpack), 2, 0, args);
        nlr_pop();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 65536) {
        return 0;
    }
    volatile char top_marker = 0;
    memory.begin(&top_marker, 4 * 1024 * 1024);
    vl_init();
    if ((data[0] & 1) == 0) {
        static const int wbits_choice[3] = {0, 31, -15};
        int wbits = wbits_choice[data[1] % 3];
        volatile zlib_result_t res = {false, false, 0, nullptr};
        zlib_one(data + 2, size - 2, wbits, &res);
        std::vector<uint8_t> want;
        bool want_ok = reference_inflate(data + 2, size - 2, wbits, &want);
        if (res.ok != want_ok && !res.memory_error) {
            abort(); // accepted by one side only
        }
        if (res.ok && (res.len != want.size() || (res.len != 0 && memcmp((const void *)res.bytes, want.data(), res.len) != 0))) {
            abort();
        }
    } else {
        struct_one(data + 1, size - 1);
    }
    vl_deinit();
    memory.end();
    return 0;
}
