// dict and OrderedDict, their views and iterators, printing (including JSON).
#include "py/objdict.h"

#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// ---- Iteration (for update and fromkeys) -----------------------------------------------
// The runtime's protocol, so that Python iterators, generators and objects with only
// __getitem__ are taken as everywhere else.

vl_obj_t iter_get(vl_obj_t o, vl_obj_iter_buf_t *buf) {
    return vl_getiter(o, buf);
}

vl_obj_t iter_next(vl_obj_t it) {
    return vl_iternext(it);
}

// Does no type check of its own, so the caller must already know that o has the vl_obj_dict_t
// layout.
vl_obj_dict_t *as_dict(vl_obj_t o) {
    return vl_obj_to_ptr<vl_obj_dict_t>(o);
}

} // namespace

// ---- Basic operations ------------------------------------------------------------------

bool vl_obj_is_dict_or_ordereddict(vl_obj_t o) {
    // Values that are not heap objects, and null, are turned away before the type is asked for.
    if (!vl_obj_is_obj(o) || o == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    // A type is recognised by its constructor: dict and OrderedDict both register
    // vl_obj_dict_make_new. A type given another constructor is not matched, even if it derives
    // from dict, so dict_update_from unwraps such instances first.
    return VL_OBJ_TYPE_HAS_SLOT(type, make_new) && VL_OBJ_TYPE_GET_SLOT(type, make_new) == vl_obj_dict_make_new;
}

// Guards changes to a map marked is_fixed and raises TypeError without a message. Code that
// changes the map directly, rather than through vl_obj_dict_store or vl_obj_dict_delete, must call
// it first.
void vl_ensure_not_fixed(const vl_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        vl_raise_msg(&vl_type_TypeError, nullptr);
    }
}

// Sets up a dict in storage the caller provides, so the type pointer has to be written here;
// vl_obj_new_dict is the heap counterpart, where the allocation takes the type.
void vl_obj_dict_init(vl_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &vl_type_dict;
    vl_map_init(&dict->map, n_args);
}

vl_obj_t vl_obj_new_dict(size_t n_args) {
    vl_obj_dict_t *d = vl_obj_malloc(vl_obj_dict_t, &vl_type_dict);
    vl_map_init(&d->map, n_args);
    return vl_obj_from_ptr(d);
}

size_t vl_obj_dict_len(vl_obj_t self_in) {
    return as_dict(self_in)->map.used;
}

// The pointer leads into the dict itself, so changes made through it are seen by the dict and
// bypass vl_ensure_not_fixed.
vl_map_t *vl_obj_dict_get_map(vl_obj_t self_in) {
    return &as_dict(self_in)->map;
}

vl_obj_t vl_obj_dict_get(vl_obj_t self_in, vl_obj_t index) {
    vl_map_elem_t *elem = vl_map_lookup(&as_dict(self_in)->map, index, VL_MAP_LOOKUP);
    if (elem == nullptr) {
        vl_raise_KeyError(index);
    }
    return elem->value;
}

