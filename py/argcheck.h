// Argument checking for native functions: signature checks, the argument-description records
// with which native functions and constructors parse their arguments straight into an
// array of words, and the standard validators with their messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/map.h"
#include "py/obj.h"

enum : uint16_t {
    VL_ARG_BOOL = 0x001,
    VL_ARG_INT = 0x002,
    VL_ARG_OBJ = 0x003,
    VL_ARG_KIND_MASK = 0x0ff,
    VL_ARG_REQUIRED = 0x100,
    VL_ARG_KW_ONLY = 0x200,
};

// One parsed value.
union vl_arg_val_t {
    bool u_bool;
    vl_int_t u_int;
    vl_obj_t u_obj;
    vl_rom_obj_t u_rom_obj;
    constexpr vl_arg_val_t() : u_obj(0) {}
    constexpr vl_arg_val_t(bool b) : u_bool(b) {}
    constexpr vl_arg_val_t(int i) : u_int(i) {}
    constexpr vl_arg_val_t(vl_rom_obj_t o) : u_rom_obj(o) {}
};

// One parameter of a native function, in positional order.
struct vl_arg_t {
    uint16_t qst;
    uint16_t flags;
    vl_arg_val_t defval;
};

// Checks the argument counts of a call against a signature word
// (n_args_min << 17) | (n_args_max << 1) | takes_kw.
void vl_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
inline void vl_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    vl_arg_check_num_sig(n_args, n_kw, vl_fun_sig(n_args_min, n_args_max, takes_kw));
}

// Parses n_pos positional values and the keyword map kws (may be null) against the
// n_allowed descriptions into out_vals.
void vl_arg_parse_all(size_t n_pos, const vl_obj_t *pos, vl_map_t *kws, size_t n_allowed, const vl_arg_t *allowed,
                      vl_arg_val_t *out_vals);
// As above for a call's argument array: n_pos values followed by n_kw (name, value) pairs.
void vl_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vl_obj_t *args, size_t n_allowed,
                               const vl_arg_t *allowed, vl_arg_val_t *out_vals);

// ---- Validators: each returns its checked value or raises -----------------------------
vl_int_t vl_arg_validate_int(vl_int_t i, vl_int_t required_i, qstr arg_name);
vl_int_t vl_arg_validate_int_min(vl_int_t i, vl_int_t min, qstr arg_name);
vl_int_t vl_arg_validate_int_max(vl_int_t i, vl_int_t max, qstr arg_name);
vl_int_t vl_arg_validate_int_range(vl_int_t i, vl_int_t min, vl_int_t max, qstr arg_name);
vl_float_t vl_arg_validate_obj_float_non_negative(vl_obj_t float_in, vl_float_t default_for_null, qstr arg_name);
vl_float_t vl_arg_validate_float_range(vl_float_t f, vl_int_t min, vl_int_t max, qstr arg_name);
vl_float_t vl_arg_validate_obj_float_range(vl_obj_t float_in, vl_int_t min, vl_int_t max, qstr arg_name);
size_t vl_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
size_t vl_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t vl_arg_validate_length_max(size_t length, size_t max, qstr arg_name);
size_t vl_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
vl_int_t vl_arg_validate_index_range(vl_int_t index, vl_int_t min, vl_int_t max, qstr arg_name);
// Exact type (not for bool, int, str or NoneType).
vl_obj_t vl_arg_validate_type(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name);
vl_obj_t vl_arg_validate_type_or_none(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name);
// Any value with an integer / float conversion; a str value.
vl_obj_t vl_arg_validate_type_int(vl_obj_t obj, qstr arg_name);
vl_obj_t vl_arg_validate_type_float(vl_obj_t obj, qstr arg_name);
vl_obj_t vl_arg_validate_type_string(vl_obj_t obj, qstr arg_name);
// An element of a sequence argument: "%q in %q must be of type %q, not %q".
vl_obj_t vl_arg_validate_type_in(vl_obj_t obj, const vl_obj_type_t *type, qstr container_name, qstr arg_name);

VL_NORETURN void vl_arg_error_invalid(qstr arg_name);
VL_NORETURN void vl_arg_error_unimpl_kw();
