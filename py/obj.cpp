// Generic operations on handles: type lookup, allocation, printing, truth, equality,
// conversions, length, subscription, buffers, identity, named protocols.
#include "py/obj.h"

#include "py/gc.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/vlstate.h"
#include "supervisor/shared/background_callback.h"

// ---- Types -----------------------------------------------------------------------------

namespace {
// Interned strings and immediates: entry (h >> 3) & 3.
const vl_obj_type_t *const immediate_types[4] = {&vl_type_str, &vl_type_NoneType, &vl_type_str, &vl_type_bool};
} // namespace

// Tests run from the cheapest tag to the leftover case: low bit set is a small integer, low two
// bits clear is a pointer, and what remains is told apart by its bit pattern. The null handle and
// the sentinel also have clear low bits and would be dereferenced here, so callers must rule them
// out first.
const vl_obj_type_t *vl_obj_get_type(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return &vl_type_int;
    }
    if (vl_obj_is_obj(o)) {
        return vl_obj_to_ptr<const vl_obj_base_t>(o)->type;
    }
    uint32_t w = vl_obj_word32(o);
    // The mask leaves out bit 3, so strings and immediates both match. Bits 3 and 4 then pick the
    // table entry: None 0x0e gives 1, False 0x1e and True 0x3e both give 3, and a string gives 0
    // or 2 depending on whether its id is even or odd.
    if ((w & 0xff800007u) == 6) {
        return immediate_types[(w >> 3) & 3];
    }
    return &vl_type_float;
}

qstr vl_obj_get_type_qstr(vl_obj_t o) {
    return vl_obj_get_type(o)->name;
}

const char *vl_obj_get_type_str(vl_obj_t o) {
    return qstr_str(vl_obj_get_type_qstr(o));
}

// False for True and False, which are immediates; callers that accept them use vl_obj_is_integer.
bool vl_obj_is_int(vl_obj_t o) {
    return vl_obj_is_small_int(o) || vl_obj_is_type(o, &vl_type_int);
}

bool vl_obj_is_integer(vl_obj_t o) {
    return vl_obj_is_int(o) || vl_obj_is_bool(o);
}

// ---- Allocation ------------------------------------------------------------------------

void *vl_obj_malloc_helper(size_t num_bytes, const vl_obj_type_t *type) {
    // The result is written through without a null test, which relies on M_FLAG_RAISE turning a
    // failed allocation into an exception. Only the type word is set here; the other fields are
    // the caller's to fill.
    vl_obj_base_t *base = static_cast<vl_obj_base_t *>(m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_COLLECT));
    base->type = type;
    return base;
}

void *vl_obj_malloc_with_finaliser_helper(size_t num_bytes, const vl_obj_type_t *type) {
    vl_obj_base_t *base = static_cast<vl_obj_base_t *>(
        m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_COLLECT | M_FLAG_FINALISER));
    base->type = type;
    return base;
}

// ---- Printing --------------------------------------------------------------------------

namespace {
// Printing a container that holds itself must end in RuntimeError, not a stack overflow.
void print_stack_check() {
    char *top = VL_STATE_THREAD(stack_top);
    // Without a recorded stack top, or with a limit of 0, there is nothing to measure against and
    // the check is off.
    if (top == nullptr || VL_STATE_THREAD(stack_limit) == 0) {
        return;
    }
    char here;
    // The address of a local stands in for the stack pointer. The stack grows down, so with the
    // top at 0x20010000 and the local at 0x2000f000 the depth is 4096 bytes, and a limit of 4096
    // already raises.
    if (size_t(top - &here) >= VL_STATE_THREAD(stack_limit)) {
        vl_raise_recursion_depth();
    }
}
} // namespace

