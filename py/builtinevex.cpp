// Executing source text: vl_parse_compile_execute and the compile, eval and exec
// built-ins.
#include <cstring>

#include "py/argcheck.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objcode.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/runtime_ops.h"

namespace {

// Restores the namespaces when a raise leaves the execution.
struct namespaces_saved_t {
    // Has to stay the first member: restore_namespaces receives a pointer to this node and casts
    // it back to the whole record to reach the two saved dictionaries.
    nlr_jump_callback_node_t node;
    vl_obj_dict_t *globals;
    vl_obj_dict_t *locals;
};

void restore_namespaces(nlr_jump_callback_node_t *node) {
    namespaces_saved_t *saved = reinterpret_cast<namespaces_saved_t *>(node);
    vl_globals_set(saved->globals);
    vl_locals_set(saved->locals);
}

} // namespace

// The namespaces are switched before compiling, because vl_compile takes the current globals for
// the new module context. With null `globals` nothing runs and the compiled function itself is
// returned, which is what builtin_compile relies on; otherwise the function is called and its
// result returned. `locals` counts only together with `globals`, and null locals then mean the
// globals.
vl_obj_t vl_parse_compile_execute(vl_lexer_t *lex, int input_kind, vl_obj_dict_t *globals, vl_obj_dict_t *locals) {
    namespaces_saved_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    if (globals != nullptr) {
        vl_globals_set(globals);
        vl_locals_set(locals != nullptr ? locals : globals);
    }
    const qstr source_name = lex->source_name;
    vl_parse_tree_t tree = vl_parse(lex, vl_parse_input_kind_t(input_kind));
    vl_obj_t fun = vl_compile(&tree, source_name, input_kind == VL_PARSE_SINGLE_INPUT);
    vl_obj_t ret = fun;
    if (globals != nullptr) {
        ret = vl_call_function_0(fun);
    }
    // The true argument runs the callback on the normal way out too, so the caller's namespaces
    // come back after success as well as after a raise.
    nlr_pop_jump_callback(true);
    return ret;
}

namespace {

// None counts as not given and yields null. Anything else has to be a dict or an ordered dict;
// otherwise the TypeError names the argument through `name`.
vl_obj_dict_t *dict_or_null(vl_obj_t o, qstr name) {
    if (o == vl_const_none) {
        return nullptr;
    }
    if (!vl_obj_is_dict_or_ordereddict(o)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), name, VL_QSTR_dict,
                                vl_obj_get_type_qstr(o));
    }
    return vl_obj_to_ptr<vl_obj_dict_t>(o);
}

// Runs a code object with the given namespaces (current ones when null).
vl_obj_t run_code(vl_obj_t code, vl_obj_dict_t *globals, vl_obj_dict_t *locals) {
    vl_obj_t fun = vl_obj_to_ptr<vl_obj_code_t>(code)->module_fun;
    if (globals == nullptr) {
        globals = vl_globals_get();
        locals = vl_locals_get();
    }
    if (vl_obj_is_type(fun, &vl_type_fun_bc)) {
        // The module body runs in the given globals.
        vl_obj_fun_bc_t *f = vl_obj_to_ptr<vl_obj_fun_bc_t>(fun);
        // The context was made with the globals current at compile time. It is redirected before
        // the call and keeps the new dictionary afterwards, until another run replaces it.
        const_cast<vl_module_context_t *>(f->context)->module.globals = globals;
    }
    namespaces_saved_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    vl_globals_set(globals);
    vl_locals_set(locals != nullptr ? locals : globals);
    vl_obj_t ret = vl_call_function_0(fun);
    nlr_pop_jump_callback(true);
    return ret;
}

// Settles the namespaces first: locals alone are paired with the current globals, and globals
// alone also serve as locals. A code object then runs as it stands, so `kind` matters only for
// source text, given as a str or through a readable buffer.
vl_obj_t eval_exec_helper(size_t n_args, const vl_obj_t *args, vl_parse_input_kind_t kind) {
    vl_obj_dict_t *globals = n_args > 1 ? dict_or_null(args[1], VL_QSTR_globals) : nullptr;
    vl_obj_dict_t *locals = n_args > 2 ? dict_or_null(args[2], VL_QSTR_locals) : nullptr;
    if (globals == nullptr && locals != nullptr) {
        globals = vl_globals_get();
    }
    if (globals != nullptr && locals == nullptr) {
        locals = globals;
    }
    if (vl_obj_is_type(args[0], &vl_type_code)) {
        return run_code(args[0], globals, locals);
    }
    vl_buffer_info_t bufinfo;
    size_t len;
    const char *text;
    if (vl_obj_is_str(args[0])) {
        text = vl_obj_str_get_data(args[0], &len);
    } else {
        vl_get_buffer_raise(args[0], &bufinfo, VL_BUFFER_READ);
        text = static_cast<const char *>(bufinfo.buf);
        len = bufinfo.len;
    }
    vl_lexer_t *lex = vl_lexer_new_from_str_len(VL_QSTR__lt_string_gt_, text, len, 0);
    // Null globals would make vl_parse_compile_execute return the function without running it, so
    // the current pair is passed explicitly.
    if (globals == nullptr) {
        globals = vl_globals_get();
        locals = vl_locals_get();
    }
    return vl_parse_compile_execute(lex, kind, globals, locals);
}

vl_obj_t builtin_eval(size_t n_args, const vl_obj_t *args) {
    return eval_exec_helper(n_args, args, VL_PARSE_EVAL_INPUT);
}

vl_obj_t builtin_exec(size_t n_args, const vl_obj_t *args) {
    eval_exec_helper(n_args, args, VL_PARSE_FILE_INPUT);
    return vl_const_none;
}

// Arguments after the third are accepted and ignored. The mode is compared together with its
// length, so "exe" or "execs" is refused; "single" selects the input kind whose expression
// statements the compiler sends to `__repl_print__`.
vl_obj_t builtin_compile(size_t n_args, const vl_obj_t *args) {
    (void)n_args;
    size_t mode_len;
    const char *mode = vl_obj_str_get_data(vl_arg_validate_type_string(args[2], VL_QSTR_mode), &mode_len);
    vl_parse_input_kind_t kind;
    if (mode_len == 4 && memcmp(mode, "exec", 4) == 0) {
        kind = VL_PARSE_FILE_INPUT;
    } else if (mode_len == 4 && memcmp(mode, "eval", 4) == 0) {
        kind = VL_PARSE_EVAL_INPUT;
    } else if (mode_len == 6 && memcmp(mode, "single", 6) == 0) {
        kind = VL_PARSE_SINGLE_INPUT;
    } else {
        vl_raise_ValueError(VL_ERROR_TEXT("bad compile mode"));
    }
    size_t len;
    const char *text;
    if (vl_obj_is_str(args[0])) {
        text = vl_obj_str_get_data(args[0], &len);
    } else {
        vl_buffer_info_t bufinfo;
        vl_get_buffer_raise(args[0], &bufinfo, VL_BUFFER_READ);
        text = static_cast<const char *>(bufinfo.buf);
        len = bufinfo.len;
    }
    qstr filename = vl_obj_str_get_qstr(vl_arg_validate_type_string(args[1], VL_QSTR_filename));
    vl_lexer_t *lex = vl_lexer_new_from_str_len(filename, text, len, 0);
    vl_obj_t fun = vl_parse_compile_execute(lex, kind, nullptr, nullptr);
    return vl_obj_new_code(fun);
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_compile_obj, 3, 6, builtin_compile);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_eval_obj, 1, 3, builtin_eval);
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_exec_obj, 1, 3, builtin_exec);