vl_obj_t vl_obj_dict_store(vl_obj_t self_in, vl_obj_t key, vl_obj_t value) {
    vl_obj_dict_t *self = as_dict(self_in);
    vl_ensure_not_fixed(self);
    // One lookup serves both cases: it yields the existing slot or a new one, and the value is
    // written to it either way.
    vl_map_lookup(&self->map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

vl_obj_t vl_obj_dict_delete(vl_obj_t self_in, vl_obj_t key) {
    vl_obj_dict_t *self = as_dict(self_in);
    vl_ensure_not_fixed(self);
    // The lookup both finds and removes the entry, so a null result means that the key was absent
    // and nothing changed.
    if (vl_map_lookup(&self->map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        vl_raise_KeyError(key);
    }
    return self_in;
}

// The caller starts *cur at 0 and passes it back unchanged between calls; a null result marks the
// end.
vl_map_elem_t *vl_dict_iter_next(vl_obj_dict_t *dict, size_t *cur) {
    return vl_map_iter_next(&dict->map, cur);
}

vl_obj_t vl_obj_dict_copy(vl_obj_t self_in) {
    vl_obj_dict_t *self = as_dict(self_in);
    // The copy takes the type of the source, so copying an OrderedDict gives an OrderedDict.
    vl_obj_dict_t *other = vl_obj_malloc(vl_obj_dict_t, self->base.type);
    vl_map_copy(&other->map, &self->map);
    return vl_obj_from_ptr(other);
}

// ---- Printing --------------------------------------------------------------------------

namespace {

void dict_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_dict_t *self = as_dict(self_in);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    // The PRINT_EXC_SUBCLASS bit may be combined with the kind, so it is masked off before the
    // comparison.
    bool is_json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    // Types other than plain dict show their name around the braces, as in OrderedDict({'a': 1}).
    // JSON has no such form, so the wrapping is left out there.
    bool wrap = !is_json && self->base.type != &vl_type_dict;
    if (is_json) {
        // In JSON mode the separators come from the extended print structure, so a caller that
        // asks for PRINT_JSON must pass a vl_print_ext_t whose leading part is this print object.
        const vl_print_ext_t *ext = reinterpret_cast<const vl_print_ext_t *>(print);
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // Values print in repr form inside a container.
        kind = PRINT_REPR;
    }
    if (wrap) {
        vl_printf(print, "%q(", self->base.type->name);
    }
    vl_print_str(print, "{");
    bool first = true;
    size_t cur = 0;
    vl_map_elem_t *elem;
    while ((elem = vl_map_iter_next(&self->map, &cur)) != nullptr) {
        if (!first) {
            vl_print_str(print, item_separator);
        }
        first = false;
        vl_obj_t key = elem->key;
        vl_obj_t value = elem->value;
        if (is_json) {
            const vl_obj_type_t *kt = vl_obj_get_type(key);
            // JSON object keys must be strings. String and bytes keys bring their own quotes,
            // while other keys are printed between added ones, so {1: 2} comes out as {"1": 2}.
            bool stringish = vl_obj_is_qstr(key) || kt == &vl_type_str || kt == &vl_type_bytes;
            if (!stringish) {
                vl_print_str(print, "\"");
            }
            vl_obj_print_helper(print, key, PRINT_JSON);
            if (!stringish) {
                vl_print_str(print, "\"");
            }
        } else {
            vl_obj_print_helper(print, key, PRINT_REPR);
        }
        vl_print_str(print, key_separator);
        // kind was set to repr above unless this is JSON, so nested containers are printed in the
        // same mode as this one.
        vl_obj_print_helper(print, value, kind);
    }
    vl_print_str(print, "}");
    if (wrap) {
        vl_print_str(print, ")");
    }
}

// ---- Construction and update -----------------------------------------------------------

void dict_update_from(vl_obj_t self_in, vl_obj_t other);
// Keywords arrive as a flat array of alternating keys and values: with n_kw 2, the keys are at 0
// and 2 and the values at 1 and 3.
void dict_update_kw(vl_obj_t self_in, size_t n_kw, const vl_obj_t *kw_pairs) {
    for (size_t i = 0; i < n_kw; i++) {
        vl_obj_dict_store(self_in, kw_pairs[2 * i], kw_pairs[2 * i + 1]);
    }
}

void dict_update_from(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_dict_t *self = as_dict(self_in);
    // Checked before anything is read from the source. The dict path below writes through
    // vl_map_lookup directly and depends on this check.
    vl_ensure_not_fixed(self);
    // An instance of a Python subclass of dict or OrderedDict gives its entries as a dict.
    const vl_obj_t native = vl_obj_instance_native_value(other);
    if (native != VL_OBJ_NULL && vl_obj_is_dict_or_ordereddict(native)) {
        other = native;
    }
    if (vl_obj_is_dict_or_ordereddict(other)) {
        // Updating a dict from itself changes nothing, and returning here avoids inserting into
        // the table that is being walked.
        if (other == self_in) {
            return;
        }
        // Walk by index: a key's __hash__/__eq__ may change `other`; the walk then simply
        // sees its current table.
        vl_obj_dict_t *src = as_dict(other);
        size_t cur = 0;
        vl_map_elem_t *elem;
        while ((elem = vl_map_iter_next(&src->map, &cur)) != nullptr) {
            // Key and value are taken out before the lookup, because hashing or comparing the key
            // can run Python code that changes the source table and leaves elem stale.
            vl_obj_t k = elem->key;
            vl_obj_t v = elem->value;
            vl_map_lookup(&self->map, k, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = v;
        }
        return;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t it = iter_get(other, &iter_buf);
    vl_obj_t item;
    // A source that is not a dict must yield two-item iterables. Pairs stored before a bad one is
    // met stay in the dict.
    while ((item = iter_next(it)) != VL_OBJ_NULL) {
        vl_obj_iter_buf_t inner_buf;
        vl_obj_t inner = iter_get(item, &inner_buf);
        vl_obj_t key = iter_next(inner);
        // A missing key makes the value missing too, so an exhausted iterator is not asked again.
        vl_obj_t value = key == VL_OBJ_NULL ? VL_OBJ_NULL : iter_next(inner);
        // The third request must come back empty. ("a", 1) is accepted, while ("a",) fails for
        // want of a value and ("a", 1, 2) fails because a third item appears.
        if (value == VL_OBJ_NULL || iter_next(inner) != VL_OBJ_NULL) {
            vl_raise_ValueError(VL_ERROR_TEXT("dict update sequence has wrong length"));
        }
        vl_obj_dict_store(self_in, key, value);
    }
}

} // namespace

vl_obj_t vl_obj_dict_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_args > 1) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), 1, int(n_args));
    }
    // The object gets the type that was asked for, so dict, OrderedDict and types derived from
    // them share this constructor.
    vl_obj_dict_t *d = vl_obj_malloc(vl_obj_dict_t, type);
    vl_map_init(&d->map, 0);
    // The flag is set while the map is still empty, so that the first insertion already follows
    // the ordered layout.
    if (vl_obj_type_is_subtype(type, &vl_type_ordereddict)) {
        // OrderedDict and classes derived from it keep insertion order.
        d->map.is_ordered = 1;
    }
    vl_obj_t self = vl_obj_from_ptr(d);
    // The positional source is applied before the keywords, so a keyword wins over an equal key:
    // dict({'a': 1}, a=2) gives {'a': 2}.
    if (n_args == 1) {
        dict_update_from(self, args[0]);
    }
    // The keyword pairs follow the positional arguments in args, hence the offset by n_args.
    dict_update_kw(self, n_kw, args + n_args);
    return self;
}