// Container printers that print their items through this function get the stack, interrupt and
// JSON checks at every nesting level.
void vl_obj_print_helper(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    print_stack_check();
    // Long prints stay interruptible: a pending Ctrl-C stops the output.
    background_callback_run_all();
    // Returns without raising, so output may stop partway; the exception stays pending for other
    // code to deliver.
    if (VL_STATE_THREAD(vl_pending_exception) != VL_OBJ_NULL) {
        return;
    }
    // Must come before the type lookup, which would read a type word from address 0.
    if (o == VL_OBJ_NULL) {
        vl_print_str(print, "(nil)");
        return;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    // PRINT_EXC_SUBCLASS is a modifier bit on top of the kind, so it is masked off before
    // comparing. JSON output is opt-in per type, because a type's ordinary print form need not be
    // valid JSON.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !(type->flags & VL_TYPE_FLAG_JSON_OK)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %q to %q"), type->name, VL_QSTR_json);
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, print)) {
        VL_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        vl_printf(print, "<%q>", type->name);
    }
}

void vl_obj_print(vl_obj_t o, vl_print_kind_t kind) {
    vl_obj_print_helper(&vl_sys_stdout_print, o, kind);
}

// ---- Truth and callability -------------------------------------------------------------

bool vl_obj_is_true(vl_obj_t o) {
    // Constants and small integers are settled by handle alone. Other values are asked for BOOL,
    // then for LEN, and a type that answers neither is true, as in Python.
    if (o == vl_const_false || o == vl_const_none) {
        return false;
    }
    if (o == vl_const_true) {
        return true;
    }
    if (vl_obj_is_small_int(o)) {
        return vl_obj_small_int_value(o) != 0;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_BOOL, o);
        if (r != VL_OBJ_NULL) {
            // Compared with the True handle, so a slot has to answer BOOL with True or False
            // themselves; a small integer 1 would count as false.
            return r == vl_const_true;
        }
        r = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_LEN, o);
        if (r != VL_OBJ_NULL) {
            return r != vl_obj_new_small_int(0);
        }
    }
    return true;
}

bool vl_obj_is_callable(vl_obj_t o) {
    return VL_OBJ_TYPE_HAS_SLOT(vl_obj_get_type(o), call);
}

// ---- Equality --------------------------------------------------------------------------

vl_obj_t vl_obj_equal_not_equal(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    vl_obj_t ne_result = op == VL_BINARY_OP_NOT_EQUAL ? vl_const_true : vl_const_false;
    vl_obj_t eq_result = op == VL_BINARY_OP_NOT_EQUAL ? vl_const_false : vl_const_true;

    // The same handle means equal unless the type opts out. Every NaN encodes to one handle, so a
    // type whose values can differ from themselves needs EQ_IRREFLEXIVE to get past this shortcut.
    if (a == b && (vl_obj_is_small_int(a) || !(vl_obj_get_type(a)->flags & VL_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return eq_result;
    }

    bool swapped = false;
    if (vl_obj_is_str(a)) {
        if (vl_obj_is_str(b)) {
            return vl_obj_str_equal(a, b) ? eq_result : ne_result;
        }
        // A string facing another type is moved to the right, so the other type is asked. Setting
        // swapped here also limits the loop below to one pass: the str type is never asked about a
        // non-string.
        vl_obj_t t = a;
        a = b;
        b = t;
        swapped = true;
    } else if (vl_obj_is_small_int(a)) {
        // Each small integer has exactly one encoding, so two different handles mean two different
        // values.
        if (vl_obj_is_small_int(b)) {
            return ne_result;
        }
        // Same move as for strings: in 3 == 3.0 the float becomes the left operand and its type
        // decides.
        vl_obj_t t = a;
        a = b;
        b = t;
        swapped = true;
    }

    // At most two passes: the left type is asked first, then the operands trade places and the
    // other type is asked. A type is asked only about its own kind unless it sets EQ_ANY_TYPE.
    for (;;) {
        const vl_obj_type_t *type = vl_obj_get_type(a);
        if (VL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & VL_TYPE_FLAG_EQ_ANY_TYPE) || type == vl_obj_get_type(b))) {
            vl_binary_op_fun_t fun = VL_OBJ_TYPE_GET_SLOT(type, binary_op);
            // A type with its own != gets the first say; if it returns null, the answer is derived
            // from EQUAL below.
            if (op == VL_BINARY_OP_NOT_EQUAL && (type->flags & VL_TYPE_FLAG_EQ_OWN_NE)) {
                vl_obj_t r = fun(VL_BINARY_OP_NOT_EQUAL, a, b);
                if (r != VL_OBJ_NULL) {
                    return r;
                }
            }
            vl_obj_t r = fun(VL_BINARY_OP_EQUAL, a, b);
            if (r != VL_OBJ_NULL) {
                if (op == VL_BINARY_OP_EQUAL) {
                    // The slot's answer is passed on unchanged, so it need not be a bool; only the
                    // negated form is forced to one.
                    return r;
                }
                return vl_obj_new_bool(!vl_obj_is_true(r));
            }
        }
        if (swapped) {
            break;
        }
        vl_obj_t t = a;
        a = b;
        b = t;
        swapped = true;
    }
    // Neither side could compare them, which makes the values unequal rather than an error.
    return ne_result;
}

