// collections.namedtuple: tuple types with named fields. Instances are ordinary tuples
// whose type is the named-tuple record; the record reuses the tuple's operations and adds
// attribute lookup by field name. Also the attribute tuple of fixed firmware records: a
// plain tuple whose hidden last slot points to a static array of field names.
#include <cstring>

#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// Gives tuples named fields in two ways. For a named tuple, namedtuple_fun gathers the names,
// vl_obj_new_namedtuple_type builds a type record with the names stored behind it, and
// vl_obj_namedtuple_make_new creates instances whose type pointer leads back to those names.
// Attribute tuples share one constant type instead, so each instance carries a pointer to its
// names in an extra item past its length. Both keep the plain tuple's layout, which lets the tuple
// type's own slot functions work on them.
constexpr size_t NAMEDTUPLE_SLOTS = 8;

// The type record with room for its eight slots, then the fields: n_fields and the field
// names in declaration order.
struct namedtuple_fields_t {
    size_t n_fields;
    qstr fields[];
};
// The names are found by this offset alone, with no pointer stored. nt_fields is therefore valid
// only for a type built by vl_obj_new_namedtuple_type; on any other type it would read unrelated
// memory. The assertion keeps the cast aligned.
constexpr size_t NAMEDTUPLE_FIELDS_OFFSET = sizeof(vl_obj_type_t) + NAMEDTUPLE_SLOTS * sizeof(vl_type_slot_t);
static_assert(NAMEDTUPLE_FIELDS_OFFSET % alignof(namedtuple_fields_t) == 0);

inline const namedtuple_fields_t *nt_fields(const vl_obj_type_t *t) {
    return reinterpret_cast<const namedtuple_fields_t *>(reinterpret_cast<const uint8_t *>(t) +
                                                         NAMEDTUPLE_FIELDS_OFFSET);
}

// Linear search that returns the first match, or SIZE_MAX when no field has the name. Names
// compare as qstr numbers, without looking at their text.
size_t field_index(const vl_obj_type_t *type, qstr name) {
    const namedtuple_fields_t *t = nt_fields(type);
    for (size_t i = 0; i < t->n_fields; i++) {
        if (t->fields[i] == name) {
            return i;
        }
    }
    return SIZE_MAX;
}

// Prints the type name and then each field, as in P(x=1, y=2). Indexing the names by item position
// relies on the instance having exactly n_fields items, which the constructor ensures.
void namedtuple_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    const namedtuple_fields_t *t = nt_fields(self->base.type);
    vl_printf(print, "%q(", self->base.type->name);
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", t->fields[i]);
        vl_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    vl_print_str(print, ")");
}

// A null dest[0] means a load. An unknown name isn't an error here: the sentinel in dest[1] passes
// the search on. Stores and deletes raise, even for names that aren't fields.
void namedtuple_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    if (dest[0] == VL_OBJ_NULL) {
        const size_t i = field_index(self->base.type, attr);
        if (i != SIZE_MAX) {
            dest[0] = self->items[i];
        } else {
            dest[1] = VL_OBJ_SENTINEL; // the tuple's methods
        }
        return;
    }
    vl_raise_AttributeError(VL_ERROR_TEXT("can't set attribute"));
}

bool is_tuple_like(vl_obj_t o) {
    if (vl_obj_is_type(o, &vl_type_tuple)) {
        return true;
    }
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *t = vl_obj_get_type(o);
    // Each named tuple has its own type record, so there is no single type to compare with.
    // Sharing this print function is what identifies them; giving such a type another printer
    // would change how equality treats it.
    return VL_OBJ_TYPE_HAS_SLOT(t, print) && VL_OBJ_TYPE_GET_SLOT(t, print) == namedtuple_print;
}

// The tuple's operations; equality and hashing as for a plain tuple of the same items.
vl_obj_t namedtuple_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    if (op == VL_UNARY_OP_HASH) {
        const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
        // Hashing goes through a plain tuple built from the same items. Equal objects must have
        // equal hashes to work as dict keys, and a named tuple can equal a plain one.
        return vl_unary_op(op, vl_obj_new_tuple(self->len, self->items));
    }
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, unary_op)(op, self_in);
}

vl_obj_t namedtuple_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // Only the items count, not the type or field names: P(x=1) equals Q(y=1) and (1,). Other
    // operators, and other right-hand operands, go to the tuple's own function.
    if ((op == VL_BINARY_OP_EQUAL || op == VL_BINARY_OP_NOT_EQUAL) && is_tuple_like(rhs)) {
        const vl_obj_tuple_t *a = vl_obj_to_ptr<const vl_obj_tuple_t>(lhs);
        const vl_obj_tuple_t *b = vl_obj_to_ptr<const vl_obj_tuple_t>(rhs);
        bool eq = a->len == b->len;
        // Lengths are compared first, so b is never indexed past its end, and the loop stops at
        // the first difference.
        for (size_t i = 0; eq && i < a->len; i++) {
            eq = vl_obj_equal(a->items[i], b->items[i]);
        }
        return vl_obj_new_bool(op == VL_BINARY_OP_EQUAL ? eq : !eq);
    }
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, binary_op)(op, lhs, rhs);
}

} // namespace