namespace {

// ---- Operators -------------------------------------------------------------------------

vl_obj_t dict_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_dict_t *self = as_dict(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->map.used != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_small_int(vl_int_t(self->map.used));
        // Counts the allocated slots, not the used ones. A fixed map contributes no table size.
        case VL_UNARY_OP_SIZEOF:
            return vl_obj_new_small_int(
                vl_int_t(sizeof(vl_obj_dict_t) + sizeof(vl_map_elem_t) * (self->map.is_fixed ? 0 : self->map.alloc)));
        default:
            return VL_OBJ_NULL;
    }
}

bool dict_equal(vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_dict_t *lhs = as_dict(lhs_in);
    if (!vl_obj_is_obj(rhs_in) || rhs_in == VL_OBJ_NULL) {
        return false;
    }
    const vl_obj_type_t *rt = vl_obj_get_type(rhs_in);
    // Order matters when both sides are exactly OrderedDict. Other pairings fall through to the
    // comparison by lookup, where order plays no part.
    if (lhs->map.is_ordered && lhs->base.type == &vl_type_ordereddict && rt == lhs->base.type) {
        // Both OrderedDict: pairwise in order.
        vl_obj_dict_t *rhs = as_dict(rhs_in);
        size_t cl = 0;
        size_t cr = 0;
        for (;;) {
            vl_map_elem_t *a = vl_map_iter_next(&lhs->map, &cl);
            vl_map_elem_t *b = vl_map_iter_next(&rhs->map, &cr);
            // Both cursors must run out together: the pointers are equal when both are null, and
            // differ when one side still has an entry.
            if (a == nullptr || b == nullptr) {
                return a == b;
            }
            // The four values are copied out first, because vl_obj_equal may run Python code that
            // alters a table while it is being compared.
            vl_obj_t ak = a->key, av = a->value, bk = b->key, bv = b->value;
            if (!vl_obj_equal(ak, bk) || !vl_obj_equal(av, bv)) {
                return false;
            }
        }
    }
    if (rt != &vl_type_dict) {
        return false;
    }
    vl_obj_dict_t *rhs = as_dict(rhs_in);
    // Keys are unique within a map, so with equal sizes it is enough to find each left key on the
    // right; no second pass from the other side is needed.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    vl_map_elem_t *elem;
    while ((elem = vl_map_iter_next(&lhs->map, &cur)) != nullptr) {
        vl_obj_t k = elem->key;
        vl_obj_t v = elem->value;
        vl_map_elem_t *other = vl_map_lookup(&rhs->map, k, VL_MAP_LOOKUP);
        if (other == nullptr) {
            return false;
        }
        // Held in a local so that the comparison does not depend on the slot after vl_obj_equal
        // starts.
        vl_obj_t ov = other->value;
        if (!vl_obj_equal(v, ov)) {
            return false;
        }
    }
    return true;
}