// Counts only the True handle as equal, so an EQUAL slot whose answer is used here should return
// True itself.
bool vl_obj_equal(vl_obj_t a, vl_obj_t b) {
    return vl_obj_equal_not_equal(VL_BINARY_OP_EQUAL, a, b) == vl_const_true;
}

// ---- Hash ------------------------------------------------------------------------------

vl_int_t vl_obj_hash(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return vl_obj_small_int_value(o);
    }
    if (vl_obj_is_qstr(o)) {
        return qstr_hash(vl_obj_qstr_value(o));
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (type == &vl_type_str || type == &vl_type_bytes) {
        vl_obj_str_t *s = vl_obj_to_ptr<vl_obj_str_t>(o);
        // The hash is computed on first use and kept in the object. Zero marks "not computed", so
        // a hash that really came out as 0 would simply be worked out again on each call.
        if (s->hash == 0) {
            s->hash = qstr_compute_hash(s->data, s->len);
        }
        return vl_int_t(s->hash);
    }
    // Pointers have two zero low bits, so the shift loses nothing from the 32-bit word. The
    // largest result, 0x3fffffff, equals VL_SMALL_INT_MAX, so an identity hash always fits a small
    // integer.
    if (!VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // Identity hash: the handle as a small integer.
        return vl_int_t(vl_obj_word32(o) >> 2);
    }
    vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_HASH, o);
    if (r == VL_OBJ_NULL) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("unsupported type for %q: '%s'"), VL_QSTR___hash__, vl_obj_get_type_str(o));
    }
    if (vl_obj_is_small_int(r)) {
        return vl_obj_small_int_value(r);
    }
    // A type may answer with an int object too large for a machine integer; a hash only needs to
    // be repeatable, so truncation is acceptable.
    return vl_obj_get_int_truncated(r);
}

// ---- Conversions -----------------------------------------------------------------------

bool vl_obj_get_int_maybe(vl_obj_t o, vl_int_t *value) {
    if (o == vl_const_false) {
        *value = 0;
        return true;
    }
    if (o == vl_const_true) {
        *value = 1;
        return true;
    }
    if (vl_obj_is_small_int(o)) {
        *value = vl_obj_small_int_value(o);
        return true;
    }
    if (vl_obj_is_type(o, &vl_type_int)) {
        *value = vl_obj_int_get_checked(o);
        return true;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // The slot's answer must be a real int: bools and other types are refused. That also
        // bounds the recursion to one level, since an int is settled by the branches above.
        vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_INT_MAYBE, o);
        if (r != VL_OBJ_NULL && vl_obj_is_int(r)) {
            return vl_obj_get_int_maybe(r, value);
        }
    }
    return false;
}

vl_int_t vl_obj_get_int(vl_obj_t o) {
    vl_int_t v;
    // v has no value when the conversion fails, so the raise must not return.
    if (!vl_obj_get_int_maybe(o, &v)) {
        vl_raise_TypeError_int_conversion(o);
    }
    return v;
}

