// Binding a call's arguments into the frame of a bytecode function.
#include "py/bc.h"

#include <cstring>

#include "py/objdict.h"
#include "py/runtime_ops.h"

namespace {

// Fills the frame of a bytecode function from a call's arguments, and builds function objects from
// code records. vl_setup_code_state tries the simple binder first and falls back to
// vl_setup_code_state_sig, which handles defaults, keywords, extra arguments and cells. Parameter
// i lives at fastn[-i], counted down from the top of the state array, while the value stack starts
// at its bottom. A null slot means "not bound yet", so the order is fixed: clear, positional
// values, keywords, defaults, and cells last.
VL_NORETURN void raise_takes(size_t want, size_t given) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"), int(want),
                            int(given));
}

// A key may be a string object that is not a qstr; turning it into one lets names be compared as
// plain numbers.
qstr kw_name(vl_obj_t key) {
    return vl_obj_is_qstr(key) ? vl_obj_qstr_value(key) : vl_obj_str_get_qstr(key);
}

} // namespace

void vl_setup_code_state(vl_code_state_t *code_state, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_bytecode_sig_t sig;
    const uint8_t *after_sig = vl_bc_decode_sig(code_state->fun_bc->bytecode, &sig);
    if (!vl_setup_code_state_simple(code_state, sig, after_sig, n_args, n_kw, args)) {
        vl_setup_code_state_sig(code_state, &sig, after_sig, n_args, n_kw, args);
    }
}

