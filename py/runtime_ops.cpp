// Runtime operations: names, attributes, operators, calls, iteration, unpacking, imports,
// raising objects and pending events.
#include "py/runtime_ops.h"

#include <cmath>
#include <cstring>

#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/modbuiltins.h"
#include "py/moduletable.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objcode.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/smallint.h"
#include "py/stream.h"
#include "py/vlstate.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

// ---- Operator method names -------------------------------------------------------------

namespace {

// 0 where an operator has no method name.
constexpr uint8_t unary_op_method_name[VL_UNARY_OP_NUM] = {
    VL_QSTR___pos__, VL_QSTR___neg__, VL_QSTR___invert__, 0, VL_QSTR___bool__, VL_QSTR___len__,
    VL_QSTR___hash__, VL_QSTR___abs__, VL_QSTR___int__, VL_QSTR___float__, VL_QSTR___complex__, 0,
};

// The operator's number is the index, so the entries must stay in the order of the operator
// enumeration. Most in-place entries are 0; that does not spoil error messages, because an
// in-place operator is turned into its plain form before vl_binary_op reports it.
constexpr uint8_t binary_op_method_name[VL_BINARY_OP_NUM] = {
    VL_QSTR___lt__, VL_QSTR___gt__, VL_QSTR___eq__, VL_QSTR___le__, VL_QSTR___ge__, VL_QSTR___ne__,
    VL_QSTR___contains__, 0, 0,
    // in-place
    0, 0, 0, 0, 0, VL_QSTR___iadd__, VL_QSTR___isub__, 0, 0, 0, 0, 0, 0,
    // plain
    VL_QSTR___or__, VL_QSTR___xor__, VL_QSTR___and__, VL_QSTR___lshift__, VL_QSTR___rshift__, VL_QSTR___add__,
    VL_QSTR___sub__, VL_QSTR___mul__, VL_QSTR___matmul__, VL_QSTR___floordiv__, VL_QSTR___truediv__,
    VL_QSTR___mod__, VL_QSTR___pow__, VL_QSTR___divmod__, VL_QSTR___contains__,
    // reverse
    VL_QSTR___ror__, VL_QSTR___rxor__, VL_QSTR___rand__, VL_QSTR___rlshift__, VL_QSTR___rrshift__,
    VL_QSTR___radd__, VL_QSTR___rsub__, VL_QSTR___rmul__, VL_QSTR___rmatmul__, VL_QSTR___rfloordiv__,
    VL_QSTR___rtruediv__, VL_QSTR___rmod__, VL_QSTR___rpow__,
    0, 0,
};
static_assert(VL_QSTR___rpow__ < 256, "operator names are one-byte interned-string ids");

// Turns the tables' 0 marker into VL_QSTR_, so that an error message with %q is given an
// interned-string id made for printing and not the marker.
qstr method_name_or_empty(uint8_t q) {
    return q == 0 ? qstr(VL_QSTR_) : qstr(q);
}

} // namespace

// An operator number beyond the table gives 0, the same answer as an operator without a method
// name, so callers have one value to test for.
qstr vl_unary_op_method_name(vl_unary_op_t op) {
    return op < VL_UNARY_OP_NUM ? unary_op_method_name[op] : 0;
}
qstr vl_binary_op_method_name(vl_binary_op_t op) {
    return op < VL_BINARY_OP_NUM ? binary_op_method_name[op] : 0;
}

// ---- Builtins --------------------------------------------------------------------------

namespace {
const vl_map_t *builtins_map_ptr = &vl_builtins_globals.map;
vl_obj_t build_class_fun = VL_OBJ_NULL;   // a constant object
vl_obj_t builtin_import_fun = VL_OBJ_NULL; // a constant object
// Null until vl_set_generator_resume is called. vl_resume asks this function first and goes on
// with the general iterator protocol when it returns false.
vl_generator_resume_fun_t generator_resume = nullptr;
} // namespace

void vl_set_builtins_map(const vl_map_t *map) {
    builtins_map_ptr = map;
}
const vl_map_t *vl_builtins_map() {
    return builtins_map_ptr;
}
void vl_set_build_class(vl_obj_t fun) {
    build_class_fun = fun;
}
void vl_set_builtin_import(vl_obj_t fun) {
    builtin_import_fun = fun;
}
void vl_set_generator_resume(vl_generator_resume_fun_t fun) {
    generator_resume = fun;
}

// A missing name gives the null handle and no exception, so the caller picks the error.
// vl_load_global and vl_load_build_class both turn it into a NameError.
vl_obj_t vl_builtins_lookup(qstr name) {
    vl_map_elem_t *e = vl_map_lookup(const_cast<vl_map_t *>(builtins_map_ptr), vl_obj_new_qstr(name), VL_MAP_LOOKUP);
    return e != nullptr ? e->value : VL_OBJ_NULL;
}

// ---- Names -----------------------------------------------------------------------------

namespace {

// Where a name was last found in a namespace's table (module globals, class bodies), so
// that the next load or store of it goes straight to its slot. An entry is only a hint:
// it is used when the map still has the same table, the slot is in use and its key is
// the name itself, which makes it the name's one entry; otherwise the map is searched.
// The entries refer to nothing (their addresses are only compared, never followed), so
// the collector need not see them and a stale entry is harmless.
struct name_slot_hint_t {
    const vl_map_t *map;
    // Compared with the map's present table: once a map has moved to another table, an index
    // recorded for the old one is rejected here.
    const vl_map_elem_t *table;
    size_t index;
    qstr name;
};
// Five bits give 32 entries. Two names that fall on the same entry overwrite each other's hint,
// which costs a search but never a wrong result, since the entry also records its map and name.
constexpr unsigned NAME_SLOT_HINT_BITS = 5;
name_slot_hint_t name_slot_hints[size_t(1) << NAME_SLOT_HINT_BITS];

inline name_slot_hint_t &name_slot_hint(const vl_map_t *map, qstr name) {
    // Multiplicative hashing: nearby names spread over the whole table.
    const uint32_t h = (uint32_t(uintptr_t(map) >> 2) + uint32_t(name)) * 0x9e3779b1u;
    // The top five bits of the 32-bit product are the index: the shift is 32 - 5 = 27, which
    // leaves 0 to 31. The map's address is part of the hash, so the same name in two namespaces
    // usually gets two entries.
    return name_slot_hints[h >> (32 - NAME_SLOT_HINT_BITS)];
}

// vl_map_lookup(map, name, VL_MAP_LOOKUP), through the hints.
inline vl_map_elem_t *name_lookup(vl_map_t *map, qstr name) {
    name_slot_hint_t &hint = name_slot_hint(map, name);
    const vl_obj_t key = vl_obj_new_qstr(name);
    // The order of these tests matters. The index is checked against the map's current extent
    // before the slot is read, because entries may have been removed since the hint was made. An
    // ordered map keeps its entries in the first `used` slots, while a hashed map can have one
    // anywhere below `alloc`. The key comes last and settles whether the slot still belongs to
    // this name.
    if (hint.map == map && hint.name == name && hint.table == map->table &&
        hint.index < (map->is_ordered ? size_t(map->used) : map->alloc) && map->table[hint.index].key == key) {
        return &map->table[hint.index];
    }
    vl_map_elem_t *elem = vl_map_lookup(map, key, VL_MAP_LOOKUP);
    // The hint test compares key handles, not text. An entry found under an equal key with a
    // different handle is therefore returned but not remembered, as its hint could never match.
    if (elem != nullptr && elem->key == key) {
        hint.map = map;
        hint.table = map->table;
        hint.index = size_t(elem - map->table);
        hint.name = name;
    }
    return elem;
}

// vl_obj_dict_store of a name into a namespace dict.
inline void name_store(vl_obj_dict_t *dict, qstr name, vl_obj_t value) {
    vl_map_t *map = &dict->map;
    // A fixed map is not written through a hint; such a store goes to vl_obj_dict_store, which
    // decides what happens to it.
    if (!map->is_fixed) {
        name_slot_hint_t &hint = name_slot_hint(map, name);
        if (hint.map == map && hint.name == name && hint.table == map->table &&
            hint.index < (map->is_ordered ? size_t(map->used) : map->alloc) &&
            map->table[hint.index].key == vl_obj_new_qstr(name)) {
            // Replacing the value of an existing key leaves the table's layout as it is, so the
            // hint stays good. Stores do not record hints themselves: the first store of a new
            // name takes the long way, and a later name_lookup remembers the slot.
            map->table[hint.index].value = value;
            return;
        }
    }
    vl_obj_dict_store(vl_obj_from_ptr(dict), vl_obj_new_qstr(name), value);
}

} // namespace

