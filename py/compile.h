// The compiler: parse tree to bytecode, through the bytecode emitter.
#pragma once

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/parse.h"

// Compiles a whole parse tree (consumed: its chunks are freed) into code records whose
// constant tables are stored in `context`. Returns the module's code record. Raises the
// first compile error as SyntaxError (or RuntimeError "bytecode overflow") with a
// traceback entry naming the source file, the line and the scope.
vl_raw_code_t *vl_compile_to_raw_code(vl_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      vl_module_context_t *context);

// As above, with a new module context over the current globals; returns the function
// that runs the module body.
vl_obj_t vl_compile(vl_parse_tree_t *parse_tree, qstr source_file, bool is_repl);
