// The `zlib` module: decompress(data, wbits=0).
#pragma once

#include "py/obj.h"

extern const vl_obj_module_t zlib_module;