// The search order is module globals, then the builtins override dict, then the builtins table. A
// global called `len` thus hides the builtin, and an override hides the builtin but not the
// global. Only the globals step goes through the slot hints.
vl_obj_t vl_load_global(qstr qst) {
    vl_map_elem_t *elem = name_lookup(&vl_globals_get()->map, qst);
    if (elem != nullptr) {
        return elem->value;
    }
    vl_obj_dict_t *override = VL_STATE_VM(vl_module_builtins_override_dict);
    if (override != nullptr) {
        elem = vl_map_lookup(&override->map, vl_obj_new_qstr(qst), VL_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    vl_obj_t o = vl_builtins_lookup(qst);
    if (o != VL_OBJ_NULL) {
        return o;
    }
    vl_raise_msg_varg(&vl_type_NameError, VL_ERROR_TEXT("name '%q' isn't defined"), qst);
}

vl_obj_t vl_load_name(qstr qst) {
    vl_obj_dict_t *locals = vl_locals_get();
    // At module level the locals and globals are the same dict. Skipping it here avoids a second
    // search of that dict, since vl_load_global begins with the globals.
    if (locals != vl_globals_get()) {
        vl_map_elem_t *elem = name_lookup(&locals->map, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return vl_load_global(qst);
}

vl_obj_t vl_load_build_class() {
    // The module's globals are not searched: a global variable named __build_class__ has no effect
    // on class statements, whereas an entry in the override dict has.
    vl_obj_dict_t *override = VL_STATE_VM(vl_module_builtins_override_dict);
    if (override != nullptr) {
        vl_map_elem_t *elem = vl_map_lookup(&override->map, vl_obj_new_qstr(VL_QSTR___build_class__), VL_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    vl_obj_t o = vl_builtins_lookup(VL_QSTR___build_class__);
    if (o == VL_OBJ_NULL) {
        vl_raise_msg_varg(&vl_type_NameError, VL_ERROR_TEXT("name '%q' isn't defined"), VL_QSTR___build_class__);
    }
    return o;
}

void vl_store_name(qstr qst, vl_obj_t obj) {
    name_store(vl_locals_get(), qst, obj);
}

void vl_delete_name(qstr qst) {
    // No hint has to be cleared for the deleted name, because name_lookup and name_store look at
    // the slot's key again before they use it.
    vl_obj_dict_delete(vl_obj_from_ptr(vl_locals_get()), vl_obj_new_qstr(qst));
}

void vl_store_global(qstr qst, vl_obj_t obj) {
    name_store(vl_globals_get(), qst, obj);
}

void vl_delete_global(qstr qst) {
    vl_obj_dict_delete(vl_obj_from_ptr(vl_globals_get()), vl_obj_new_qstr(qst));
}

// ---- Unary operations ------------------------------------------------------------------

vl_obj_t vl_unary_op(vl_unary_op_t op, vl_obj_t arg) {
    // `not` is answered from the operand's truth value for every type, so a type's unary_op slot
    // is not asked about VL_UNARY_OP_NOT here.
    if (op == VL_UNARY_OP_NOT) {
        return vl_obj_new_bool(!vl_obj_is_true(arg));
    }
    if (vl_obj_is_small_int(arg)) {
        vl_obj_t r = vl_small_int_unary_op(op, arg);
        if (r != VL_OBJ_NULL) {
            return r;
        }
    } else {
        const vl_obj_type_t *type = vl_obj_get_type(arg);
        // Strings, bytes and types without a unary_op slot get their hash from vl_obj_hash. Other
        // types answer through their slot below, which lets a type refuse hashing by returning
        // null and so end in the TypeError.
        if (op == VL_UNARY_OP_HASH &&
            (vl_obj_is_qstr(arg) || type == &vl_type_str || type == &vl_type_bytes || !VL_OBJ_TYPE_HAS_SLOT(type, unary_op))) {
            vl_int_t h = vl_obj_hash(arg);
            // The mask keeps the result between 0 and VL_SMALL_INT_MAX, even for a negative h, so
            // that it fits a small integer without a heap object.
            return vl_obj_new_small_int(h & VL_SMALL_INT_MAX);
        }
        if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
            if (r != VL_OBJ_NULL) {
                return r;
            }
        }
    }
    // Reached when neither the small-integer code nor the type's slot answered. An object without
    // a truth rule counts as true. The three MAYBE conversions return null, which lets the caller
    // try something else without catching an exception; other operators raise.
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_const_true;
        case VL_UNARY_OP_INT_MAYBE:
        case VL_UNARY_OP_FLOAT_MAYBE:
        case VL_UNARY_OP_COMPLEX_MAYBE:
            return VL_OBJ_NULL;
        default:
            break;
    }
    // Entry 3 of the name table is 0, so an operator number beyond the table is reported without a
    // method name and the array is not read out of bounds.
    vl_raise_TypeError_varg(VL_ERROR_TEXT("unsupported type for %q: '%s'"),
                            method_name_or_empty(unary_op_method_name[op < VL_UNARY_OP_NUM ? op : 3]),
                            vl_obj_get_type_str(arg));
}

// ---- Binary operations -----------------------------------------------------------------

namespace {

VL_NORETURN void raise_unsupported_types(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            method_name_or_empty(op < VL_BINARY_OP_NUM ? binary_op_method_name[op] : 0),
                            vl_obj_get_type_qstr(lhs), vl_obj_get_type_qstr(rhs));
}

// Whether lhs (an exception type or instance) matches the exception type rhs.
bool exception_matches(vl_obj_t lhs, vl_obj_t rhs_type) {
    // A left operand that is neither an exception instance nor an exception type matches nothing
    // and raises nothing. The right operand must already be known to be an exception type, which
    // vl_binary_op checks before both of its calls.
    if (vl_obj_is_exception_instance(lhs)) {
        return vl_obj_exception_match(lhs, vl_obj_to_ptr<const vl_obj_type_t>(rhs_type));
    }
    if (vl_obj_is_exception_type(lhs)) {
        return vl_obj_type_is_subtype(vl_obj_to_ptr<const vl_obj_type_t>(lhs),
                                      vl_obj_to_ptr<const vl_obj_type_t>(rhs_type));
    }
    return false;
}

// Stops at the first equal item. If the container is itself an iterator, the items up to and
// including the match have been consumed; without a match it is exhausted. An endless iterator
// that never yields the value keeps this loop running.
vl_obj_t contains_by_iteration(vl_obj_t container, vl_obj_t value) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(container, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        if (vl_obj_equal(item, value)) {
            return vl_const_true;
        }
    }
    return vl_const_false;
}

// The generic dispatch: the left operand's type answers (an in-place operator it does not
// answer is retried as the plain one); a plain arithmetic operator nobody answered is
// retried as its reverse operator on the right operand's type, operands swapped. Null when
// nothing answered; *last is the operator tried last on the left (the plain one).
vl_obj_t dispatch_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs, vl_binary_op_t *last) {
    // Kept because lhs may be replaced by a float below, while the reverse attempt has to start
    // from the operand as it was given.
    const vl_obj_t orig_lhs = lhs;
    // Mixed small integer and float: the float operation.
    if (vl_obj_is_small_int(lhs) && vl_obj_is_float(rhs) && op != VL_BINARY_OP_CONTAINS) {
        lhs = vl_obj_new_float(vl_float_t(vl_obj_small_int_value(lhs)));
    }
    vl_binary_op_t cur = op;
    // Runs at most twice. For `x += y` the first pass asks the left type for the in-place add; if
    // it declines, adding the offset makes it the plain add and the second pass asks again. The
    // plain number lies outside the in-place range, so the loop then ends.
    for (;;) {
        const vl_obj_type_t *type = vl_obj_get_type(lhs);
        if (VL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, binary_op)(cur, lhs, rhs);
            // A slot can decline in two ways, with a null handle or with the NotImplemented
            // object; both move on to the next attempt.
            if (r != VL_OBJ_NULL && r != vl_const_notimplemented) {
                return r;
            }
        }
        if (cur >= VL_BINARY_OP_INPLACE_OR && cur <= VL_BINARY_OP_INPLACE_POWER) {
            cur = vl_binary_op_t(cur + VL_BINARY_OP_INPLACE_OFFSET);
            continue;
        }
        break;
    }
    *last = cur;
    // The range from OR to POWER is the part of the table that has reverse counterparts, so adding
    // the offset stays within the operators. Comparisons, divmod and containment are not retried.
    // For `2 - x` with an int that declines, x's type is asked for the reverse subtract with x on
    // the left and 2 on the right.
    if (cur >= VL_BINARY_OP_OR && cur <= VL_BINARY_OP_POWER) {
        vl_obj_t rl = rhs;
        vl_obj_t rr = orig_lhs;
        // The swapped pair gets the same int-to-float step, so a float type's slot sees two floats
        // in the reverse attempt too.
        if (vl_obj_is_small_int(rr) && vl_obj_is_float(rl)) {
            rr = vl_obj_new_float(vl_float_t(vl_obj_small_int_value(rr)));
        }
        const vl_obj_type_t *rtype = vl_obj_get_type(rl);
        if (VL_OBJ_TYPE_HAS_SLOT(rtype, binary_op)) {
            vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(rtype, binary_op)(vl_binary_op_t(cur + VL_BINARY_OP_REVERSE_OFFSET), rl, rr);
            if (r != VL_OBJ_NULL && r != vl_const_notimplemented) {
                return r;
            }
        }
    }
    return VL_OBJ_NULL;
}

} // namespace

