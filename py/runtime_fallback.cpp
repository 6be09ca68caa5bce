// Constructors the interpreter needs from the list, set and slice types, for builds in
// which those types are not yet present. Each definition is weak: the type's own
// definition replaces it. Remove an entry here when its type defines it.
#include <cstring>

#include "py/misc.h"
#include "py/runtime_ops.h"

__attribute__((weak)) vl_obj_t vl_obj_new_list(size_t n, vl_obj_t *items) {
    vl_obj_list_t *l = vl_obj_malloc(vl_obj_list_t, &vl_type_list);
    l->alloc = n < 4 ? 4 : n;
    l->len = n;
    l->items = m_new(vl_obj_t, l->alloc);
    if (items != nullptr) {
        memcpy(l->items, items, n * sizeof(vl_obj_t));
    } else {
        memset(l->items, 0, l->alloc * sizeof(vl_obj_t));
    }
    return vl_obj_from_ptr(l);
}

__attribute__((weak)) vl_obj_t vl_obj_list_append(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_list_t *l = vl_obj_to_ptr<vl_obj_list_t>(self_in);
    if (l->len == l->alloc) {
        size_t new_alloc = vl_size_mul(l->alloc, 2);
        l->items = m_renew(vl_obj_t, l->items, l->alloc, new_alloc);
        l->alloc = new_alloc;
    }
    l->items[l->len++] = arg;
    return vl_const_none;
}

__attribute__((weak)) vl_obj_t vl_obj_new_set(size_t n_args, vl_obj_t *items) {
    (void)n_args;
    (void)items;
    vl_raise_NotImplementedError(VL_ERROR_TEXT("set"));
}

__attribute__((weak)) void vl_obj_set_store(vl_obj_t self_in, vl_obj_t item) {
    (void)self_in;
    (void)item;
    vl_raise_NotImplementedError(VL_ERROR_TEXT("set"));
}

__attribute__((weak)) vl_obj_t vl_obj_new_slice(vl_obj_t start, vl_obj_t stop, vl_obj_t step) {
    (void)start;
    (void)stop;
    (void)step;
    vl_raise_NotImplementedError(VL_ERROR_TEXT("slice"));
}
