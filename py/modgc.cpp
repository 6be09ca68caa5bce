// The `gc` module and the collector's finaliser hook (running __del__).
#include "py/gc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// ---- Member lookup through a type and its native bases ---------------------------------

vl_obj_t vl_type_lookup_member(const vl_obj_type_t *type, qstr name) {
    // The cap ends the walk even if the single-parent links form a loop. Each recursive call below
    // starts its own count at 0.
    for (int depth = 0; type != nullptr && depth < 64; depth++) {
        // The type's own table is searched before its parents, so an override in a subclass wins.
        // The stored value is returned as it is, not bound to an object.
        if (VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            if (locals != nullptr) {
                vl_map_elem_t *e = vl_map_lookup(&locals->map, vl_obj_new_qstr(name), VL_MAP_LOOKUP);
                if (e != nullptr) {
                    return e->value;
                }
            }
        }
        if (!VL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return VL_OBJ_NULL;
        }
        const void *parent = VL_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent == nullptr) {
            return VL_OBJ_NULL;
        }
        // The parent slot holds either one type or a tuple of bases. Both begin with an object
        // header, so its type word tells them apart before the cast.
        const vl_obj_base_t *pb = static_cast<const vl_obj_base_t *>(parent);
        if (pb->type == &vl_type_tuple) {
            const vl_obj_tuple_t *bases = static_cast<const vl_obj_tuple_t *>(parent);
            // Bases go left to right, each searched through all its ancestors before the next: for
            // bases (B, C), a name inherited by B wins over one defined in C. Entries that are not
            // plain type objects are skipped.
            for (size_t i = 0; i < bases->len; i++) {
                if (vl_obj_is_type(bases->items[i], &vl_type_type)) {
                    vl_obj_t r = vl_type_lookup_member(vl_obj_to_ptr<const vl_obj_type_t>(bases->items[i]), name);
                    if (r != VL_OBJ_NULL) {
                        return r;
                    }
                }
            }
            return VL_OBJ_NULL;
        }
        type = static_cast<const vl_obj_type_t *>(parent);
    }
    return VL_OBJ_NULL;
}

// ---- Finalisers ------------------------------------------------------------------------

namespace {

// Prints an exception raised by a finaliser; a failure while printing is dropped too.
void print_finaliser_exception(vl_obj_t exc) {
    // Needs its own handler: the one in run_finaliser has already been used up by the first
    // exception, so a second raised while printing would otherwise escape into the collector.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_print_exception(&vl_plat_print, exc);
        nlr_pop();
    }
}

// Called by the collector for an unreachable block with a finaliser whose type word is
// set: looks up __del__ and calls it with the object; an exception is printed and
// otherwise ignored, so the collection goes on.
void run_finaliser(void *obj) {
    vl_obj_t self = vl_obj_from_ptr(obj);
    const vl_obj_type_t *type = static_cast<vl_obj_base_t *>(obj)->type;
    nlr_buf_t nlr;
    // The handler covers the lookup as well as the call. A missing or non-callable __del__ is
    // passed over silently.
    if (nlr_push(&nlr) == 0) {
        vl_obj_t del = vl_type_lookup_member(type, VL_QSTR___del__);
        if (del != VL_OBJ_NULL) {
            const vl_obj_type_t *ft = vl_obj_get_type(del);
            if (VL_OBJ_TYPE_HAS_SLOT(ft, call)) {
                // One positional and no keyword arguments. The lookup does not bind the method, so
                // the object is passed explicitly as self, and the result is dropped.
                VL_OBJ_TYPE_GET_SLOT(ft, call)(del, 1, 0, &self);
            }
        }
        nlr_pop();
    } else {
        print_finaliser_exception(vl_obj_from_ptr(nlr.ret_val));
    }
}

} // namespace

// run_finaliser is local to this file, so the collector can reach it only once this has installed
// the hook.
void vl_obj_core_init() {
    gc_set_finaliser_hook(run_finaliser);
}

// ---- The module ------------------------------------------------------------------------

namespace {

vl_obj_t gc_collect_fun() {
    gc_collect();
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

// Changes only the automatic setting; gc_collect_fun does not check it, so an explicit collect()
// still calls the collector.
vl_obj_t gc_disable_fun() {
    gc_set_auto_collect(false);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);

vl_obj_t gc_enable_fun() {
    gc_set_auto_collect(true);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);

vl_obj_t gc_isenabled_fun() {
    return vl_obj_new_bool(gc_auto_collect_enabled());
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);

vl_obj_t gc_mem_free_fun() {
    gc_info_t info;
    gc_info(&info);
    // Counts max_new_split on top of the free bytes: with free at 1000 and max_new_split at 500
    // the result is 1500. It can thus exceed what the current heap has free.
    return vl_obj_new_int_from_uint(vl_uint_t(info.free + info.max_new_split));
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

vl_obj_t gc_mem_alloc_fun() {
    gc_info_t info;
    gc_info(&info);
    // Reports the used figure alone, so adding mem_free() to it does not give a fixed heap size.
    return vl_obj_new_int_from_uint(vl_uint_t(info.used));
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);

// A function becomes visible to scripts only through a row here, which points at its function
// object rather than at the C++ function.
const vl_rom_map_elem_t gc_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_gc)},
    {VL_ROM_QSTR(VL_QSTR_collect), VL_ROM_PTR(&gc_collect_obj)},
    {VL_ROM_QSTR(VL_QSTR_disable), VL_ROM_PTR(&gc_disable_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable), VL_ROM_PTR(&gc_enable_obj)},
    {VL_ROM_QSTR(VL_QSTR_isenabled), VL_ROM_PTR(&gc_isenabled_obj)},
    {VL_ROM_QSTR(VL_QSTR_mem_free), VL_ROM_PTR(&gc_mem_free_obj)},
    {VL_ROM_QSTR(VL_QSTR_mem_alloc), VL_ROM_PTR(&gc_mem_alloc_obj)},
};
VL_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_gc, gc_module_globals);