vl_obj_t vl_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // The small-integer fast path first: it is what loops spend their time in.
    if (vl_obj_is_small_int(lhs) && vl_obj_is_small_int(rhs) && op != VL_BINARY_OP_IN &&
        op != VL_BINARY_OP_NOT_IN && op != VL_BINARY_OP_EXCEPTION_MATCH) {
        // A small integer's value is held in the handle itself, so equal numbers have equal
        // handles and comparing handles answers both equality and identity.
        switch (op) {
            case VL_BINARY_OP_EQUAL:
                return vl_obj_new_bool(lhs == rhs);
            case VL_BINARY_OP_NOT_EQUAL:
                return vl_obj_new_bool(lhs != rhs);
            case VL_BINARY_OP_IS:
                return vl_obj_new_bool(lhs == rhs);
            case VL_BINARY_OP_IS_NOT:
                return vl_obj_new_bool(lhs != rhs);
            default:
                break;
        }
        vl_obj_t r = vl_small_int_binary_op(op, lhs, rhs);
        if (r != VL_OBJ_NULL) {
            return r;
        }
        // vl_small_int_binary_op returns null for what it does not compute. A negative exponent is
        // the one such case handled here, since its result is in general not an integer.
        if ((op == VL_BINARY_OP_POWER || op == VL_BINARY_OP_INPLACE_POWER) && vl_obj_small_int_value(rhs) < 0) {
            // A negative exponent: a float power.
            const vl_int_t base = vl_obj_small_int_value(lhs);
            // Tested before the power is computed: powf would give infinity for a zero base and a
            // negative exponent, where Python expects an exception.
            if (base == 0) {
                vl_raise_ZeroDivisionError();
            }
            // For example 2 ** -2 becomes powf(2, -2) and gives 0.25.
            return vl_obj_new_float(powf(vl_float_t(base), vl_float_t(vl_obj_small_int_value(rhs))));
        }
        // An in-place operator is reported as its plain form, because most in-place entries of the
        // name table are 0. A failing in-place matrix multiply is thus named __matmul__ in the
        // message.
        raise_unsupported_types(vl_binary_op_t(op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER
                                                    ? op + VL_BINARY_OP_INPLACE_OFFSET
                                                    : op),
                                lhs, rhs);
    }
    // Two floats with a plain operator: the float type's own arithmetic, without the
    // dispatch through the type record.
    if (vl_obj_is_float(lhs) && vl_obj_is_float(rhs)) {
        const vl_float_t a = vl_obj_float_value(lhs);
        const vl_float_t b = vl_obj_float_value(rhs);
        // Operators not listed, such as division, power and <=, leave this switch and reach the
        // float type through the general path below. The in-place forms share the plain results,
        // since a new float object is made either way.
        switch (op) {
            case VL_BINARY_OP_ADD:
            case VL_BINARY_OP_INPLACE_ADD:
                return vl_obj_new_float(a + b);
            case VL_BINARY_OP_SUBTRACT:
            case VL_BINARY_OP_INPLACE_SUBTRACT:
                return vl_obj_new_float(a - b);
            case VL_BINARY_OP_MULTIPLY:
            case VL_BINARY_OP_INPLACE_MULTIPLY:
                return vl_obj_new_float(a * b);
            case VL_BINARY_OP_LESS:
                return vl_obj_new_bool(a < b);
            case VL_BINARY_OP_MORE:
                return vl_obj_new_bool(a > b);
            default:
                break;
        }
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_NOT_EQUAL:
            // Equality is settled by vl_obj_equal_not_equal for all remaining operand types, so ==
            // and != do not reach dispatch_binary_op or the TypeError at the end.
            return vl_obj_equal_not_equal(op, lhs, rhs);
        case VL_BINARY_OP_IS:
            return vl_obj_new_bool(lhs == rhs);
        case VL_BINARY_OP_IS_NOT:
            return vl_obj_new_bool(lhs != rhs);
        case VL_BINARY_OP_NOT_IN:
            // The answer is compared with the false constant by handle, so a type's containment
            // slot has to return vl_const_false itself when the value is absent.
            return vl_obj_new_bool(vl_binary_op(VL_BINARY_OP_IN, lhs, rhs) == vl_const_false);
        case VL_BINARY_OP_EXCEPTION_MATCH:
            if (vl_obj_is_exception_type(rhs)) {
                return vl_obj_new_bool(exception_matches(lhs, rhs));
            }
            if (vl_obj_is_type(rhs, &vl_type_tuple)) {
                const vl_obj_tuple_t *t = vl_obj_to_ptr<const vl_obj_tuple_t>(rhs);
                // The elements are tried from left to right and the first match ends the search.
                // With (ValueError, 5) a ValueError matches before 5 is looked at, while a
                // KeyError gets as far as 5 and ends in the TypeError. A nested tuple is not an
                // exception type and is refused in the same way.
                for (size_t i = 0; i < t->len; i++) {
                    vl_obj_t elem = t->items[i];
                    if (!vl_obj_is_exception_type(elem)) {
                        raise_unsupported_types(op, lhs, elem);
                    }
                    if (exception_matches(lhs, elem)) {
                        return vl_const_true;
                    }
                }
                return vl_const_false;
            }
            // This call does not return, so control cannot run on into the next case.
            raise_unsupported_types(op, lhs, rhs);
        case VL_BINARY_OP_IN: {
            // The container answers, on the left.
            vl_obj_t tmp = lhs;
            // For `a in b` this leaves b on the left and a on the right. The operator is rewritten
            // as well, so the iteration fallback below can recognise it and an error names
            // __contains__.
            lhs = rhs;
            rhs = tmp;
            op = VL_BINARY_OP_CONTAINS;
            break;
        }
        default:
            break;
    }
    vl_binary_op_t last = op;
    vl_obj_t r = dispatch_binary_op(op, lhs, rhs, &last);
    if (r != VL_OBJ_NULL) {
        return r;
    }
    // The type gave no answer about containment, so its items are compared one by one. For
    // something that cannot be iterated, such as `1 in 5.0`, the error comes from vl_getiter.
    if (op == VL_BINARY_OP_CONTAINS) {
        return contains_by_iteration(lhs, rhs);
    }
    // An instance of a Python subclass of a native type (str, int, list ...) on the right
    // acts as its native value, as it does on the left: "x" + S("y") and 1 + I(5) work
    // like "x" + "y" and 1 + 5. A Python class on the left without a native base had its
    // say with the instance itself; a native base on the left is taken as its value too.
    const vl_obj_t native_rhs = vl_obj_instance_native_value(rhs);
    if (native_rhs != VL_OBJ_NULL) {
        // Only an instance of a Python class is replaced by its native value. If it has none,
        // native_lhs becomes null and the second dispatch is skipped.
        vl_obj_t native_lhs = lhs;
        if (vl_obj_is_obj(lhs) && lhs != VL_OBJ_NULL && vl_obj_type_is_python_class(vl_obj_get_type(lhs))) {
            native_lhs = vl_obj_instance_native_value(lhs);
        }
        if (native_lhs != VL_OBJ_NULL) {
            r = dispatch_binary_op(op, native_lhs, native_rhs, &last);
            if (r != VL_OBJ_NULL) {
                return r;
            }
        }
    }
    // `last` and not `op` is reported: it holds the plain form of an in-place operator, whose name
    // the table has.
    raise_unsupported_types(last, lhs, rhs);
}