vl_obj_t dict_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_dict_t *lhs = as_dict(lhs_in);
    switch (op) {
        case VL_BINARY_OP_CONTAINS:
            return vl_obj_new_bool(vl_map_lookup(&lhs->map, rhs_in, VL_MAP_LOOKUP) != nullptr);
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(dict_equal(lhs_in, rhs_in));
        // The left operand is copied and then updated, so neither operand changes, the result has
        // the left type and right values win: {'a': 1} | {'a': 2} gives {'a': 2}. A right operand
        // that is not a dict is refused with VL_OBJ_NULL.
        case VL_BINARY_OP_OR: {
            if (!vl_obj_is_dict_or_ordereddict(rhs_in)) {
                return VL_OBJ_NULL;
            }
            vl_obj_t res = vl_obj_dict_copy(lhs_in);
            dict_update_from(res, rhs_in);
            return res;
        }
        // No type check is made here, so unlike the plain form this also accepts an iterable of
        // pairs. The left dict itself is changed and returned.
        case VL_BINARY_OP_INPLACE_OR:
            dict_update_from(lhs_in, rhs_in);
            return lhs_in;
        default:
            return VL_OBJ_NULL;
    }
}

vl_obj_t dict_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    // The value argument selects the operation: null deletes, VL_OBJ_SENTINEL reads, and other
    // values are stored. Deleting and reading raise KeyError for a missing key.
    if (value == VL_OBJ_NULL) {
        vl_obj_dict_delete(self_in, index);
        return vl_const_none;
    }
    if (value == VL_OBJ_SENTINEL) {
        return vl_obj_dict_get(self_in, index);
    }
    vl_obj_dict_store(self_in, index, value);
    return vl_const_none;
}

// ---- Iterators and views ---------------------------------------------------------------

struct dict_view_it_t {
    vl_obj_base_t base;
    vl_dict_view_kind_t kind;
    vl_obj_t dict;
    // Cursor owned by vl_map_iter_next; it starts at 0 and means nothing outside that walk.
    size_t cur;
};
// dict_view_it_new builds the iterator inside a caller's vl_obj_iter_buf_t, so adding fields past
// that size would overwrite the memory behind it.
static_assert(sizeof(dict_view_it_t) <= sizeof(vl_obj_iter_buf_t));

vl_obj_t dict_view_it_iternext(vl_obj_t self_in) {
    dict_view_it_t *self = vl_obj_to_ptr<dict_view_it_t>(self_in);
    // Reads the dict's current map at each step rather than a snapshot, so changes made during the
    // loop affect what follows.
    vl_map_elem_t *elem = vl_map_iter_next(&as_dict(self->dict)->map, &self->cur);
    if (elem == nullptr) {
        return VL_OBJ_NULL;
    }
    switch (self->kind) {
        case VL_DICT_VIEW_KEYS:
            return elem->key;
        case VL_DICT_VIEW_VALUES:
            return elem->value;
        default: {
            // Items are handed out as a newly made tuple, so later changes to the slot do not
            // reach it.
            vl_obj_t pair[2] = {elem->key, elem->value};
            return vl_obj_new_tuple(2, pair);
        }
    }
}

