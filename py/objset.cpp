// The set and frozenset types over the map layer's key tables.
//
// Lookups compare items with their __eq__, which may run Python code that changes a set
// being walked; every walk therefore reads the table afresh at each step and stays within
// its current size.
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objseq.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// Implements both set types with one record and one group of functions, told apart by the type
// pointer in the header. Adding, finding and removing all go through vl_set_lookup with a
// different mode, and walks go through set_next, which skips vacant slots. Methods accept an
// iterable as the other operand, but the binary operators other than the containment test demand a
// set or frozenset. Non-updating methods fill a new set, mostly a copy of the receiver, and leave
// the receiver alone; the updating ones change it and return None.
vl_obj_set_t *as_set(vl_obj_t o) {
    return vl_obj_to_ptr<vl_obj_set_t>(o);
}

// Vacant slots come in two forms, null and the sentinel, and a walk must step over both, since
// live items may follow either.
inline bool slot_filled(vl_obj_t k) {
    return k != VL_OBJ_NULL && k != VL_OBJ_SENTINEL;
}

// The item of the first filled slot at or after *cur (moving *cur past it), or null.
vl_obj_t set_next(vl_obj_t self_in, size_t *cur) {
    vl_set_t *s = &as_set(self_in)->set;
    // Both alloc and table are read through s on each pass. An empty set with alloc 0 never
    // touches its null table, and a position left beyond a table that has shrunk ends the walk.
    for (size_t i = *cur; i < s->alloc; i++) {
        vl_obj_t k = s->table[i];
        if (slot_filled(k)) {
            *cur = i + 1;
            return k;
        }
    }
    *cur = s->alloc;
    return VL_OBJ_NULL;
}

vl_obj_t new_empty(const vl_obj_type_t *type, size_t n) {
    vl_obj_set_t *s = vl_obj_malloc(vl_obj_set_t, type);
    // Makes the record a well-formed empty set before vl_set_init prepares room for n items.
    s->set.alloc = 0;
    s->set.used = 0;
    s->set.table = nullptr;
    vl_set_init(&s->set, n);
    return vl_obj_from_ptr(s);
}

// Adds whatever the iterable yields; an item equal to one already held changes nothing. If the
// iterable raises midway, the items added so far stay.
void set_add_all(vl_obj_t self_in, vl_obj_t iterable) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(iterable, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

bool contains(vl_obj_t self_in, vl_obj_t item) {
    return vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP) != VL_OBJ_NULL;
}

// ---- Constructor, printing, iteration -------------------------------------------------

vl_obj_t set_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    // Starts as a plain set whatever type was asked for, and receives its real type only once it
    // is filled. This lets one constructor serve both types, including frozenset, which offers no
    // method to add items later.
    vl_obj_t set = new_empty(&vl_type_set, 0);
    if (n_args == 1) {
        set_add_all(set, args[0]);
    }
    as_set(set)->base.type = type;
    return set;
}

void set_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    // A frozenset can hold other frozensets, so printing recurses through the items; this stops
    // very deep nesting before the native stack runs out.
    vl_cstack_check();
    bool frozen = vl_obj_is_type(self_in, &vl_type_frozenset);
    // Needs its own form because empty braces are a dict in Python.
    if (as_set(self_in)->set.used == 0) {
        vl_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    vl_print_str(print, frozen ? "frozenset({" : "{");
    size_t cur = 0;
    bool first = true;
    vl_obj_t item;
    while ((item = set_next(self_in, &cur)) != VL_OBJ_NULL) {
        if (!first) {
            vl_print_str(print, ", ");
        }
        first = false;
        // Items print in repr form whatever kind was asked for, so strings inside a set keep their
        // quotes.
        vl_obj_print_helper(print, item, PRINT_REPR);
    }
    vl_print_str(print, frozen ? "})" : "}");
}

// Refers to the set object rather than its table, so a table replaced during the walk is picked up
// at the next step. The position counts slots, not items: with items in slots 1 and 4, cur goes 0,
// 2, 5.
struct set_it_t {
    vl_obj_base_t base;
    vl_obj_t set;
    size_t cur;
};

