// Code objects: what compile() returns, a compiled module body that exec() and eval() run.
#pragma once

#include "py/obj.h"

struct vl_obj_code_t {
    vl_obj_base_t base;
    vl_obj_t module_fun; // the bytecode function of the module body
};

extern const vl_obj_type_t vl_type_code;

vl_obj_t vl_obj_new_code(vl_obj_t module_fun);

// compile(source, filename, mode), eval(source[, globals[, locals]]),
// exec(source[, globals[, locals]]).
extern const vl_obj_fun_builtin_var_t vl_builtin_compile_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_eval_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_exec_obj;