// ---- Attributes ------------------------------------------------------------------------

namespace {

// Looks attr up in the locals dicts of type and its native parents.
vl_map_elem_t *type_lookup(const vl_obj_type_t *type, qstr attr, const vl_obj_type_t **found_in, int depth = 0) {
    // The search goes depth first: a type, then its parents from left to right, each with its own
    // ancestors, and the first hit wins. The depth counts both steps along single parents and
    // nested calls, so no path goes further than 32 levels and a circular parent chain ends as not
    // found.
    while (type != nullptr && depth < 32) {
        if (VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            vl_map_elem_t *elem = vl_map_lookup(&locals->map, vl_obj_new_qstr(attr), VL_MAP_LOOKUP);
            if (elem != nullptr) {
                *found_in = type;
                return elem;
            }
        }
        if (!VL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return nullptr;
        }
        const void *parent = VL_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent == nullptr) {
            return nullptr;
        }
        // The parent slot holds either one type or a tuple of types. Both start with an object
        // header, so reading its type field tells them apart before the pointer is cast to either.
        if (static_cast<const vl_obj_base_t *>(parent)->type == &vl_type_tuple) {
            const vl_obj_tuple_t *t = static_cast<const vl_obj_tuple_t *>(parent);
            for (size_t i = 0; i < t->len; i++) {
                vl_map_elem_t *e = type_lookup(vl_obj_to_ptr<const vl_obj_type_t>(t->items[i]), attr, found_in, depth + 1);
                if (e != nullptr) {
                    return e;
                }
            }
            return nullptr;
        }
        type = static_cast<const vl_obj_type_t *>(parent);
        depth++;
    }
    return nullptr;
}

} // namespace

