// dict and OrderedDict objects, their views, and the JSON printer extension.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"

// A printer followed by the separators JSON output uses between items and after keys.
struct vl_print_ext_t {
    vl_print_t base;
    const char *item_separator;
    const char *key_separator;
};

enum vl_dict_view_kind_t : uint8_t {
    VL_DICT_VIEW_ITEMS = 0,
    VL_DICT_VIEW_KEYS = 1,
    VL_DICT_VIEW_VALUES = 2,
};

struct vl_obj_dict_view_t {
    vl_obj_base_t base;
    vl_obj_t dict;
    vl_dict_view_kind_t kind;
};

vl_obj_t vl_obj_dict_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_obj_new_dict(size_t n_args);
void vl_obj_dict_init(vl_obj_dict_t *dict, size_t n_args);
size_t vl_obj_dict_len(vl_obj_t self_in);
vl_obj_t vl_obj_dict_get(vl_obj_t self_in, vl_obj_t index);
vl_obj_t vl_obj_dict_store(vl_obj_t self_in, vl_obj_t key, vl_obj_t value);
vl_obj_t vl_obj_dict_delete(vl_obj_t self_in, vl_obj_t key);
vl_obj_t vl_obj_dict_copy(vl_obj_t self_in);
vl_map_t *vl_obj_dict_get_map(vl_obj_t self_in);
bool vl_obj_is_dict_or_ordereddict(vl_obj_t o);
void vl_ensure_not_fixed(const vl_obj_dict_t *dict);
// The next filled entry at or after *cur, or null (insertion order for an ordered map).
vl_map_elem_t *vl_dict_iter_next(vl_obj_dict_t *dict, size_t *cur);
