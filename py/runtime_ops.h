// Runtime operations beyond py/runtime.h: calls with star expansion, resumption of
// iterators, unpacking, imports, raising objects, the builtins lookup, class building,
// executing source text, stack control.
#pragma once

#include <cstddef>

#include "py/bc.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/vlstate.h"

struct vl_lexer_t;

// The built-in namespace: the globals table of the `builtins` module (py/modbuiltins.cpp),
// installed from the start; vl_set_builtins_map replaces it (tests).
void vl_set_builtins_map(const vl_map_t *map);
const vl_map_t *vl_builtins_map();
// A built-in name, or null.
vl_obj_t vl_builtins_lookup(qstr name);

vl_obj_t vl_load_build_class();
// How `__build_class__` is provided (the class layer sets it).
void vl_set_build_class(vl_obj_t build_class_fun);

// Calls with a star bit set: args = function, [self], n positional, k (name, value)
// pairs, then the star bits as a small integer.
vl_obj_t vl_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vl_obj_t *args);

// Resumes a generator or any iterator. Exactly one of send_value and throw_value is given.
vl_vm_return_kind_t vl_resume(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret_val);
// How generators resume (set by the generator layer): returns false when self_in is not
// a generator.
typedef bool (*vl_generator_resume_fun_t)(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value,
                                          vl_obj_t *ret_val, vl_vm_return_kind_t *kind);
void vl_set_generator_resume(vl_generator_resume_fun_t fun);

// Unpacking: items receive the values in reverse order (first item ends on top).
void vl_unpack_sequence(vl_obj_t seq, size_t num, vl_obj_t *items);
void vl_unpack_ex(vl_obj_t seq, size_t num_in, vl_obj_t *items);

// Imports.
vl_obj_t vl_import_name(qstr name, vl_obj_t fromlist, vl_obj_t level);
vl_obj_t vl_import_from(vl_obj_t module, qstr name);
void vl_import_all(vl_obj_t module);
// The built-in import (set by the import system): __import__(name, globals, locals,
// fromlist, level) with the given arguments.
void vl_set_builtin_import(vl_obj_t import_fun);

// The exception to raise for object o (TypeError for things that are not exceptions).
vl_obj_t vl_make_raise_obj(vl_obj_t o);

// Interned string of a str value (interning it when needed); TypeError for non-strings.
qstr vl_obj_str_get_qstr(vl_obj_t o);

// Current namespaces.
inline vl_obj_dict_t *vl_locals_get() {
    return VL_STATE_THREAD(dict_locals);
}
inline void vl_locals_set(vl_obj_dict_t *d) {
    VL_STATE_THREAD(dict_locals) = d;
}
inline vl_obj_dict_t *vl_globals_get() {
    return VL_STATE_THREAD(dict_globals);
}
inline void vl_globals_set(vl_obj_dict_t *d) {
    VL_STATE_THREAD(dict_globals) = d;
}

// Parse, compile and run source text (exec, eval, the console). input_kind is the
// parser's input kind; globals and locals may be null (keep the current ones).
vl_obj_t vl_parse_compile_execute(vl_lexer_t *lex, int input_kind, vl_obj_dict_t *globals, vl_obj_dict_t *locals);

// The built-in `next`.
extern const vl_obj_fun_builtin_var_t vl_builtin_next_obj;

// Constructors and operations of the sequence and set types the runtime and the
// interpreter use (defined with those types).
vl_obj_t vl_obj_new_list(size_t n, vl_obj_t *items);
vl_obj_t vl_obj_list_append(vl_obj_t self_in, vl_obj_t arg);
vl_obj_t vl_obj_new_set(size_t n_args, vl_obj_t *items);
void vl_obj_set_store(vl_obj_t self_in, vl_obj_t item);
vl_obj_t vl_obj_new_slice(vl_obj_t start, vl_obj_t stop, vl_obj_t step);

// Operator method names (0 where an operator has none).
qstr vl_unary_op_method_name(vl_unary_op_t op);
qstr vl_binary_op_method_name(vl_binary_op_t op);

// Native stack control.
void vl_stack_ctrl_init();
void vl_stack_set_top(void *top);
void vl_stack_set_limit(size_t limit);
size_t vl_stack_usage();

// The `sys` module.
extern const vl_obj_module_t vl_module_sys;
// The attribute handler of sys's own entries (argv, modules, path, maxsize, the console
// streams), installed as the module layer's sys hook by vl_init.
void vl_sys_attr(vl_obj_t module, qstr attr, vl_obj_t *dest);
// sys.exit as a function object.
extern const vl_obj_fun_builtin_var_t vl_sys_exit_obj;
// The console streams sys.stdin/stdout/stderr refer to (set by the console layer).
void vl_sys_set_stdio(vl_obj_t in, vl_obj_t out, vl_obj_t err);
