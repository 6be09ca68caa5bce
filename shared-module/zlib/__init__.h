// DEFLATE decompression of zlib, gzip and raw streams over the zlib library, with the
// decompression module's buffer policy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Decompresses the whole stream in the buffer of `data` (asked afresh before every step of
// the inflater). wbits >= 16: a gzip header; wbits < 0: raw DEFLATE; otherwise a zlib
// header. Returns a heap block (not scanned) holding *out_len bytes, shrunk to fit, or
// null with the inflater's negative status in *status.
uint8_t *shared_module_zlib_decompress(vl_obj_t data, vl_int_t wbits, size_t *out_len, int *status);