vl_int_t vl_obj_get_int_truncated(vl_obj_t o) {
    // Differs from vl_obj_get_int only for int objects; small integers, bools and convertible
    // types take the same path in both.
    if (vl_obj_is_type(o, &vl_type_int)) {
        return vl_obj_int_get_truncated(o);
    }
    return vl_obj_get_int(o);
}

bool vl_obj_get_float_maybe(vl_obj_t o, vl_float_t *value) {
    if (o == vl_const_false) {
        *value = 0.0f;
        return true;
    }
    if (o == vl_const_true) {
        *value = 1.0f;
        return true;
    }
    // Single precision holds 24 significant bits, so larger small integers may be rounded:
    // 16777217 becomes 16777216.
    if (vl_obj_is_small_int(o)) {
        *value = vl_float_t(vl_obj_small_int_value(o));
        return true;
    }
    if (vl_obj_is_float(o)) {
        *value = vl_obj_float_value(o);
        return true;
    }
    if (vl_obj_is_type(o, &vl_type_int)) {
        *value = vl_obj_int_as_float(o);
        return true;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_FLOAT_MAYBE, o);
        // Only a float handle is accepted as the slot's answer; an integer here counts as no
        // conversion.
        if (r != VL_OBJ_NULL && vl_obj_is_float(r)) {
            *value = vl_obj_float_value(r);
            return true;
        }
    }
    return false;
}

vl_float_t vl_obj_get_float(vl_obj_t o) {
    vl_float_t v;
    if (!vl_obj_get_float_maybe(o, &v)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %s to float"), vl_obj_get_type_str(o));
    }
    return v;
}

namespace {
// Null until a getter is installed; until then only values that convert to float can be read as
// complex.
vl_complex_getter_t complex_getter = nullptr;
}

void vl_obj_set_complex_getter(vl_complex_getter_t getter) {
    complex_getter = getter;
}

bool vl_obj_get_complex_maybe(vl_obj_t o, vl_float_t *real, vl_float_t *imag) {
    // Real values are tried first and get a zero imaginary part, so the getter sees only what
    // failed to convert to float.
    if (vl_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    // complex objects and the unary op COMPLEX_MAYBE belong to the complex type.
    return complex_getter != nullptr && complex_getter(o, real, imag);
}

void vl_obj_get_complex(vl_obj_t o, vl_float_t *real, vl_float_t *imag) {
    if (!vl_obj_get_complex_maybe(o, real, imag)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %s to complex"), vl_obj_get_type_str(o));
    }
}

// ---- Arrays and indices ----------------------------------------------------------------

namespace {
// Sharing the tuple type's getiter function is the mark of a type that uses the vl_obj_tuple_t
// layout. A type that borrows that function must therefore keep len and items in the same places,
// or vl_obj_get_array will misread it.
bool is_tuple_like(const vl_obj_type_t *type) {
    if (type == &vl_type_tuple) {
        return true;
    }
    // The presence tests come first because an absent slot has index 0 and reading it would index
    // slots[-1]. The iteration kind must also match, since it decides which union member the slot
    // holds.
    return VL_OBJ_TYPE_HAS_SLOT(type, iter) && VL_OBJ_TYPE_HAS_SLOT(&vl_type_tuple, iter) &&
           VL_OBJ_TYPE_GET_SLOT(type, iter) == VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, iter) &&
           vl_type_iter_kind(type) == VL_TYPE_ITER_GETITER;
}
} // namespace

// Hands back the object's own item storage, not a copy: writes through it change the object, and
// changing a list may leave the pointer stale.
void vl_obj_get_array(vl_obj_t o, size_t *len, vl_obj_t **items) {
    if (vl_obj_is_obj(o) && o != VL_OBJ_NULL) {
        const vl_obj_type_t *type = vl_obj_get_type(o);
        if (type == &vl_type_list) {
            vl_obj_list_t *l = vl_obj_to_ptr<vl_obj_list_t>(o);
            *len = l->len;
            *items = l->items;
            return;
        }
        if (is_tuple_like(type)) {
            vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(o);
            *len = t->len;
            *items = t->items;
            return;
        }
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("object '%s' isn't a tuple or list"), vl_obj_get_type_str(o));
}