VL_DEFINE_CONST_OBJ_TYPE(dict_view_it_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, dict_view_it_iternext);

vl_obj_t dict_view_it_new(vl_obj_t dict, vl_dict_view_kind_t kind, vl_obj_iter_buf_t *iter_buf) {
    // With a buffer the iterator lives in the caller's storage and must not outlast it; without
    // one it is allocated on the heap.
    dict_view_it_t *it = iter_buf != nullptr ? reinterpret_cast<dict_view_it_t *>(iter_buf)
                                             : vl_obj_malloc(dict_view_it_t, &dict_view_it_type);
    // Written in both cases, because a caller's buffer has not been given a type by the allocator.
    it->base.type = &dict_view_it_type;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}

vl_obj_t dict_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return dict_view_it_new(self_in, VL_DICT_VIEW_KEYS, iter_buf);
}

// Indexed by the view's kind, so the order here must match the values of vl_dict_view_kind_t.
const qstr view_names[] = {VL_QSTR_dict_items, VL_QSTR_dict_keys, VL_QSTR_dict_values};

void dict_view_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    vl_obj_dict_view_t *self = vl_obj_to_ptr<vl_obj_dict_view_t>(self_in);
    vl_printf(print, "%q([", view_names[self->kind]);
    // The iterator is needed just while printing, so it is built in a local buffer without a heap
    // allocation.
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t it = dict_view_it_new(self->dict, self->kind, &iter_buf);
    bool first = true;
    vl_obj_t item;
    while ((item = dict_view_it_iternext(it)) != VL_OBJ_NULL) {
        if (!first) {
            vl_print_str(print, ", ");
        }
        first = false;
        vl_obj_print_helper(print, item, PRINT_REPR);
    }
    vl_print_str(print, "])");
}

vl_obj_t dict_view_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_dict_view_t *self = vl_obj_to_ptr<vl_obj_dict_view_t>(self_in);
    // A values view is hashed from its own handle, not from its contents. Hash requests on the
    // other kinds fall through to VL_OBJ_NULL.
    if (op == VL_UNARY_OP_HASH && self->kind == VL_DICT_VIEW_VALUES) {
        return vl_obj_new_small_int(vl_int_t(vl_obj_word32(self_in) >> 2));
    }
    // Truth and length are those of the dict itself, so both follow later insertions and removals.
    if (op == VL_UNARY_OP_BOOL || op == VL_UNARY_OP_LEN) {
        return dict_unary_op(op, self->dict);
    }
    return VL_OBJ_NULL;
}

vl_obj_t dict_view_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_dict_view_t *self = vl_obj_to_ptr<vl_obj_dict_view_t>(lhs_in);
    // A keys view answers membership with a map lookup. The other kinds return VL_OBJ_NULL, since
    // looking up a key does not answer the question for a value or a pair.
    if (op == VL_BINARY_OP_CONTAINS && self->kind == VL_DICT_VIEW_KEYS) {
        return dict_binary_op(op, self->dict, rhs_in);
    }
    return VL_OBJ_NULL;
}

// A view holds no cursor, so several loops over the same view run independently, each starting
// from the beginning.
vl_obj_t dict_view_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_dict_view_t *self = vl_obj_to_ptr<vl_obj_dict_view_t>(self_in);
    return dict_view_it_new(self->dict, self->kind, iter_buf);
}

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_dict_view, VL_QSTR_dict_view, VL_TYPE_FLAG_NONE,
    print, dict_view_print,
    unary_op, dict_view_unary_op,
    binary_op, dict_view_binary_op,
    iter, dict_view_getiter);