vl_obj_t set_it_iternext(vl_obj_t self_in) {
    set_it_t *it = vl_obj_to_ptr<set_it_t>(self_in);
    return set_next(it->set, &it->cur);
}

VL_DEFINE_CONST_OBJ_TYPE(set_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, set_it_iternext);

vl_obj_t set_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(set_it_t) <= sizeof(vl_obj_iter_buf_t));
    // Uses the caller's buffer when there is one and the heap otherwise; the type must be set by
    // hand in both cases.
    set_it_t *it = iter_buf != nullptr ? reinterpret_cast<set_it_t *>(iter_buf) : m_new_obj(set_it_t);
    it->base.type = &set_it_type;
    it->set = self_in;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

// ---- Methods ---------------------------------------------------------------------------

vl_obj_t set_add(vl_obj_t self_in, vl_obj_t item) {
    vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return vl_const_none;
}

vl_obj_t set_clear(vl_obj_t self_in) {
    vl_set_clear(&as_set(self_in)->set);
    return vl_const_none;
}

vl_obj_t set_copy(vl_obj_t self_in) {
    vl_obj_set_t *self = as_set(self_in);
    // The copy takes the receiver's type, so the difference, union and symmetric difference of a
    // frozenset, which all begin with this copy, are frozensets too.
    vl_obj_t other = new_empty(self->base.type, 0);
    vl_set_copy(&as_set(other)->set, &self->set);
    return other;
}

vl_obj_t set_discard(vl_obj_t self_in, vl_obj_t item) {
    // Ignores whether anything was found, which is how discard differs from set_remove.
    vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    return vl_const_none;
}