void vl_setup_code_state_sig(vl_code_state_t *code_state, const vl_bytecode_sig_t *sig_in, const uint8_t *after_sig,
                             size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_fun_bc_t *self = code_state->fun_bc;
    // Only the signature and the prelude size are read on every call; the parameter
    // names only when keywords are bound.
    const vl_bytecode_sig_t &sig = *sig_in;
    size_t n_info;
    size_t n_cell;
    const uint8_t *const info = vl_bc_decode_prelude_size(after_sig, &n_info, &n_cell);
    const uint8_t *const cells = info + n_info;
    const size_t n_state = sig.n_state;
    const size_t A = sig.n_pos_args;
    const size_t K = sig.n_kwonly_args;
    const size_t D = sig.n_def_pos_args;
    const unsigned flags = sig.scope_flags;

    code_state->n_state = uint16_t(n_state);
    code_state->exc_sp_idx = 0;
    // One below the first slot, which is the empty stack.
    code_state->sp = &code_state->state[0] - 1;
    vl_obj_t *const fastn = &code_state->state[n_state - 1];

    // Must come before any binding: the duplicate and missing-argument tests below read a zeroed
    // slot as VL_OBJ_NULL.
    memset(code_state->state, 0, n_state * sizeof(vl_obj_t));
    const size_t varargs_slot = A + K;
    // The keyword dict comes after the extra-arguments tuple if there is one. With A = 2 and K = 1
    // the tuple is in slot 3 and the dict in slot 4, or in slot 3 without a tuple.
    const size_t kwargs_slot = A + K + ((flags & VL_SCOPE_FLAG_VARARGS) ? 1 : 0);

    size_t n_args_copy = n_args;
    if (n_args > A) {
        if (!(flags & VL_SCOPE_FLAG_VARARGS)) {
            raise_takes(A, n_args);
        }
        // Positional values beyond A go into the tuple: with A = 2 and five values it holds the
        // last three, and only two are copied to slots.
        fastn[-ptrdiff_t(varargs_slot)] = vl_obj_new_tuple(n_args - A, args + A);
        n_args_copy = A;
    } else if (flags & VL_SCOPE_FLAG_VARARGS) {
        fastn[-ptrdiff_t(varargs_slot)] = vl_const_empty_tuple;
    }

    // Keyword-only defaults sit in a dict and are found by name, so a function that has them takes
    // the long path even when the call passes no keywords.
    const bool kw_path = n_kw > 0 || (flags & VL_SCOPE_FLAG_DEFKWARGS);
    if (!kw_path) {
        if (n_args < A - D) {
            raise_takes(A - D, n_args);
        }
        // The missing trailing positional parameters from the defaults.
        for (size_t i = n_args; i < A; i++) {
            // extra_args starts with the D defaults, which belong to the last D parameters. With A
            // = 3, D = 2 and one value given, slot 1 gets entry 0 and slot 2 gets entry 1.
            fastn[-ptrdiff_t(i)] = self->extra_args[D - (A - i)];
        }
    }
    for (size_t i = 0; i < n_args_copy; i++) {
        fastn[-ptrdiff_t(i)] = args[i];
    }

    if (kw_path) {
        vl_obj_t dict = VL_OBJ_NULL;
        // Made before any keyword is bound, so the function gets a dict even if it stays empty.
        if (flags & VL_SCOPE_FLAG_VARKEYWORDS) {
            dict = vl_obj_new_dict(n_kw);
            fastn[-ptrdiff_t(kwargs_slot)] = dict;
        }
        const vl_obj_t *kws = args + n_args;
        for (size_t j = 0; j < n_kw; j++) {
            const qstr name = kw_name(kws[2 * j]);
            const vl_obj_t value = kws[2 * j + 1];
            // Names are stored one after another in slot order, after a first number that is
            // skipped. Decoding moves the pointer, so each keyword starts again from the front.
            const uint8_t *arg_names = vl_decode_uint_skip(info);
            bool matched = false;
            for (size_t i = 0; i < A + K; i++) {
                const qstr arg_name = vl_bc_fun_qstr(self, vl_decode_uint(&arg_names));
                if (arg_name == name && arg_name != VL_QSTR__star_) {
                    // The slot is already filled by a positional value or an earlier keyword of
                    // the same name.
                    if (fastn[-ptrdiff_t(i)] != VL_OBJ_NULL) {
                        vl_raise_TypeError_varg(VL_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                name);
                    }
                    fastn[-ptrdiff_t(i)] = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (dict == VL_OBJ_NULL) {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), name);
            }
            vl_map_elem_t *e =
                vl_map_lookup(vl_obj_dict_get_map(dict), vl_obj_new_qstr(name), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            // A new entry has a null value, so anything else means the name was already collected.
            if (e->value != VL_OBJ_NULL) {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("function got multiple values for argument '%q'"), name);
            }
            e->value = value;
        }
        // Defaults of the last D positional parameters.
        for (size_t i = A - D; i < A; i++) {
            if (fastn[-ptrdiff_t(i)] == VL_OBJ_NULL) {
                fastn[-ptrdiff_t(i)] = self->extra_args[i - (A - D)];
            }
        }
        // Every positional parameter without a default must be set: report the highest.
        for (size_t i = A - D; i-- > 0;) {
            if (fastn[-ptrdiff_t(i)] == VL_OBJ_NULL) {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("function missing required positional argument #%d"), int(i));
            }
        }
        // Keyword-only parameters from the keyword-defaults dict.
        const uint8_t *arg_names = vl_decode_uint_skip(info);
        for (size_t i = 0; i < A + K; i++) {
            const qstr arg_name = vl_bc_fun_qstr(self, vl_decode_uint(&arg_names));
            // The positional names have to be decoded too, to reach the keyword-only ones behind
            // them.
            if (i < A || fastn[-ptrdiff_t(i)] != VL_OBJ_NULL) {
                continue;
            }
            vl_map_elem_t *e = nullptr;
            if (flags & VL_SCOPE_FLAG_DEFKWARGS) {
                // The dict of keyword defaults follows the D positional defaults.
                vl_obj_t kw_defaults = self->extra_args[D];
                e = vl_map_lookup(vl_obj_dict_get_map(kw_defaults), vl_obj_new_qstr(arg_name), VL_MAP_LOOKUP);
            }
            if (e == nullptr) {
                vl_raise_TypeError_varg(VL_ERROR_TEXT("function missing required keyword argument '%q'"), arg_name);
            }
            fastn[-ptrdiff_t(i)] = e->value;
        }
    } else {
        // On this path there are neither keywords nor keyword defaults, so a keyword-only
        // parameter cannot have a value.
        if (K > 0) {
            vl_raise_TypeError(VL_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & VL_SCOPE_FLAG_VARKEYWORDS) {
            fastn[-ptrdiff_t(kwargs_slot)] = vl_obj_new_dict(0);
        }
    }

    // Locals captured by inner functions become cells holding their current value.
    for (size_t c = 0; c < n_cell; c++) {
        const size_t slot = cells[c];
        if (slot < n_state) {
            fastn[-ptrdiff_t(slot)] = vl_obj_new_cell(fastn[-ptrdiff_t(slot)]);
        }
    }
    // The bytecode starts right behind the cell list, which itself follows the info block.
    code_state->ip = cells + n_cell;
}

// ---- Function objects from code records ------------------------------------------------

namespace {
// While this is null, generator and async code records yield the plain function object.
vl_generator_wrap_fun_t generator_wrap = nullptr;
} // namespace

void vl_set_generator_wrap(vl_generator_wrap_fun_t wrap) {
    generator_wrap = wrap;
}

vl_obj_t vl_obj_new_fun_from_raw_code(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                      const vl_obj_t *def_args) {
    // A pair with both entries null carries no defaults and is treated like no pair at all.
    if (def_args != nullptr && def_args[0] == VL_OBJ_NULL && def_args[1] == VL_OBJ_NULL) {
        def_args = nullptr;
    }
    vl_obj_t fun = vl_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    if ((rc->is_generator || rc->is_async) && generator_wrap != nullptr) {
        fun = generator_wrap(fun, rc->is_async);
    }
    return fun;
}

vl_obj_t vl_obj_new_closure_from_raw_code(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                          const vl_obj_t *def_args, size_t n_closed, const vl_obj_t *closed) {
    // The function is built first, with any generator wrapping, so the closure goes around the
    // wrapped object.
    vl_obj_t fun = vl_obj_new_fun_from_raw_code(rc, context, def_args);
    return vl_obj_new_closure(fun, n_closed, closed);
}
