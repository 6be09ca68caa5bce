// The import system. A dotted name is imported one level at a time from the left; each
// level is found in sys.modules, then (at the top level) in the built-in module table,
// then on each sys.path entry as a package directory, a `.py` file or a `.vlb` file
// (source wins), then in the extensible built-in table, which a file on the path
// therefore shadows. A module is entered in sys.modules before its code runs and removed
// again when that raises.
#include "py/builtinimport.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/moduletable.h"
#include "py/objdict.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

namespace {

// The path being examined lives in a fixed buffer on the stack; a longer path raises
// RuntimeError (as every fixed text buffer does).
constexpr size_t kPathBufLen = 96;

vl_map_t *loaded_modules() {
    return vl_obj_dict_get_map(VL_STATE_VM(vl_loaded_modules_dict));
}

vl_import_stat_t stat_path(vstr_t *path) {
    return vl_vfs_import_stat(vstr_null_terminated_str(path));
}

// `path` ends in ".py": the path itself when it is a file, else the same path with
// ".vlb" when that is a file (the path keeps that extension).
vl_import_stat_t stat_file_py_or_vlb(vstr_t *path) {
    if (stat_path(path) == VL_IMPORT_STAT_FILE) {
        return VL_IMPORT_STAT_FILE;
    }
    vstr_cut_tail_bytes(path, 2);
    vstr_add_str(path, "vlb");
    if (stat_path(path) == VL_IMPORT_STAT_FILE) {
        return VL_IMPORT_STAT_FILE;
    }
    return VL_IMPORT_STAT_NO_EXIST;
}

// A package directory (with or without an initialiser), a module file (the path is
// extended by ".py" or ".vlb"), or nothing.
vl_import_stat_t stat_module(vstr_t *path) {
    const size_t orig_len = vstr_len(path);
    vl_import_stat_t st = stat_path(path);
    if (st == VL_IMPORT_STAT_DIR) {
        vstr_add_str(path, "/__init__.py");
        vl_import_stat_t init = stat_file_py_or_vlb(path);
        path->len = orig_len;
        if (init == VL_IMPORT_STAT_FILE) {
            return VL_IMPORT_STAT_DIR;
        }
        vstr_add_str(path, ".py");
        if (stat_file_py_or_vlb(path) == VL_IMPORT_STAT_FILE) {
            return VL_IMPORT_STAT_FILE;
        }
        path->len = orig_len;
        return VL_IMPORT_STAT_DIR;
    }
    vstr_add_str(path, ".py");
    if (stat_file_py_or_vlb(path) == VL_IMPORT_STAT_FILE) {
        return VL_IMPORT_STAT_FILE;
    }
    path->len = orig_len;
    return VL_IMPORT_STAT_NO_EXIST;
}

bool path_ends_with(vstr_t *path, const char *suffix) {
    size_t n = strlen(suffix);
    return vstr_len(path) >= n && memcmp(vstr_str(path) + vstr_len(path) - n, suffix, n) == 0;
}

// Restores the globals and locals when a raise leaves a compiled module's code.
struct namespaces_saved_t {
    nlr_jump_callback_node_t node;
    vl_obj_dict_t *globals;
    vl_obj_dict_t *locals;
};

void vl_globals_locals_set_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    namespaces_saved_t *saved = reinterpret_cast<namespaces_saved_t *>(node);
    vl_globals_set(saved->globals);
    vl_locals_set(saved->locals);
}

void store_file(vl_obj_t module, qstr file) {
    vl_obj_dict_t *globals = vl_obj_to_ptr<vl_obj_module_t>(module)->globals;
    vl_obj_dict_store(vl_obj_from_ptr(globals), vl_obj_new_qstr(VL_QSTR___file__), vl_obj_new_qstr(file));
}

// Runs a found file in the module's namespace.
void do_load(vl_obj_t module, vstr_t *path) {
    vl_obj_dict_t *globals = vl_obj_to_ptr<vl_obj_module_t>(module)->globals;
    const qstr file = qstr_from_strn(vstr_str(path), vstr_len(path));
    if (path_ends_with(path, ".py")) {
        vl_lexer_t *lex = vl_lexer_new_from_file(file);
        store_file(module, lex->source_name);
        vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, globals, globals);
        return;
    }
    vl_compiled_module_t cm;
    cm.context = vl_module_context_new(globals);
    cm.rc = nullptr;
    vl_raw_code_load_file(file, &cm);
    store_file(module, file);
    namespaces_saved_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, vl_globals_locals_set_from_nlr_jump_callback);
    vl_globals_set(globals);
    vl_locals_set(globals);
    vl_obj_t fun = vl_obj_new_fun_from_raw_code(cm.rc, cm.context, nullptr);
    vl_call_function_0(fun);
    nlr_pop_jump_callback(true);
}