// Removes from `target` what each argument yields; an argument that is target itself
// empties it.
void difference_into(vl_obj_t target, size_t n_args, const vl_obj_t *args) {
    for (size_t i = 0; i < n_args; i++) {
        // Handled apart because the loop below would remove items from the very table it is
        // walking. The remaining arguments are still processed, so one that cannot be iterated
        // still raises.
        if (args[i] == target) {
            vl_set_clear(&as_set(target)->set);
            continue;
        }
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t iter = vl_getiter(args[i], &iter_buf);
        vl_obj_t item;
        while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
            vl_set_lookup(&as_set(target)->set, item, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

vl_obj_t set_difference(size_t n_args, const vl_obj_t *args) {
    // args[0] is the receiver, and so n_args - 1 operands follow it. As the target is a fresh
    // copy, s.difference(s) does not meet the identity case: it walks s and empties the copy.
    vl_obj_t copy = set_copy(args[0]);
    difference_into(copy, n_args - 1, args + 1);
    return copy;
}

vl_obj_t set_difference_update(size_t n_args, const vl_obj_t *args) {
    difference_into(args[0], n_args - 1, args + 1);
    return vl_const_none;
}

// A new plain set of the items of other that self holds (in other's order).
vl_obj_t intersect(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_t out = new_empty(&vl_type_set, 0);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(other, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        // The result keeps other's object, not the equal one in self. Duplicates from other merge
        // in the new set.
        if (contains(self_in, item)) {
            vl_set_lookup(&as_set(out)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return out;
}

vl_obj_t set_intersection(vl_obj_t self_in, vl_obj_t other) {
    // Intersecting a set with itself gives all its items, so a copy avoids looking up each one.
    if (self_in == other) {
        return set_copy(self_in);
    }
    return intersect(self_in, other);
}

vl_obj_t set_intersection_update(vl_obj_t self_in, vl_obj_t other) {
    if (self_in == other) {
        return vl_const_none;
    }
    // The result is complete before self is touched. An exception while iterating other therefore
    // leaves self unchanged, and other may safely be an iterator over self.
    vl_obj_t out = intersect(self_in, other);
    vl_obj_set_t *self = as_set(self_in);
    vl_set_clear(&self->set);
    // Hands over the table pointer with its counts instead of inserting the items again. For a
    // moment both records refer to one table, which is why out is reset straight after.
    self->set = as_set(out)->set;
    // The table now belongs to self only.
    as_set(out)->set.alloc = 0;
    as_set(out)->set.used = 0;
    as_set(out)->set.table = nullptr;
    return vl_const_none;
}

// Stops at the first shared item, so an iterator passed as other may be left partly consumed. An
// empty other is disjoint from everything.
vl_obj_t set_isdisjoint(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(other, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        if (contains(self_in, item)) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}

// Whether every item of a is in b (a proper subset with `proper`); operands that are not
// sets are first made into temporary sets.
bool subset(vl_obj_t a, vl_obj_t b, bool proper) {
    // Comparing items may come back here when they are themselves frozensets, so the depth has to
    // be bounded.
    vl_cstack_check();
    vl_obj_t ta = VL_OBJ_NULL, tb = VL_OBJ_NULL;
    if (!vl_obj_is_set_or_frozenset(a)) {
        // Both names are set on purpose: a is what the test uses, and ta records that it is
        // temporary. Only the local parameter changes, not the caller's variable.
        ta = a = set_make_new(&vl_type_set, 1, 0, &a);
    }
    if (!vl_obj_is_set_or_frozenset(b)) {
        tb = b = set_make_new(&vl_type_set, 1, 0, &b);
    }
    bool result;
    // Sets of equal size cannot be in a proper subset relation: either they are the same or a has
    // an item that b lacks. A larger a needs no test, as the loop must then meet a missing item.
    if (proper && as_set(a)->set.used == as_set(b)->set.used) {
        result = false;
    } else {
        result = true;
        size_t cur = 0;
        vl_obj_t item;
        // An empty a never enters the loop and is a subset of any b.
        while ((item = set_next(a, &cur)) != VL_OBJ_NULL) {
            if (!contains(b, item)) {
                result = false;
                break;
            }
        }
    }
    // Empties only the temporaries made above; sets passed in by the caller leave ta and tb null
    // and are not touched.
    if (ta != VL_OBJ_NULL) {
        vl_set_clear(&as_set(ta)->set);
    }
    if (tb != VL_OBJ_NULL) {
        vl_set_clear(&as_set(tb)->set);
    }
    return result;
}

vl_obj_t set_issubset(vl_obj_t self_in, vl_obj_t other) {
    return vl_obj_new_bool(subset(self_in, other, false));
}

vl_obj_t set_issuperset(vl_obj_t self_in, vl_obj_t other) {
    // A superset test is the subset test with the operands exchanged.
    return vl_obj_new_bool(subset(other, self_in, false));
}

vl_obj_t set_pop(vl_obj_t self_in) {
    // Takes the first item in table order, which need not be the first one added. Null means the
    // set was empty.
    vl_obj_t item = vl_set_remove_first(&as_set(self_in)->set);
    if (item == VL_OBJ_NULL) {
        vl_raise_msg_varg(&vl_type_KeyError, VL_ERROR_TEXT("pop from empty %q"), VL_QSTR_set);
    }
    return item;
}

vl_obj_t set_remove(vl_obj_t self_in, vl_obj_t item) {
    // The lookup returns null when there was nothing to remove, and the KeyError then carries the
    // missing item.
    if (vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP_REMOVE_IF_FOUND) == VL_OBJ_NULL) {
        vl_raise_KeyError(item);
    }
    return vl_const_none;
}

vl_obj_t set_symmetric_difference_update(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(other, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        // Each item switches its membership: for {1, 2} and {2, 3}, 2 is removed and 3 added,
        // leaving {1, 3}.
        vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    return vl_const_none;
}

vl_obj_t set_symmetric_difference(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_t copy = set_copy(self_in);
    set_symmetric_difference_update(copy, other);
    return copy;
}

vl_obj_t set_update(size_t n_args, const vl_obj_t *args) {
    // Starts at 1 because args[0] is the set being updated. With no further arguments nothing
    // happens.
    for (size_t i = 1; i < n_args; i++) {
        set_add_all(args[0], args[i]);
    }
    return vl_const_none;
}

vl_obj_t set_union(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_t copy = set_copy(self_in);
    set_add_all(copy, other);
    return copy;
}

vl_obj_t set_contains(vl_obj_t self_in, vl_obj_t item) {
    return vl_obj_new_bool(contains(self_in, item));
}

// ---- Operators -------------------------------------------------------------------------

vl_obj_t set_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_set_t *self = as_set(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->set.used != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(self->set.used));
        case VL_UNARY_OP_HASH: {
            // Only an exact frozenset can be hashed. A plain set may change, and its hash would
            // then no longer match the place where a table had stored it.
            if (self->base.type != &vl_type_frozenset) {
                return VL_OBJ_NULL;
            }
            // Nested frozensets hash through here.
            vl_cstack_check();
            // Starting from the address of the type gives even an empty frozenset a seed, but ties
            // the value to where that type lies in memory, so it should not be stored for use by
            // another build.
            vl_uint_t h = vl_uint_t(reinterpret_cast<uintptr_t>(&vl_type_frozenset));
            size_t cur = 0;
            vl_obj_t item;
            while ((item = set_next(self_in, &cur)) != VL_OBJ_NULL) {
                // Addition gives the same total in any order, which is needed because equal sets
                // may keep their items in different slots. An item that cannot be hashed raises
                // from here.
                h += vl_uint_t(vl_obj_hash(item));
            }
            return vl_obj_new_small_int(vl_int_t(h & vl_uint_t(VL_SMALL_INT_MAX)));
        }
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t set_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // Comes before the operand check, since the item sought can be of any type.
    if (op == VL_BINARY_OP_CONTAINS) {
        return vl_obj_new_bool(contains(lhs, rhs));
    }
    if (!vl_obj_is_set_or_frozenset(rhs)) {
        // Null reports the operation as unsupported. This is why s | [1] is refused while
        // s.union([1]) works.
        return VL_OBJ_NULL;
    }
    // Only a plain set may be changed by an augmented assignment. For a frozenset each such case
    // below builds a new object, so other names bound to the old one see no change.
    bool in_place = vl_obj_is_type(lhs, &vl_type_set);
    switch (op) {
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(subset(lhs, rhs, true));
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(subset(rhs, lhs, true));
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(subset(lhs, rhs, false));
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(subset(rhs, lhs, false));
        case VL_BINARY_OP_EQUAL:
            // With sizes equal, a one-way subset test is enough to prove equality. For {1, 2} and
            // {1, 3} the sizes match, but 2 is missing from the second, so the result is false.
            if (as_set(lhs)->set.used != as_set(rhs)->set.used) {
                return vl_const_false;
            }
            return vl_obj_new_bool(subset(lhs, rhs, false));
        case VL_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case VL_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case VL_BINARY_OP_AND:
            return set_intersection(lhs, rhs);
        case VL_BINARY_OP_SUBTRACT: {
            // set_difference takes an argument array with the receiver first, so the two operands
            // are packed that way.
            const vl_obj_t args[2] = {lhs, rhs};
            return set_difference(2, args);
        }
        case VL_BINARY_OP_INPLACE_OR:
            if (!in_place) {
                return set_union(lhs, rhs);
            }
            set_add_all(lhs, rhs);
            // Returning lhs itself keeps the assigned name bound to the same object, unlike the
            // None that the updating methods return.
            return lhs;
        case VL_BINARY_OP_INPLACE_XOR:
            if (!in_place) {
                return set_symmetric_difference(lhs, rhs);
            }
            set_symmetric_difference_update(lhs, rhs);
            return lhs;
        case VL_BINARY_OP_INPLACE_AND:
            if (!in_place) {
                return set_intersection(lhs, rhs);
            }
            set_intersection_update(lhs, rhs);
            return lhs;
        case VL_BINARY_OP_INPLACE_SUBTRACT: {
            const vl_obj_t args[2] = {lhs, rhs};
            if (!in_place) {
                return set_difference(2, args);
            }
            set_difference_update(2, args);
            return lhs;
        }
        default:
            return VL_OBJ_NULL;
    }
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
VL_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
VL_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
VL_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
// The minimum of 1 counts the receiver, so the function can rely on args[0] and on n_args - 1 not
// going below zero.
VL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
VL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);
VL_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);
VL_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);
VL_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
VL_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
VL_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
VL_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
VL_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
VL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
VL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
VL_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);
VL_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);
VL_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

namespace {

constinit const vl_rom_map_elem_t set_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_add), VL_ROM_PTR(&set_add_obj)},
    {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_PTR(&set_clear_obj)},
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&set_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_discard), VL_ROM_PTR(&set_discard_obj)},
    {VL_ROM_QSTR(VL_QSTR_difference), VL_ROM_PTR(&set_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_difference_update), VL_ROM_PTR(&set_difference_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_intersection), VL_ROM_PTR(&set_intersection_obj)},
    {VL_ROM_QSTR(VL_QSTR_intersection_update), VL_ROM_PTR(&set_intersection_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_isdisjoint), VL_ROM_PTR(&set_isdisjoint_obj)},
    {VL_ROM_QSTR(VL_QSTR_issubset), VL_ROM_PTR(&set_issubset_obj)},
    {VL_ROM_QSTR(VL_QSTR_issuperset), VL_ROM_PTR(&set_issuperset_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&set_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&set_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_symmetric_difference), VL_ROM_PTR(&set_symmetric_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_symmetric_difference_update), VL_ROM_PTR(&set_symmetric_difference_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_union), VL_ROM_PTR(&set_union_obj)},
    {VL_ROM_QSTR(VL_QSTR_update), VL_ROM_PTR(&set_update_obj)},
    {VL_ROM_QSTR(VL_QSTR___contains__), VL_ROM_PTR(&set_contains_obj)},
};
VL_DEFINE_CONST_DICT(set_locals_dict, set_locals_table);

