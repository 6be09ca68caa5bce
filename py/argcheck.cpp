// Argument checking for native functions.
#include "py/argcheck.h"

#include "py/runtime.h"

// Checks the arguments of native functions in three stages that a function can combine: argument
// counts against a packed signature, parsing into an array with one word per described parameter,
// and validation of single values. Parsing takes parameter i from position i if there is one, else
// from the keyword map, else from its default, and then accounts for every argument given. The
// validators hand back the value they were given, so a call can wrap an expression in place.
// Failures leave by raising, so code after a check can rely on it.
void vl_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    const size_t n_args_min = vl_fun_sig_min(sig);
    const size_t n_args_max = vl_fun_sig_max(sig);
    if (n_kw != 0 && !vl_fun_sig_takes_kw(sig)) {
        vl_raise_TypeError(VL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets its own message, for too few and too many alike. With a range of 1 to 3,
    // no arguments gives "missing 1" and five gives "at most 3, got 5".
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    int(n_args_min), int(n_args));
        }
    } else if (n_args < n_args_min) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function missing %d required positional arguments"),
                                int(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), int(n_args_max),
                                int(n_args));
    }
}

void vl_arg_parse_all(size_t n_pos, const vl_obj_t *pos, vl_map_t *kws, size_t n_allowed, const vl_arg_t *allowed,
                      vl_arg_val_t *out_vals) {
    // These two counters find leftovers after the loop: each argument that reaches a parameter is
    // counted once. With parameters a, b=5 and c, the call f(1, c=2) ends with one positional and
    // one keyword found, and b takes its default.
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        vl_obj_t given_arg;
        if (i < n_pos) {
            // A position that falls on a keyword-only parameter means the caller passed more
            // positional values than the function takes.
            if (allowed[i].flags & VL_ARG_KW_ONLY) {
                vl_raise_TypeError(VL_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given_arg = pos[i];
        } else {
            vl_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                kw = vl_map_lookup(kws, vl_obj_new_qstr(allowed[i].qst), VL_MAP_LOOKUP);
            }
            // Null both when there is no keyword map and when the map lacks this name.
            if (kw == nullptr) {
                if (allowed[i].flags & VL_ARG_REQUIRED) {
                    vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' argument required"), allowed[i].qst);
                }
                // The default is copied as it stands, without the conversion below, so the table
                // must store it in the union member that fits the parameter's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given_arg = kw->value;
        }
        // The mask strips the REQUIRED and KW_ONLY bits. The kinds are numbers, not bits (OBJ is
        // 3, which is BOOL | INT), so they are compared whole.
        switch (allowed[i].flags & VL_ARG_KIND_MASK) {
            case VL_ARG_BOOL:
                out_vals[i].u_bool = vl_obj_is_true(given_arg);
                break;
            case VL_ARG_INT:
                out_vals[i].u_int = vl_obj_get_int(given_arg);
                break;
            default:
                out_vals[i].u_obj = given_arg;
                break;
        }
    }
    // The loop stops at n_allowed, so with two parameters and three positional values pos_found is
    // 2 and the third value is caught here.
    if (pos_found < n_pos) {
        vl_raise_TypeError(VL_ERROR_TEXT("extra positional arguments given"));
    }
    if (kws != nullptr && kws_found < kws->used) {
        // Report the first keyword that names none of the parameters from n_pos on.
        for (size_t k = 0; k < kws->alloc; k++) {
            // The walk covers alloc slots, not used ones, because the table may have empty or
            // deleted entries in between.
            vl_obj_t key = kws->table[k].key;
            if (key == VL_OBJ_NULL || key == VL_OBJ_SENTINEL) {
                continue;
            }
            bool known = false;
            // Starting at n_pos makes a keyword for a parameter already filled by position count
            // as unexpected: in f(1, a=2) with a first, a is never looked up in the map.
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (vl_obj_is_qstr(key) && vl_obj_qstr_value(key) == allowed[i].qst) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                qstr name = vl_obj_is_qstr(key) ? vl_obj_qstr_value(key) : qstr(VL_QSTR_);
                vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), name);
            }
        }
        // Reached when each key names an open parameter but not all were consumed, for instance
        // when one name occurs twice.
        vl_raise_TypeError(VL_ERROR_TEXT("extra keyword arguments given"));
    }
}

void vl_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vl_obj_t *args, size_t n_allowed,
                               const vl_arg_t *allowed, vl_arg_val_t *out_vals) {
    vl_map_t kw_args;
    // The pairs follow the positional values directly: for f(1, b=2) the array is 1, b, 2 and the
    // table starts at args + 1. The map is local and serves only this parse.
    vl_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    vl_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- Validators ------------------------------------------------------------------------

vl_int_t vl_arg_validate_int(vl_int_t i, vl_int_t required_i, qstr arg_name) {
    if (i != required_i) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be %d"), arg_name, int(required_i));
    }
    return i;
}

vl_int_t vl_arg_validate_int_min(vl_int_t i, vl_int_t min, qstr arg_name) {
    if (i < min) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be >= %d"), arg_name, int(min));
    }
    return i;
}