// Fills dest with a function and its self, or with a value and a null self. Several branches write
// dest[0] alone, so the caller must have set both entries to null beforehand. A null obj means
// that the member was looked up on the type and not on an instance.
void vl_convert_member_lookup(vl_obj_t obj, const vl_obj_type_t *type, vl_obj_t member, vl_obj_t *dest) {
    const vl_obj_type_t *mt = vl_obj_get_type(member);
    if (mt->flags & VL_TYPE_FLAG_METHOD_BINDING) {
        if (mt->flags & VL_TYPE_FLAG_NATIVE_FUNCTION) {
            // A native function held in a Python class is handed out without a self, so it is
            // called with just the arguments written in the call.
            if (type->flags & VL_TYPE_FLAG_PYTHON_CLASS) {
                dest[0] = member;
            } else if (obj != VL_OBJ_NULL) {
                dest[0] = member;
                dest[1] = obj;
            } else if (type == &vl_type_object) {
                dest[0] = member;
            } else {
                // Looked up on the type itself, as in `str.upper`, there is no self to bind yet.
                // The function is wrapped together with its type, and the caller passes the object
                // as the first argument.
                dest[0] = vl_obj_new_checked_fun(type, member);
            }
        } else {
            // For a null obj this also sets a null self, which leaves a function taken from its
            // class as a plain function.
            dest[0] = member;
            dest[1] = obj;
        }
    } else if (mt == &vl_type_staticmethod) {
        dest[0] = vl_obj_to_ptr<const vl_rom_obj_static_class_method_t>(member)->fun.obj();
    } else if (mt == &vl_type_classmethod) {
        // The class to bind is obj itself when the lookup was made on a type. An instance gives
        // its own type, and a null obj gives the type that was searched.
        vl_obj_t cls = obj;
        if (obj == VL_OBJ_NULL || !vl_obj_is_type(obj, &vl_type_type)) {
            cls = obj == VL_OBJ_NULL ? vl_obj_from_ptr(type) : vl_obj_from_ptr(vl_obj_get_type(obj));
        }
        dest[0] = vl_obj_to_ptr<const vl_rom_obj_static_class_method_t>(member)->fun.obj();
        dest[1] = cls;
    } else if (mt == &vl_type_property && obj != VL_OBJ_NULL && !(type->flags & VL_TYPE_FLAG_PYTHON_CLASS)) {
        // For a native type the getter runs during the lookup and its result becomes a plain value
        // with no self. Looking up an attribute can thus run code and raise. For a Python class
        // the property object itself is returned by the last branch.
        vl_obj_t getter = vl_obj_to_ptr<const vl_obj_property_t>(member)->proxy[0].obj();
        if (getter == vl_const_none) {
            vl_raise_AttributeError(VL_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = vl_call_function_1(getter, obj);
    } else {
        dest[0] = member;
    }
}

// An absent attribute is reported by a null dest[0] and no exception, but an attribute slot or a
// property getter run on the way may still raise. On success dest has the layout
// vl_call_method_n_kw expects: the function, then its self or null.
void vl_load_method_maybe(vl_obj_t obj, qstr attr, vl_obj_t *dest) {
    dest[0] = VL_OBJ_NULL;
    dest[1] = VL_OBJ_NULL;
    const vl_obj_type_t *type =
        vl_obj_is_obj(obj) && obj != VL_OBJ_NULL ? vl_obj_to_ptr<const vl_obj_base_t>(obj)->type : vl_obj_get_type(obj);
    if (attr == VL_QSTR___class__) {
        dest[0] = vl_obj_from_ptr(type);
        return;
    }
    // Native iterators get a __next__ built from the builtin next function with the object as
    // self, so Python code can call it like a method. A type that only produces iterators is left
    // out, as its objects have no next item of their own.
    if (attr == VL_QSTR___next__ && VL_OBJ_TYPE_HAS_SLOT(type, iter) &&
        vl_type_iter_kind(type) != VL_TYPE_ITER_GETITER) {
        dest[0] = vl_obj_from_ptr(&vl_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        VL_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // By leaving VL_OBJ_SENTINEL in dest[1] an attribute slot asks for the general search to
        // continue. With anything else its answer is final, including a null dest[0] for an absent
        // attribute.
        if (dest[1] != VL_OBJ_SENTINEL) {
            return;
        }
        // The marker has to go before the search: vl_convert_member_lookup may set dest[0] alone,
        // and callers would then take the marker for a self.
        dest[1] = VL_OBJ_NULL;
    }
    const vl_obj_type_t *found_in = nullptr;
    vl_map_elem_t *elem = type_lookup(type, attr, &found_in);
    if (elem != nullptr) {
        vl_obj_t member = elem->value;
        // A property takes effect only if the type that holds it or the object's own type has
        // VL_TYPE_FLAG_SPECIAL_ACCESSORS. Otherwise both entries stay null and the attribute
        // counts as absent.
        if (vl_obj_is_type(member, &vl_type_property) && !(found_in->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS) &&
            !(type->flags & VL_TYPE_FLAG_SPECIAL_ACCESSORS)) {
            return;
        }
        vl_convert_member_lookup(obj, type, member, dest);
    }
}

void vl_load_method(vl_obj_t base, qstr attr, vl_obj_t *dest) {
    vl_load_method_maybe(base, attr, dest);
    if (dest[0] == VL_OBJ_NULL) {
        if (vl_obj_is_type(base, &vl_type_type)) {
            vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                              vl_obj_to_ptr<const vl_obj_type_t>(base)->name, attr);
        }
        vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          vl_obj_get_type_str(base), attr);
    }
}

vl_obj_t vl_load_attr(vl_obj_t base, qstr attr) {
    vl_obj_t dest[2];
    vl_load_method(base, attr, dest);
    // A null self marks a plain value, which is returned as it is. A function with a self needs a
    // bound method object to travel as one value; code that calls at once can use vl_load_method
    // and do without that object.
    if (dest[1] == VL_OBJ_NULL) {
        return dest[0];
    }
    return vl_obj_new_bound_meth(dest[0], dest[1]);
}

void vl_load_method_protected(vl_obj_t obj, qstr attr, vl_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
        // Only an AttributeError stands for an absent attribute. Other exceptions are passed on
        // unchanged unless the caller asked for all of them to be caught.
        if (!catch_all_exc && !vl_obj_exception_match(exc, &vl_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        // The lookup may have been cut off after writing part of the pair, so both entries are
        // cleared.
        dest[0] = VL_OBJ_NULL;
        dest[1] = VL_OBJ_NULL;
    }
}

// A null value means deletion, for the attribute slot as well as for the property search below.
void vl_store_attr(vl_obj_t base, qstr attr, vl_obj_t value) {
    const vl_obj_type_t *type = vl_obj_get_type(base);
    if (VL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or delete and not a load.
        // The slot reports success by setting dest[0] to null; if it leaves something else there,
        // the search for a property follows.
        vl_obj_t dest[2] = {VL_OBJ_SENTINEL, value};
        VL_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == VL_OBJ_NULL) {
            return;
        }
    }
    const vl_obj_type_t *found_in = nullptr;
    vl_map_elem_t *elem = type_lookup(type, attr, &found_in);
    if (elem != nullptr && vl_obj_is_type(elem->value, &vl_type_property)) {
        const vl_obj_property_t *prop = vl_obj_to_ptr<const vl_obj_property_t>(elem->value);
        // The entries are getter, setter and deleter at 0, 1 and 2. If the wanted one is None, as
        // in a read-only property, control falls through to the AttributeError.
        vl_obj_t fun = prop->proxy[value == VL_OBJ_NULL ? 2 : 1].obj();
        if (fun != vl_const_none) {
            if (value == VL_OBJ_NULL) {
                vl_call_function_1(fun, base);
            } else {
                vl_call_function_2(fun, base, value);
            }
            return;
        }
    }
    vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---- Calls -----------------------------------------------------------------------------

vl_obj_t vl_call_function_n_kw(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // Callables are pointer objects: their type without the general decoding.
    const vl_obj_type_t *type =
        vl_obj_is_obj(fun) ? vl_obj_to_ptr<const vl_obj_base_t>(fun)->type : vl_obj_get_type(fun);
    if (VL_LIKELY(VL_OBJ_TYPE_HAS_SLOT(type, call))) {
        return VL_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    if (type == &vl_type_type) {
        // Calling a native type makes an instance, until `type` has a call slot of its own.
        const vl_obj_type_t *t = vl_obj_to_ptr<const vl_obj_type_t>(fun);
        // make_new is given t, the type being called, so one function can serve several types and
        // still make an instance of the right one.
        if (VL_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            return VL_OBJ_TYPE_GET_SLOT(t, make_new)(t, n_args, n_kw, args);
        }
        vl_raise_TypeError_varg(VL_ERROR_TEXT("cannot create '%q' instances"), t->name);
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object isn't callable"), type->name);
}

vl_obj_t vl_call_function_0(vl_obj_t fun) {
    return vl_call_function_n_kw(fun, 0, 0, nullptr);
}

vl_obj_t vl_call_function_1(vl_obj_t fun, vl_obj_t arg) {
    return vl_call_function_n_kw(fun, 1, 0, &arg);
}

vl_obj_t vl_call_function_2(vl_obj_t fun, vl_obj_t arg1, vl_obj_t arg2) {
    vl_obj_t args[2] = {arg1, arg2};
    return vl_call_function_n_kw(fun, 2, 0, args);
}

// args holds the function, its self or null, then the positional values and the name and value
// pairs; n_args does not count the self. With [f, s, 10] and n_args 1 the call is f(s, 10): the
// array is passed from s on with a count of 2. With a null self it starts at 10 with a count of 1.
vl_obj_t vl_call_method_n_kw(size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (args[1] == VL_OBJ_NULL) {
        return vl_call_function_n_kw(args[0], n_args, n_kw, args + 2);
    }
    return vl_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
}

qstr vl_obj_str_get_qstr(vl_obj_t o) {
    // An interned string gives its id directly; another str object is interned here, so that
    // keyword names reach the callee in one form. Anything else raises, which is how a call with a
    // key like 1 in its ** argument fails.
    if (vl_obj_is_qstr(o)) {
        return vl_obj_qstr_value(o);
    }
    if (vl_obj_is_type(o, &vl_type_str)) {
        size_t len;
        const char *data = vl_obj_str_get_data(o, &len);
        return qstr_from_strn(data, len);
    }
    vl_raise_TypeError(VL_ERROR_TEXT("keywords must be strings"));
}

namespace {

// A growable argument array on the frame stack.
struct arg_array_t {
    vl_obj_t *items;
    // Capacity in items, not in bytes.
    size_t alloc;
    size_t len;
};

void arg_array_push(arg_array_t *a, vl_obj_t o) {
    if (a->len == a->alloc) {
        // The added 4 lets an array of capacity 0 grow at all: the sizes run 0, 4, 12, 28. The
        // counts made before the call are only estimates, so this path is needed for iterators
        // without a known length.
        size_t new_alloc = vl_size_add(vl_size_mul(a->alloc, 2), 4);
        vl_obj_t *n = static_cast<vl_obj_t *>(vl_pystack_alloc(vl_size_mul(new_alloc, sizeof(vl_obj_t))));
        memcpy(n, a->items, a->len * sizeof(vl_obj_t));
        // The old block stays allocated under the new one until the call's release.
        a->items = n;
        a->alloc = new_alloc;
    }
    a->items[a->len++] = o;
}

} // namespace

// args holds the function, the self if have_self, the positional values, the keyword pairs and
// last the star bits. f(a, *b, **c) has two positional values and one pair, so n_args_n_kw is
// 0x0102. The bits are then at index 1 + 0 + 2 + 2 = 5 and equal 2, because value 1 is the starred
// one. A ** argument is a pair whose name is null.
vl_obj_t vl_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vl_obj_t *args) {
    const size_t n_args = n_args_n_kw & 0xff;
    const size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    const vl_obj_t star_bits_obj = args[1 + (have_self ? 1 : 0) + n_args + 2 * n_kw];
    const vl_uint_t star_bits = vl_uint_t(vl_obj_small_int_value(star_bits_obj));
    vl_obj_t fun = args[0];
    // A method pair whose self is null (an attribute, not a method) has no self.
    vl_obj_t self = have_self ? args[1] : VL_OBJ_NULL;
    const vl_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const vl_obj_t *kw = pos + n_args;

    // Whether positional value i is a *arg (the bit set covers the first word's bits).
    auto is_star = [star_bits](size_t i) { return i < sizeof(vl_uint_t) * 8 && ((star_bits >> i) & 1) != 0; };
    // Count what is known in advance.
    size_t n_pos_total = self != VL_OBJ_NULL ? 1 : 0;
    for (size_t i = 0; i < n_args; i++) {
        if (is_star(i)) {
            // A starred value without a length adds nothing to the estimate; its items make the
            // array grow when they are pushed.
            vl_obj_t len = vl_obj_len_maybe(pos[i]);
            if (len != VL_OBJ_NULL) {
                n_pos_total = vl_size_add(n_pos_total, size_t(vl_obj_small_int_value(len)));
            }
        } else {
            n_pos_total++;
        }
    }
    size_t n_kw_total = 0;
    for (size_t i = 0; i < n_kw; i++) {
        // A dict's length is known in advance. Any other ** mapping is counted as a single pair,
        // and the array grows if it turns out to have more.
        if (kw[2 * i] == VL_OBJ_NULL && vl_obj_is_dict_or_ordereddict(kw[2 * i + 1])) {
            n_kw_total = vl_size_add(n_kw_total, vl_obj_dict_len(kw[2 * i + 1]));
        } else {
            n_kw_total++;
        }
    }
    // A request for zero bytes yields the present top of the frame stack. Freeing back to it after
    // the call releases the first array and every larger copy made since, so none of them needs to
    // be tracked.
    uint8_t *const base = static_cast<uint8_t *>(vl_pystack_alloc(0));
    arg_array_t a;
    a.alloc = vl_size_add(n_pos_total, vl_size_mul(n_kw_total, 2));
    a.items = static_cast<vl_obj_t *>(vl_pystack_alloc(vl_size_mul(a.alloc, sizeof(vl_obj_t)) + sizeof(vl_obj_t)));
    a.len = 0;
    if (self != VL_OBJ_NULL) {
        arg_array_push(&a, self);
    }
    for (size_t i = 0; i < n_args; i++) {
        vl_obj_t arg = pos[i];
        if (!is_star(i)) {
            arg_array_push(&a, arg);
        } else if (vl_obj_is_type(arg, &vl_type_tuple) || vl_obj_is_type(arg, &vl_type_list)) {
            size_t len;
            vl_obj_t *items;
            vl_obj_get_array(arg, &len, &items);
            for (size_t j = 0; j < len; j++) {
                // items may move if the list is changed by nothing here: no Python code runs.
                arg_array_push(&a, items[j]);
            }
        } else {
            vl_obj_iter_buf_t iter_buf;
            vl_obj_t iter = vl_getiter(arg, &iter_buf);
            vl_obj_t item;
            while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
                arg_array_push(&a, item);
            }
        }
    }
    // Taken from what was really pushed, since the estimate may have been too high or too low. It
    // marks where the keyword part begins.
    const size_t n_pos_done = a.len;
    for (size_t i = 0; i < n_kw; i++) {
        vl_obj_t name = kw[2 * i];
        vl_obj_t value = kw[2 * i + 1];
        if (name != VL_OBJ_NULL) {
            arg_array_push(&a, name);
            arg_array_push(&a, value);
        } else if (vl_obj_is_dict_or_ordereddict(value)) {
            vl_obj_dict_t *d = vl_obj_to_ptr<vl_obj_dict_t>(value);
            size_t cur = 0;
            vl_map_elem_t *e;
            while ((e = vl_dict_iter_next(d, &cur)) != nullptr) {
                vl_obj_t k = e->key;
                vl_obj_t v = e->value;
                arg_array_push(&a, vl_obj_new_qstr(vl_obj_str_get_qstr(k)));
                arg_array_push(&a, v);
            }
        } else {
            // Any other mapping: keys(), then __getitem__ for each.
            vl_obj_t dest[3];
            // dest serves two methods in turn, so keys() must have been called before __getitem__
            // is loaded over it. The third entry is the argument: with the key there, dest reads
            // as function, self, key for each call in the loop.
            vl_load_method(value, VL_QSTR_keys, dest);
            vl_obj_t keys = vl_call_method_n_kw(0, 0, dest);
            vl_obj_iter_buf_t iter_buf;
            vl_obj_t iter = vl_getiter(keys, &iter_buf);
            vl_obj_t key;
            vl_load_method(value, VL_QSTR___getitem__, dest);
            while ((key = vl_iternext(iter)) != VL_OBJ_NULL) {
                qstr q = vl_obj_str_get_qstr(key);
                dest[2] = key;
                vl_obj_t v = vl_call_method_n_kw(1, 0, dest);
                arg_array_push(&a, vl_obj_new_qstr(q));
                arg_array_push(&a, v);
            }
        }
    }
    // Names and values were pushed in twos, so half of the items after the positional part is the
    // number of pairs.
    const size_t n_kw_done = (a.len - n_pos_done) / 2;
    vl_obj_t res = vl_call_function_n_kw(fun, n_pos_done, n_kw_done, a.items);
    // Released only after the call, because the callee reads its arguments from this block.
    vl_pystack_free(base);
    return res;
}

vl_obj_t vl_call_function_1_protected(vl_obj_t fun, vl_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t r = vl_call_function_1(fun, arg);
        nlr_pop();
        return r;
    }
    vl_obj_print_exception(&vl_sys_stdout_print, vl_obj_from_ptr(nlr.ret_val));
    return VL_OBJ_NULL;
}

// ---- Iteration -------------------------------------------------------------------------

vl_obj_t vl_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    const unsigned kind = vl_type_iter_kind(type);
    // Such an object is its own iterator, so iterating it twice goes on from where the first loop
    // stopped.
    if (kind == VL_TYPE_ITER_SELF || kind == VL_TYPE_ITER_STREAM) {
        return o;
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        vl_getiter_fun_t getiter = kind == VL_TYPE_ITER_PAIR ? VL_OBJ_TYPE_GET_SLOT_AS(type, iter, iter_custom)->getiter
                                                            : VL_OBJ_TYPE_GET_SLOT_AS(type, iter, iter);
        if (getiter != nullptr) {
            // A native iterator can live in the caller's buffer, which must then last as long as
            // the iterator. Without a buffer one is made on the heap, so the iterator may outlive
            // the calling function. The getiter of a Python class is called with the null buffer
            // as it is.
            if (iter_buf == nullptr && !(type->flags & VL_TYPE_FLAG_PYTHON_CLASS)) {
                iter_buf = m_new_obj(vl_obj_iter_buf_t);
            }
            vl_obj_t it = getiter(o, iter_buf);
            if (it != VL_OBJ_NULL) {
                return it;
            }
        }
    }
    vl_obj_t dest[2];
    // Only the presence of __getitem__ matters here; the pair in dest is not called. The generic
    // iterator then reads items by subscript. This is reached when the type has no getiter or when
    // its getiter returned null.
    vl_load_method_maybe(o, VL_QSTR___getitem__, dest);
    if (dest[0] != VL_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(vl_obj_iter_buf_t);
        }
        return vl_obj_generic_subscript_getiter(o, iter_buf);
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object isn't iterable"), type->name);
}

