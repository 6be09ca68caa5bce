// Classes and instances: Python classes as type records built at run time, their
// instances (with the native sub-object of a native base), the hierarchy lookup, super,
// the subclass tests, staticmethod/classmethod and the class-building hook.
#pragma once

#include <cstddef>

#include "py/bc.h"
#include "py/obj.h"

// An instance of a Python class. `subobj` exists only when the class has a native base
// (an exception type, list, a display type ...): the native base object, or the placeholder
// native_base_init_wrapper_obj until that object is made.
struct vl_obj_instance_t {
    vl_obj_base_t base;
    vl_map_t members;
    vl_obj_t subobj[];
};

// A hierarchy lookup request (vl_obj_class_lookup).
struct vl_class_lookup_data_t {
    vl_obj_t obj;        // the instance, the class itself for class-level lookups, or null
    qstr attr;
    size_t slot_offset;  // the native slot that answers this name (VL_CLASS_SLOT_*), or 0
    vl_obj_t *dest;      // two handles, both null on entry
    bool is_type;        // looked up on the class object itself
};

// Native slots a special method may stand for.
enum : size_t {
    VL_CLASS_SLOT_NONE = 0,
    VL_CLASS_SLOT_MAKE_NEW,
    VL_CLASS_SLOT_PRINT,
    VL_CLASS_SLOT_CALL,
    VL_CLASS_SLOT_UNARY_OP,
    VL_CLASS_SLOT_BINARY_OP,
    VL_CLASS_SLOT_SUBSCR,
    VL_CLASS_SLOT_ITER,
    VL_CLASS_SLOT_BUFFER,
};

struct vl_obj_super_t {
    vl_obj_base_t base;
    vl_obj_t type;
    vl_obj_t obj;
};

extern const vl_obj_type_t vl_type_super;
extern const vl_obj_fun_builtin_var_t native_base_init_wrapper_obj;

inline bool vl_obj_type_is_python_class(const vl_obj_type_t *t) {
    return (t->flags & VL_TYPE_FLAG_PYTHON_CLASS) != 0;
}

// The instance slots of every Python class.
vl_obj_t vl_obj_instance_make_new(const vl_obj_type_t *cls, size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_obj_instance_call(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args);
void vl_obj_instance_attr(vl_obj_t self, qstr attr, vl_obj_t *dest);
// The commonest instance attribute operations without the general lookup, for the
// interpreter. `self` is an instance of a Python class and `attr` is neither __class__
// nor __next__ (which the runtime answers before the attr slot). A load finds a member of
// the instance (dest: value, null) or a plain function in the class's own dict (dest:
// function, self); a store (not a delete: `value` null) replaces the value of an existing
// member of an instance whose class has no special accessors. Each returns false, having changed nothing, when the general path
// must answer; when it returns true the result is the general path's.
bool vl_obj_instance_load_fast(vl_obj_t self, qstr attr, vl_obj_t *dest);
bool vl_obj_instance_store_fast(vl_obj_t self, qstr attr, vl_obj_t value);
vl_obj_t vl_obj_instance_getiter(vl_obj_t self, vl_obj_iter_buf_t *iter_buf);

// The hierarchy walk: depth first, left to right, never into `object`.
void vl_obj_class_lookup(vl_class_lookup_data_t *lookup, const vl_obj_type_t *type);

// A new instance of a Python class with an empty member map; when the class has a native
// base, *native_base is set to it and the placeholder goes into subobj (else null).
vl_obj_t vl_obj_new_instance(const vl_obj_type_t *cls, const vl_obj_type_t **native_base);

// NotImplementedError "Call super().__init__() before accessing native object." for the
// placeholder; every native use of an instance's native part goes through this check.
void vl_obj_assert_native_inited(vl_obj_t native_object);
// obj itself when its type is exactly native_type; its native base object when its type is
// a Python subclass of native_type; null otherwise.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type);
// The native base object of an instance of a Python class with a native base, once it has
// been made; null for anything else (also for the placeholder).
vl_obj_t vl_obj_instance_native_value(vl_obj_t obj);

bool vl_obj_instance_is_callable(vl_obj_t obj);

// Subclass tests (`classinfo` a type or a tuple of types for vl_obj_is_subclass).
bool vl_obj_is_subclass_fast(vl_obj_t object, vl_obj_t classinfo);
vl_obj_t vl_obj_is_subclass(vl_obj_t object, vl_obj_t classinfo);

// LOAD_SUPER_METHOD: dest[1] and dest[2] hold the two super arguments; the method pair is
// written to dest[0] and dest[1].
void vl_load_super_method(qstr attr, vl_obj_t *dest);

// Built-in functions of this layer (rows of the builtins table).
extern const vl_obj_fun_builtin_var_t vl_builtin___build_class___obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_isinstance_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_issubclass_obj;

// Installs the class, generator and iterator layers' hooks into the runtime and makes the
// per-instance objects of the generator layer; called by vl_init.
void vl_classes_init();

// ---- Generators ------------------------------------------------------------------------

extern const vl_obj_type_t vl_type_gen_wrap;
extern const vl_obj_type_t vl_type_coro_wrap;
extern const vl_obj_type_t vl_type_gen_instance;
extern const vl_obj_type_t vl_type_coro_instance;

void vl_generator_init();

// Resumes a generator or coroutine object with a sent value (None to start it) or an
// exception to throw at its suspension point (exactly one of the two is given).
vl_vm_return_kind_t vl_obj_gen_resume(vl_obj_t gen, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret_val);

// ---- Iterator types, deque, namedtuple -------------------------------------------------

extern const vl_obj_type_t vl_type_enumerate;
extern const vl_obj_type_t vl_type_filter;
extern const vl_obj_type_t vl_type_map;
extern const vl_obj_type_t vl_type_zip;
extern const vl_obj_type_t vl_type_reversed;
extern const vl_obj_type_t vl_type_deque;
extern const vl_obj_type_t vl_type_it;
extern const vl_obj_type_t vl_type_polymorph_iter;

// The polymorphic iterator: a native iternext function and the words its owning type
// needs, built in the caller's iterator buffer when one is given.
struct vl_obj_polymorph_iter_t {
    vl_obj_base_t base;
    vl_iternext_fun_t iternext;
    vl_obj_t obj;
    size_t cur;
};
static_assert(sizeof(vl_obj_polymorph_iter_t) <= sizeof(vl_obj_iter_buf_t));
vl_obj_t vl_obj_new_polymorph_iter(vl_iternext_fun_t iternext, vl_obj_t obj, size_t cur, vl_obj_iter_buf_t *iter_buf);

// The iterator over obj.__getitem__(0), (1), ... until IndexError or StopIteration.
// `getitem` is the method pair (method, self) of a method lookup.
vl_obj_t vl_obj_new_getitem_iter(const vl_obj_t *getitem, vl_obj_iter_buf_t *iter_buf);

// namedtuple(name, fields) as a native call; fields is a sequence of names or one string.
vl_obj_t vl_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields);
extern const vl_obj_fun_builtin_fixed_t vl_namedtuple_obj;
vl_obj_t vl_obj_namedtuple_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);

// Attribute tuples: tuples of fixed firmware records with read-only attributes by name.
// `fields` (n names) must be static: the tuple's hidden last slot points to it.
extern const vl_obj_type_t vl_type_attrtuple;
vl_obj_t vl_obj_new_attrtuple(const qstr *fields, size_t n, const vl_obj_t *items);
void vl_obj_attrtuple_print_helper(const vl_print_t *print, const qstr *fields, const vl_obj_tuple_t *o);

extern const vl_obj_module_t vl_module_collections;