vl_int_t vl_arg_validate_int_max(vl_int_t i, vl_int_t max, qstr arg_name) {
    if (i > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be <= %d"), arg_name, int(max));
    }
    return i;
}

// Both bounds are inclusive: with 0 and 255, 255 passes and 256 raises.
vl_int_t vl_arg_validate_int_range(vl_int_t i, vl_int_t min, vl_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be %d-%d"), arg_name, int(min), int(max));
    }
    return i;
}

namespace {
// Takes the wanted type as a name, so that checks by conversion, which have no type record at
// hand, share the message with exact type checks.
VL_NORETURN void raise_wrong_type(qstr arg_name, qstr want, vl_obj_t obj) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, want,
                            vl_obj_get_type_qstr(obj));
}
} // namespace

// A null object stands for an argument not given and yields default_for_null, which goes through
// the same sign check.
vl_float_t vl_arg_validate_obj_float_non_negative(vl_obj_t float_in, vl_float_t default_for_null, qstr arg_name) {
    vl_float_t f = default_for_null;
    if (float_in != VL_OBJ_NULL) {
        if (!vl_obj_get_float_maybe(float_in, &f)) {
            raise_wrong_type(arg_name, VL_QSTR_float, float_in);
        }
    }
    if (f < 0.0f) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

// The test is a negated "inside" and must stay so: comparisons with NaN are false, so "f < min or
// f > max" would let it through.
vl_float_t vl_arg_validate_float_range(vl_float_t f, vl_int_t min, vl_int_t max, qstr arg_name) {
    // NaN is in no range.
    if (!(f >= vl_float_t(min) && f <= vl_float_t(max))) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be %d-%d"), arg_name, int(min), int(max));
    }
    return f;
}

vl_float_t vl_arg_validate_obj_float_range(vl_obj_t float_in, vl_int_t min, vl_int_t max, qstr arg_name) {
    vl_float_t f;
    if (!vl_obj_get_float_maybe(float_in, &f)) {
        raise_wrong_type(arg_name, VL_QSTR_float, float_in);
    }
    return vl_arg_validate_float_range(f, min, max, arg_name);
}

size_t vl_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be %d"), arg_name, int(required_length));
    }
    return length;
}

size_t vl_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be >= %d"), arg_name, int(min));
    }
    return length;
}

size_t vl_arg_validate_length_max(size_t length, size_t max, qstr arg_name) {
    if (length > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be <= %d"), arg_name, int(max));
    }
    return length;
}

// Inclusive at both ends, so equal bounds demand one exact length.
size_t vl_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be %d-%d"), arg_name, int(min), int(max));
    }
    return length;
}

// Raises IndexError where the integer range check raises ValueError. max is the last valid index:
// for a sequence of n items pass n - 1, and with n = 0 the range 0 to -1 rejects every index.
vl_int_t vl_arg_validate_index_range(vl_int_t index, vl_int_t min, vl_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        vl_raise_IndexError_varg(VL_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

vl_obj_t vl_arg_validate_type(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name) {
    if (!vl_obj_is_type(obj, type)) {
        raise_wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

// None is tested first, since it would fail the type check.
vl_obj_t vl_arg_validate_type_or_none(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name) {
    if (obj != vl_const_none && !vl_obj_is_type(obj, type)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, type->name,
                                VL_QSTR_None, vl_obj_get_type_qstr(obj));
    }
    return obj;
}

// The conversion is only a probe: its result is dropped and the original object returned, so the
// caller still has to convert it.
vl_obj_t vl_arg_validate_type_int(vl_obj_t obj, qstr arg_name) {
    vl_int_t unused;
    if (!vl_obj_get_int_maybe(obj, &unused)) {
        raise_wrong_type(arg_name, VL_QSTR_int, obj);
    }
    return obj;
}

vl_obj_t vl_arg_validate_type_float(vl_obj_t obj, qstr arg_name) {
    vl_float_t unused;
    if (!vl_obj_get_float_maybe(obj, &unused)) {
        raise_wrong_type(arg_name, VL_QSTR_float, obj);
    }
    return obj;
}

vl_obj_t vl_arg_validate_type_string(vl_obj_t obj, qstr arg_name) {
    if (!vl_obj_is_str(obj)) {
        raise_wrong_type(arg_name, VL_QSTR_str, obj);
    }
    return obj;
}

// Compares the type records themselves, so an instance of a subclass is refused. The message names
// the container as well as the element.
vl_obj_t vl_arg_validate_type_in(vl_obj_t obj, const vl_obj_type_t *type, qstr container_name, qstr arg_name) {
    if (vl_obj_get_type(obj) != type) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q in %q must be of type %q, not %q"), arg_name, container_name,
                                type->name, vl_obj_get_type_qstr(obj));
    }
    return obj;
}

// Does not return, so it can end a branch of a function that must yield a value.
void vl_arg_error_invalid(qstr arg_name) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), arg_name);
}

void vl_arg_error_unimpl_kw() {
    vl_raise_NotImplementedError(VL_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