namespace {

// The native iternext of an iterator kind, or null.
vl_iternext_fun_t type_iternext(const vl_obj_type_t *type) {
    // Tested before the slot check, because a stream's iternext is fixed and does not come from
    // the iter slot.
    if (vl_type_iter_kind(type) == VL_TYPE_ITER_STREAM) {
        return vl_stream_unbuffered_iter;
    }
    if (!VL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return nullptr;
    }
    switch (vl_type_iter_kind(type)) {
        case VL_TYPE_ITER_SELF:
            return VL_OBJ_TYPE_GET_SLOT_AS(type, iter, iternext);
        case VL_TYPE_ITER_PAIR:
            return VL_OBJ_TYPE_GET_SLOT_AS(type, iter, iter_custom)->iternext;
        case VL_TYPE_ITER_STREAM:
            return vl_stream_unbuffered_iter;
        // A type that only produces iterators has no iternext, so using its objects directly as
        // iterators ends in the callers' search for __next__.
        default:
            return nullptr;
    }
}

} // namespace

// The end can show in two ways, as a null result from a native iterator or as a StopIteration
// raised by a Python __next__, and the caller must be ready for both. vl_iternext turns the second
// into the first, at the price of an exception handler for each item.
vl_obj_t vl_iternext_allow_raise(vl_obj_t o) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    vl_iternext_fun_t next = type_iternext(type);
    if (next != nullptr) {
        VL_STATE_THREAD(stop_iteration_arg) = VL_OBJ_NULL;
        return next(o);
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(o, VL_QSTR___next__, dest);
    if (dest[0] != VL_OBJ_NULL) {
        return vl_call_method_n_kw(0, 0, dest);
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object isn't an iterator"), type->name);
}

vl_obj_t vl_iternext(vl_obj_t o) {
    // Iterators can wrap one another, and each layer adds native stack frames, so deep nesting has
    // to be stopped here with an exception.
    vl_cstack_check();
    const vl_obj_type_t *type = vl_obj_get_type(o);
    vl_iternext_fun_t next = type_iternext(type);
    if (next != nullptr) {
        // Cleared before each step, so that a value left by an earlier iterator is not taken for
        // this one's return value.
        VL_STATE_THREAD(stop_iteration_arg) = VL_OBJ_NULL;
        return next(o);
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(o, VL_QSTR___next__, dest);
    if (dest[0] == VL_OBJ_NULL) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object isn't an iterator"), type->name);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t r = vl_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return r;
    }
    vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
    if (vl_obj_exception_match(exc, &vl_type_StopIteration)) {
        // The value of the StopIteration is kept in the thread state, because the null result has
        // no room for it. builtin_next and vl_resume read it from there, before another step of
        // any iterator clears it.
        VL_STATE_THREAD(stop_iteration_arg) = vl_obj_exception_get_value(exc);
        return VL_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}

namespace {
vl_obj_t builtin_next(size_t n_args, const vl_obj_t *args) {
    vl_obj_t r = vl_iternext(args[0]);
    if (r != VL_OBJ_NULL) {
        return r;
    }
    // The default is used only when the iterator has ended; an exception raised by the iterator
    // has already passed this function by.
    if (n_args == 2) {
        return args[1];
    }
    vl_obj_t arg = VL_STATE_THREAD(stop_iteration_arg);
    vl_raise_StopIteration(arg);
}
} // namespace

VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_next_obj, 1, 2, builtin_next);

namespace {
// Runs the call through a handler: a raise becomes VL_VM_RETURN_EXCEPTION.
vl_vm_return_kind_t call_protected(vl_obj_t *dest, size_t n_args, vl_obj_t *ret_val) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *ret_val = vl_call_method_n_kw(n_args, 0, dest);
        nlr_pop();
        // A method that returns normally is taken as having yielded. vl_resume corrects this where
        // it does not hold: a StopIteration becomes a normal end, and so does the return of
        // close().
        return VL_VM_RETURN_YIELD;
    }
    *ret_val = vl_obj_from_ptr(nlr.ret_val);
    return VL_VM_RETURN_EXCEPTION;
}
} // namespace

