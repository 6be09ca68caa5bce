// Hash maps (open addressing, linear probing) and ordered maps behind dicts, module
// globals, class tables, keyword arguments and the constant tables of native code; the
// key tables of sets.
#pragma once

#include <cstddef>

#include "py/obj.h"

enum vl_map_lookup_kind_t {
    VL_MAP_LOOKUP = 0,
    VL_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    VL_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

// A slot is used when its key is neither null (empty) nor the sentinel (tombstone).
inline bool vl_map_slot_is_filled(const vl_map_t *map, size_t pos) {
    vl_obj_t k = map->table[pos].key;
    return k != VL_OBJ_NULL && k != VL_OBJ_SENTINEL;
}

// The first size of the allocation list that is >= x.
size_t vl_map_get_hash_alloc_greater_or_equal_to(size_t x);

void vl_map_init(vl_map_t *map, size_t n);
void vl_map_init_fixed_table(vl_map_t *map, size_t n, const void *table);
vl_map_t *vl_map_new(size_t n);
void vl_map_deinit(vl_map_t *map);
void vl_map_free(vl_map_t *map);
void vl_map_clear(vl_map_t *map);
// Algorithm of the map: the entry found or added (value null when new), the removed entry
// (key cleared, value still readable), or null.
vl_map_elem_t *vl_map_lookup(vl_map_t *map, vl_obj_t key, vl_map_lookup_kind_t kind);
void vl_map_rehash(vl_map_t *map);
// Makes the filled slot `elem` of a hash map a tombstone (value null, one entry fewer),
// whatever its next slot holds. Slots of hash maps change only through this file.
void vl_map_tombstone_slot(vl_map_t *map, vl_map_elem_t *elem);
// Copies src's settings and entries into dst (a fresh table of the same size).
void vl_map_copy(vl_map_t *dst, const vl_map_t *src);

// The next filled slot at or after *cur (advances *cur past it), or null.
vl_map_elem_t *vl_map_iter_next(const vl_map_t *map, size_t *cur);

// Sets' tables: bare keys, same probing and tombstones.
struct vl_set_t {
    size_t alloc;
    size_t used;
    vl_obj_t *table;
};
// Set tables (like hash maps of at least a certain size) are made only by this file.
void vl_set_init(vl_set_t *set, size_t n);
// A fresh table of the same size holding the same keys in the same slots.
void vl_set_copy(vl_set_t *dst, const vl_set_t *src);
vl_obj_t vl_set_lookup(vl_set_t *set, vl_obj_t key, vl_map_lookup_kind_t kind);
void vl_set_rehash(vl_set_t *set);
vl_obj_t vl_set_remove_first(vl_set_t *set);
void vl_set_clear(vl_set_t *set);
