// The `builtins` module and the built-in functions defined with it.
#pragma once

#include "py/obj.h"

// The module's globals: the fixed table of every built-in name.
extern const vl_obj_dict_t vl_builtins_globals;
// Declared extern because a const object at namespace scope in C++ otherwise has internal linkage,
// and other files could not link to it.
extern const vl_obj_module_t vl_module_builtins;

// The type in a declaration must match the object's definition: `fixed` is for a function with a
// set number of arguments, `var` for one whose argument count can vary. Making an argument
// optional therefore means changing the type here too.
extern const vl_obj_fun_builtin_fixed_t vl_builtin_abs_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_all_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_any_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_bin_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_callable_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_chr_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_delattr_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_divmod_obj;
// The default is optional in Python, so getattr takes two or three arguments, while setattr takes
// exactly three.
extern const vl_obj_fun_builtin_var_t vl_builtin_getattr_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_setattr_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_globals_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_hasattr_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_hash_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_hex_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_id_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_iter_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_len_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_locals_obj;
// Accepts either one iterable or several values to compare, hence the variable form.
extern const vl_obj_fun_builtin_var_t vl_builtin_max_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_min_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_oct_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_ord_obj;
// The modulus is an optional third argument.
extern const vl_obj_fun_builtin_var_t vl_builtin_pow_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_print_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_repr_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_round_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_sum_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_sorted_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_dir_obj;
// `help` (py/modhelp.cpp).
extern const vl_obj_fun_builtin_var_t vl_builtin_help_obj;