// A None send_value asks for the next item, any other object is sent, and a null send_value means
// that throw_value is to be thrown in. The result kind says how to read *ret_val: a yielded item,
// the final value or an exception. The generator hook is tried first, then a native iternext, then
// the Python-level methods.
vl_vm_return_kind_t vl_resume(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret_val) {
    vl_vm_return_kind_t kind;
    if (generator_resume != nullptr && generator_resume(self_in, send_value, throw_value, ret_val, &kind)) {
        return kind;
    }
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    vl_iternext_fun_t next = type_iternext(type);
    if (next != nullptr && send_value == vl_const_none) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            VL_STATE_THREAD(stop_iteration_arg) = VL_OBJ_NULL;
            vl_obj_t r = next(self_in);
            nlr_pop();
            // A null item means the end. The return value is then in stop_iteration_arg, and None
            // stands in when there was none.
            if (r != VL_OBJ_NULL) {
                *ret_val = r;
                return VL_VM_RETURN_YIELD;
            }
            vl_obj_t arg = VL_STATE_THREAD(stop_iteration_arg);
            *ret_val = arg == VL_OBJ_NULL ? vl_const_none : arg;
            return VL_VM_RETURN_NORMAL;
        }
        *ret_val = vl_obj_from_ptr(nlr.ret_val);
        return VL_VM_RETURN_EXCEPTION;
    }
    // The third entry holds the argument of send() or throw(), directly after the function and its
    // self as vl_call_method_n_kw expects.
    vl_obj_t dest[3];
    if (send_value == vl_const_none) {
        vl_load_method_maybe(self_in, VL_QSTR___next__, dest);
        if (dest[0] != VL_OBJ_NULL) {
            kind = call_protected(dest, 0, ret_val);
            goto stop_check;
        }
    }
    if (send_value != VL_OBJ_NULL) {
        vl_load_method_maybe(self_in, VL_QSTR_send, dest);
        if (dest[0] != VL_OBJ_NULL) {
            dest[2] = send_value;
            kind = call_protected(dest, 1, ret_val);
            goto stop_check;
        }
        // No way to send to it.
        vl_load_method(self_in, VL_QSTR_send, dest);
    }
    // From here on send_value is null, so there is an exception to deliver. GeneratorExit is
    // delivered by close() and others by throw(); an iterator that lacks the method has the
    // exception raised on its behalf below.
    if (vl_obj_exception_match(throw_value, &vl_type_GeneratorExit)) {
        vl_load_method_maybe(self_in, VL_QSTR_close, dest);
        if (dest[0] != VL_OBJ_NULL) {
            kind = call_protected(dest, 0, ret_val);
            // call_protected reports a plain return as a yield. For close() it means that the
            // iterator is finished, and passing the yield on would make the caller resume it
            // again.
            if (kind == VL_VM_RETURN_YIELD) {
                return VL_VM_RETURN_NORMAL;
            }
            return kind;
        }
    } else {
        vl_load_method_maybe(self_in, VL_QSTR_throw, dest);
        if (dest[0] != VL_OBJ_NULL) {
            dest[2] = throw_value;
            kind = call_protected(dest, 1, ret_val);
            goto stop_check;
        }
    }
    // Raise the thrown exception here; a thrown StopIteration is a RuntimeError.
    if (vl_obj_exception_match(throw_value, &vl_type_StopIteration)) {
        *ret_val = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = vl_make_raise_obj(throw_value);
    }
    return VL_VM_RETURN_EXCEPTION;

stop_check:
    // A StopIteration from a method means a normal end with its value.
    if (kind == VL_VM_RETURN_EXCEPTION && vl_obj_exception_match(*ret_val, &vl_type_StopIteration)) {
        *ret_val = vl_obj_exception_get_value(*ret_val);
        return VL_VM_RETURN_NORMAL;
    }
    return kind;
}

// ---- Unpacking -------------------------------------------------------------------------

namespace {
VL_NORETURN void raise_need_more(size_t got) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("need more than %d values to unpack"), int(got));
}
VL_NORETURN void raise_too_many(size_t expected) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("too many values to unpack (expected %d)"), int(expected));
}
} // namespace

// The values are stored in reverse: for `a, b, c = 1, 2, 3` items receives 3, 2, 1, so the first
// value ends in the highest slot. A tuple or list has its length checked before anything is
// written, whereas an iterator that runs short has already filled some of the slots.
void vl_unpack_sequence(vl_obj_t seq, size_t num, vl_obj_t *items) {
    if (vl_obj_is_type(seq, &vl_type_tuple) || vl_obj_is_type(seq, &vl_type_list)) {
        size_t len;
        vl_obj_t *seq_items;
        vl_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            raise_need_more(len);
        }
        if (len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        vl_obj_t item = vl_iternext(iter);
        if (item == VL_OBJ_NULL) {
            raise_need_more(i);
        }
        items[num - 1 - i] = item;
    }
    // One step beyond num shows whether there are too many values. An iterator therefore loses one
    // more item than was asked for, but an endless one is not run to its end.
    if (vl_iternext(iter) != VL_OBJ_NULL) {
        raise_too_many(num);
    }
}

// The low byte of num_in is the number of targets before the starred one, the next byte the number
// after it. `a, *b, c = 1, 2, 3, 4` comes with 0x0101 and total 3: items[2] gets 1, items[0] gets
// 4 and items[1] gets the list [2, 3], so the order is reversed as in vl_unpack_sequence.
void vl_unpack_ex(vl_obj_t seq, size_t num_in, vl_obj_t *items) {
    const size_t num_left = num_in & 0xff;
    const size_t num_right = (num_in >> 8) & 0xff;
    const size_t total = num_left + 1 + num_right;
    vl_obj_t seq_list = seq;
    if (!vl_obj_is_type(seq, &vl_type_tuple) && !vl_obj_is_type(seq, &vl_type_list)) {
        // Collect every item first.
        seq_list = vl_obj_new_list(0, nullptr);
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t iter = vl_getiter(seq, &iter_buf);
        vl_obj_t item;
        while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
            vl_obj_list_append(seq_list, item);
        }
    }
    size_t len;
    vl_obj_t *seq_items;
    vl_obj_get_array(seq_list, &len, &seq_items);
    // Exactly num_left + num_right values are enough; the starred target then receives an empty
    // list.
    if (len < num_left + num_right) {
        raise_need_more(len);
    }
    for (size_t k = 0; k < num_left; k++) {
        items[total - 1 - k] = seq_items[k];
    }
    for (size_t k = 0; k < num_right; k++) {
        items[num_right - 1 - k] = seq_items[len - num_right + k];
    }
    // The middle part: fetch the items again after allocating.
    vl_obj_t middle = vl_obj_new_list(len - num_left - num_right, nullptr);
    vl_obj_get_array(seq_list, &len, &seq_items);
    size_t mlen;
    vl_obj_t *mitems;
    vl_obj_get_array(middle, &mlen, &mitems);
    for (size_t k = 0; k < mlen; k++) {
        mitems[k] = seq_items[num_left + k];
    }
    items[num_right] = middle;
}

// ---- Imports ---------------------------------------------------------------------------

