// property(fget=None, fset=None, fdel=None, doc=None) and its getter/setter/deleter.
#include "py/runtime.h"

namespace {

// Builds property objects and derives changed ones from them. The order of these names is the slot
// order used throughout: 0 getter, 1 setter, 2 deleter, and 3 the document string. The constructor
// sorts its arguments into those slots, property_replace copies a property with one slot
// exchanged, and vl_obj_property_get hands the slots to callers.
const qstr property_arg_names[4] = {VL_QSTR_fget, VL_QSTR_fset, VL_QSTR_fdel, VL_QSTR_doc};

vl_obj_t property_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_args > 4) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), 4, int(n_args));
    }
    vl_obj_t vals[4] = {vl_const_none, vl_const_none, vl_const_none, vl_const_none};
    // Tracks which slots were passed, because an explicit None looks the same as the default.
    bool given[4] = {false, false, false, false};
    for (size_t i = 0; i < n_args; i++) {
        vals[i] = args[i];
        given[i] = true;
    }
    for (size_t i = 0; i < n_kw; i++) {
        // Keywords follow the positionals as name, value pairs. For property(f, fset=g), n_args is
        // 1, so the name is args[1] and the value args[2].
        vl_obj_t name = args[n_args + 2 * i];
        size_t j = 0;
        // A name that is not a qstr matches nothing, so j runs to 4 and the call is refused below.
        while (j < 4 && !(vl_obj_is_qstr(name) && vl_obj_qstr_value(name) == property_arg_names[j])) {
            j++;
        }
        if (j == 4) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                    vl_obj_is_qstr(name) ? vl_obj_qstr_value(name) : qstr(VL_QSTR_));
        }
        // Catches property(f, fget=g), where the positional already filled slot 0.
        if (given[j]) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("function got multiple values for argument '%q'"),
                                    property_arg_names[j]);
        }
        vals[j] = args[n_args + 2 * i + 1];
        given[j] = true;
    }
    vl_obj_property_t *p = vl_obj_malloc(vl_obj_property_t, type);
    // The document string is accepted and dropped.
    for (size_t i = 0; i < 3; i++) {
        p->proxy[i] = vl_rom_obj_t(vals[i]);
    }
    return vl_obj_from_ptr(p);
}

// Returns a new property and leaves self as it was, so a property shared with another class keeps
// its functions. The index must be 0, 1 or 2.
vl_obj_t property_replace(vl_obj_t self_in, size_t which, vl_obj_t fun) {
    vl_obj_property_t *self = vl_obj_to_ptr<vl_obj_property_t>(self_in);
    vl_obj_property_t *p = vl_obj_malloc(vl_obj_property_t, &vl_type_property);
    for (size_t i = 0; i < 3; i++) {
        p->proxy[i] = self->proxy[i];
    }
    p->proxy[which] = vl_rom_obj_t(fun);
    return vl_obj_from_ptr(p);
}

vl_obj_t property_getter(vl_obj_t self, vl_obj_t fun) {
    return property_replace(self, 0, fun);
}
VL_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
vl_obj_t property_setter(vl_obj_t self, vl_obj_t fun) {
    return property_replace(self, 1, fun);
}
VL_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
vl_obj_t property_deleter(vl_obj_t self, vl_obj_t fun) {
    return property_replace(self, 2, fun);
}
VL_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

const vl_rom_map_elem_t property_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_getter), VL_ROM_PTR(&property_getter_obj)},
    {VL_ROM_QSTR(VL_QSTR_setter), VL_ROM_PTR(&property_setter_obj)},
    {VL_ROM_QSTR(VL_QSTR_deleter), VL_ROM_PTR(&property_deleter_obj)},
};
VL_DEFINE_CONST_DICT(property_locals_dict, property_locals_table);

} // namespace

const vl_obj_t *vl_obj_property_get(vl_obj_t self_in) {
    // The pointer leads into the object itself, so it is usable only while the property lives. The
    // cast relies on vl_rom_obj_t having the layout of vl_obj_t.
    return reinterpret_cast<const vl_obj_t *>(vl_obj_to_ptr<vl_obj_property_t>(self_in)->proxy);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_property, VL_QSTR_property, VL_TYPE_FLAG_NONE,
    make_new, property_make_new,
    locals_dict, &property_locals_dict);