vl_obj_t vl_obj_namedtuple_make_new(const vl_obj_type_t *type_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_type_t *type = type_in;
    const size_t n = nt_fields(type)->n_fields;
    // This total, together with the unknown-name and duplicate checks below, guarantees that no
    // item stays null: n values placed in n different positions fill them all.
    if (vl_size_add(n_args, n_kw) != n) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"), int(n),
                                int(n_args + n_kw));
    }
    vl_obj_tuple_t *t = vl_obj_malloc_var(vl_obj_tuple_t, vl_obj_t, n, type_in);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        // Null marks a field as not yet given, which is how the keyword loop notices a duplicate.
        t->items[i] = VL_OBJ_NULL;
    }
    for (size_t i = 0; i < n_args; i++) {
        t->items[i] = args[i];
    }
    for (size_t k = 0; k < n_kw; k++) {
        // Keywords follow the positional arguments as name and value pairs. For P(1, y=2), n_args
        // is 1, so args[1] is the name y and args[2] its value; field_index gives 1 and 2 lands in
        // items[1].
        const qstr name = vl_obj_str_get_qstr(args[n_args + 2 * k]);
        const size_t i = field_index(type, name);
        if (i == SIZE_MAX) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (t->items[i] != VL_OBJ_NULL) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        t->items[i] = args[n_args + 2 * k + 1];
    }
    return vl_obj_from_ptr(t);
}

vl_obj_t vl_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields) {
    // One block holds the type record, its slots, the field count and the names, so they share one
    // lifetime.
    uint8_t *block = static_cast<uint8_t *>(m_malloc0(
        vl_size_mul_add(sizeof(qstr), n_fields, NAMEDTUPLE_FIELDS_OFFSET + sizeof(namedtuple_fields_t))));
    vl_obj_type_t *b = reinterpret_cast<vl_obj_type_t *>(block);
    b->base.type = &vl_type_type;
    b->flags = VL_TYPE_FLAG_EQ_ANY_TYPE;
    b->name = name;
    // The last argument is the slot's position. Each must be distinct and below NAMEDTUPLE_SLOTS,
    // because the field count starts right after the eighth entry; a ninth slot needs that
    // constant raised first.
    VL_OBJ_TYPE_SET_SLOT(b, make_new, vl_obj_namedtuple_make_new, 0);
    VL_OBJ_TYPE_SET_SLOT(b, print, namedtuple_print, 1);
    VL_OBJ_TYPE_SET_SLOT(b, unary_op, namedtuple_unary_op, 2);
    VL_OBJ_TYPE_SET_SLOT(b, binary_op, namedtuple_binary_op, 3);
    VL_OBJ_TYPE_SET_SLOT(b, attr, namedtuple_attr, 4);
    VL_OBJ_TYPE_SET_SLOT(b, subscr, VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, subscr), 5);
    VL_OBJ_TYPE_SET_SLOT(b, iter, VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, iter), 6);
    VL_OBJ_TYPE_SET_SLOT(b, parent, static_cast<const void *>(&vl_type_tuple), 7);
    namedtuple_fields_t *f = reinterpret_cast<namedtuple_fields_t *>(block + NAMEDTUPLE_FIELDS_OFFSET);
    f->n_fields = n_fields;
    // The names are copied, so the caller may free its array afterwards, as namedtuple_fun does.
    memcpy(f->fields, fields, n_fields * sizeof(qstr));
    return vl_obj_from_ptr(b);
}