namespace {

vl_obj_t dict_view_new(vl_obj_t dict, vl_dict_view_kind_t kind) {
    vl_obj_dict_view_t *v = vl_obj_malloc(vl_obj_dict_view_t, &vl_type_dict_view);
    // The view refers to the dict instead of copying it, which keeps the dict reachable and lets
    // the view show later changes.
    v->dict = dict;
    v->kind = kind;
    return vl_obj_from_ptr(v);
}

// ---- Methods ---------------------------------------------------------------------------

vl_obj_t dict_clear(vl_obj_t self_in) {
    vl_obj_dict_t *self = as_dict(self_in);
    vl_ensure_not_fixed(self);
    vl_map_clear(&self->map);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

vl_obj_t dict_copy_meth(vl_obj_t self_in) {
    return vl_obj_dict_copy(self_in);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_meth);

vl_obj_t dict_fromkeys(size_t n_args, const vl_obj_t *args) {
    // fromkeys is registered as a class method, so args[0] is the class; the result is built as
    // that type.
    const vl_obj_type_t *type = vl_obj_to_ptr<const vl_obj_type_t>(args[0]);
    vl_obj_t iterable = args[1];
    vl_obj_t value = n_args > 2 ? args[2] : vl_const_none;
    vl_obj_t len = vl_obj_len_maybe(iterable);
    // The length just presizes the table. A source without a length, such as a generator, gives 0
    // and the map grows as keys are stored.
    size_t n = len != VL_OBJ_NULL && vl_obj_is_small_int(len) ? size_t(vl_obj_small_int_value(len)) : 0;
    vl_obj_t self = vl_obj_dict_make_new(type, 0, 0, nullptr);
    // An ordered map is left as the constructor prepared it, because is_ordered is set there after
    // vl_map_init. The replacement is possible here because the new map holds no entries yet.
    if (!as_dict(self)->map.is_ordered && n != 0) {
        vl_map_init(&as_dict(self)->map, n);
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t it = iter_get(iterable, &iter_buf);
    vl_obj_t key;
    while ((key = iter_next(it)) != VL_OBJ_NULL) {
        vl_obj_dict_store(self, key, value);
    }
    return self;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
VL_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

// get (kind 0), setdefault (kind 1), pop (kind 2).
vl_obj_t dict_get_helper(size_t n_args, const vl_obj_t *args, vl_map_lookup_kind_t kind) {
    vl_obj_dict_t *self = as_dict(args[0]);
    // A plain get changes nothing and is therefore allowed on a fixed dict; setdefault and pop are
    // refused even if the key would not lead to a change.
    if (kind != VL_MAP_LOOKUP) {
        vl_ensure_not_fixed(self);
    }
    vl_map_elem_t *elem = vl_map_lookup(&self->map, args[1], kind);
    // Two forms of absence meet here: get and pop receive no slot for a missing key, while
    // setdefault receives a freshly added slot whose value is still null.
    if (elem == nullptr || elem->value == VL_OBJ_NULL) {
        if (n_args == 2) {
            if (kind == VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
                vl_raise_KeyError(args[1]);
            }
            // Adding gives back a slot, so elem can be written here. The key is already in the
            // map, and leaving the value null would leave a half-made entry.
            if (kind == VL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                elem->value = vl_const_none;
            }
            return vl_const_none;
        }
        if (kind == VL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            elem->value = args[2];
        }
        return args[2];
    }
    // For pop the entry has already been removed, but its slot still holds the value. It must be
    // read before another change to the map can reuse the slot.
    vl_obj_t value = elem->value;
    if (kind == VL_MAP_LOOKUP_REMOVE_IF_FOUND) {
        // Drops the reference left in the removed slot, so the map does not keep the popped value
        // reachable.
        elem->value = VL_OBJ_NULL;
    }
    return value;
}

vl_obj_t dict_get(size_t n_args, const vl_obj_t *args) {
    return dict_get_helper(n_args, args, VL_MAP_LOOKUP);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

vl_obj_t dict_pop(size_t n_args, const vl_obj_t *args) {
    return dict_get_helper(n_args, args, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

vl_obj_t dict_setdefault(size_t n_args, const vl_obj_t *args) {
    return dict_get_helper(n_args, args, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

vl_obj_t dict_popitem(vl_obj_t self_in) {
    vl_obj_dict_t *self = as_dict(self_in);
    vl_ensure_not_fixed(self);
    // The paths below need at least one entry: with used at 0 the ordered path would index before
    // the table, and the other would get a null elem.
    if (self->map.used == 0) {
        vl_raise_msg_varg(&vl_type_KeyError, VL_ERROR_TEXT("pop from empty %q"), VL_QSTR_dict);
    }
    vl_map_t *map = &self->map;
    vl_obj_t items[2];
    // An ordered map keeps its entries packed in insertion order, so the newest is at used - 1:
    // with three entries, index 2. Lowering used removes it without moving the others.
    if (map->is_ordered) {
        vl_map_elem_t *last = &map->table[map->used - 1];
        items[0] = last->key;
        items[1] = last->value;
        map->used = map->used - 1;
        last->key = VL_OBJ_NULL;
        last->value = VL_OBJ_NULL;
    } else {
        // An unordered map has no newest entry, so the first occupied slot of the table is taken.
        size_t cur = 0;
        vl_map_elem_t *elem = vl_map_iter_next(map, &cur);
        items[0] = elem->key;
        items[1] = elem->value;
        // The slot is marked as deleted rather than just emptied, so that lookups of other keys
        // that had passed over it can still find them.
        vl_map_tombstone_slot(map, elem);
    }
    return vl_obj_new_tuple(2, items);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

vl_obj_t dict_update(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // The count includes the dict itself, so the limit of 2 allows one source.
    if (n_args > 2) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), 2, int(n_args));
    }
    // Checked here as well as in the helpers, so update() on a fixed dict raises even when there
    // is nothing to add.
    vl_ensure_not_fixed(as_dict(args[0]));
    if (n_args == 2) {
        dict_update_from(args[0], args[1]);
    }
    // Keywords are stored after the positional source and so replace equal keys from it.
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->used; i++) {
            vl_obj_t k = kw_args->table[i].key;
            // Null and VL_OBJ_SENTINEL mark slots without a live key, which must not be stored as
            // entries.
            if (k != VL_OBJ_NULL && k != VL_OBJ_SENTINEL) {
                vl_obj_dict_store(args[0], k, kw_args->table[i].value);
            }
        }
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

vl_obj_t dict_items(vl_obj_t self_in) {
    return dict_view_new(self_in, VL_DICT_VIEW_ITEMS);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
vl_obj_t dict_keys(vl_obj_t self_in) {
    return dict_view_new(self_in, VL_DICT_VIEW_KEYS);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
vl_obj_t dict_values(vl_obj_t self_in) {
    return dict_view_new(self_in, VL_DICT_VIEW_VALUES);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

vl_obj_t dict_move_to_end(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    if (n_args < 2 || n_args > 3) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"), 2,
                                int(n_args));
    }
    vl_obj_t self_in = args[0];
    vl_obj_dict_t *self = as_dict(self_in);
    vl_ensure_not_fixed(self);
    bool last = true;
    if (n_args == 3) {
        last = vl_obj_is_true(args[2]);
    }
    // The one keyword accepted is last. The lookup rejects a single wrong name, and the count
    // rejects extra names beside it; when given, it overrides the positional value.
    if (kw_args != nullptr && kw_args->used != 0) {
        vl_map_elem_t *e = vl_map_lookup(kw_args, vl_obj_new_qstr(VL_QSTR_last), VL_MAP_LOOKUP);
        if (e == nullptr || kw_args->used != 1) {
            vl_raise_TypeError(VL_ERROR_TEXT("extra keyword arguments given"));
        }
        last = vl_obj_is_true(e->value);
    }
    vl_obj_t key = args[1];
    // The entry is moved by removing it and adding it again. A missing key raises before anything
    // has changed.
    vl_map_elem_t *elem = vl_map_lookup(&self->map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        vl_raise_KeyError(key);
    }
    // The value has to be saved now, because the insertion that follows may reuse the slot that
    // elem points to.
    vl_obj_t value = elem->value;
    vl_map_t *map = &self->map;
    // Removal made room at the end; the key and value go back at the end or the front.
    vl_map_elem_t *slot = vl_map_lookup(map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    slot->value = value;
    // Adding put the entry last, so a move to the front shifts the others up by one. Moving b in
    // [a, b, c] first gives [a, c, b]; then a and c shift and b lands in slot 0, giving [b, a, c].
    if (!last && map->used > 1) {
        vl_map_elem_t moved = map->table[map->used - 1];
        // Source and destination overlap, so memmove is required. The last entry is overwritten by
        // the shift, which is why it was copied to moved first.
        memmove(&map->table[1], &map->table[0], (map->used - 1) * sizeof(vl_map_elem_t));
        map->table[0] = moved;
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

vl_obj_t dict_getitem(vl_obj_t self_in, vl_obj_t key) {
    return vl_obj_dict_get(self_in, key);
}
VL_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);
// The Python-level method returns None, while vl_obj_dict_store returns the dict for its C++
// callers.
vl_obj_t dict_setitem(vl_obj_t self_in, vl_obj_t key, vl_obj_t value) {
    vl_obj_dict_store(self_in, key, value);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);
vl_obj_t dict_delitem(vl_obj_t self_in, vl_obj_t key) {
    vl_obj_dict_delete(self_in, key);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

// The shared method list is split into two macros so that the OrderedDict table can place
// move_to_end between them. A method added to either macro appears in both types.
#define DICT_COMMON_METHODS                                                  \
    {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_PTR(&dict_clear_obj)},               \
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&dict_copy_obj)},                 \
    {VL_ROM_QSTR(VL_QSTR_fromkeys), VL_ROM_PTR(&dict_fromkeys_obj)},         \
    {VL_ROM_QSTR(VL_QSTR_get), VL_ROM_PTR(&dict_get_obj)},                   \
    {VL_ROM_QSTR(VL_QSTR_items), VL_ROM_PTR(&dict_items_obj)},               \
    {VL_ROM_QSTR(VL_QSTR_keys), VL_ROM_PTR(&dict_keys_obj)}

#define DICT_TAIL_METHODS                                                    \
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&dict_pop_obj)},                   \
    {VL_ROM_QSTR(VL_QSTR_popitem), VL_ROM_PTR(&dict_popitem_obj)},           \
    {VL_ROM_QSTR(VL_QSTR_setdefault), VL_ROM_PTR(&dict_setdefault_obj)},     \
    {VL_ROM_QSTR(VL_QSTR_update), VL_ROM_PTR(&dict_update_obj)},             \
    {VL_ROM_QSTR(VL_QSTR_values), VL_ROM_PTR(&dict_values_obj)},             \
    {VL_ROM_QSTR(VL_QSTR___getitem__), VL_ROM_PTR(&dict_getitem_obj)},       \
    {VL_ROM_QSTR(VL_QSTR___setitem__), VL_ROM_PTR(&dict_setitem_obj)},       \
    {VL_ROM_QSTR(VL_QSTR___delitem__), VL_ROM_PTR(&dict_delitem_obj)}

const vl_rom_map_elem_t dict_locals_table[] = {
    DICT_COMMON_METHODS,
    DICT_TAIL_METHODS,
};
VL_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_table);

const vl_rom_map_elem_t ordereddict_locals_table[] = {
    DICT_COMMON_METHODS,
    {VL_ROM_QSTR(VL_QSTR_move_to_end), VL_ROM_PTR(&dict_move_to_end_obj)},
    DICT_TAIL_METHODS,
};
VL_DEFINE_CONST_DICT(ordereddict_locals_dict, ordereddict_locals_table);

} // namespace

// The constructor given here is also what vl_obj_is_dict_or_ordereddict looks for, so replacing it
// would make that test fail for dict.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_dict, VL_QSTR_dict, VL_TYPE_FLAG_JSON_OK,
    make_new, vl_obj_dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    locals_dict, &dict_locals_dict);

// Uses the same handlers as dict; the behaviour differs through is_ordered and the type
// comparisons inside them. With dict as parent, an OrderedDict also counts as a dict in subtype
// tests.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_ordereddict, VL_QSTR_OrderedDict, VL_TYPE_FLAG_JSON_OK,
    make_new, vl_obj_dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    parent, &vl_type_dict,
    locals_dict, &ordereddict_locals_dict);