// Removes a half-initialised module from sys.modules when its loading raises.
struct unregister_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

void unregister_module_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    unregister_t *u = reinterpret_cast<unregister_t *>(node);
    vl_map_lookup(loaded_modules(), vl_obj_new_qstr(u->name), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// A built-in module, its `__init__` called (at every import that reaches it).
vl_obj_t builtin_module(qstr name, bool extensible) {
    vl_obj_t m = vl_module_get_builtin(name, extensible);
    if (m == VL_OBJ_NULL) {
        return VL_OBJ_NULL;
    }
    vl_obj_dict_t *globals = vl_obj_to_ptr<vl_obj_module_t>(m)->globals;
    vl_map_elem_t *init = vl_map_lookup(&globals->map, vl_obj_new_qstr(VL_QSTR___init__), VL_MAP_LOOKUP);
    if (init != nullptr) {
        vl_call_function_0(init->value);
    }
    return m;
}

void add_component(vstr_t *path, qstr comp) {
    size_t len;
    const char *text = reinterpret_cast<const char *>(qstr_data(comp, &len));
    vstr_add_strn(path, text, len);
}

// Finds (and loads when needed) one level of a dotted name: `full` is the name up to
// here, `comp` its last component, `outer` the module of the level before (null at the
// top). Null when the level cannot be found.
vl_obj_t find_level(qstr full, qstr comp, vl_obj_t outer) {
    size_t path_len;
    vl_obj_t *path_items;
    vl_obj_get_array(VL_STATE_VM(sys_mutable)[0], &path_len, &path_items);
    if (path_len > 0) {
        vl_map_elem_t *e = vl_map_lookup(loaded_modules(), vl_obj_new_qstr(full), VL_MAP_LOOKUP);
        if (e != nullptr) {
            return e->value;
        }
    }

    char buf[kPathBufLen];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof(buf), buf);
    vl_import_stat_t st = VL_IMPORT_STAT_NO_EXIST;
    if (outer != VL_OBJ_NULL) {
        vl_obj_dict_t *outer_globals = vl_obj_to_ptr<vl_obj_module_t>(outer)->globals;
        if (outer_globals->map.is_fixed) {
            // A built-in package: its submodules are entries of its table.
            vl_map_elem_t *e = vl_map_lookup(&outer_globals->map, vl_obj_new_qstr(comp), VL_MAP_LOOKUP);
            if (e != nullptr && vl_obj_is_type(e->value, &vl_type_module)) {
                return e->value;
            }
        }
        vl_map_elem_t *pkg_path = vl_map_lookup(&outer_globals->map, vl_obj_new_qstr(VL_QSTR___path__), VL_MAP_LOOKUP);
        if (pkg_path == nullptr || !vl_obj_is_str(pkg_path->value)) {
            return VL_OBJ_NULL;
        }
        size_t len;
        const char *text = vl_obj_str_get_data(pkg_path->value, &len);
        vstr_add_strn(&path, text, len);
        vstr_add_char(&path, '/');
        add_component(&path, comp);
        st = stat_module(&path);
    } else {
        vl_obj_t m = builtin_module(comp, false);
        if (m != VL_OBJ_NULL) {
            return m;
        }
        for (size_t i = 0; i < path_len && st == VL_IMPORT_STAT_NO_EXIST; i++) {
            vstr_reset(&path);
            // Re-read the list each time: nothing here runs Python code, but keep no
            // pointer into it across the file-system calls.
            vl_obj_get_array(VL_STATE_VM(sys_mutable)[0], &path_len, &path_items);
            if (i >= path_len) {
                break;
            }
            vl_obj_t entry = path_items[i];
            if (!vl_obj_is_str(entry)) {
                continue;
            }
            size_t len;
            const char *text = vl_obj_str_get_data(entry, &len);
            if (len > 0) {
                vstr_add_strn(&path, text, len);
                if (text[len - 1] != '/') {
                    // "/" gives "/comp", not "//comp".
                    vstr_add_char(&path, '/');
                }
            }
            add_component(&path, comp);
            st = stat_module(&path);
        }
        if (st == VL_IMPORT_STAT_NO_EXIST) {
            return builtin_module(comp, true);
        }
    }
    if (st == VL_IMPORT_STAT_NO_EXIST) {
        return VL_OBJ_NULL;
    }

    vl_obj_t module = vl_obj_new_module(full);
    unregister_t unregister;
    unregister.name = full;
    nlr_push_jump_callback(&unregister.node, unregister_module_from_nlr_jump_callback);
    if (st == VL_IMPORT_STAT_DIR) {
        vl_obj_dict_t *globals = vl_obj_to_ptr<vl_obj_module_t>(module)->globals;
        vl_obj_dict_store(vl_obj_from_ptr(globals), vl_obj_new_qstr(VL_QSTR___path__),
                          vl_obj_new_str(vstr_str(&path), vstr_len(&path)));
        vstr_add_str(&path, "/__init__.py");
        if (stat_file_py_or_vlb(&path) == VL_IMPORT_STAT_FILE) {
            do_load(module, &path);
        }
    } else {
        do_load(module, &path);
    }
    nlr_pop_jump_callback(false);
    gc_collect();
    if (outer != VL_OBJ_NULL) {
        vl_store_attr(outer, comp, module);
    }
    return module;
}

} // namespace