namespace {

// namedtuple(name, fields): fields a sequence of names or one string of names separated
// by whitespace.
vl_obj_t namedtuple_fun(vl_obj_t name_in, vl_obj_t fields_in) {
    const qstr name = vl_obj_str_get_qstr(name_in);
    if (vl_obj_is_str(fields_in)) {
        size_t len;
        const char *s = vl_obj_str_get_data(fields_in, &len);
        size_t n = 0;
        // First pass: count the names to size the array. For " x y " it counts x at index 1 and y
        // at index 3, then skips the last space and reaches the end without counting again.
        for (size_t i = 0; i < len;) {
            while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
            if (i < len) {
                n++;
            }
            while (i < len && !(s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
        }
        // Room for at least one entry is requested even when there are no names. The m_del below
        // must repeat the same size.
        qstr *fields = m_new(qstr, n == 0 ? 1 : n);
        size_t k = 0;
        for (size_t i = 0; i < len;) {
            s = vl_obj_str_get_data(fields_in, &len); // interning may allocate
            while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
            // The position is kept as an index rather than a pointer, so it stays valid when s is
            // fetched again.
            size_t start = i;
            while (i < len && !(s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
            // Trailing whitespace leaves an empty range here, which must not become a field.
            if (i > start) {
                fields[k++] = qstr_from_strn(s + start, i - start);
            }
        }
        vl_obj_t t = vl_obj_new_namedtuple_type(name, k, fields);
        m_del(qstr, fields, n == 0 ? 1 : n);
        return t;
    }
    // An iterable doesn't tell its length in advance, so the names are first collected in a list,
    // already converted to qstrs.
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(fields_in, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != VL_OBJ_NULL) {
        vl_obj_list_append(list, vl_obj_new_qstr(vl_obj_str_get_qstr(item)));
    }
    size_t n;
    vl_obj_t *items;
    vl_obj_get_array(list, &n, &items);
    qstr *fields = m_new(qstr, n == 0 ? 1 : n);
    // The items are fetched again because m_new has allocated since the first call; the earlier
    // pointer isn't relied on.
    vl_obj_get_array(list, &n, &items);
    for (size_t i = 0; i < n; i++) {
        fields[i] = vl_obj_qstr_value(items[i]);
    }
    vl_obj_t t = vl_obj_new_namedtuple_type(name, n, fields);
    m_del(qstr, fields, n == 0 ? 1 : n);
    return t;
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_2(vl_namedtuple_obj, namedtuple_fun);

// ---- Attribute tuples ------------------------------------------------------------------------

namespace {

// Reads the item just past the length as a raw pointer. Only tuples from vl_obj_new_attrtuple have
// that item, so this must not be used on a plain or named tuple.
inline const qstr *attrtuple_fields(const vl_obj_tuple_t *t) {
    return reinterpret_cast<const qstr *>(t->items[t->len]);
}

void attrtuple_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    vl_obj_attrtuple_print_helper(print, attrtuple_fields(self), self);
}

void attrtuple_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != VL_OBJ_NULL) {
        // Returning with dest untouched leaves the change unperformed, without raising here as
        // namedtuple_attr does.
        return; // read-only
    }
    const vl_obj_tuple_t *self = vl_obj_to_ptr<const vl_obj_tuple_t>(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
    dest[1] = VL_OBJ_SENTINEL; // the tuple's methods
}

vl_obj_t attrtuple_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    return namedtuple_binary_op(op, lhs, rhs);
}
vl_obj_t attrtuple_subscr(vl_obj_t self, vl_obj_t index, vl_obj_t value) {
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, subscr)(self, index, value);
}
vl_obj_t attrtuple_getiter(vl_obj_t self, vl_obj_iter_buf_t *iter_buf) {
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, iter)(self, iter_buf);
}

} // namespace

// The type carries the name tuple, so that is the type name it shows. It has no make_new slot;
// instances come from vl_obj_new_attrtuple.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_attrtuple, VL_QSTR_tuple, VL_TYPE_FLAG_EQ_ANY_TYPE,
    print, attrtuple_print,
    unary_op, namedtuple_unary_op,
    binary_op, attrtuple_binary_op,
    subscr, attrtuple_subscr,
    iter, attrtuple_getiter,
    attr, attrtuple_attr,
    parent, &vl_type_tuple);

// Takes the names separately from the tuple, so it doesn't depend on the hidden item. The output
// has no type name: (a=1, b=2).
void vl_obj_attrtuple_print_helper(const vl_print_t *print, const qstr *fields, const vl_obj_tuple_t *o) {
    vl_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", fields[i]);
        vl_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    vl_print_str(print, ")");
}

vl_obj_t vl_obj_new_attrtuple(const qstr *fields, size_t n, const vl_obj_t *items) {
    // One item more than n is allocated while len stays n, so code that goes by len doesn't reach
    // the hidden one. With n = 3, items[0] to items[2] are values and items[3] is the pointer. The
    // names aren't copied: the array needs at least n entries and must outlive the tuple.
    vl_obj_tuple_t *t = vl_obj_malloc_var(vl_obj_tuple_t, vl_obj_t, vl_size_add(n, 1), &vl_type_attrtuple);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        t->items[i] = items[i];
    }
    // The hidden slot: the field names, in static memory.
    t->items[n] = vl_obj_t(reinterpret_cast<uintptr_t>(fields));
    return vl_obj_from_ptr(t);
}