// Lists only methods that leave the receiver unchanged. A method that modifies its set must stay
// out of this table, since the shared functions do not check for a frozenset themselves.
constinit const vl_rom_map_elem_t frozenset_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&set_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_difference), VL_ROM_PTR(&set_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_intersection), VL_ROM_PTR(&set_intersection_obj)},
    {VL_ROM_QSTR(VL_QSTR_isdisjoint), VL_ROM_PTR(&set_isdisjoint_obj)},
    {VL_ROM_QSTR(VL_QSTR_issubset), VL_ROM_PTR(&set_issubset_obj)},
    {VL_ROM_QSTR(VL_QSTR_issuperset), VL_ROM_PTR(&set_issuperset_obj)},
    {VL_ROM_QSTR(VL_QSTR_symmetric_difference), VL_ROM_PTR(&set_symmetric_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_union), VL_ROM_PTR(&set_union_obj)},
    {VL_ROM_QSTR(VL_QSTR___contains__), VL_ROM_PTR(&set_contains_obj)},
};
VL_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_set, VL_QSTR_set, VL_TYPE_FLAG_NONE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &set_locals_dict);

// Uses the same slot functions as set. What differs is decided inside them by comparing the type
// pointer: the printed form, hashing and in-place operators.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_frozenset, VL_QSTR_frozenset, VL_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &frozenset_locals_dict);

bool vl_obj_is_set_or_frozenset(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_set) || vl_obj_is_type(o, &vl_type_frozenset);
}

vl_obj_t vl_obj_new_set(size_t n_args, vl_obj_t *items) {
    // Asks for room for all the items up front, although duplicates may leave fewer: items 1, 1, 2
    // give a set of two.
    vl_obj_t set = new_empty(&vl_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        vl_set_lookup(&as_set(set)->set, items[i], VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return set;
}

// Makes no type check, so the caller must pass an object with a set record. A frozenset would be
// changed as readily as a set.
void vl_obj_set_store(vl_obj_t self_in, vl_obj_t item) {
    vl_set_lookup(&as_set(self_in)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
