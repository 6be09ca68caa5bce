// The built-in module tables and the module records they list.
#pragma once

#include "py/obj.h"

// Always found first (after sys.modules).
extern const vl_map_t vl_builtin_module_map;
// Found only after the file system: a file of the same name on sys.path shadows them.
extern const vl_map_t vl_builtin_extensible_module_map;

// The built-in module `name` from the first map (extensible == false; `usys` gives `sys`)
// or from the extensible map, or VL_OBJ_NULL.
vl_obj_t vl_module_get_builtin(qstr name, bool extensible);

// Module records (one line each, added by the area that defines the module).
extern const vl_obj_module_t vl_module_array;
extern const vl_obj_module_t vl_module_builtins;
extern const vl_obj_module_t vl_module_collections;
extern const vl_obj_module_t vl_module_errno;
extern const vl_obj_module_t vl_module_gc;
extern const vl_obj_module_t vl_module___future__;
extern const vl_obj_module_t vl_module_getpass;
extern const vl_obj_module_t vl_module_msgpack;
extern const vl_obj_module_t vl_module_rainbowio;
extern const vl_obj_module_t vl_module_random;
extern const vl_obj_module_t vl_module_time;
extern const vl_obj_module_t vl_module_velin;
extern const vl_obj_module_t vl_module_warnings;
extern const vl_obj_module_t vl_module_json;
extern const vl_obj_module_t vl_module_io;
extern const vl_obj_module_t vl_module_os;
extern const vl_obj_module_t vl_module_storage;
extern const vl_obj_module_t vl_module_math;
extern const vl_obj_module_t vl_module_struct;
extern const vl_obj_module_t vl_module_sys;
extern const vl_obj_module_t aesio_module;
extern const vl_obj_module_t hashlib_module;
extern const vl_obj_module_t zlib_module;
extern const vl_obj_module_t supervisor_module;
extern const vl_obj_module_t vl_module_traceback;
extern const vl_obj_module_t vl_module_usb_cdc;
