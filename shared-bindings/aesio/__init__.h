// The `aesio` module: the AES type and the mode constants.
#pragma once

#include "py/obj.h"

extern const vl_obj_type_t aesio_aes_type;
extern const vl_obj_module_t aesio_module;