void vl_obj_get_array_fixed_n(vl_obj_t o, size_t n, vl_obj_t **items) {
    size_t len;
    vl_obj_get_array(o, &len, items);
    if (len != n) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("requested length %d but object has length %d"), int(n), int(len));
    }
}

// With length 5, index -1 gives 4 in both modes. Index -6 becomes -1, which raises IndexError for
// an item but clamps to 0 for a slice; index 5 raises for an item but stays 5 as a slice bound.
size_t vl_get_index(const vl_obj_type_t *type, size_t len, vl_obj_t index, bool is_slice) {
    vl_int_t i;
    if (vl_obj_is_small_int(index)) {
        i = vl_obj_small_int_value(index);
    } else if (!vl_obj_get_int_maybe(index, &i)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q indices must be integers, not %s"), type->name,
                                vl_obj_get_type_str(index));
    }
    // Widened to signed 64 bits so that adding the length cannot overflow and the comparisons with
    // it stay signed.
    int64_t v = i;
    if (v < 0) {
        v += int64_t(len);
    }
    if (is_slice) {
        if (v < 0) {
            v = 0;
        } else if (v > int64_t(len)) {
            // The length itself is a valid slice bound, one past the last item.
            v = int64_t(len);
        }
    } else if (v < 0 || v >= int64_t(len)) {
        vl_raise_IndexError_varg(VL_ERROR_TEXT("%q out of range"), VL_QSTR_index);
    }
    return size_t(v);
}

// ---- Length and subscription -----------------------------------------------------------

vl_obj_t vl_obj_len_maybe(vl_obj_t o) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (vl_obj_is_qstr(o) || type == &vl_type_str) {
        // Characters, not bytes.
        size_t len;
        // "é" is two bytes in UTF-8 but counts as one character.
        const uint8_t *d = reinterpret_cast<const uint8_t *>(vl_obj_str_get_data(o, &len));
        return vl_obj_new_int_from_uint(vl_uint_t(utf8_charlen(d, len)));
    }
    if (type == &vl_type_bytes) {
        return vl_obj_new_int_from_uint(vl_uint_t(vl_obj_to_ptr<vl_obj_str_t>(o)->len));
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // May still be null when the type has a unary_op slot but no length; callers treat that
        // the same as having no slot.
        return VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_LEN, o);
    }
    return VL_OBJ_NULL;
}

vl_obj_t vl_obj_len(vl_obj_t o) {
    vl_obj_t len = vl_obj_len_maybe(o);
    if (len == VL_OBJ_NULL) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("object of type '%s' has no len()"), vl_obj_get_type_str(o));
    }
    return len;
}

// The value argument selects the operation: null deletes, the sentinel loads, anything else is
// stored. Null from the slot means unsupported, so a successful store or delete must also return a
// non-null handle.
vl_obj_t vl_obj_subscr(vl_obj_t o, vl_obj_t index, vl_obj_t value) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (VL_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (r != VL_OBJ_NULL) {
            return r;
        }
    }
    // Reached when the slot is absent or refused; value now only picks the wording of the
    // TypeError.
    if (value == VL_OBJ_NULL) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%s' object doesn't support item deletion"), vl_obj_get_type_str(o));
    } else if (value == VL_OBJ_SENTINEL) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%s' object isn't subscriptable"), vl_obj_get_type_str(o));
    } else {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%s' object doesn't support item assignment"), vl_obj_get_type_str(o));
    }
}

// ---- Buffers, identity, protocols ------------------------------------------------------