vl_obj_t vl_import_name(qstr name, vl_obj_t fromlist, vl_obj_t level) {
    // The order is that of Python's __import__: name, globals, locals, fromlist and level, with
    // None for the locals. A replacement found in the override dict is called with the same five
    // values as the default.
    vl_obj_t args[5] = {vl_obj_new_qstr(name), vl_obj_from_ptr(vl_globals_get()), vl_const_none, fromlist, level};
    vl_obj_dict_t *override = VL_STATE_VM(vl_module_builtins_override_dict);
    if (override != nullptr) {
        vl_map_elem_t *elem = vl_map_lookup(&override->map, vl_obj_new_qstr(VL_QSTR___import__), VL_MAP_LOOKUP);
        if (elem != nullptr) {
            return vl_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return vl_builtin___import___default(5, args);
}

vl_obj_t vl_import_from(vl_obj_t module, qstr name) {
    vl_obj_t dest[2];
    vl_load_method_maybe(module, name, dest);
    if (dest[1] != VL_OBJ_NULL) {
        return vl_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != VL_OBJ_NULL) {
        return dest[0];
    }
    vl_obj_t pkg_path[2];
    vl_load_method_maybe(module, VL_QSTR___path__, pkg_path);
    // Only a module with a __path__ is a package that can have submodules. For `from pkg import
    // sub` with no such attribute yet, pkg.sub is imported here; other modules go straight to the
    // ImportError.
    if (pkg_path[0] != VL_OBJ_NULL) {
        vl_obj_t pkg_name = vl_load_attr(module, VL_QSTR___name__);
        size_t pkg_len;
        const char *pkg = vl_obj_str_get_data(pkg_name, &pkg_len);
        size_t name_len = qstr_len(name);
        // The dot adds one byte, so pkg and sub make 3 + 1 + 3 = 7. No closing zero is needed, as
        // the length is passed along with the text.
        size_t total = vl_size_add(vl_size_add(pkg_len, 1), name_len);
        char *buf = static_cast<char *>(vl_pystack_alloc(total));
        memcpy(buf, pkg, pkg_len);
        buf[pkg_len] = '.';
        memcpy(buf + pkg_len + 1, qstr_str(name), name_len);
        qstr full = qstr_from_strn(buf, total);
        vl_pystack_free(buf);
        // The returned module is not used. The result is looked up under its full name in the
        // table of loaded modules instead.
        vl_import_name(full, vl_const_true, vl_obj_new_small_int(0));
        // The submodule is now an attribute of the package, or in sys.modules.
        vl_obj_t modules = VL_STATE_VM(vl_loaded_modules_dict);
        vl_map_elem_t *e = vl_map_lookup(vl_obj_dict_get_map(modules), vl_obj_new_qstr(full), VL_MAP_LOOKUP);
        if (e != nullptr) {
            return e->value;
        }
    }
    vl_raise_msg_varg(&vl_type_ImportError, VL_ERROR_TEXT("can't import name %q"), name);
}

void vl_import_all(vl_obj_t module) {
    vl_obj_t dest[2];
    vl_load_method(module, VL_QSTR___dict__, dest);
    vl_obj_t globals = dest[0];
    vl_map_t *map = vl_obj_dict_get_map(globals);
    // The loop visits the raw slots and has to skip empty ones. Names starting with an underscore
    // and keys that are not interned strings are left out, and a module's __all__ is not
    // consulted. The rest is stored in the current locals.
    for (size_t i = 0; i < map->alloc; i++) {
        if (!vl_map_slot_is_filled(map, i)) {
            continue;
        }
        vl_obj_t key = map->table[i].key;
        if (!vl_obj_is_qstr(key)) {
            continue;
        }
        const char *s = qstr_str(vl_obj_qstr_value(key));
        if (s[0] == '_') {
            continue;
        }
        vl_store_name(vl_obj_qstr_value(key), map->table[i].value);
        // Storing a name can change the dict being read if it is also the current namespace, so
        // the map is fetched again before the next slot.
        map = vl_obj_dict_get_map(globals);
    }
}

// ---- Raising ---------------------------------------------------------------------------

vl_obj_t vl_make_raise_obj(vl_obj_t o) {
    if (vl_obj_is_exception_type(o)) {
        const vl_obj_type_t *type = vl_obj_to_ptr<const vl_obj_type_t>(o);
        // `raise ValueError` without parentheses behaves like `raise ValueError()`: the type is
        // instantiated with no arguments.
        if (VL_OBJ_TYPE_HAS_SLOT(type, make_new)) {
            o = VL_OBJ_TYPE_GET_SLOT(type, make_new)(type, 0, 0, nullptr);
        } else {
            o = vl_call_function_n_kw(o, 0, 0, nullptr);
        }
    }
    // Checked after the instantiation as well as for objects passed in, since what a constructor
    // returns need not be an exception. The TypeError for a wrong object is returned and not
    // raised, so the caller raises whatever it gets.
    if (vl_obj_is_exception_instance(o)) {
        return o;
    }
    return vl_obj_new_exception_msg(&vl_type_TypeError, VL_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---- Pending events --------------------------------------------------------------------

void vl_sched_keyboard_interrupt() {
    vl_obj_exception_t *exc = VL_STATE_VM(vl_kbd_exception);
    // Without the preallocated exception object there is nothing to schedule, and the request is
    // dropped.
    if (exc == nullptr) {
        return;
    }
    // Only the pending word is written here: this may run in another context while the
    // interpreter thread is adding traceback entries to the same object. Its traceback,
    // cause and context are cleared when it is raised (vl_handle_pending).
    __atomic_store_n(&VL_STATE_THREAD(vl_pending_exception), vl_obj_from_ptr(exc), __ATOMIC_SEQ_CST);
    // The main task may be asleep waiting for an event; waking it lets it come round to
    // vl_handle_pending soon.
    port_wake_main_task();
}

void vl_handle_pending(int behaviour) {
    // In this mode a pending exception stays stored for a later call that is allowed to raise it.
    if (behaviour == VL_HANDLE_PENDING_CALLBACKS_ONLY) {
        background_callback_run_all();
        return;
    }
    background_callback_run_all();
    // A plain read comes first, so the usual case of nothing pending avoids the atomic exchange.
    if (VL_STATE_THREAD(vl_pending_exception) == VL_OBJ_NULL) {
        return;
    }
    // One atomic exchange takes it: another context may store a new one at any time.
    vl_obj_t pending = __atomic_exchange_n(&VL_STATE_THREAD(vl_pending_exception), VL_OBJ_NULL, __ATOMIC_SEQ_CST);
    // The exchange has already removed the exception, so the mode that clears exceptions needs no
    // further step and just drops it. The null test is repeated on the value actually taken.
    if (pending != VL_OBJ_NULL && behaviour == VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        // The KeyboardInterrupt object is reused for each Ctrl-C. Other pending exceptions keep
        // the traceback they have.
        if (pending == vl_obj_from_ptr(VL_STATE_VM(vl_kbd_exception))) {
            // Each Ctrl-C starts from an empty traceback and no chain.
            vl_obj_exception_clear_traceback(pending);
        }
        nlr_raise(pending);
    }
}

// ---- Stack control ---------------------------------------------------------------------

void vl_stack_ctrl_init() {
    volatile char here = 0;
    // The address of a local variable stands for the current depth of the stack. It becomes the
    // reference point from which vl_stack_usage and vl_cstack_check measure.
    VL_STATE_THREAD(stack_top) = const_cast<char *>(&here);
}

void vl_stack_set_top(void *top) {
    VL_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

void vl_stack_set_limit(size_t limit) {
    VL_STATE_THREAD(stack_limit) = limit;
}

size_t vl_stack_usage() {
    volatile char here = 0;
    // The stack grows towards lower addresses, so the usage in bytes is the top minus the address
    // of a variable in this frame.
    return size_t(VL_STATE_THREAD(stack_top) - const_cast<char *>(&here));
}

void vl_cstack_check() {
    char here;
    // A limit of 0 turns the check off. It needs its own test, because any usage is at least 0 and
    // the first comparison would then always hold. The difference is unsigned, so the recorded top
    // has to lie above the frames that are checked; otherwise it would wrap to a huge number and
    // raise.
    if (VL_UNLIKELY(size_t(VL_STATE_THREAD(stack_top) - &here) >= VL_STATE_THREAD(stack_limit)) &&
        VL_STATE_THREAD(stack_limit) != 0) {
        vl_raise_recursion_depth();
    }
}
