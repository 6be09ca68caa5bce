// object: the root of every class. object() makes a bare object; __init__ does nothing;
// __new__ makes an instance of a Python class.
#include "py/runtime.h"

namespace {

// Gives object its construction methods. object_make_new refuses arguments and allocates a bare
// header of the requested type. object___new__ cannot build an instance itself: it passes the
// class to a hook, which vl_object_set_new_hook must install first. Until then each call to it
// raises TypeError.
vl_obj_t object_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)args;
    if (n_kw != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args != 0) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"), 0,
                                int(n_args));
    }
    vl_obj_base_t *o = vl_obj_malloc(vl_obj_base_t, type);
    return vl_obj_from_ptr(o);
}

vl_obj_t object___init__(vl_obj_t self) {
    (void)self;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

vl_object_new_hook_t object_new_hook = nullptr;

vl_obj_t object___new__(vl_obj_t cls) {
    // The order matters: cls must be known to be a type before its flags are read through the cast
    // pointer. Built-in types lack the Python-class flag and end in the same TypeError as
    // non-types.
    if (!vl_obj_is_type(cls, &vl_type_type) ||
        !(vl_obj_to_ptr<const vl_obj_type_t>(cls)->flags & VL_TYPE_FLAG_PYTHON_CLASS) || object_new_hook == nullptr) {
        vl_raise_TypeError(VL_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    return object_new_hook(vl_obj_to_ptr<const vl_obj_type_t>(cls));
}
VL_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// The static method wrapper keeps cls an ordinary explicit argument, with no instance bound in
// front.
VL_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, &object___new___fun_obj);

const vl_rom_map_elem_t object_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___init__), VL_ROM_PTR(&object___init___obj)},
    {VL_ROM_QSTR(VL_QSTR___new__), VL_ROM_PTR(&object___new___obj)},
};
VL_DEFINE_CONST_DICT(object_locals_dict, object_locals_table);

} // namespace

void vl_object_set_new_hook(vl_object_new_hook_t hook) {
    object_new_hook = hook;
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_object, VL_QSTR_object, VL_TYPE_FLAG_NONE,
    make_new, object_make_new,
    locals_dict, &object_locals_dict);
