// The type type, Python classes and their instances, super, staticmethod/classmethod,
// the subclass tests and __build_class__.
//
// A class made by Python code is a type record on the heap with every instance slot;
// attribute lookup walks the hierarchy depth first and left to right, never into `object`
// (only super falls back to it). An instance of a class with a native base (an exception
// type, list, ...) carries the native base object in `subobj`; every native use of it goes
// through one check (native_sub) that the object was made.
#include "py/objtype.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

namespace {

// ---- Helpers -------------------------------------------------------------------------------

inline const vl_obj_type_t *as_type(vl_obj_t o) {
    return vl_obj_to_ptr<const vl_obj_type_t>(o);
}

inline vl_obj_type_t *mutable_class(const vl_obj_type_t *t) {
    // Only Python classes (heap records) are ever changed.
    return const_cast<vl_obj_type_t *>(t);
}

inline bool is_python_instance(vl_obj_t o) {
    // The order matters: the type can be read only from a non-null heap object, so small integers
    // and the other immediate values have to drop out first.
    return vl_obj_is_obj(o) && o != VL_OBJ_NULL && vl_obj_type_is_python_class(vl_obj_get_type(o));
}

// The parent slot: null, a type record or a bases tuple.
inline const void *type_parent(const vl_obj_type_t *t) {
    return VL_OBJ_TYPE_HAS_SLOT(t, parent) ? VL_OBJ_TYPE_GET_SLOT(t, parent) : nullptr;
}
inline bool parent_is_tuple(const void *p) {
    // Type records and tuples both start with the object header, so the header's type tells the
    // two apart. The pointer must not be null; callers test that first.
    return static_cast<const vl_obj_base_t *>(p)->type == &vl_type_tuple;
}

// Native bases over the whole hierarchy: object 0, a native type 1 (recorded in *last), a
// Python class the sum over its bases.
size_t count_native_bases(const vl_obj_type_t *type, const vl_obj_type_t **last) {
    // `*last` is written only when a native type is met, so a caller that gets 0 finds its own
    // initial value there. A native type reached through two bases counts twice, as each path adds
    // its own 1.
    size_t n = 0;
    for (;;) {
        if (type == &vl_type_object) {
            return n;
        }
        if (!vl_obj_type_is_python_class(type)) {
            *last = type;
            return n + 1;
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return n;
        }
        if (parent_is_tuple(parent)) {
            const vl_obj_tuple_t *bases = static_cast<const vl_obj_tuple_t *>(parent);
            if (bases->len == 0) {
                return n;
            }
            vl_cstack_check(); // hierarchies can be made arbitrarily deep
            for (size_t i = 0; i + 1 < bases->len; i++) {
                n += count_native_bases(as_type(bases->items[i]), last);
            }
            // The last base continues in this loop instead of recursing, so a chain of single
            // bases uses no extra stack; only the earlier bases of a tuple do.
            type = as_type(bases->items[bases->len - 1]);
        } else {
            type = static_cast<const vl_obj_type_t *>(parent);
        }
    }
}

const vl_obj_type_t *native_base_of(const vl_obj_type_t *cls) {
    const vl_obj_type_t *nb = nullptr;
    return count_native_bases(cls, &nb) != 0 ? nb : nullptr;
}

// The instance's native base object after the one check that it was made. Only called
// for instances whose class has a native base (the walk met a native type).
vl_obj_t native_sub(vl_obj_t self) {
    // The `subobj` slot is allocated only for classes with a native base. Calling this for another
    // instance would read past the end of its record.
    vl_obj_t sub = vl_obj_to_ptr<vl_obj_instance_t>(self)->subobj[0];
    vl_obj_assert_native_inited(sub);
    return sub;
}

bool type_has_native_slot(const vl_obj_type_t *t, size_t slot) {
    // `slot` names one operation a native type may implement itself. An unlisted value answers
    // false, so the walk then goes by attribute name alone.
    switch (slot) {
        case VL_CLASS_SLOT_MAKE_NEW:
            return VL_OBJ_TYPE_HAS_SLOT(t, make_new);
        case VL_CLASS_SLOT_PRINT:
            return VL_OBJ_TYPE_HAS_SLOT(t, print);
        case VL_CLASS_SLOT_CALL:
            return VL_OBJ_TYPE_HAS_SLOT(t, call);
        case VL_CLASS_SLOT_UNARY_OP:
            return VL_OBJ_TYPE_HAS_SLOT(t, unary_op);
        case VL_CLASS_SLOT_BINARY_OP:
            return VL_OBJ_TYPE_HAS_SLOT(t, binary_op);
        case VL_CLASS_SLOT_SUBSCR:
            return VL_OBJ_TYPE_HAS_SLOT(t, subscr);
        case VL_CLASS_SLOT_ITER:
            // Types with another iteration kind can be iterated although their iter slot holds
            // something other than a getiter function, so the kind alone is enough here.
            return VL_OBJ_TYPE_HAS_SLOT(t, iter) || vl_type_iter_kind(t) != VL_TYPE_ITER_GETITER;
        case VL_CLASS_SLOT_BUFFER:
            return VL_OBJ_TYPE_HAS_SLOT(t, buffer);
        default:
            return false;
    }
}

// An interned-string key in a member map or class dict. Small tables are scanned by
// handle (an interned string has exactly one handle), which is faster than hashing; other
// tables, and tables that may hold keys of other kinds, go through the map.
VL_ALWAYSINLINE vl_map_elem_t *find_qstr_key(vl_map_t *map, vl_obj_t key) {
    // The scan runs over the allocated slots, not just the filled ones, since a table may have
    // gaps. Both conditions are needed: comparing handles is a complete test only when all keys
    // are interned strings.
    if (map->all_keys_are_qstrs && map->alloc <= 16) {
        vl_map_elem_t *table = map->table;
        for (size_t i = 0, n = map->alloc; i < n; i++) {
            if (table[i].key == key) {
                return &table[i];
            }
        }
        return nullptr;
    }
    return vl_map_lookup(map, key, VL_MAP_LOOKUP);
}

// One lookup through the class of `self` (an instance lookup), writing dest[0..1].
void lookup_on_instance(vl_obj_t self, qstr attr, size_t slot, vl_obj_t *dest) {
    // Clearing both entries first lets callers read null in dest[0] as "not found", because the
    // walk leaves dest alone when it finds nothing.
    dest[0] = VL_OBJ_NULL;
    dest[1] = VL_OBJ_NULL;
    // With neither a name nor a slot there is nothing to search for. A name of 0 with a slot is
    // still valid: instance_get_buffer searches that way.
    if (attr == 0 && slot == VL_CLASS_SLOT_NONE) {
        return;
    }
    vl_class_lookup_data_t lookup = {self, attr, slot, dest, false};
    vl_obj_class_lookup(&lookup, vl_obj_get_type(self));
}

// Calls a looked-up method pair with n_args arguments.
vl_obj_t call_found(const vl_obj_t *dest, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_t none_given = VL_OBJ_NULL;
    if (args == nullptr) {
        args = &none_given; // never a null array, even for no arguments
    }
    // A null second entry means a plain callable such as a static method, called with just the
    // given arguments. Otherwise dest[1] is the self that goes in front of them.
    if (dest[1] == VL_OBJ_NULL) {
        return vl_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return vl_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// A property, or an object with __get__, __set__ or __delete__ (looked up with every
// exception caught).
bool is_special_accessor(vl_obj_t v) {
    if (vl_obj_is_type(v, &vl_type_property)) {
        return true;
    }
    static const uint16_t names[3] = {VL_QSTR___get__, VL_QSTR___set__, VL_QSTR___delete__};
    for (uint16_t name : names) {
        vl_obj_t dest[2];
        // The probe runs for each value stored in a class, including objects whose attribute
        // lookup may raise. Catching the exception turns "cannot tell" into "no accessor" and lets
        // the class be created.
        vl_load_method_protected(v, name, dest, true);
        if (dest[0] != VL_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// The result of a found member with __get__ (when the class has special accessors).
void apply_descriptor_get(vl_obj_t obj, vl_obj_t cls, vl_obj_t *dest) {
    vl_obj_t member = dest[0];
    if (vl_obj_is_type(member, &vl_type_property)) {
        // The property record is an array with the getter at 0, the setter at 1 and the deleter at
        // 2; vl_obj_instance_attr uses the other two.
        vl_obj_t getter = vl_obj_property_get(member)[0];
        if (getter == vl_const_none) {
            vl_raise_AttributeError(VL_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = vl_call_function_1(getter, obj);
        // The getter's result is a finished value. The second entry has to be null, or the caller
        // would take the pair for a method with a self.
        dest[1] = VL_OBJ_NULL;
        return;
    }
    if (dest[1] != VL_OBJ_NULL) {
        return; // a method bound to the object
    }
    // The layout is that of a method call: function and self in the first two entries, then the
    // arguments. The call is therefore __get__(obj, cls) on the member, and a member without
    // __get__ stays as it was found.
    vl_obj_t get[4];
    vl_load_method_maybe(member, VL_QSTR___get__, get);
    if (get[0] != VL_OBJ_NULL) {
        get[2] = obj;
        get[3] = cls;
        dest[0] = vl_call_method_n_kw(2, 0, get);
    }
}

// ---- The class dictionary's empty stand-in -----------------------------------------------

constinit const vl_obj_dict_t empty_class_dict = {{&vl_type_dict}, {1, 1, 1, 0, 0, {nullptr}}};

} // namespace

// ---- Native base checks ------------------------------------------------------------------

namespace {
vl_obj_t native_base_init_wrapper(size_t n_args, const vl_obj_t *args) {
    // This function has two roles. Called through super().__init__(...), it builds the native part
    // of the instance; its function object also sits in `subobj[0]` as the marker for "not made
    // yet". The declaration below demands at least one argument, so args[0] exists.
    vl_obj_t self = args[0];
    if (!is_python_instance(self)) {
        return vl_const_none;
    }
    const vl_obj_type_t *nb = native_base_of(vl_obj_get_type(self));
    if (nb == nullptr) {
        return vl_const_none;
    }
    // Self is taken off the front: super().__init__(5) arrives as {self, 5} and the native
    // constructor gets 1 argument, the 5. A second call builds a new native object that replaces
    // the first.
    vl_obj_t sub = VL_OBJ_TYPE_GET_SLOT(nb, make_new)(nb, n_args - 1, 0, args + 1);
    vl_obj_to_ptr<vl_obj_instance_t>(self)->subobj[0] = sub;
    return vl_const_none;
}
} // namespace

VL_DEFINE_CONST_FUN_OBJ_VAR(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

void vl_obj_assert_native_inited(vl_obj_t native_object) {
    // The marker is recognised by address. Handing it to native code as if it were the native
    // object would make that code read a function record as a list or an exception, so use stops
    // here with an exception.
    if (native_object == vl_obj_from_ptr(&native_base_init_wrapper_obj)) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type) {
    if (!vl_obj_is_obj(obj) || obj == VL_OBJ_NULL) {
        return VL_OBJ_NULL;
    }
    const vl_obj_type_t *t = vl_obj_get_type(obj);
    // An object of exactly the native type is its own answer. An instance of a Python subclass
    // gives the object in its `subobj`, and everything else gives null, so the caller can cast the
    // result to the native layout.
    if (t == native_type) {
        return obj;
    }
    if (!vl_obj_type_is_python_class(t) || !vl_obj_is_subclass_fast(vl_obj_from_ptr(t), vl_obj_from_ptr(native_type))) {
        return VL_OBJ_NULL;
    }
    // Passing the subclass test does not prove that a native slot exists, since `native_type`
    // could be a type that does not count as a native base. This check keeps native_sub within the
    // allocated record.
    if (native_base_of(t) == nullptr) {
        return VL_OBJ_NULL;
    }
    return native_sub(obj);
}

vl_obj_t vl_obj_instance_native_value(vl_obj_t obj) {
    if (!vl_obj_is_obj(obj) || obj == VL_OBJ_NULL) {
        return VL_OBJ_NULL;
    }
    const vl_obj_type_t *t = vl_obj_get_type(obj);
    if (!vl_obj_type_is_python_class(t) || native_base_of(t) == nullptr) {
        return VL_OBJ_NULL;
    }
    // Unlike vl_obj_cast_to_native_base, this does not raise when the native part is still the
    // marker. It reports null, for callers that only want to know whether there is a value.
    const vl_obj_t sub = vl_obj_to_ptr<vl_obj_instance_t>(obj)->subobj[0];
    return sub == vl_obj_from_ptr(&native_base_init_wrapper_obj) ? VL_OBJ_NULL : sub;
}

// ---- The hierarchy walk --------------------------------------------------------------------

void vl_obj_class_lookup(vl_class_lookup_data_t *lookup, const vl_obj_type_t *type) {
    // The walk reports through dest. A sentinel in dest[0] means a native type implements the
    // requested slot itself, another value is the member with an optional self in dest[1], and
    // untouched nulls mean nothing was found.
    vl_obj_t *dest = lookup->dest;
    for (;;) {
        const bool python = vl_obj_type_is_python_class(type);
        // Python classes are left out because new_class fills every one of these slots with the
        // instance functions. If they answered with the sentinel, an instance operation would find
        // itself instead of reaching a method or a native base.
        if (lookup->slot_offset != VL_CLASS_SLOT_NONE && !python && type_has_native_slot(type, lookup->slot_offset)) {
            dest[0] = VL_OBJ_SENTINEL;
            return;
        }
        if (VL_OBJ_TYPE_HAS_SLOT(type, locals_dict) && lookup->attr != 0) {
            vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            vl_map_elem_t *elem = find_qstr_key(&locals->map, vl_obj_new_qstr(lookup->attr));
            if (elem != nullptr) {
                vl_obj_t member = elem->value;
                if (lookup->is_type) {
                    // A class lookup binds to the class where the search started, not to the base
                    // holding the member. A class method inherited from B and read through D
                    // therefore gets D. Without an object, the class being visited stands in.
                    const vl_obj_type_t *cls = lookup->obj != VL_OBJ_NULL ? as_type(lookup->obj) : type;
                    vl_convert_member_lookup(VL_OBJ_NULL, cls, member, dest);
                } else if (!python && type != &vl_type_object && is_python_instance(lookup->obj)) {
                    // A native member answers for the native base object: native methods
                    // and properties get their own object, never the instance.
                    vl_convert_member_lookup(native_sub(lookup->obj), type, member, dest);
                } else if (vl_obj_is_type(member, &vl_type_property)) {
                    // The property goes out raw, without a self in dest[1]. The caller runs the
                    // getter through apply_descriptor_get, which needs the object and its class.
                    dest[0] = member;
                } else {
                    vl_convert_member_lookup(lookup->obj, type, member, dest);
                }
                return;
            }
        }
        if (!lookup->is_type && !python && type != &vl_type_object && is_python_instance(lookup->obj)) {
            // Attributes the native base object answers itself (its attr slot). Before the
            // object exists there is nothing to ask.
            vl_obj_t sub = vl_obj_to_ptr<vl_obj_instance_t>(lookup->obj)->subobj[0];
            // Only the marker comparison is made here, without raising: an attribute missing from
            // an unfinished instance should count as not found, and the search then goes on to the
            // other bases.
            if (sub != vl_obj_from_ptr(&native_base_init_wrapper_obj) && lookup->attr != 0) {
                vl_load_method_maybe(sub, lookup->attr, dest);
                if (dest[0] != VL_OBJ_NULL) {
                    return;
                }
            }
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return;
        }
        if (parent_is_tuple(parent)) {
            const vl_obj_tuple_t *bases = static_cast<const vl_obj_tuple_t *>(parent);
            if (bases->len == 0) {
                return;
            }
            vl_cstack_check(); // hierarchies can be made arbitrarily deep
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const vl_obj_type_t *b = as_type(bases->items[i]);
                // Skipping `object` here keeps an early base from ending the search before the
                // later ones had their turn. For class D(B, C), B and its ancestors are searched
                // first, then C.
                if (b == &vl_type_object) {
                    continue;
                }
                // The recursive call writes to the same dest, so a non-null first entry means this
                // branch answered, by sentinel or by member, and the bases to its right must not
                // override it.
                vl_obj_class_lookup(lookup, b);
                if (dest[0] != VL_OBJ_NULL) {
                    return;
                }
            }
            type = as_type(bases->items[bases->len - 1]);
        } else {
            type = static_cast<const vl_obj_type_t *>(parent);
        }
        // The walk stops before entering `object`, so its members are not found by way of a
        // derived class. A lookup that starts at `object` still searches it, because this test
        // comes after the first round.
        if (type == &vl_type_object) {
            return;
        }
    }
}

// ---- Instances -----------------------------------------------------------------------------

vl_obj_t vl_obj_new_instance(const vl_obj_type_t *cls, const vl_obj_type_t **native_base) {
    // The native base is worked out again for each new instance, as it decides the size of the
    // record. It is also passed out through `native_base`, when given, so the caller need not
    // repeat the walk.
    const vl_obj_type_t *nb = native_base_of(cls);
    vl_obj_instance_t *o = vl_obj_malloc_var(vl_obj_instance_t, vl_obj_t, nb != nullptr ? 1 : 0, cls);
    vl_map_init(&o->members, 0);
    if (nb != nullptr) {
        // The slot starts out as the marker, not as null, so native_sub can raise a clear error if
        // the instance is used before its native part is built.
        o->subobj[0] = vl_obj_from_ptr(&native_base_init_wrapper_obj);
    }
    if (native_base != nullptr) {
        *native_base = nb;
    }
    return vl_obj_from_ptr(o);
}

namespace {
vl_obj_t object_new_for_class(const vl_obj_type_t *cls) {
    return vl_obj_new_instance(cls, nullptr);
}
} // namespace

vl_obj_t vl_obj_instance_make_new(const vl_obj_type_t *cls, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_t dest[2] = {VL_OBJ_NULL, VL_OBJ_NULL};
    // There is no instance yet, so the object field is null and the walk does not try to reach a
    // native part. The MAKE_NEW slot makes a native base answer with the sentinel, which leads to
    // a fresh Python instance just as "not found" does.
    vl_class_lookup_data_t lookup = {VL_OBJ_NULL, VL_QSTR___new__, VL_CLASS_SLOT_MAKE_NEW, dest, false};
    vl_obj_class_lookup(&lookup, cls);
    const vl_obj_type_t *native_base = nullptr;
    vl_obj_t self;
    if (dest[0] == VL_OBJ_NULL || dest[0] == VL_OBJ_SENTINEL) {
        self = vl_obj_new_instance(cls, &native_base);
    } else {
        // __new__(cls, *args, **kwargs); a result of another type is returned as it is.
        self = vl_call_method_self_n_kw(dest[0], vl_obj_from_ptr(cls), n_args, n_kw, args);
        // An object of another class did not come from this class's construction, so it goes back
        // without __init__ being run on it.
        if (vl_obj_get_type(self) != cls) {
            return self;
        }
    }
    // The lookup runs on the finished instance, so an __init__ written in Python comes back with
    // self in dest[1], and call_found puts it in front of the constructor's arguments.
    lookup_on_instance(self, VL_QSTR___init__, VL_CLASS_SLOT_NONE, dest);
    if (dest[0] != VL_OBJ_NULL) {
        vl_obj_t r = call_found(dest, n_args, n_kw, args);
        if (r != vl_const_none) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("__init__() should return None, not '%s'"), vl_obj_get_type_str(r));
        }
    }
    // `native_base` is set only when the instance was created by the branch above and its class
    // has a native base, so in that case `subobj[0]` is known to exist.
    if (native_base != nullptr) {
        vl_obj_instance_t *inst = vl_obj_to_ptr<vl_obj_instance_t>(self);
        if (inst->subobj[0] == vl_obj_from_ptr(&native_base_init_wrapper_obj)) {
            // __init__ did not call super().__init__(): the native part from the arguments.
            vl_obj_t sub = VL_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
            // The native constructor gets the same arguments as the class: for class L(list)
            // without an __init__, L((1, 2)) builds the native list from (1, 2). The slot is
            // written only after the constructor returns, so if it raises, the marker stays.
            vl_obj_to_ptr<vl_obj_instance_t>(self)->subobj[0] = sub;
        }
    }
    return self;
}

void vl_obj_instance_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    vl_obj_instance_t *self = vl_obj_to_ptr<vl_obj_instance_t>(self_in);
    const vl_obj_type_t *type = self->base.type;
    // A null dest[0] on entry asks for a load; otherwise this is a store or delete, and success is
    // reported by setting dest[0] back to null. A load tries the instance's members, then
    // __dict__, then the class walk, then __getattr__, so a member hides a class attribute of the
    // same name.
    if (dest[0] == VL_OBJ_NULL) {
        // Load.
        vl_map_elem_t *elem = find_qstr_key(&self->members, vl_obj_new_qstr(attr));
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        if (attr == VL_QSTR___dict__) {
            // A read-only snapshot of the members.
            vl_obj_t d = vl_obj_new_dict(0);
            vl_map_t *map = vl_obj_dict_get_map(d);
            vl_map_copy(map, &vl_obj_to_ptr<vl_obj_instance_t>(self_in)->members);
            // The copy is marked fixed so that a write to it fails visibly. It would not reach the
            // instance anyway.
            map->is_fixed = 1;
            dest[0] = d;
            return;
        }
        lookup_on_instance(self_in, attr, VL_CLASS_SLOT_NONE, dest);
        if (dest[0] != VL_OBJ_NULL) {
            // The class flag spares ordinary classes the search for __get__ on every attribute
            // load. It is set when an accessor is stored in the class, and subclasses inherit it
            // at their creation.
            if (type->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) {
                apply_descriptor_get(self_in, vl_obj_from_ptr(type), dest);
            }
            return;
        }
        // These names must not reach a user's __getattr__. The runtime probes objects for them, as
        // is_special_accessor does, and a __getattr__ that answers to everything would make its
        // object look like a descriptor.
        if (attr != VL_QSTR___getattr__ && attr != VL_QSTR___get__ && attr != VL_QSTR___set__ &&
            attr != VL_QSTR___delete__ && attr != VL_QSTR___set_name__) {
            vl_obj_t ga[3];
            lookup_on_instance(self_in, VL_QSTR___getattr__, VL_CLASS_SLOT_NONE, ga);
            if (ga[0] != VL_OBJ_NULL) {
                vl_obj_t name = vl_obj_new_qstr(attr);
                dest[0] = call_found(ga, 1, 0, &name);
                // What __getattr__ returns is a value, not a method, so no self may be left beside
                // it.
                dest[1] = VL_OBJ_NULL;
            }
        }
        return;
    }
    // Store (dest[1] the value) or delete (dest[1] null).
    vl_obj_t value = dest[1];
    if (type->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) {
        // A store must see the class member itself, not one bound to the instance, so this is a
        // class lookup without an object. A result with something in found[1] is a bound method
        // and cannot be a descriptor, so it is passed over.
        vl_obj_t found[2] = {VL_OBJ_NULL, VL_OBJ_NULL};
        vl_class_lookup_data_t lookup = {VL_OBJ_NULL, attr, VL_CLASS_SLOT_NONE, found, true};
        vl_obj_class_lookup(&lookup, type);
        vl_obj_t member = found[0];
        if (member != VL_OBJ_NULL && found[1] == VL_OBJ_NULL) {
            if (vl_obj_is_type(member, &vl_type_property)) {
                // A null value means delete, which selects entry 2, the deleter; a store selects
                // entry 1, the setter. If that entry is None, dest[0] keeps its non-null value,
                // which marks the failure.
                vl_obj_t fun = vl_obj_property_get(member)[value == VL_OBJ_NULL ? 2 : 1];
                if (fun == vl_const_none) {
                    return; // fails: the runtime raises
                }
                if (value == VL_OBJ_NULL) {
                    vl_call_function_1(fun, self_in);
                } else {
                    vl_call_function_2(fun, self_in, value);
                }
                // Success is recorded only after the call. If the setter or deleter raises, this
                // line is not reached.
                dest[0] = VL_OBJ_NULL;
                return;
            }
            vl_obj_t m[4];
            vl_load_method_maybe(member, value == VL_OBJ_NULL ? VL_QSTR___delete__ : VL_QSTR___set__, m);
            if (m[0] != VL_OBJ_NULL) {
                m[2] = self_in;
                m[3] = value;
                // The argument count differs by operation: __set__(self_in, value) takes 2, while
                // __delete__(self_in) takes 1 and the null in m[3] is not passed.
                vl_call_method_n_kw(value == VL_OBJ_NULL ? 1 : 2, 0, m);
                dest[0] = VL_OBJ_NULL;
                return;
            }
        }
    }
    if (value != VL_OBJ_NULL) {
        vl_map_lookup(&self->members, vl_obj_new_qstr(attr), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        dest[0] = VL_OBJ_NULL;
    } else if (vl_map_lookup(&self->members, vl_obj_new_qstr(attr), VL_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        dest[0] = VL_OBJ_NULL;
    }
}

bool vl_obj_instance_load_fast(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // A false result does not mean that the attribute is missing, only that the full path in
    // vl_obj_instance_attr has to decide. dest is written only when the result is true.
    vl_obj_instance_t *self = vl_obj_to_ptr<vl_obj_instance_t>(self_in);
    const vl_obj_t key = vl_obj_new_qstr(attr);
    // Load step 1: a member as stored.
    vl_map_elem_t *elem = find_qstr_key(&self->members, key);
    if (elem != nullptr) {
        dest[0] = elem->value;
        dest[1] = VL_OBJ_NULL;
        return true;
    }
    // Step 3, for the first class of the walk only: a plain function binds to self.
    const vl_obj_type_t *type = self->base.type;
    // These cases need work the fast path does not do: __dict__ is built on request, and a class
    // with special accessors may have to run a __get__ on what it finds.
    if (attr == VL_QSTR___dict__ || attr == 0 || (type->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) ||
        !VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return false;
    }
    elem = find_qstr_key(&VL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, key);
    // Only a plain bytecode function can be bound by simply pairing it with self. A staticmethod,
    // a classmethod or a property needs the conversion of the full lookup, and a name found in a
    // base class is left to it too.
    if (elem == nullptr || !vl_obj_is_type(elem->value, &vl_type_fun_bc)) {
        return false;
    }
    dest[0] = elem->value;
    dest[1] = self_in;
    return true;
}

bool vl_obj_instance_store_fast(vl_obj_t self_in, qstr attr, vl_obj_t value) {
    vl_obj_instance_t *self = vl_obj_to_ptr<vl_obj_instance_t>(self_in);
    if (value == VL_OBJ_NULL || (self->base.type->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS)) {
        return false; // a delete, or a store a descriptor may take
    }
    // Only a member that already exists is overwritten, which leaves the shape of the map as it
    // is. The first store of a name adds an entry and goes through vl_obj_instance_attr.
    vl_map_elem_t *elem = find_qstr_key(&self->members, vl_obj_new_qstr(attr));
    if (elem == nullptr) {
        return false;
    }
    elem->value = value;
    return true;
}

namespace {

vl_obj_t instance_unary_op(vl_unary_op_t op, vl_obj_t self) {
    vl_obj_t dest[2];
    lookup_on_instance(self, vl_unary_op_method_name(op), VL_CLASS_SLOT_UNARY_OP, dest);
    if (dest[0] == VL_OBJ_SENTINEL) {
        vl_obj_t sub = native_sub(self);
        const vl_obj_type_t *st = vl_obj_get_type(sub);
        // Hashing goes through the general vl_unary_op, as does a native type without its own
        // unary slot. In the remaining case the slot is called directly, and a null result goes
        // back to this function's caller as "not supported".
        if (op == VL_UNARY_OP_HASH || !VL_OBJ_TYPE_HAS_SLOT(st, unary_op)) {
            return vl_unary_op(op, sub);
        }
        return VL_OBJ_TYPE_GET_SLOT(st, unary_op)(op, sub);
    }
    if (dest[0] != VL_OBJ_NULL) {
        vl_obj_t r = call_found(dest, 0, 0, nullptr);
        switch (op) {
            case VL_UNARY_OP_HASH: {
                // Truncated to the small-integer range, sign kept.
                const vl_int_t h = vl_obj_get_int_truncated(r);
                // Shifting left by one and back drops bit 31 and copies bit 30 into its place.
                // With a 32-bit vl_int_t, 0x7FFFFFFF becomes 0xFFFFFFFE and then -1, while 5 goes
                // to 10 and back to 5.
                return vl_obj_new_small_int(vl_int_t(uint32_t(h) << 1) >> 1);
            }
            case VL_UNARY_OP_INT_MAYBE:
                if (!vl_obj_is_int(r)) {
                    vl_raise_msg_str(&vl_type_TypeError, nullptr);
                }
                return r;
            case VL_UNARY_OP_BOOL:
                // __bool__ may return an object of another type here; its truth value is taken, so
                // callers get a real bool.
                return vl_obj_new_bool(vl_obj_is_true(r));
            case VL_UNARY_OP_LEN:
                // Every user of a length relies on a non-negative small integer.
                if (!vl_obj_is_small_int(r)) {
                    vl_raise_TypeError_int_conversion(r);
                }
                if (vl_obj_small_int_value(r) < 0) {
                    vl_raise_msg_str(&vl_type_ValueError, nullptr);
                }
                return r;
            default:
                return r;
        }
    }
    // Reached only when neither a __hash__ nor a native slot was found. Objects that compare equal
    // must hash equal, and the default equality is identity, so a hash from the object's own word
    // is right only as long as no __eq__ redefines equality.
    if (op == VL_UNARY_OP_HASH) {
        vl_obj_t eq[2];
        lookup_on_instance(self, VL_QSTR___eq__, VL_CLASS_SLOT_NONE, eq);
        if (eq[0] != VL_OBJ_NULL) {
            return VL_OBJ_NULL; // __eq__ without __hash__: unhashable
        }
        return vl_obj_new_small_int(vl_int_t(vl_obj_word32(self) >> 2));
    }
    return VL_OBJ_NULL;
}

vl_obj_t instance_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_obj_t dest[3];
    lookup_on_instance(lhs, vl_binary_op_method_name(op), VL_CLASS_SLOT_BINARY_OP, dest);
    if (dest[0] == VL_OBJ_SENTINEL) {
        vl_obj_t sub = native_sub(lhs);
        const vl_obj_type_t *st = vl_obj_get_type(sub);
        if (!VL_OBJ_TYPE_HAS_SLOT(st, binary_op)) {
            return VL_OBJ_NULL;
        }
        // Only the left operand is replaced by its native object. The right one is passed as it
        // is, so the native operator itself has to cope with a Python instance there.
        return VL_OBJ_TYPE_GET_SLOT(st, binary_op)(op, sub, rhs);
    }
    if (dest[0] != VL_OBJ_NULL) {
        vl_obj_t r = call_found(dest, 1, 0, &rhs);
        if (r == vl_const_notimplemented) {
            // Unsupported: the reflected form is tried; equality falls back to identity.
            return op == VL_BINARY_OP_EQUAL && lhs == rhs ? vl_const_true : VL_OBJ_NULL;
        }
        // `in` has to give a bool, so the result of __contains__ is reduced to its truth value: a
        // method returning 3 yields True.
        if (op == VL_BINARY_OP_CONTAINS) {
            return vl_obj_new_bool(vl_obj_is_true(r));
        }
        return r;
    }
    if (op == VL_BINARY_OP_EQUAL && lhs == rhs) {
        // No __eq__ anywhere: an object equals itself (identity), and only itself.
        return vl_const_true;
    }
    return VL_OBJ_NULL;
}

void instance_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    vl_obj_t dest[2];
    // The subclass flag may be set on top of the print kind, so it is masked out before the
    // comparison. Otherwise a str print of an exception would be taken for a repr.
    const bool str_kind = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_STR;
    if (str_kind) {
        lookup_on_instance(self, VL_QSTR___str__, VL_CLASS_SLOT_PRINT, dest);
        // A native base that can print answers the first lookup with the sentinel, so this
        // fallback from __str__ to __repr__ runs only when nothing in the walk offers a str form.
        if (dest[0] == VL_OBJ_NULL) {
            lookup_on_instance(self, VL_QSTR___repr__, VL_CLASS_SLOT_NONE, dest);
        }
    } else {
        lookup_on_instance(self, VL_QSTR___repr__, VL_CLASS_SLOT_PRINT, dest);
    }
    const vl_obj_type_t *type = vl_obj_get_type(self);
    if (dest[0] == VL_OBJ_SENTINEL) {
        vl_obj_t sub = native_sub(self);
        if (vl_obj_is_native_exception_instance(sub)) {
            if (!str_kind) {
                // The native object was built with the native type and does not know the Python
                // class, so the class name is written here, where it is still at hand.
                vl_printf(print, "%q", type->name);
            }
            kind = vl_print_kind_t(kind | PRINT_EXC_SUBCLASS);
        }
        vl_obj_print_helper(print, sub, kind);
        return;
    }
    if (dest[0] != VL_OBJ_NULL) {
        vl_obj_t r = call_found(dest, 0, 0, nullptr);
        // The method already returned the finished text. Printing it as str adds no quotes or
        // escapes, which a repr of the returned string would.
        vl_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    vl_printf(print, "<%q object at %p>", type->name, vl_obj_to_ptr(self));
}

vl_obj_t instance_subscr(vl_obj_t self, vl_obj_t index, vl_obj_t value) {
    vl_obj_t dest[2];
    // One slot serves three operations: the sentinel selects __getitem__, null selects
    // __delitem__, and a real value selects __setitem__.
    const qstr name = value == VL_OBJ_SENTINEL ? VL_QSTR___getitem__
                      : value == VL_OBJ_NULL   ? VL_QSTR___delitem__
                                               : VL_QSTR___setitem__;
    lookup_on_instance(self, name, VL_CLASS_SLOT_SUBSCR, dest);
    if (dest[0] == VL_OBJ_SENTINEL) {
        // The native part's own subscription, on the native object itself.
        vl_obj_t sub = native_sub(self);
        const vl_obj_type_t *st = vl_obj_get_type(sub);
        if (!VL_OBJ_TYPE_HAS_SLOT(st, subscr)) {
            return VL_OBJ_NULL;
        }
        return VL_OBJ_TYPE_GET_SLOT(st, subscr)(sub, index, value);
    }
    if (dest[0] == VL_OBJ_NULL) {
        return VL_OBJ_NULL;
    }
    if (value == VL_OBJ_SENTINEL || value == VL_OBJ_NULL) {
        // Loading and deleting both take just the index, so they share a call. What __delitem__
        // returns is dropped, and None reports that the deletion was done.
        vl_obj_t r = call_found(dest, 1, 0, &index);
        return value == VL_OBJ_SENTINEL ? r : vl_const_none;
    }
    vl_obj_t args[2] = {index, value};
    call_found(dest, 2, 0, args);
    return vl_const_none;
}

int instance_get_buffer(vl_obj_t self, vl_buffer_info_t *bufinfo, vl_uint_t flags) {
    vl_obj_t dest[2];
    // Buffers have no method name here, so the walk gets name 0 and looks at native slots alone.
    // Only the sentinel can mean success; a non-zero return tells the caller that there is no
    // buffer.
    lookup_on_instance(self, 0, VL_CLASS_SLOT_BUFFER, dest);
    if (dest[0] != VL_OBJ_SENTINEL) {
        return 1;
    }
    vl_obj_t sub = native_sub(self);
    const vl_obj_type_t *st = vl_obj_get_type(sub);
    if (!VL_OBJ_TYPE_HAS_SLOT(st, buffer)) {
        return 1;
    }
    return VL_OBJ_TYPE_GET_SLOT(st, buffer)(sub, bufinfo, flags);
}

} // namespace

vl_obj_t vl_obj_instance_call(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_t dest[2];
    lookup_on_instance(self, VL_QSTR___call__, VL_CLASS_SLOT_CALL, dest);
    if (dest[0] == VL_OBJ_NULL) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object isn't callable"), vl_obj_get_type(self)->name);
    }
    if (dest[0] == VL_OBJ_SENTINEL) {
        // The call goes through the general entry point with the native object as the callable, so
        // the native code does not see the instance.
        return vl_call_function_n_kw(native_sub(self), n_args, n_kw, args);
    }
    return call_found(dest, n_args, n_kw, args);
}

vl_obj_t vl_obj_instance_getiter(vl_obj_t self, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_t dest[2];
    lookup_on_instance(self, VL_QSTR___iter__, VL_CLASS_SLOT_ITER, dest);
    if (dest[0] == VL_OBJ_SENTINEL) {
        vl_obj_t sub = native_sub(self);
        // A native object that is its own iterator can be returned directly. Others build their
        // iterator in `iter_buf`, which then has to outlive the loop using it.
        if (vl_type_iter_kind(vl_obj_get_type(sub)) == VL_TYPE_ITER_SELF) {
            return sub;
        }
        return vl_getiter(sub, iter_buf);
    }
    if (dest[0] != VL_OBJ_NULL) {
        return call_found(dest, 0, 0, nullptr);
    }
    // Only __getitem__: indexes 0, 1, 2, ... until IndexError.
    lookup_on_instance(self, VL_QSTR___getitem__, VL_CLASS_SLOT_NONE, dest);
    if (dest[0] != VL_OBJ_NULL) {
        // The looked-up pair already contains the bound self, so the iterator can call __getitem__
        // with nothing but the next index and need not repeat the lookup.
        return vl_obj_new_getitem_iter(dest, iter_buf);
    }
    return VL_OBJ_NULL;
}

bool vl_obj_instance_is_callable(vl_obj_t obj) {
    if (!is_python_instance(obj)) {
        return vl_obj_is_callable(obj);
    }
    vl_obj_t dest[2];
    lookup_on_instance(obj, VL_QSTR___call__, VL_CLASS_SLOT_CALL, dest);
    // Having a call slot in the native type is not taken as the final answer; the native object
    // itself is asked. native_sub raises if that object has not been made yet.
    if (dest[0] == VL_OBJ_SENTINEL) {
        return vl_obj_is_callable(native_sub(obj));
    }
    return dest[0] != VL_OBJ_NULL;
}

// ---- type --------------------------------------------------------------------------------

namespace {

// The stream protocol of a class whose first base is a native stream type: the native
// functions get the native base object, never the instance (whose layout they do not
// know).
const vl_stream_p_t *native_stream(vl_obj_t self, vl_obj_t *sub) {
    *sub = native_sub(self);
    // The protocol is read from the type of the native object, not from the instance's class. The
    // class's record holds the forwarding functions, and calling those again would recurse.
    return static_cast<const vl_stream_p_t *>(VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(*sub), protocol));
}
vl_uint_t forward_stream_read(vl_obj_t self, void *buf, vl_uint_t size, int *errcode) {
    vl_obj_t sub;
    const vl_stream_p_t *p = native_stream(self, &sub);
    return p->read(sub, buf, size, errcode);
}
vl_uint_t forward_stream_write(vl_obj_t self, const void *buf, vl_uint_t size, int *errcode) {
    vl_obj_t sub;
    const vl_stream_p_t *p = native_stream(self, &sub);
    return p->write(sub, buf, size, errcode);
}
vl_uint_t forward_stream_ioctl(vl_obj_t self, vl_uint_t request, uintptr_t arg, int *errcode) {
    vl_obj_t sub;
    const vl_stream_p_t *p = native_stream(self, &sub);
    return p->ioctl(sub, request, arg, errcode);
}

// The protocol record a class takes from its first base.
const void *class_protocol(const void *base_protocol) {
    if (static_cast<const vl_proto_base_t *>(base_protocol)->name != 0) {
        return base_protocol; // named protocols reach their object through the native-base cast
    }
    const vl_stream_p_t *orig = static_cast<const vl_stream_p_t *>(base_protocol);
    // A copy is made so the native type's own record stays unchanged and the remaining fields
    // carry over. Operations that were null stay null, so a stream without write still reports
    // none.
    vl_stream_p_t *p = m_new_obj(vl_stream_p_t);
    *p = *orig;
    p->read = orig->read != nullptr ? forward_stream_read : nullptr;
    p->write = orig->write != nullptr ? forward_stream_write : nullptr;
    p->ioctl = orig->ioctl != nullptr ? forward_stream_ioctl : nullptr;
    return p;
}

// A class: the type record with every instance slot, the class dict as its locals.
vl_obj_t new_class(qstr name, vl_obj_t bases_in, vl_obj_t locals_in) {
    // The cast relies on the callers: type_make_new checks for an exact tuple, and the bases are
    // then read through its layout.
    const vl_obj_tuple_t *bases = vl_obj_to_ptr<const vl_obj_tuple_t>(bases_in);
    uint16_t flags = VL_TYPE_FLAG_EQ_IRREFLEXIVE | VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_FLAG_EQ_OWN_NE |
                     VL_TYPE_FLAG_PYTHON_CLASS;
    static_assert((VL_TYPE_FLAG_EQ_IRREFLEXIVE | VL_TYPE_FLAG_EQ_ANY_TYPE | VL_TYPE_FLAG_EQ_OWN_NE |
                   VL_TYPE_FLAG_PYTHON_CLASS) == 0x021C);
    size_t native_count = 0;
    const vl_obj_type_t *last_native = nullptr;
    // Every base is checked before the second loop changes any of them, so a rejected class leaves
    // no flag behind on its would-be parents.
    for (size_t i = 0; i < bases->len; i++) {
        vl_obj_t b = bases->items[i];
        if (!vl_obj_is_type(b, &vl_type_type)) {
            vl_raise_msg_str(&vl_type_TypeError, nullptr);
        }
        const vl_obj_type_t *bt = as_type(b);
        if (!VL_OBJ_TYPE_HAS_SLOT(bt, make_new)) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("type '%q' isn't an acceptable base type"), bt->name);
        }
        native_count += count_native_bases(bt, &last_native);
    }
    // An instance has a single `subobj` slot and can therefore hold one native object. A class
    // derived from both list and dict would count 2 and is refused here.
    if (native_count > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    for (size_t i = 0; i < bases->len; i++) {
        const vl_obj_type_t *bt = as_type(bases->items[i]);
        if (vl_obj_type_is_python_class(bt)) {
            // This mark lets type_attr refuse a special accessor added later, because the subclass
            // copies the accessor flag just once, in the lines below.
            mutable_class(bt)->flags |= VL_TYPE_FLAG_HAS_SUBCLASSES;
        }
        if (bt->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) {
            flags |= VL_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
    }
    const void *protocol = nullptr;
    // Only the first base is asked for a protocol, so the order of the bases matters: a stream
    // type listed second does not make the class a stream.
    if (bases->len > 0 && VL_OBJ_TYPE_HAS_SLOT(as_type(bases->items[0]), protocol) &&
        VL_OBJ_TYPE_GET_SLOT(as_type(bases->items[0]), protocol) != nullptr) {
        const vl_obj_type_t *b0 = as_type(bases->items[0]);
        const void *bp = VL_OBJ_TYPE_GET_SLOT(b0, protocol);
        // A Python first base already forwards; a native one is wrapped.
        protocol = vl_obj_type_is_python_class(b0) ? bp : class_protocol(bp);
    }
    // The ten fixed slots take positions 0 to 9, and the optional ones follow. A class with one
    // stream base needs 12: parent at 10 and protocol at 11. A new slot must be added to this
    // count as well, or it would be written past the record.
    const size_t n_slots = 10 + (bases->len > 0 ? 1 : 0) + (protocol != nullptr ? 1 : 0);
    vl_obj_type_t *t = static_cast<vl_obj_type_t *>(
        m_malloc0(vl_size_mul_add(sizeof(vl_type_slot_t), n_slots, sizeof(vl_obj_type_t))));
    t->base.type = &vl_type_type;
    t->flags = flags;
    t->name = name;
    VL_OBJ_TYPE_SET_SLOT(t, make_new, vl_obj_instance_make_new, 0);
    VL_OBJ_TYPE_SET_SLOT(t, print, instance_print, 1);
    VL_OBJ_TYPE_SET_SLOT(t, call, vl_obj_instance_call, 2);
    VL_OBJ_TYPE_SET_SLOT(t, unary_op, instance_unary_op, 3);
    VL_OBJ_TYPE_SET_SLOT(t, binary_op, instance_binary_op, 4);
    VL_OBJ_TYPE_SET_SLOT(t, attr, vl_obj_instance_attr, 5);
    VL_OBJ_TYPE_SET_SLOT(t, subscr, instance_subscr, 6);
    VL_OBJ_TYPE_SET_SLOT(t, iter, vl_obj_instance_getiter, 7);
    VL_OBJ_TYPE_SET_SLOT(t, buffer, instance_get_buffer, 8);
    VL_OBJ_TYPE_SET_SLOT(t, locals_dict, vl_obj_to_ptr<vl_obj_dict_t>(locals_in), 9);
    size_t pos = 10;
    // A single base is stored directly and several as the bases tuple, the two forms
    // parent_is_tuple tells apart. With no bases the slot is absent, and type_parent gives null.
    if (bases->len == 1) {
        VL_OBJ_TYPE_SET_SLOT(t, parent, static_cast<const void *>(as_type(bases->items[0])), pos);
        pos++;
    } else if (bases->len > 1) {
        VL_OBJ_TYPE_SET_SLOT(t, parent, static_cast<const void *>(bases), pos);
        pos++;
    }
    if (protocol != nullptr) {
        VL_OBJ_TYPE_SET_SLOT(t, protocol, protocol, pos);
    }
    const vl_obj_t cls = vl_obj_from_ptr(t);

    // The members: special accessors set the flag; __set_name__ methods are remembered
    // (method, self, key) in a list and called once the class exists.
    vl_obj_t set_names = VL_OBJ_NULL;
    vl_map_t *map = vl_obj_dict_get_map(locals_in);
    for (size_t i = 0; i < map->alloc; i++) {
        if (!vl_map_slot_is_filled(map, i)) {
            continue;
        }
        vl_obj_t key = map->table[i].key;
        vl_obj_t value = map->table[i].value;
        if (!(t->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(value)) {
            t->flags |= VL_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        vl_obj_t sn[2];
        // Every value is asked for __set_name__, not just the accessors, since any object may
        // define it. Exceptions are caught, so a failing probe counts as "has none".
        vl_load_method_protected(value, VL_QSTR___set_name__, sn, true);
        if (sn[0] != VL_OBJ_NULL) {
            if (set_names == VL_OBJ_NULL) {
                set_names = vl_obj_new_list(0, nullptr);
            }
            vl_obj_list_append(set_names, sn[0]);
            vl_obj_list_append(set_names, sn[1]);
            vl_obj_list_append(set_names, key);
        }
        map = vl_obj_dict_get_map(locals_in); // the lookups may have run code
    }
    vl_map_elem_t *elem = vl_map_lookup(vl_obj_dict_get_map(locals_in), vl_obj_new_qstr(VL_QSTR___new__), VL_MAP_LOOKUP);
    // Wrapping a plain function __new__ as a static method keeps the lookup in
    // vl_obj_instance_make_new from binding it. That function passes the class as the first
    // argument itself. A __new__ that is already wrapped has another type and is left alone.
    if (elem != nullptr && vl_obj_get_type(elem->value)->name == VL_QSTR_function) {
        vl_rom_obj_static_class_method_t *sm = vl_obj_malloc(vl_rom_obj_static_class_method_t, &vl_type_staticmethod);
        sm->fun = vl_rom_obj_t(elem->value);
        vl_map_lookup(vl_obj_dict_get_map(locals_in), vl_obj_new_qstr(VL_QSTR___new__), VL_MAP_LOOKUP)->value =
            vl_obj_from_ptr(sm);
    }
    if (set_names != VL_OBJ_NULL) {
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(set_names, &n, &items);
        for (size_t i = 0; i + 3 <= n; i += 3) {
            vl_obj_get_array(set_names, &n, &items);
            // Each group of three list entries becomes one call: method and self, then the class
            // and the member's name. This has to wait until now because the class object is among
            // the arguments.
            vl_obj_t call[4] = {items[i], items[i + 1], cls, items[i + 2]};
            vl_call_method_n_kw(2, 0, call);
        }
    }
    return cls;
}

vl_obj_t type_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    // With one argument type(x) only reports the class of x. The form with three arguments creates
    // a class from name, bases and members.
    if (n_args == 1 && n_kw == 0) {
        return vl_obj_from_ptr(vl_obj_get_type(args[0]));
    }
    if (n_args != 3 || n_kw != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    if (!vl_obj_is_str(args[0]) || !vl_obj_is_type(args[1], &vl_type_tuple) ||
        !vl_obj_is_dict_or_ordereddict(args[2])) {
        vl_raise_msg_str(&vl_type_TypeError, nullptr);
    }
    return new_class(vl_obj_str_get_qstr(args[0]), args[1], args[2]);
}

vl_obj_t type_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_type_t *self = as_type(self_in);
    // Calling a class creates an instance through its make_new slot. Types without one cannot be
    // created from Python, and new_class does not accept them as bases either.
    if (!VL_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("can't create '%q' instances"), self->name);
    }
    return VL_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

void type_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_printf(print, "<class '%q'>", as_type(self_in)->name);
}

void type_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    const vl_obj_type_t *self = as_type(self_in);
    if (dest[0] == VL_OBJ_NULL) {
        if (attr == VL_QSTR___name__) {
            dest[0] = vl_obj_new_qstr(self->name);
            return;
        }
        if (attr == VL_QSTR___dict__) {
            if (!VL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = vl_obj_from_ptr(&empty_class_dict);
                return;
            }
            vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(self, locals_dict);
            // A fixed dict cannot be changed, so it can be given out as it is. A changeable one is
            // copied, because direct writes to it would bypass the accessor check made for stores
            // below.
            if (locals->map.is_fixed) {
                dest[0] = vl_obj_from_ptr(locals);
                return;
            }
            vl_obj_t d = vl_obj_new_dict(0);
            vl_map_t *map = vl_obj_dict_get_map(d);
            vl_map_copy(map, &VL_OBJ_TYPE_GET_SLOT(self, locals_dict)->map);
            map->is_fixed = 1;
            dest[0] = d;
            return;
        }
        if (attr == VL_QSTR___bases__) {
            if (self == &vl_type_object) {
                dest[0] = vl_const_empty_tuple;
                return;
            }
            const void *parent = type_parent(self);
            // A class written without bases has no parent slot, yet Python code expects to see
            // (object,), so that tuple is built on request.
            if (parent == nullptr) {
                vl_obj_t o = vl_obj_from_ptr(&vl_type_object);
                dest[0] = vl_obj_new_tuple(1, &o);
            } else if (parent_is_tuple(parent)) {
                dest[0] = vl_obj_from_ptr(parent);
            } else {
                vl_obj_t p = vl_obj_from_ptr(parent);
                dest[0] = vl_obj_new_tuple(1, &p);
            }
            return;
        }
        // The class itself is given as the object of the lookup, so a class method found in a base
        // is bound to the class it was read from.
        vl_class_lookup_data_t lookup = {self_in, attr, VL_CLASS_SLOT_NONE, dest, true};
        vl_obj_class_lookup(&lookup, self);
        return;
    }
    // Store or delete: only into a class dict that is not fixed.
    if (!VL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(self, locals_dict);
    // Returning with dest[0] unchanged is the signal for failure; both success paths below set it
    // to null. The types declared as constants in flash have fixed dicts and end here.
    if (locals->map.is_fixed) {
        return;
    }
    vl_obj_t value = dest[1];
    if (value != VL_OBJ_NULL) {
        if (!(self->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(value)) {
            // Existing subclasses copied the flag when they were made and would not see it change.
            // They would go on treating the new property or descriptor as a plain value, so the
            // store is refused.
            if (self->flags & VL_TYPE_FLAG_HAS_SUBCLASSES) {
                vl_raise_AttributeError(VL_ERROR_TEXT("can't add special method to already-subclassed class"));
            }
            mutable_class(self)->flags |= VL_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        vl_obj_dict_store(vl_obj_from_ptr(VL_OBJ_TYPE_GET_SLOT(self, locals_dict)), vl_obj_new_qstr(attr), value);
        dest[0] = VL_OBJ_NULL;
    } else if (vl_map_lookup(&locals->map, vl_obj_new_qstr(attr), VL_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        // Deleting a name that is not in this class's own dict leaves dest[0] set and so fails,
        // even if a base class has the name.
        dest[0] = VL_OBJ_NULL;
    }
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_type, VL_QSTR_type, VL_TYPE_FLAG_NONE,
    make_new, type_make_new,
    print, type_print,
    call, type_call,
    attr, type_attr);

// ---- super -------------------------------------------------------------------------------

namespace {

// The two arguments of super(type, obj): a type, and an instance of it or a subclass.
void super_check_args(const vl_obj_t *args) {
    if (!vl_obj_is_type(args[0], &vl_type_type)) {
        vl_raise_TypeError(VL_ERROR_TEXT("first argument to super() must be type"));
    }
    vl_obj_t obj = args[1];
    // The second argument may itself be a class, as inside a class method or __new__, and is then
    // tested directly. The second test covers a class whose metaclass is the type given first.
    vl_obj_t obj_type = vl_obj_is_type(obj, &vl_type_type) ? obj : vl_obj_from_ptr(vl_obj_get_type(obj));
    if (!vl_obj_is_subclass_fast(obj_type, args[0]) &&
        !vl_obj_is_subclass_fast(vl_obj_from_ptr(vl_obj_get_type(obj)), args[0])) {
        vl_raise_msg_str(&vl_type_TypeError, nullptr);
    }
}

vl_obj_t super_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    (void)type;
    vl_arg_check_num(n_args, n_kw, 2, 2, false);
    super_check_args(args);
    vl_obj_t obj = args[1];
    vl_obj_super_t *o = vl_obj_malloc(vl_obj_super_t, &vl_type_super);
    o->type = args[0];
    o->obj = obj;
    return vl_obj_from_ptr(o);
}

void super_lookup(vl_obj_t type_in, vl_obj_t obj, qstr attr, vl_obj_t *dest) {
    const vl_obj_type_t *type = as_type(type_in);
    // For __init__ the MAKE_NEW slot is searched as well, because native types build their objects
    // there instead of in an __init__ method. The sentinel handled below comes from that search.
    vl_class_lookup_data_t lookup = {obj, attr, attr == VL_QSTR___init__ ? size_t(VL_CLASS_SLOT_MAKE_NEW) : 0, dest,
                                     false};
    const void *parent = type_parent(type);
    if (parent != nullptr) {
        if (parent_is_tuple(parent)) {
            const vl_obj_tuple_t *bases = static_cast<const vl_obj_tuple_t *>(parent);
            // The search starts at the parents of the type named in super(), not at the class of
            // the object. For class D(B, C), super(B, d) looks through B's parents and does not go
            // on to C.
            for (size_t i = 0; i < bases->len && dest[0] == VL_OBJ_NULL; i++) {
                const vl_obj_type_t *b = as_type(bases->items[i]);
                if (b != &vl_type_object) {
                    vl_obj_class_lookup(&lookup, b);
                }
            }
        } else if (parent != &vl_type_object) {
            vl_obj_class_lookup(&lookup, static_cast<const vl_obj_type_t *>(parent));
        }
    }
    if (dest[0] == VL_OBJ_SENTINEL) {
        // The found native constructor cannot be called as a method, so the wrapper takes its
        // place with the object as self. super().__init__(...) then builds the native part and
        // stores it in the instance.
        dest[0] = vl_obj_from_ptr(&native_base_init_wrapper_obj);
        dest[1] = obj;
        return;
    }
    if (dest[0] != VL_OBJ_NULL) {
        // A bound method is complete and needs no more work. A property or an unbound member may
        // still be a descriptor, so it is resolved with the original object, not with the super
        // object.
        if (vl_obj_is_type(dest[0], &vl_type_property) || dest[1] == VL_OBJ_NULL) {
            apply_descriptor_get(obj, vl_obj_from_ptr(vl_obj_get_type(obj)), dest);
        }
        return;
    }
    // Nothing in the parents: object itself.
    vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(&vl_type_object, locals_dict);
    // The walk above leaves out `object`, so its members are looked up here as the last resort. If
    // the name is missing here too, dest stays null and the caller sees no attribute.
    vl_map_elem_t *elem = vl_map_lookup(&locals->map, vl_obj_new_qstr(attr), VL_MAP_LOOKUP);
    if (elem != nullptr) {
        vl_convert_member_lookup(obj, &vl_type_object, elem->value, dest);
    }
}

void super_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != VL_OBJ_NULL) {
        return; // no stores or deletes
    }
    const vl_obj_super_t *self = vl_obj_to_ptr<const vl_obj_super_t>(self_in);
    super_lookup(self->type, self->obj, attr, dest);
}

void super_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_super_t *self = vl_obj_to_ptr<const vl_obj_super_t>(self_in);
    vl_print_str(print, "<super: ");
    vl_obj_print_helper(print, self->type, PRINT_STR);
    vl_print_str(print, ", ");
    vl_obj_print_helper(print, self->obj, PRINT_STR);
    vl_print_str(print, ">");
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_super, VL_QSTR_super, VL_TYPE_FLAG_NONE,
    make_new, super_make_new,
    print, super_print,
    attr, super_attr);

void vl_load_super_method(qstr attr, vl_obj_t *dest) {
    // The super object lives only for this lookup: on the native stack (nothing keeps it).
    const vl_obj_t args[2] = {dest[1], dest[2]};
    // The type and the object came in through dest[1] and dest[2]. They were copied first because
    // the lookup writes its result to the same array.
    super_check_args(args);
    vl_obj_super_t sup = {{&vl_type_super}, args[0], args[1]};
    vl_load_method(vl_obj_from_ptr(&sup), attr, dest);
}

// ---- staticmethod and classmethod --------------------------------------------------------

namespace {
vl_obj_t static_class_method_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    vl_rom_obj_static_class_method_t *o = vl_obj_malloc(vl_rom_obj_static_class_method_t, type);
    // Both wrappers share this constructor and record layout. Only the type passed in tells a
    // staticmethod from a classmethod later.
    o->fun = vl_rom_obj_t(args[0]);
    return vl_obj_from_ptr(o);
}
} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_staticmethod, VL_QSTR_staticmethod, VL_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_classmethod, VL_QSTR_classmethod, VL_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);

// ---- Subclass tests ----------------------------------------------------------------------

bool vl_obj_is_subclass_fast(vl_obj_t object, vl_obj_t classinfo) {
    for (;;) {
        // Identity is tested first, so a class counts as a subclass of itself. A class without
        // bases has no link to `object`, which is why vl_obj_is_subclass handles `object` on its
        // own.
        if (object == classinfo) {
            return true;
        }
        if (!vl_obj_is_type(object, &vl_type_type)) {
            return false;
        }
        const void *parent = type_parent(as_type(object));
        if (parent == nullptr) {
            return false;
        }
        if (parent_is_tuple(parent)) {
            const vl_obj_tuple_t *bases = static_cast<const vl_obj_tuple_t *>(parent);
            if (bases->len == 0) {
                return false;
            }
            // Recursion happens only for the bases before the last one, and the last continues in
            // the loop. Deep nesting in the earlier bases still uses native stack, so it is
            // checked.
            vl_cstack_check();
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (vl_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            object = bases->items[bases->len - 1];
        } else {
            object = vl_obj_from_ptr(parent);
        }
    }
}

vl_obj_t vl_obj_is_subclass(vl_obj_t object, vl_obj_t classinfo) {
    size_t len;
    const vl_obj_t *items;
    if (vl_obj_is_type(classinfo, &vl_type_type)) {
        len = 1;
        // A single class is treated as an array of one by pointing at the parameter itself, which
        // stays valid until the function returns.
        items = &classinfo;
    } else if (vl_obj_is_type(classinfo, &vl_type_tuple)) {
        const vl_obj_tuple_t *t = vl_obj_to_ptr<const vl_obj_tuple_t>(classinfo);
        len = t->len;
        items = t->items;
    } else {
        vl_raise_TypeError(VL_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        if (items[i] == vl_obj_from_ptr(&vl_type_object)) {
            return vl_const_true;
        }
        // Entries are checked as they are reached, so a match ends the test before later ones are
        // seen: for (A, 5) and class A the result is True, and the 5 raises nothing.
        if (!vl_obj_is_type(items[i], &vl_type_type)) {
            vl_raise_TypeError(VL_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (vl_obj_is_subclass_fast(object, items[i])) {
            return vl_const_true;
        }
    }
    return vl_const_false;
}

namespace {

vl_obj_t builtin_issubclass(vl_obj_t object, vl_obj_t classinfo) {
    if (!vl_obj_is_type(object, &vl_type_type)) {
        vl_raise_TypeError(VL_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return vl_obj_is_subclass(object, classinfo);
}

vl_obj_t builtin_isinstance(vl_obj_t obj, vl_obj_t classinfo) {
    // The type of an object is a class by nature, so the check of the first argument that
    // issubclass needs is not repeated here.
    return vl_obj_is_subclass(vl_obj_from_ptr(vl_obj_get_type(obj)), classinfo);
}

// __build_class__(body, name, *bases, metaclass=None)
vl_obj_t builtin___build_class__(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    vl_obj_t meta = VL_OBJ_NULL;
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; i++) {
            if (!vl_map_slot_is_filled(kw_args, i)) {
                continue;
            }
            vl_obj_t key = kw_args->table[i].key;
            // `metaclass` is the one keyword accepted; another name raises before the class body
            // has run.
            if (vl_obj_is_qstr(key) && strcmp(qstr_str(vl_obj_qstr_value(key)), "metaclass") == 0) {
                meta = kw_args->table[i].value;
            } else {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                        vl_obj_is_qstr(key) ? vl_obj_qstr_value(key) : qstr(VL_QSTR_));
            }
        }
    }
    // The body runs with a fresh dict as its locals; the previous ones come back even when
    // it raises.
    vl_obj_t class_locals = vl_obj_new_dict(0);
    // The variable is volatile because it is read after a non-local jump back into this function;
    // without that its value could be lost in a register.
    vl_obj_dict_t *volatile old_locals = vl_locals_get();
    vl_locals_set(vl_obj_to_ptr<vl_obj_dict_t>(class_locals));
    vl_obj_t cell;
    nlr_buf_t nlr;
    // nlr_push gives 0 on the first pass and returns a second time with a non-zero value if the
    // body raises. The normal path must pop the handler, and the other path restores the locals
    // before passing the exception on.
    if (nlr_push(&nlr) == 0) {
        cell = vl_call_function_0(args[0]);
        nlr_pop();
    } else {
        vl_locals_set(old_locals);
        nlr_jump(nlr.ret_val);
    }
    vl_locals_set(old_locals);
    // The first two arguments are the body and the name, the rest are the bases. The declaration
    // demands at least 2, so the subtraction cannot wrap; with exactly 2 the bases are the empty
    // tuple.
    vl_obj_t bases = vl_obj_new_tuple(n_args - 2, args + 2);
    if (meta == VL_OBJ_NULL) {
        // Without an explicit metaclass, the type of the first base is used, so a class derived
        // from one with its own metaclass gets that metaclass too. Without bases it is `type`.
        meta = n_args == 2 ? vl_obj_from_ptr(&vl_type_type) : vl_obj_from_ptr(vl_obj_get_type(args[2]));
    }
    vl_obj_t margs[3] = {args[1], bases, class_locals};
    vl_obj_t cls = vl_call_function_n_kw(meta, 3, 0, margs);
    // The body may return a cell that its functions refer to. The class does not exist while the
    // body runs, so the cell can be filled only now.
    if (vl_obj_is_type(cell, &vl_type_cell)) {
        vl_obj_cell_set(cell, cls);
    }
    return cls;
}

// How a Python-class exception instance gives its native exception object: made on the spot
// (without arguments) when the instance is raised before its native part exists.
vl_obj_exception_t *instance_native_exception(vl_obj_t o) {
    if (!is_python_instance(o)) {
        return nullptr;
    }
    // A null result tells the exception code that this object has no native exception inside it,
    // whether it is no Python instance, has no native base or has one of another kind.
    const vl_obj_type_t *nb = native_base_of(vl_obj_get_type(o));
    if (nb == nullptr) {
        return nullptr;
    }
    vl_obj_instance_t *inst = vl_obj_to_ptr<vl_obj_instance_t>(o);
    if (inst->subobj[0] == vl_obj_from_ptr(&native_base_init_wrapper_obj)) {
        // Raising must not fail just because __init__ has not finished. An exception made without
        // arguments takes the marker's place and stays in the instance, so later uses find the
        // same object.
        vl_obj_t sub = VL_OBJ_TYPE_GET_SLOT(nb, make_new)(nb, 0, 0, nullptr);
        vl_obj_to_ptr<vl_obj_instance_t>(o)->subobj[0] = sub;
    }
    vl_obj_t sub = vl_obj_to_ptr<vl_obj_instance_t>(o)->subobj[0];
    // The native base can also be list or another type that is not an exception, so the object's
    // kind is checked before the cast.
    if (!vl_obj_is_native_exception_instance(sub)) {
        return nullptr;
    }
    return vl_obj_to_ptr<vl_obj_exception_t>(sub);
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_issubclass_obj, builtin_issubclass);
VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_isinstance_obj, builtin_isinstance);
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin___build_class___obj, 2, builtin___build_class__);

void vl_classes_init() {
    // The functions registered here have internal linkage, so the rest of the runtime reaches them
    // through these hooks. Class statements, instance creation through the new hook and the
    // raising of Python exception classes depend on this having run first.
    vl_set_build_class(vl_obj_from_ptr(&vl_builtin___build_class___obj));
    vl_object_set_new_hook(object_new_for_class);
    vl_obj_exception_set_native_getter(instance_native_exception);
    vl_generator_init();
}
