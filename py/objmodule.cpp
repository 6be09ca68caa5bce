// Module objects: printing and the attribute rules (globals dict, __dict__, a module
// __getattr__, the builtins override dict, the sys module's own entries).
#include "py/objdict.h"
#include "py/runtime.h"
#include "py/vlstate.h"

namespace {

// Handles printing and attribute access for module objects, whose state is one globals dict.
// Loads, stores and deletes all come through module_attr, with dest carrying data both ways: on
// entry dest[0] tells a load (null) from a change, and on return it holds the loaded value, or
// null after a successful change. Modules with a fixed globals map can't be written in place, so
// builtins uses a separate override dict and sys uses this hook. The hook is one shared variable,
// and it is skipped while null.
vl_module_attr_hook_t sys_attr_hook = nullptr;

// A module is recognised by the __name__ entry in its globals. The entry may be absent or hold a
// value that isn't a string, so callers check for both.
vl_obj_t module_name(vl_obj_module_t *self) {
    vl_map_elem_t *e = vl_map_lookup(&self->globals->map, vl_obj_new_qstr(VL_QSTR___name__), VL_MAP_LOOKUP);
    return e == nullptr ? VL_OBJ_NULL : e->value;
}

bool module_is(vl_obj_module_t *self, qstr name) {
    vl_obj_t n = module_name(self);
    return n != VL_OBJ_NULL && vl_obj_is_qstr(n) && vl_obj_qstr_value(n) == name;
}

void module_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_obj_module_t *self = vl_obj_to_ptr<vl_obj_module_t>(self_in);
    vl_obj_t name = module_name(self);
    size_t len = 0;
    // These defaults stand when __name__ is missing or not a string, which prints <module ''>.
    const char *text = "";
    if (name != VL_OBJ_NULL && vl_obj_is_str(name)) {
        text = vl_obj_str_get_data(name, &len);
    }
    vl_map_elem_t *file = vl_map_lookup(&self->globals->map, vl_obj_new_qstr(VL_QSTR___file__), VL_MAP_LOOKUP);
    vl_print_str(print, "<module '");
    vl_print_strn(print, text, len, 0, ' ', 0);
    if (file != nullptr && vl_obj_is_str(file->value)) {
        size_t flen;
        const char *ftext = vl_obj_str_get_data(file->value, &flen);
        vl_print_str(print, "' from '");
        vl_print_strn(print, ftext, flen, 0, ' ', 0);
    }
    // This closes whichever quote is still open: <module 'a'> without a file, <module 'a' from
    // 'a.py'> with one.
    vl_print_str(print, "'>");
}

// Calls a module-level __getattr__(name) through the function's call slot.
vl_obj_t call_1(vl_obj_t fun, vl_obj_t arg) {
    const vl_obj_type_t *t = vl_obj_get_type(fun);
    if (!VL_OBJ_TYPE_HAS_SLOT(t, call)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object isn't callable"), t->name);
    }
    return VL_OBJ_TYPE_GET_SLOT(t, call)(fun, 1, 0, &arg);
}

void module_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    vl_obj_module_t *self = vl_obj_to_ptr<vl_obj_module_t>(self_in);
    vl_map_t *map = &self->globals->map;
    vl_obj_t key = vl_obj_new_qstr(attr);
    if (dest[0] == VL_OBJ_NULL) {
        // Globals come first, so an entry named __dict__ there hides the dict returned below.
        vl_map_elem_t *e = vl_map_lookup(map, key, VL_MAP_LOOKUP);
        if (e != nullptr) {
            dest[0] = e->value;
            return;
        }
        if (attr == VL_QSTR___dict__) {
            dest[0] = vl_obj_from_ptr(self->globals);
            return;
        }
        // A request for __getattr__ itself has already missed in the lookup above, so a second
        // search would be pointless.
        if (attr != VL_QSTR___getattr__) {
            vl_map_elem_t *ga = vl_map_lookup(map, vl_obj_new_qstr(VL_QSTR___getattr__), VL_MAP_LOOKUP);
            if (ga != nullptr) {
                // Whatever the function returns becomes the value, and the sys hook isn't
                // consulted after it.
                dest[0] = call_1(ga->value, key);
                return;
            }
        }
        if (sys_attr_hook != nullptr && module_is(self, VL_QSTR_sys)) {
            sys_attr_hook(self_in, attr, dest);
        }
        return;
    }
    // Store (dest[1] a value) or delete (dest[1] null).
    if (map->is_fixed) {
        if (module_is(self, VL_QSTR_builtins)) {
            vl_obj_dict_t *over = VL_STATE_VM(vl_module_builtins_override_dict);
            if (over == nullptr) {
                // With no override dict there is nothing to delete. Returning with dest[0] still
                // set reports the failure; the dict is created by the first store.
                if (dest[1] == VL_OBJ_NULL) {
                    return;
                }
                over = vl_obj_to_ptr<vl_obj_dict_t>(vl_obj_new_dict(1));
                VL_STATE_VM(vl_module_builtins_override_dict) = over;
            }
            if (dest[1] == VL_OBJ_NULL) {
                // A delete removes an override only. A name that exists just in the fixed globals
                // isn't found here, so deleting it fails.
                if (vl_map_lookup(&over->map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
                    return;
                }
            } else {
                vl_map_lookup(&over->map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
            }
            dest[0] = VL_OBJ_NULL;
        } else if (sys_attr_hook != nullptr && module_is(self, VL_QSTR_sys)) {
            sys_attr_hook(self_in, attr, dest);
        }
        // Any other native module: nothing changes and the store fails.
        return;
    }
    if (dest[1] == VL_OBJ_NULL) {
        if (vl_map_lookup(map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;
        }
    } else {
        vl_map_lookup(map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    // Clearing dest[0] marks the store or delete as done; the early return above leaves it set for
    // a missing name.
    dest[0] = VL_OBJ_NULL;
}

} // namespace

void vl_module_set_sys_attr_hook(vl_module_attr_hook_t hook) {
    sys_attr_hook = hook;
}

// The dict is kept by pointer, not copied, so later changes to it show up as module attributes and
// the other way round.
vl_obj_t vl_obj_new_module_with_globals(vl_obj_dict_t *globals) {
    vl_obj_module_t *m = vl_obj_malloc(vl_obj_module_t, &vl_type_module);
    m->globals = globals;
    return vl_obj_from_ptr(m);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_module, VL_QSTR_module, VL_TYPE_FLAG_NONE,
    print, module_print,
    attr, module_attr);
