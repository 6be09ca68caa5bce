// MessagePack packing and unpacking over stream objects.
#pragma once

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    vl_obj_base_t base;
    int32_t code;
    vl_obj_t data;
};

extern const vl_obj_type_t mod_msgpack_exttype_type;

// default_fn and ext_hook are callables or None.
void common_hal_msgpack_pack(vl_obj_t obj, vl_obj_t stream, vl_obj_t default_fn);
vl_obj_t common_hal_msgpack_unpack(vl_obj_t stream, vl_obj_t ext_hook, bool use_list);