bool vl_get_buffer(vl_obj_t o, vl_buffer_info_t *bufinfo, vl_uint_t flags) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    // The slot returns 0 on success. It is passed only the read and write bits, because raising on
    // failure is handled here.
    if (VL_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        VL_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & VL_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & VL_BUFFER_RAISE_IF_UNSUPPORTED) {
        vl_raise_TypeError(VL_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void vl_get_buffer_raise(vl_obj_t o, vl_buffer_info_t *bufinfo, vl_uint_t flags) {
    vl_get_buffer(o, bufinfo, flags | VL_BUFFER_RAISE_IF_UNSUPPORTED);
}

// Object ids are addresses and so multiples of 4, while encoded values use their own word, which
// never is: None gives 14 and small integer 1 gives 3. The two groups therefore cannot collide.
vl_obj_t vl_obj_id(vl_obj_t o) {
    if (vl_obj_is_obj(o)) {
        uintptr_t addr = o;
        // The smallest integer form that can hold the address is used, with the 64-bit case for
        // builds whose pointers are wider than 32 bits.
        if (addr <= uintptr_t(VL_SMALL_INT_MAX)) {
            return vl_obj_new_small_int(vl_int_t(addr));
        }
        if (addr <= UINT32_MAX) {
            return vl_obj_new_int_from_uint(vl_uint_t(addr));
        }
        return vl_obj_new_int_from_ull(uint64_t(addr));
    }
    return vl_obj_new_int_from_uint(vl_obj_word32(o));
}

const void *vl_proto_get(uint16_t name, vl_obj_t o) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (!VL_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = VL_OBJ_TYPE_GET_SLOT(type, protocol);
    // A type has one protocol slot, so the record's name decides whether it is the protocol asked
    // for. The cast requires every protocol record to begin with its 16-bit name.
    if (proto == nullptr || static_cast<const vl_proto_base_t *>(proto)->name != name) {
        return nullptr;
    }
    return proto;
}

const void *vl_proto_get_or_throw(uint16_t name, vl_obj_t o) {
    const void *proto = vl_proto_get(name, o);
    if (proto == nullptr) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object does not support '%q'"), vl_obj_get_type_qstr(o), name);
    }
    return proto;
}

vl_obj_t vl_identity(vl_obj_t o) {
    return o;
}

// ---- Index iterator over len + subscr --------------------------------------------------

namespace {
// Laid over the caller's vl_obj_iter_buf_t, hence the size check below. The base must stay first
// so that a pointer to this works as an ordinary object handle.
struct subscript_iter_t {
    vl_obj_base_t base;
    vl_obj_t obj;
    size_t cur;
};
static_assert(sizeof(subscript_iter_t) <= sizeof(vl_obj_iter_buf_t));

vl_obj_t subscript_iternext(vl_obj_t self_in) {
    subscript_iter_t *self = vl_obj_to_ptr<subscript_iter_t>(self_in);
    // The length is asked again on every step: the container may grow or shrink.
    vl_obj_t len = vl_obj_len(self->obj);
    // Ending is not remembered: if the container grows after null was returned, a further call
    // yields the new items.
    if (vl_obj_is_small_int(len) && self->cur < size_t(vl_obj_small_int_value(len))) {
        vl_obj_t v = vl_obj_subscr(self->obj, vl_obj_new_small_int(vl_int_t(self->cur)), VL_OBJ_SENTINEL);
        // Advanced only after the load succeeds, so an exception from the subscript leaves the
        // position unchanged.
        self->cur++;
        return v;
    }
    return VL_OBJ_NULL;
}

// With ITER_SELF the iter slot holds the next-item function directly, and the object serves as its
// own iterator.
VL_DEFINE_CONST_OBJ_TYPE(subscript_iter_type, VL_QSTR_iterator, VL_TYPE_ITER_SELF, iter, subscript_iternext);
} // namespace

// Builds the iterator in the caller's buffer without allocating, so the returned handle is valid
// only as long as that buffer. The object needs a length and integer subscripts, which are first
// tried on the first step, not here.
vl_obj_t vl_obj_generic_subscript_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf) {
    subscript_iter_t *it = reinterpret_cast<subscript_iter_t *>(iter_buf);
    it->base.type = &subscript_iter_type;
    it->obj = o;
    it->cur = 0;
    return vl_obj_from_ptr(it);
}
