// The import system: `__import__`, the search over sys.modules, the built-in module
// tables and sys.path, and the loading of `.py` and `.vlb` files.
#pragma once

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/reader.h"

// The built-in `__import__(name, globals=None, locals=None, fromlist=None, level=0)`.
vl_obj_t vl_builtin___import___default(size_t n_args, const vl_obj_t *args);
extern const vl_obj_fun_builtin_var_t vl_builtin___import___obj;

// The sys.modules entry for `name`; a new module (globals holding __name__) is made and
// entered when there is none.
vl_obj_t vl_obj_new_module(qstr name);

// A compiled module: its context (module object and constant tables) and its top-level
// code record.
struct vl_compiled_module_t {
    vl_module_context_t *context;
    vl_raw_code_t *rc;
};

// Reads a compiled module (.vlb) from `reader` into cm (cm->context must hold the module).
// The reader is closed when loading ends, also by an exception. The code is verified
// before it is returned: a file that is not a valid compiled module for this firmware
// raises ValueError "incompatible .vlb file" (or MemoryError), never runs.
void vl_raw_code_load(vl_reader_t *reader, vl_compiled_module_t *cm);
// The same from a file opened through the virtual file system.
void vl_raw_code_load_file(qstr filename, vl_compiled_module_t *cm);
// The same from bytes in memory (kept by the caller).
void vl_raw_code_load_mem(const uint8_t *buf, size_t len, vl_compiled_module_t *cm);

// Writes a compiled module: the constant tables and the code records of rc. The output
// goes through `print` (bytes). Raises ValueError for a constant the format cannot hold.
void vl_raw_code_save(const vl_compiled_module_t *cm, const vl_print_t *print);

// The bytecode verifier: checks one function's code (signature, prelude, every
// instruction, jump targets, indices into the module's tables and the children, the
// value-stack depth) against the module's table sizes. False for anything a crafted or
// damaged file could get wrong.
bool vl_bc_verify(const uint8_t *fun_data, size_t len, size_t n_qstr, size_t n_obj, size_t n_children);

// The flow check of one function that passed vl_bc_verify: every path keeps the value
// stack between its base and the local slots and the handler entries within the
// prelude's bound, and gives each instruction what it needs below it (markers and
// iterator slots only where the interpreter expects them, cells where a closure or
// LOAD_DEREF wants one, strs as keyword names, defaults as the child's prelude says).
// The first n_free parameter slots hold the cells of the closure the function is made
// as. consts holds the module's string and constant tables; children the function's
// code records; closed[i] receives the fewest cells child i is made with (left as
// 0xffff when no instruction makes it).
bool vl_bc_verify_flow(const uint8_t *fun_data, size_t len, size_t n_free, const vl_module_constants_t *consts,
                       vl_raw_code_t *const *children, size_t n_children, uint16_t *closed);
// The flow check of a module's whole code tree, from its top-level code record (which is
// called with no arguments) down; children that no instruction makes cannot run and are
// not followed.
bool vl_bc_verify_tree(const vl_raw_code_t *rc, const vl_module_constants_t *consts);