vl_obj_t vl_obj_new_module(qstr name) {
    vl_map_elem_t *e = vl_map_lookup(loaded_modules(), vl_obj_new_qstr(name), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (e->value != VL_OBJ_NULL) {
        return e->value;
    }
    // The entry is filled before anything else allocates: a collection must not see it
    // half made, and the map may move.
    e->value = vl_const_none;
    vl_obj_t globals = vl_obj_new_dict(1);
    vl_obj_dict_store(globals, vl_obj_new_qstr(VL_QSTR___name__), vl_obj_new_qstr(name));
    vl_obj_t module = vl_obj_new_module_with_globals(vl_obj_to_ptr<vl_obj_dict_t>(globals));
    vl_obj_dict_store(VL_STATE_VM(vl_loaded_modules_dict), vl_obj_new_qstr(name), module);
    return module;
}

vl_obj_t vl_builtin___import___default(size_t n_args, const vl_obj_t *args) {
    vl_obj_t fromlist = n_args > 3 ? args[3] : vl_const_none;
    vl_int_t level = n_args > 4 ? vl_obj_get_int(args[4]) : 0;
    if (level < 0) {
        vl_raise_ValueError(nullptr);
    }
    size_t name_len;
    const char *name = vl_obj_str_get_data(vl_arg_validate_type_string(args[0], VL_QSTR_name), &name_len);

    if (level > 0) {
        // Relative: the importer's name, less `level` components (one less for a package,
        // which is its own base).
        vl_obj_t globals = n_args > 1 ? args[1] : vl_const_none;
        vl_obj_dict_t *g;
        if (globals == vl_const_none) {
            g = vl_globals_get();
        } else if (vl_obj_is_dict_or_ordereddict(globals)) {
            g = vl_obj_to_ptr<vl_obj_dict_t>(globals);
        } else {
            vl_raise_TypeError(nullptr);
        }
        vl_map_elem_t *this_name = vl_map_lookup(&g->map, vl_obj_new_qstr(VL_QSTR___name__), VL_MAP_LOOKUP);
        const bool is_pkg = vl_map_lookup(&g->map, vl_obj_new_qstr(VL_QSTR___path__), VL_MAP_LOOKUP) != nullptr;
        size_t base_len = 0;
        const char *base = "";
        if (this_name != nullptr && vl_obj_is_str(this_name->value)) {
            base = vl_obj_str_get_data(this_name->value, &base_len);
        }
        vl_int_t strip = is_pkg ? level - 1 : level;
        for (vl_int_t i = 0; i < strip && base_len > 0; i++) {
            while (base_len > 0 && base[base_len - 1] != '.') {
                base_len--;
            }
            if (base_len > 0) {
                base_len--; // the dot
            }
        }
        if (base_len == 0) {
            vl_raise_msg(&vl_type_ImportError, VL_ERROR_TEXT("can't perform relative import"));
        }
        vstr_t full;
        vstr_init(&full, vl_size_add(vl_size_add(base_len, 1), name_len));
        vstr_add_strn(&full, base, base_len);
        if (name_len > 0) {
            vstr_add_char(&full, '.');
            vstr_add_strn(&full, name, name_len);
        }
        qstr q = qstr_from_strn(vstr_str(&full), vstr_len(&full));
        vstr_clear(&full);
        name = reinterpret_cast<const char *>(qstr_data(q, &name_len));
    }
    if (name_len == 0) {
        vl_raise_ValueError(nullptr);
    }

    vl_obj_t top = VL_OBJ_NULL;
    vl_obj_t outer = VL_OBJ_NULL;
    size_t comp_start = 0;
    for (size_t i = 0; i <= name_len; i++) {
        if (i < name_len && name[i] != '.') {
            continue;
        }
        const qstr full = qstr_from_strn(name, i);
        const qstr comp = qstr_from_strn(name + comp_start, i - comp_start);
        vl_obj_t m = find_level(full, comp, outer);
        if (m == VL_OBJ_NULL) {
            vl_raise_msg_varg(&vl_type_ImportError, VL_ERROR_TEXT("no module named '%q'"), full);
        }
        if (top == VL_OBJ_NULL) {
            top = m;
        }
        outer = m;
        comp_start = i + 1;
    }
    return fromlist == vl_const_none ? top : outer;
}

VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin___import___obj, 1, 5, vl_builtin___import___default);
