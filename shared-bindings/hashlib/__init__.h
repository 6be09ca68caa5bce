// The `hashlib` module and its Hash type.
#pragma once

#include "py/obj.h"

extern const vl_obj_type_t hashlib_hash_type;
extern const vl_obj_module_t hashlib_module;
